// What a script type declares beyond its overrides, in the optional second
// table of `tazu.register_class`: interfaces it implements, properties,
// signals, and a GTK widget template with its children and callbacks.
//
//   {
//       interfaces = [SomeNs.SomeInterface],
//       properties = { count = { type = "int", default_value = 0, minimum = 0,
//                                maximum = 10, flags = ["read", "write"] } },
//       signals = { changed = { params = ["int"], returns = "bool",
//                               flags = ["run-last"] } },
//       template = "<interface>...</interface>",   // or template_resource
//       children = ["button", "label"],
//   }
//
// A declaration lives for the rest of the process, as the type does.
// Property values are kept per object in a GValue array attached as object
// data; a write that changes the value emits `notify` (and only then). A
// template's callbacks are script methods: the widget's builder scope makes
// each handler named in the template a closure that calls the method of
// that name on the template's object, with the signal's values (emitter
// first). Template children read as members of the instance.
//
// GTK is reached through the symbols of its typelib, so the runtime does not
// link GTK. Everything runs on the script thread.
#include <cstring>
#include <string>

#include "tazu_gi.h"
#include "tazu_host.h"

struct TazuScriptType {
    // Only read by create_closure, which copies it into each template closure so a callback runs
    // on the root VM whatever VM registered the class.
    HSQUIRRELVM vm = nullptr; // root VM, for template callbacks
    // Set by tazu_script_type_class_init. It is the type that template children are looked up
    // under.
    GType gtype = 0;
    // Interface GTypes in declaration order, each checked with G_TYPE_IS_INTERFACE when read.
    std::vector<GType> interfaces;
    std::vector<TazuParam *> properties; // sunk references; property ids from 1
    // A signal as read from its table: no params and no return type (G_TYPE_NONE) unless given,
    // and run-last unless its flags name a run phase.
    struct Signal {
        std::string name;
        GSignalFlags flags;
        GType return_type;
        std::vector<GType> params;
    };
    std::vector<Signal> signals;
    std::string template_data;     // UI definition, or empty
    std::string template_resource; // resource path, or empty
    // Names bound as template children and answered by the class's _get. Allowed only together
    // with a template.
    std::vector<std::string> children;
    GQuark values_quark = 0; // per-object property values
    // The type whose class got the finalizer that frees property values
    // (the first type with properties in a chain) keeps the finalizer it
    // replaced.
    bool owns_finalize = false;
    void (*parent_finalize)(GObject *) = nullptr;
};

namespace
{

// --- GTK entry points, through the typelib --------------------------------

struct GtkFns {
    // Each pointer is filled from GTK's typelib by load_gtk, and is used only after load_gtk has
    // returned true.
    void (*set_template)(gpointer, GBytes *) = nullptr;
    void (*set_template_from_resource)(gpointer, const char *) = nullptr;
    void (*bind_template_child_full)(gpointer, const char *, gboolean, gssize) = nullptr;
    void (*set_template_scope)(gpointer, GObject *) = nullptr;
    void (*init_template)(gpointer) = nullptr;
    GObject *(*get_template_child)(gpointer, GType, const char *) = nullptr;
    GObject *(*builder_get_current_object)(GObject *) = nullptr;
    GType (*cscope_get_type)() = nullptr;
    // Set only when every symbol resolved, so a partial lookup is retried on the next call.
    bool ready = false;
};

GtkFns gtk_fns;

// Resolves the GTK functions once. It finds GTK's typelib through the registered GtkWidget type,
// so GTK must already be loaded before any template is declared; until then it returns false.
bool load_gtk()
{
    if (gtk_fns.ready)
        return true;
    GType widget = g_type_from_name("GtkWidget");
    GIBaseInfo *info = widget ? g_irepository_find_by_gtype(nullptr, widget) : nullptr;
    if (!info)
        return false;
    GITypelib *typelib = g_base_info_get_typelib(info);
    struct {
        const char *symbol;
        gpointer *slot;
    } wanted[] = {
        {"gtk_widget_class_set_template", reinterpret_cast<gpointer *>(&gtk_fns.set_template)},
        {"gtk_widget_class_set_template_from_resource",
         reinterpret_cast<gpointer *>(&gtk_fns.set_template_from_resource)},
        {"gtk_widget_class_bind_template_child_full",
         reinterpret_cast<gpointer *>(&gtk_fns.bind_template_child_full)},
        {"gtk_widget_class_set_template_scope",
         reinterpret_cast<gpointer *>(&gtk_fns.set_template_scope)},
        {"gtk_widget_init_template", reinterpret_cast<gpointer *>(&gtk_fns.init_template)},
        {"gtk_widget_get_template_child",
         reinterpret_cast<gpointer *>(&gtk_fns.get_template_child)},
        {"gtk_builder_get_current_object",
         reinterpret_cast<gpointer *>(&gtk_fns.builder_get_current_object)},
        {"gtk_builder_cscope_get_type", reinterpret_cast<gpointer *>(&gtk_fns.cscope_get_type)},
    };
    // `all` comes last in the conjunction so that a failed symbol does not skip the lookups after
    // it, and every slot gets tried.
    bool all = true;
    for (auto &w : wanted)
        all = g_typelib_symbol(typelib, w.symbol, w.slot) && *w.slot && all;
    g_base_info_unref(info);
    gtk_fns.ready = all;
    return all;
}

// --- Reading the declarations ----------------------------------------------

SQRESULT fail(HSQUIRRELVM vm, const std::string &message)
{
    // Prefixes the message and raises it, returning SQ_ERROR so callers can return it directly.
    return sq_throwerror(vm, ("register_class: " + message).c_str());
}

// Pushes field `name` of the table at `index`, or returns false.
bool push_field(HSQUIRRELVM vm, SQInteger index, const char *name)
{
    // sq_rawget pops the key: on success the value replaces it, and on failure the stack is back
    // to how it was. This is why only the error needs resetting.
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, index)))
        return true;
    sq_reseterror(vm);
    return false;
}

struct NamedType {
    const char *name;
    GType type;
};

// Names a declaration may use for plain GTypes. They are matched before any GType name lookup, so
// "int" never means a type registered under that name.
constexpr NamedType BASIC_TYPES[] = {
    {"bool", G_TYPE_BOOLEAN},    {"int", G_TYPE_INT},       {"int64", G_TYPE_INT64},
    {"uint", G_TYPE_UINT},       {"uint64", G_TYPE_UINT64}, {"double", G_TYPE_DOUBLE},
    {"float", G_TYPE_FLOAT},     {"string", G_TYPE_STRING}, {"object", G_TYPE_OBJECT},
    {"variant", G_TYPE_VARIANT},
};

// The GType a declaration names at `index`: a basic type name, a GType name
// ("GtkWidget"), a "<namespace>.<name>" ("Gtk.Orientation"), or a class with
// a `__gtype`. 0 when none.
GType type_of(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger top = sq_gettop(vm);
    const char *name = nullptr;
    // A class is read through its `__gtype` string with sq_get, so an inherited `__gtype` also
    // counts. Setting the top back and resetting the error undoes both the lookup and a failed
    // get.
    if (sq_gettype(vm, index) == SQT_CLASS) {
        sq_push(vm, index);
        sq_pushstring(vm, "__gtype", -1);
        if (SQ_FAILED(sq_get(vm, -2)) || SQ_FAILED(sq_getstring(vm, -1, &name)))
            name = nullptr;
        GType type = name ? g_type_from_name(name) : 0;
        sq_settop(vm, top);
        sq_reseterror(vm);
        return type;
    }
    if (sq_gettype(vm, index) != SQT_STRING || SQ_FAILED(sq_getstring(vm, index, &name)))
        return 0;
    for (const NamedType &basic : BASIC_TYPES)
        if (std::strcmp(basic.name, name) == 0)
            return basic.type;
    // "<namespace>.<name>" of a loaded namespace: its type is registered on
    // demand (an enum's GType exists only once something asked for it).
    if (const char *dot = std::strchr(name, '.')) {
        // For "Gtk.Orientation", ns is "Gtk" and the name searched for is "Orientation". Only the
        // first dot splits, so the rest of the text is the name.
        std::string ns(name, dot - name);
        GType type = 0;
        if (GIBaseInfo *info = g_irepository_find_by_name(nullptr, ns.c_str(), dot + 1)) {
            // Functions, callbacks and constants carry no GType. Asking the registered-type info
            // for one of them is skipped, and the type stays 0.
            GIInfoType kind = g_base_info_get_type(info);
            if (kind != GI_INFO_TYPE_FUNCTION && kind != GI_INFO_TYPE_CALLBACK &&
                kind != GI_INFO_TYPE_CONSTANT && kind != GI_INFO_TYPE_INVALID)
                type = g_registered_type_info_get_g_type(info);
            g_base_info_unref(info);
        }
        // Info without a GType of its own reports G_TYPE_NONE, which is turned into 0 here. That
        // makes it read as unknown, as for a name not found.
        return type == G_TYPE_NONE ? 0 : type;
    }
    // Only types already registered are found this way. A GType name whose type has not been
    // created yet gives 0.
    return g_type_from_name(name);
}

// Reads an array of flag names at the top of the stack against `known`;
// the flags, with `*bad` set to an unknown name.
struct FlagName {
    const char *name;
    guint value;
};

// Returns 0 both for an empty array and on error, so callers tell failure only by `*bad` being
// set.
guint read_flags(HSQUIRRELVM vm, const FlagName *known, size_t count, const char **bad)
{
    guint flags = 0;
    *bad = nullptr;
    if (sq_gettype(vm, -1) == SQT_STRING) {
        // One flag may be given alone.
        sq_newarray(vm, 0);
        // Stack trace: [str] → [str arr] → [str arr str] → append pops the copy into the array →
        // [str arr] → remove → [arr]. The single name now reads as a one-element array.
        sq_push(vm, -2);
        sq_arrayappend(vm, -2);
        sq_remove(vm, -2);
    }
    if (sq_gettype(vm, -1) != SQT_ARRAY) {
        *bad = "(not an array of names)";
        return 0;
    }
    for (SQInteger i = 0; i < sq_getsize(vm, -1); i++) {
        sq_pushinteger(vm, i);
        sq_rawget(vm, -2);
        const char *name = nullptr;
        bool found = false;
        if (SQ_SUCCEEDED(sq_getstring(vm, -1, &name)))
            for (size_t k = 0; k < count && !found; k++)
                if (std::strcmp(known[k].name, name) == 0) {
                    // Names are ORed together, so "readwrite" together with "read" is the same as
                    // "readwrite" alone.
                    flags |= known[k].value;
                    found = true;
                }
        sq_pop(vm, 1);
        if (!found) {
            *bad = name ? name : "(not a string)";
            return 0;
        }
    }
    return flags;
}

// An empty flag list gives none of these, and then the property is neither readable nor writable.
// If the flags field is absent, make_param keeps G_PARAM_READWRITE instead.
constexpr FlagName PROPERTY_FLAGS[] = {
    {"read", G_PARAM_READABLE},
    {"write", G_PARAM_WRITABLE},
    {"readwrite", G_PARAM_READWRITE},
    {"construct", G_PARAM_CONSTRUCT},
    {"construct-only", G_PARAM_CONSTRUCT_ONLY},
};

constexpr FlagName SIGNAL_FLAGS[] = {
    {"run-first", G_SIGNAL_RUN_FIRST},     {"run-last", G_SIGNAL_RUN_LAST},
    {"run-cleanup", G_SIGNAL_RUN_CLEANUP}, {"no-recurse", G_SIGNAL_NO_RECURSE},
    {"detailed", G_SIGNAL_DETAILED},       {"action", G_SIGNAL_ACTION},
    {"no-hooks", G_SIGNAL_NO_HOOKS},
};

// Number field `name` of the table at `index` as a double, or `fallback`.
double number_field(HSQUIRRELVM vm, SQInteger index, const char *name, double fallback)
{
    // Any other value type, such as a string default, leaves `fallback` as it is. An integer is
    // widened to double, so 64-bit values beyond 2^53 lose precision.
    double value = fallback;
    if (push_field(vm, index, name)) {
        SQFloat f = 0;
        SQInteger i = 0;
        if (sq_gettype(vm, -1) == SQT_INTEGER && SQ_SUCCEEDED(sq_getinteger(vm, -1, &i)))
            value = static_cast<double>(i);
        else if (sq_gettype(vm, -1) == SQT_FLOAT && SQ_SUCCEEDED(sq_getfloat(vm, -1, &f)))
            value = f;
        sq_pop(vm, 1);
    }
    return value;
}

// Makes the GObject property description of `name` from its table at `index`.
// Null with an error raised.
TazuParam *make_param(HSQUIRRELVM vm, const char *name, SQInteger index)
{
    // The property table is at `index` for all the field reads below. Each push_field/pop pair
    // leaves the stack as it was.
    if (sq_gettype(vm, index) != SQT_TABLE) {
        fail(vm, std::string("property '") + name + "' must be a table");
        return nullptr;
    }
    if (!push_field(vm, index, "type")) {
        fail(vm, std::string("property '") + name + "' has no type");
        return nullptr;
    }
    // Any GType that type_of accepts gets as far as the switch below. Types that cannot be a
    // property are refused only after the fundamental-type check.
    GType type = type_of(vm, -1);
    sq_pop(vm, 1);
    if (type == 0) {
        fail(vm, std::string("property '") + name + "' has an unknown type");
        return nullptr;
    }
    guint flags = G_PARAM_READWRITE;
    if (push_field(vm, index, "flags")) {
        const char *bad = nullptr;
        flags = read_flags(vm, PROPERTY_FLAGS, G_N_ELEMENTS(PROPERTY_FLAGS), &bad);
        sq_pop(vm, 1);
        if (bad) {
            fail(vm, std::string("property '") + name + "': unknown flag " + bad);
            return nullptr;
        }
    }
    // Notify is emitted by the setter, only when the value changes.
    auto pflags =
        static_cast<GParamFlags>(flags | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
    double minimum = number_field(vm, index, "minimum", -G_MAXDOUBLE);
    double maximum = number_field(vm, index, "maximum", G_MAXDOUBLE);
    // Numbers are read here. A string or bool default_value leaves this at 0 and is handled just
    // below: a string becomes `text`, and a bool becomes 1 or 0.
    double fallback = number_field(vm, index, "default_value", 0);
    const char *text = nullptr;
    if (push_field(vm, index, "default_value")) {
        if (sq_gettype(vm, -1) == SQT_STRING)
            sq_getstring(vm, -1, &text);
        else if (sq_gettype(vm, -1) == SQT_BOOL) {
            SQBool b = SQFalse;
            sq_getbool(vm, -1, &b);
            fallback = b ? 1 : 0;
        }
        // The string stays alive in the declarations table.
        sq_pop(vm, 1);
    }
    // Narrows the declared range to what the value type can hold. For example, an int with minimum
    // -1e12 and no maximum becomes G_MININT to G_MAXINT.
    auto clamp = [&](double low, double high) {
        return std::make_pair(minimum < low ? low : minimum, maximum > high ? high : maximum);
    };
    const char *nick = g_intern_string(name);
    // Interned because G_PARAM_STATIC_STRINGS makes the spec keep the pointers, so name and nick
    // must live as long as the process.
    name = g_intern_string(name);
    TazuParam *param = nullptr;
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
        param = g_param_spec_boolean(name, nick, nick, fallback != 0, pflags);
        break;
    case G_TYPE_INT: {
        // The default is cast without being checked against the range. g_param_spec_int itself
        // checks that low ≤ default ≤ high.
        auto [low, high] = clamp(G_MININT, G_MAXINT);
        param = g_param_spec_int(name, nick, nick, static_cast<gint>(low), static_cast<gint>(high),
                                 static_cast<gint>(fallback), pflags);
        break;
    }
    case G_TYPE_UINT: {
        auto [low, high] = clamp(0, G_MAXUINT);
        param = g_param_spec_uint(name, nick, nick, static_cast<guint>(low),
                                  static_cast<guint>(high), static_cast<guint>(fallback), pflags);
        break;
    }
    case G_TYPE_INT64: {
        // G_MAXINT64 as a double rounds up to 2^63, which a gint64 cannot hold. So a bound at
        // either end is replaced by the exact limit rather than converted.
        auto [low, high] = clamp(static_cast<double>(G_MININT64), static_cast<double>(G_MAXINT64));
        param = g_param_spec_int64(
            name, nick, nick, low <= G_MININT64 ? G_MININT64 : static_cast<gint64>(low),
            high >= static_cast<double>(G_MAXINT64) ? G_MAXINT64 : static_cast<gint64>(high),
            static_cast<gint64>(fallback), pflags);
        break;
    }
    case G_TYPE_UINT64: {
        // The same saturation applies here, since G_MAXUINT64 as a double is 2^64.
        auto [low, high] = clamp(0, static_cast<double>(G_MAXUINT64));
        param = g_param_spec_uint64(
            name, nick, nick, static_cast<guint64>(low),
            high >= static_cast<double>(G_MAXUINT64) ? G_MAXUINT64 : static_cast<guint64>(high),
            static_cast<guint64>(fallback), pflags);
        break;
    }
    case G_TYPE_DOUBLE: {
        param = g_param_spec_double(name, nick, nick, minimum, maximum, fallback, pflags);
        break;
    }
    case G_TYPE_FLOAT: {
        auto [low, high] = clamp(-G_MAXFLOAT, G_MAXFLOAT);
        param = g_param_spec_float(name, nick, nick, static_cast<float>(low),
                                   static_cast<float>(high), static_cast<float>(fallback), pflags);
        break;
    }
    // A string default comes only from a string default_value. Otherwise `text` is null and the
    // default is null.
    case G_TYPE_STRING: param = g_param_spec_string(name, nick, nick, text, pflags); break;
    case G_TYPE_ENUM:
        // Enum and flags defaults are the numeric value given in default_value, and 0 when none is
        // given.
        param = g_param_spec_enum(name, nick, nick, type, static_cast<gint>(fallback), pflags);
        break;
    case G_TYPE_FLAGS:
        param = g_param_spec_flags(name, nick, nick, type, static_cast<guint>(fallback), pflags);
        break;
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE: param = g_param_spec_object(name, nick, nick, type, pflags); break;
    case G_TYPE_BOXED: param = g_param_spec_boxed(name, nick, nick, type, pflags); break;
    case G_TYPE_VARIANT:
        // Any variant type is accepted, with a null default.
        param = g_param_spec_variant(name, nick, nick, G_VARIANT_TYPE_ANY, nullptr, pflags);
        break;
    default: break;
    }
    if (!param) {
        fail(vm, std::string("property '") + name + "': type " + g_type_name(type) +
                     " cannot be a property");
        return nullptr;
    }
    // Takes ownership of the floating reference. tazu_script_type_read drops it on failure; on
    // success the type keeps it.
    g_param_spec_ref_sink(param);
    return param;
}

// On error it returns with the iterator and entry still pushed. The caller resets the stack top,
// so those are dropped there.
SQRESULT read_properties(HSQUIRRELVM vm, SQInteger index, TazuScriptType *type)
{
    if (sq_gettype(vm, index) != SQT_TABLE)
        return fail(vm, "'properties' must be a table");
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, index))) {
        const char *name = nullptr;
        if (sq_gettype(vm, -2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -2, &name)))
            return fail(vm, "property names must be strings");
        if (!g_param_spec_is_valid_name(name))
            return fail(vm, std::string("'") + name + "' is not a valid property name");
        // The value of the entry is on top (key below it, iterator below that), so its absolute
        // index is passed on.
        TazuParam *param = make_param(vm, name, sq_gettop(vm));
        if (!param)
            return SQ_ERROR;
        // Position in this vector decides the property id: the element at i is installed as id i +
        // 1.
        type->properties.push_back(param);
        // Pops key and value, leaving the iterator for the next sq_next.
        sq_pop(vm, 2);
    }
    // Pops the iterator once sq_next has run out of entries.
    sq_pop(vm, 1);
    return SQ_OK;
}

SQRESULT read_signal(HSQUIRRELVM vm, const char *name, SQInteger index, TazuScriptType *type)
{
    // Defaults used when the table leaves out params, returns or flags: no parameters, no return
    // value, run-last.
    TazuScriptType::Signal signal{name, G_SIGNAL_RUN_LAST, G_TYPE_NONE, {}};
    if (sq_gettype(vm, index) != SQT_TABLE)
        return fail(vm, std::string("signal '") + name + "' must be a table");
    if (push_field(vm, index, "params")) {
        if (sq_gettype(vm, -1) != SQT_ARRAY)
            return fail(vm, std::string("signal '") + name + "': 'params' must be an array");
        for (SQInteger i = 0; i < sq_getsize(vm, -1); i++) {
            sq_pushinteger(vm, i);
            sq_rawget(vm, -2);
            GType param = type_of(vm, -1);
            sq_pop(vm, 1);
            if (param == 0)
                return fail(vm, std::string("signal '") + name + "': unknown parameter type");
            signal.params.push_back(param);
        }
        sq_pop(vm, 1);
    }
    if (push_field(vm, index, "returns")) {
        // An explicit null return type is the same as leaving `returns` out: G_TYPE_NONE.
        if (sq_gettype(vm, -1) != SQT_NULL) {
            signal.return_type = type_of(vm, -1);
            if (signal.return_type == 0)
                return fail(vm, std::string("signal '") + name + "': unknown return type");
        }
        sq_pop(vm, 1);
    }
    if (push_field(vm, index, "flags")) {
        const char *bad = nullptr;
        signal.flags = static_cast<GSignalFlags>(
            read_flags(vm, SIGNAL_FLAGS, G_N_ELEMENTS(SIGNAL_FLAGS), &bad));
        sq_pop(vm, 1);
        if (bad)
            return fail(vm, std::string("signal '") + name + "': unknown flag " + bad);
        // Flags such as ["action"] name no run phase, and a GObject signal needs one, so run-last
        // is added. ["action"] becomes action | run-last.
        if (!(signal.flags & (G_SIGNAL_RUN_FIRST | G_SIGNAL_RUN_LAST | G_SIGNAL_RUN_CLEANUP)))
            signal.flags = static_cast<GSignalFlags>(signal.flags | G_SIGNAL_RUN_LAST);
    }
    // Signals are only recorded here. They are created in tazu_script_type_class_init, once the
    // owning GType exists.
    type->signals.push_back(std::move(signal));
    return SQ_OK;
}

SQRESULT read_signals(HSQUIRRELVM vm, SQInteger index, TazuScriptType *type)
{
    if (sq_gettype(vm, index) != SQT_TABLE)
        return fail(vm, "'signals' must be a table");
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, index))) {
        const char *name = nullptr;
        if (sq_gettype(vm, -2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -2, &name)))
            return fail(vm, "signal names must be strings");
        if (!g_signal_is_valid_name(name))
            return fail(vm, std::string("'") + name + "' is not a valid signal name");
        // Signal name validity is checked before the table is read, so an invalid name is reported
        // even if its table is also malformed.
        if (SQ_FAILED(read_signal(vm, name, sq_gettop(vm), type)))
            return SQ_ERROR;
        sq_pop(vm, 2);
    }
    sq_pop(vm, 1);
    return SQ_OK;
}

// Reads an array of strings at the top of the stack into `out`.
bool read_strings(HSQUIRRELVM vm, std::vector<std::string> &out)
{
    if (sq_gettype(vm, -1) != SQT_ARRAY)
        return false;
    // Strings already appended before a non-string entry stay in `out`. The caller then fails, and
    // the whole declaration is discarded.
    for (SQInteger i = 0; i < sq_getsize(vm, -1); i++) {
        sq_pushinteger(vm, i);
        sq_rawget(vm, -2);
        const char *text = nullptr;
        bool ok = SQ_SUCCEEDED(sq_getstring(vm, -1, &text));
        if (ok)
            out.emplace_back(text);
        sq_pop(vm, 1);
        if (!ok)
            return false;
    }
    return true;
}

// Reads the array at the top of the stack, which is the current value of the declaration loop.
SQRESULT read_interfaces(HSQUIRRELVM vm, TazuScriptType *type)
{
    if (sq_gettype(vm, -1) != SQT_ARRAY)
        return fail(vm, "'interfaces' must be an array of interface classes");
    for (SQInteger i = 0; i < sq_getsize(vm, -1); i++) {
        sq_pushinteger(vm, i);
        sq_rawget(vm, -2);
        GType iface = type_of(vm, -1);
        // A class without a usable `__gtype` is asked for its GType through the GI class lookup
        // instead.
        if (iface == 0 && sq_gettype(vm, -1) == SQT_CLASS)
            iface = tazu_gi_class_gtype(vm, -1);
        sq_pop(vm, 1);
        // Anything not resolved, including 0, fails this check, so one bad entry rejects the whole
        // list.
        if (!G_TYPE_IS_INTERFACE(iface))
            return fail(vm, "'interfaces' must be an array of interface classes");
        type->interfaces.push_back(iface);
    }
    return SQ_OK;
}

// --- Property storage ------------------------------------------------------

TazuScriptType *type_of_param(TazuParam *param)
{
    // owner_type is the class that installed the spec. In a chain of script types, a property is
    // therefore served from the declaring type's own value array, even on objects of a subtype.
    return static_cast<TazuScriptType *>(
        g_type_get_qdata(param->owner_type, g_quark_from_static_string("tazu-script-type")));
}

// The values of the script type's properties on `object`, made with the
// defaults on first use.
GValue *values_of(GObject *object, TazuScriptType *type)
{
    // Each script type keys its array with its own quark, so the types along one object's chain
    // store their values apart.
    auto *values = static_cast<GValue *>(g_object_get_qdata(object, type->values_quark));
    if (values)
        return values;
    size_t n = type->properties.size();
    // Zeroed memory is required, because g_value_init expects an unset GValue.
    values = g_new0(GValue, n);
    for (size_t i = 0; i < n; i++) {
        // Each slot takes the spec's value type and default. An object read before it was ever set
        // reports the declared default_value.
        g_value_init(&values[i], type->properties[i]->value_type);
        g_param_value_set_default(type->properties[i], &values[i]);
    }
    // Freed by the finalizer, which knows their count.
    g_object_set_qdata(object, type->values_quark, values);
    return values;
}

void free_values(TazuScriptType *type, GValue *values)
{
    // The count comes from the declaration, which never changes after class init, so it matches
    // the array that values_of allocated.
    for (size_t i = 0; i < type->properties.size(); i++)
        g_value_unset(&values[i]);
    g_free(values);
}

void get_property(GObject *object, guint id, GValue *value, TazuParam *param)
{
    TazuScriptType *type = type_of_param(param);
    // Ids outside 1..count, or a spec without a script type, are ignored.
    if (!type || id == 0 || id > type->properties.size())
        return;
    // g_value_copy needs `value` to be initialised already with the property's type, which GObject
    // does before calling the getter.
    g_value_copy(&values_of(object, type)[id - 1], value);
}

void set_property(GObject *object, guint id, const GValue *value, TazuParam *param)
{
    TazuScriptType *type = type_of_param(param);
    if (!type || id == 0 || id > type->properties.size())
        return;
    GValue *stored = &values_of(object, type)[id - 1];
    // Equal values leave the stored value alone and emit no notify. Together with
    // G_PARAM_EXPLICIT_NOTIFY, this makes notify fire only on a real change.
    if (g_param_values_cmp(param, stored, value) == 0)
        return;
    g_value_copy(value, stored);
    // Notified by name: GObject looks the property up on the object's class
    // and honours a frozen notify queue as for any property.
    g_object_notify(object, g_param_spec_get_name(param));
}

// The finalizer of script types with properties, installed once in a chain
// of script types (an override of finalize below it chains up to it): frees
// the values of every script type along the object's chain, then runs the
// finalizer it replaced.
void finalize(GObject *object)
{
    // Walks from the object's own type up to the root, freeing the values of each script type it
    // meets along the way.
    GQuark key = g_quark_from_static_string("tazu-script-type");
    void (*parent_finalize)(GObject *) = nullptr;
    for (GType t = G_OBJECT_TYPE(object); t; t = g_type_parent(t)) {
        auto *script = static_cast<TazuScriptType *>(g_type_get_qdata(t, key));
        if (!script)
            continue;
        // Stealing the data removes it from the object without any destroy notify, so each array
        // is freed exactly once, here.
        if (auto *values =
                static_cast<GValue *>(g_object_steal_qdata(object, script->values_quark)))
            free_values(script, values);
        // Only one type in a chain gets owns_finalize (see finalize_inherited), so this picks the
        // finalizer that was in the class before ours.
        if (script->owns_finalize)
            parent_finalize = script->parent_finalize;
    }
    if (parent_finalize)
        parent_finalize(object);
}

// Whether a script type above `gtype` already frees property values.
bool finalize_inherited(GType gtype)
{
    GQuark key = g_quark_from_static_string("tazu-script-type");
    // Starts at the parent, because the type itself has no script data with owns_finalize set yet
    // when its class init asks.
    for (GType t = g_type_parent(gtype); t; t = g_type_parent(t)) {
        auto *script = static_cast<TazuScriptType *>(g_type_get_qdata(t, key));
        if (script && script->owns_finalize)
            return true;
    }
    return false;
}

// --- Template callbacks ----------------------------------------------------

// A handler named in a template: calls the method of that name on the
// template's object. The object is watched, not held: the closure is
// invalidated when it goes.
struct TemplateClosure {
    // Must be the first field: the closure is allocated with the size of the whole struct and cast
    // both ways.
    GClosure closure;
    HSQUIRRELVM vm;
    // Not referenced. Cleared by the invalidate notifier when the watched object goes, so the
    // marshaller then does nothing.
    GObject *object;
    // Owned copy of the handler name, freed by the finalize notifier.
    char *method;
};

void report(HSQUIRRELVM vm, const char *method)
{
    tazu_gi_report_last_error(vm, "template callback", method);
}

void template_marshal(GClosure *closure, GValue *return_value, guint n_values, const GValue *values,
                      gpointer, gpointer)
{
    auto *tc = reinterpret_cast<TemplateClosure *>(closure);
    HSQUIRRELVM vm = tc->vm;
    // No call is made once the object is gone or the VM is shutting down.
    if (!tc->object || tazu_signal_vm_is_closing(vm))
        return;
    SQInteger top = sq_gettop(vm);
    tazu_push_gobject(vm, tc->object);
    SQInteger self = sq_gettop(vm);
    sq_pushstring(vm, tc->method, -1);
    // sq_get also finds methods inherited from the class chain. A missing member or a non-callable
    // one is raised and reported as an error, then dropped.
    if (SQ_FAILED(sq_get(vm, self)) ||
        (sq_gettype(vm, -1) != SQT_CLOSURE && sq_gettype(vm, -1) != SQT_NATIVECLOSURE)) {
        sq_settop(vm, top);
        char *message =
            g_strdup_printf("no method '%s' on %s", tc->method, G_OBJECT_TYPE_NAME(tc->object));
        sq_throwerror(vm, message);
        g_free(message);
        report(vm, tc->method);
        sq_settop(vm, top);
        return;
    }
    // Arguments are the object as `this`, then every signal value, with the emitter first.
    // sq_call's count includes `this`, hence n_values + 1.
    sq_push(vm, self);
    for (guint i = 0; i < n_values; i++)
        tazu_push_gvalue(vm, &values[i]);
    // Signals without a return value pass a null or unset return_value, and then no result is
    // asked of the script.
    bool wanted = return_value && G_VALUE_TYPE(return_value) != 0 &&
                  G_VALUE_TYPE(return_value) != G_TYPE_NONE;
    // The report count is taken before the call, so an error already reported during the call is
    // not reported again by the failure path.
    unsigned long reports = tazu_error_report_count();
    if (SQ_FAILED(sq_call(vm, n_values + 1, wanted, SQTrue)))
        tazu_report_unreported(vm, reports, "template callback");
    else if (wanted && sq_gettype(vm, -1) != SQT_NULL &&
             SQ_FAILED(tazu_get_gvalue(vm, -1, return_value)))
        report(vm, tc->method);
    // Restores the stack whether the call succeeded or not, removing the result and anything the
    // call left behind.
    sq_settop(vm, top);
}

void template_closure_invalidated(gpointer, GClosure *closure)
{
    reinterpret_cast<TemplateClosure *>(closure)->object = nullptr;
}

void template_closure_finalized(gpointer, GClosure *closure)
{
    g_free(reinterpret_cast<TemplateClosure *>(closure)->method);
}

// GtkBuilderScope.create_closure of the scope of script templates.
GClosure *create_closure(GObject *scope, GObject *builder, const char *function_name, guint,
                         GObject *object, GError **)
{
    auto *type = static_cast<TazuScriptType *>(
        g_object_get_qdata(scope, g_quark_from_static_string("tazu-script-type")));
    // With no `object` attribute on the handler, the builder's current object is used, which for a
    // template is the widget being initialised.
    GObject *target = object ? object : gtk_fns.builder_get_current_object(builder);
    // No user data and no marshal data: all the state lives in the enlarged closure itself.
    GClosure *closure = g_closure_new_simple(sizeof(TemplateClosure), nullptr);
    auto *tc = reinterpret_cast<TemplateClosure *>(closure);
    tc->vm = type->vm;
    tc->object = target;
    tc->method = g_strdup(function_name);
    g_closure_set_marshal(closure, template_marshal);
    g_closure_add_invalidate_notifier(closure, nullptr, template_closure_invalidated);
    g_closure_add_finalize_notifier(closure, nullptr, template_closure_finalized);
    // Watching invalidates the closure when the target is finalised, so a handler cannot call into
    // a freed object.
    if (target)
        g_object_watch_closure(target, closure);
    return closure;
}

// `data` is the byte offset of create_closure in the interface vtable, worked out by scope_type
// from the typelib. This avoids needing GTK's headers.
void scope_interface_init(gpointer vtable, gpointer data)
{
    // GObject hands a re-implemented interface a copy of the parent's vtable, so only this slot
    // changes and the rest stays GTK's.
    auto offset = GPOINTER_TO_INT(data);
    *reinterpret_cast<gpointer *>(static_cast<char *>(vtable) + offset) =
        reinterpret_cast<gpointer>(create_closure);
}

// The builder scope type of script templates: GTK's C scope (which still
// resolves type names) with create_closure of its own. 0 when GTK's
// typelib does not describe the scope interface.
GType scope_type()
{
    // Cached only once registration succeeds. A failed lookup is repeated on the next call.
    static GType type = 0;
    if (type)
        return type;
    GIBaseInfo *iface = g_irepository_find_by_name(nullptr, "Gtk", "BuilderScopeInterface");
    gint offset = -1;
    if (iface) {
        // The field offset comes from GTK's own typelib, so it matches the GTK that is loaded.
        if (GIFieldInfo *field = g_struct_info_find_field(iface, "create_closure")) {
            offset = g_field_info_get_offset(field);
            g_base_info_unref(field);
        }
        g_base_info_unref(iface);
    }
    GType scope_iface = g_type_from_name("GtkBuilderScope");
    if (offset < 0 || !scope_iface)
        return 0;
    // gtk_fns must already be loaded. class init reaches here only for templates, which
    // tazu_script_type_read accepts only after load_gtk succeeded.
    GType parent = gtk_fns.cscope_get_type();
    GTypeQuery query;
    g_type_query(parent, &query);
    GTypeInfo info{};
    // Same sizes as the parent, because the subclass adds no fields or class members; it only
    // overrides the interface.
    info.class_size = static_cast<guint16>(query.class_size);
    info.instance_size = static_cast<guint16>(query.instance_size);
    type = g_type_register_static(parent, "TazuBuilderScope", &info, GTypeFlags(0));
    GInterfaceInfo iface_info{scope_interface_init, nullptr, GINT_TO_POINTER(offset)};
    g_type_add_interface_static(type, scope_iface, &iface_info);
    return type;
}

// Installed as the instance initialiser only for types with a template; see
// tazu_script_type_instance_init_func.
void template_instance_init(GTypeInstance *instance, gpointer)
{
    // While a type's instance initialiser runs, the instance shows that
    // type's class.
    gtk_fns.init_template(instance);
}

// _get of a script class with template children: a child by name, else
// what object classes do (properties, then the rest of the member lookup).
SQInteger template_child_get(HSQUIRRELVM vm)
{
    // The native closure's free variable, the script type, is the last value on the stack.
    // Argument 1 is the instance and 2 is the key.
    SQUserPointer data = nullptr;
    sq_getuserpointer(vm, -1, &data);
    auto *type = static_cast<TazuScriptType *>(data);
    const char *name = nullptr;
    SQUserPointer object = nullptr;
    if (sq_gettype(vm, 2) == SQT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &name)) &&
        SQ_SUCCEEDED(sq_getinstanceup(vm, 1, &object, nullptr, SQFalse)) && object) {
        for (const std::string &child : type->children)
            if (child == name) {
                // Looks the child up under the declaring type, so a subclass instance still finds
                // the children of this template.
                tazu_push_gobject(vm, gtk_fns.get_template_child(object, type->gtype, name));
                return 1;
            }
    }
    // Names that are not children, and keys that are not strings, go through the usual member
    // lookup.
    return tazu_gi_builtin_get(vm);
}

} // namespace

// Returns a new declaration owned by the caller, or null with an error raised. The VM stack is the
// same on return as on entry in both cases.
TazuScriptType *tazu_script_type_read(HSQUIRRELVM vm, SQInteger index, GType parent)
{
    if (sq_gettype(vm, index) != SQT_TABLE) {
        fail(vm, "the declarations must be a table");
        return nullptr;
    }
    SQInteger top = sq_gettop(vm);
    auto *type = new TazuScriptType();
    // The root VM is stored because template callbacks can run long after the VM that made this
    // call.
    type->vm = tazu_root_vm(vm);
    SQRESULT result = SQ_OK;
    sq_pushnull(vm);
    // The loop stops at the first failure. Its error is left raised, and the rest of the table is
    // not read.
    while (SQ_SUCCEEDED(result) && SQ_SUCCEEDED(sq_next(vm, index))) {
        const char *key = nullptr;
        sq_getstring(vm, -2, &key);
        // Absolute index of the value. The key is just below it and the iterator below that.
        SQInteger value = sq_gettop(vm);
        if (!key) {
            result = fail(vm, "declaration names must be strings");
        } else if (std::strcmp(key, "interfaces") == 0) {
            result = read_interfaces(vm, type);
        } else if (std::strcmp(key, "properties") == 0) {
            result = read_properties(vm, value, type);
        } else if (std::strcmp(key, "signals") == 0) {
            result = read_signals(vm, value, type);
        } else if (std::strcmp(key, "template") == 0 ||
                   std::strcmp(key, "template_resource") == 0) {
            const char *text = nullptr;
            if (SQ_FAILED(sq_getstring(vm, value, &text)))
                result = fail(vm, std::string("'") + key + "' must be a string");
            else if (key[8] == '\0')
                type->template_data = text;
            else
                type->template_resource = text;
        } else if (std::strcmp(key, "children") == 0) {
            if (!read_strings(vm, type->children))
                result = fail(vm, "'children' must be an array of names");
        } else {
            result = fail(vm, std::string("unknown declaration '") + key + "'");
        }
        // Drops the key and value, and anything a failed reader left above them, keeping the
        // iterator for sq_next.
        sq_settop(vm, value - 2);
    }
    if (SQ_SUCCEEDED(result)) {
        // If both forms are given, both are kept, and tazu_script_type_class_init uses the inline
        // template_data.
        bool has_template = !type->template_data.empty() || !type->template_resource.empty();
        // Templates and children need the parent to be a GtkWidget. If GtkWidget is not even
        // registered, they are refused here too.
        if ((has_template || !type->children.empty()) &&
            !(g_type_from_name("GtkWidget") && g_type_is_a(parent, g_type_from_name("GtkWidget"))))
            result = fail(vm, "a template needs a Gtk.Widget parent");
        else if (!type->children.empty() && !has_template)
            result = fail(vm, "'children' needs a template");
        else if (has_template && !load_gtk())
            result = fail(vm, "GTK's template functions are not available");
    }
    // Also drops the iterator, which is still on the stack when the loop ended early on an error.
    sq_settop(vm, top);
    if (SQ_FAILED(result)) {
        // Drops the references taken by g_param_spec_ref_sink. None of these specs has been
        // installed on a class yet.
        for (TazuParam *param : type->properties)
            g_param_spec_unref(param);
        delete type;
        return nullptr;
    }
    return type;
}

std::vector<GType> tazu_script_type_interfaces(const TazuScriptType *type)
{
    // Returns a copy. A null declaration, meaning a class with no second table, gives an empty
    // list.
    return type ? type->interfaces : std::vector<GType>();
}

GInstanceInitFunc tazu_script_type_instance_init_func(const TazuScriptType *type)
{
    // Only templates need an instance initialiser, since gtk_widget_init_template must run while
    // the type's own instance init does.
    if (type && (!type->template_data.empty() || !type->template_resource.empty()))
        return template_instance_init;
    return nullptr;
}

// Must run in the class initialiser of `gtype` itself. The qdata set here is what the property
// accessors, the finalizer and finalize_inherited find the declaration through.
void tazu_script_type_class_init(TazuScriptType *type, gpointer klass, GType gtype)
{
    if (!type)
        return;
    type->gtype = gtype;
    g_type_set_qdata(gtype, g_quark_from_static_string("tazu-script-type"), type);
    // A quark per type name: for a type named MyWidget it is "tazu-values-MyWidget", which keeps
    // each type's value array apart on a shared object.
    std::string quark = std::string("tazu-values-") + g_type_name(gtype);
    type->values_quark = g_quark_from_string(quark.c_str());
    auto *object_class = static_cast<GObjectClass *>(klass);
    if (!type->properties.empty()) {
        object_class->get_property = get_property;
        object_class->set_property = set_property;
        // The first script type with properties in a chain takes over finalize. A subtype that
        // chains up then reaches it, and it frees the values of the whole chain.
        if (!finalize_inherited(gtype)) {
            type->owns_finalize = true;
            type->parent_finalize = object_class->finalize;
            object_class->finalize = finalize;
        }
        // Ids start at 1, because GObject reserves 0. get_property and set_property map id back to
        // index id - 1.
        for (size_t i = 0; i < type->properties.size(); i++)
            g_object_class_install_property(object_class, static_cast<guint>(i + 1),
                                            type->properties[i]);
    }
    // With no class closure, accumulator or marshaller, GObject uses its generic marshaller, so
    // any declared parameter types work.
    for (const auto &signal : type->signals)
        g_signal_newv(signal.name.c_str(), gtype, signal.flags, nullptr, nullptr, nullptr, nullptr,
                      signal.return_type, static_cast<guint>(signal.params.size()),
                      const_cast<GType *>(signal.params.data()));
    if (!type->template_data.empty()) {
        // g_bytes_new copies the text, so the template does not depend on the string's storage.
        GBytes *bytes = g_bytes_new(type->template_data.data(), type->template_data.size());
        gtk_fns.set_template(klass, bytes);
        g_bytes_unref(bytes);
    } else if (!type->template_resource.empty()) {
        gtk_fns.set_template_from_resource(klass, type->template_resource.c_str());
    } else {
        return;
    }
    for (const std::string &child : type->children)
        gtk_fns.bind_template_child_full(klass, child.c_str(), FALSE, 0);
    // Without the custom scope, handler names in the template are not routed to script methods.
    if (GType scope = scope_type()) {
        GObject *instance = static_cast<GObject *>(g_object_new(scope, nullptr));
        g_object_set_qdata(instance, g_quark_from_static_string("tazu-script-type"), type);
        gtk_fns.set_template_scope(klass, instance);
        // The class keeps the scope from here on, so the local reference is dropped.
        g_object_unref(instance);
    }
}

// Must run after the script class exists at `cls`. Without children, the class's _get is left as
// it is.
SQRESULT tazu_script_type_setup_class(HSQUIRRELVM vm, TazuScriptType *type, SQInteger cls)
{
    if (!type || type->children.empty())
        return SQ_OK;
    SQInteger top = sq_gettop(vm);
    sq_pushstring(vm, "_get", -1);
    sq_pushuserpointer(vm, type);
    // The declaration is the native closure's single free variable, which template_child_get reads
    // from the top of its stack.
    sq_newclosure(vm, template_child_get, 1);
    sq_setnativeclosurename(vm, -1, "_get");
    SQRESULT result = sq_newslot(vm, cls, SQFalse);
    sq_settop(vm, top);
    return result;
}
