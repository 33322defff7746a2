// Script classes for GObject classes and interfaces, their built-in members
// (properties, signal connection and emission), `tazu.new_object`, and the
// promise-returning wrappers of asynchronous method pairs.
//
// An object class has the class of its parent info as base, then the
// methods of the interfaces the object implements, its own methods, the
// seven built-ins and, as statics, `__gtype` and
// `__tazu_async_no_cancellable`. Classes are entered in `tazu_classes` under
// "<namespace>.<name>" and the GType name, so that objects coming back from
// native code find them. Every object and interface class carries one type
// tag, so that a built-in reached with another kind of instance as `this`
// (a record, a cairo object) is refused instead of reading its memory as a
// GObject.
//
// Everything here runs on the thread that runs the VM.
#include <cstring>
#include <string>
#include <vector>

#include "tazu_async.h"
#include "tazu_gi.h"

namespace
{

// The type tag of every object and interface class (its address is the tag).
const char OBJECT_CLASS_TAG = 0;

constexpr const char *ASYNC_SUFFIX = "_async";
constexpr size_t ASYNC_SUFFIX_LEN = 6;
constexpr const char *ASYNC_TABLE = "__tazu_async_no_cancellable";
// Signal names longer than this are cut before the lookup.
constexpr size_t SIGNAL_NAME_MAX = 127;

// Pushes member `name` of the class (or table) at `index`, or returns false
// with nothing pushed.
bool push_raw_member(HSQUIRRELVM vm, SQInteger index, const char *name)
{
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, absolute)))
        return true;
    // A failed rawget has popped the key.
    sq_reseterror(vm);
    return false;
}

// The GObject that `this` of a built-in points at, or null.
GObject *self_object(HSQUIRRELVM vm)
{
    SQUserPointer pointer = nullptr;
    if (SQ_FAILED(
            sq_getinstanceup(vm, 1, &pointer, const_cast<char *>(&OBJECT_CLASS_TAG), SQFalse)) ||
        !pointer || !G_TYPE_CHECK_INSTANCE_TYPE(pointer, G_TYPE_OBJECT))
        return nullptr;
    return G_OBJECT(pointer);
}

SQInteger raise_not_object(HSQUIRRELVM vm)
{
    return sq_throwerror(vm, "tazu: expected a GObject instance");
}

// Finds the property named at index 2 on `this` for a built-in. Returns 1
// with `*object` and `*param` set, or the result the built-in returns.
SQInteger find_self_property(HSQUIRRELVM vm, bool from_lookup, bool for_write, GObject **object,
                             TazuParam **param)
{
    *object = self_object(vm);
    if (!*object) {
        // A fundamental instance that is not a GObject has no properties:
        // the lookup goes on as for any other instance.
        if (from_lookup && sq_gettype(vm, 1) == SQT_INSTANCE)
            return tazu_gi_pass_lookup_on(vm);
        return raise_not_object(vm);
    }
    const char *name = nullptr;
    if (sq_gettype(vm, 2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, 2, &name))) {
        if (from_lookup)
            return tazu_gi_pass_lookup_on(vm);
        return sq_throwerror(vm, for_write ? "set_property: property name must be a string"
                                           : "get_property: property name must be a string");
    }
    *param = g_object_class_find_property(G_OBJECT_GET_CLASS(*object), name);
    if (*param)
        return 1;
    if (from_lookup && tazu_gi_lookup_can_go_on(vm, 2, for_write))
        return tazu_gi_pass_lookup_on(vm);
    return sq_throwerror(vm, "property not found");
}

// The introspected type of property `param`, referenced, or null.
GITypeInfo *property_type_info(TazuParam *param)
{
    GIBaseInfo *owner = g_irepository_find_by_gtype(nullptr, param->owner_type);
    if (!owner)
        return nullptr;
    bool is_object = g_base_info_get_type(owner) == GI_INFO_TYPE_OBJECT;
    bool is_interface = g_base_info_get_type(owner) == GI_INFO_TYPE_INTERFACE;
    gint n = is_object      ? g_object_info_get_n_properties(owner)
             : is_interface ? g_interface_info_get_n_properties(owner)
                            : 0;
    GITypeInfo *type = nullptr;
    for (gint i = 0; i < n && !type; i++) {
        GIPropertyInfo *property = is_object ? g_object_info_get_property(owner, i)
                                             : g_interface_info_get_property(owner, i);
        if (std::strcmp(g_base_info_get_name(property), param->name) == 0)
            type = g_property_info_get_type(property);
        g_base_info_unref(property);
    }
    g_base_info_unref(owner);
    return type;
}

// Pushes a property value: a container held in a boxed or pointer value by
// its introspected element types, anything else by its GValue type.
void push_property_value(HSQUIRRELVM vm, TazuParam *param, const GValue *value)
{
    GType fundamental = G_TYPE_FUNDAMENTAL(param->value_type);
    if (fundamental == G_TYPE_BOXED || fundamental == G_TYPE_POINTER) {
        if (GITypeInfo *type = property_type_info(param)) {
            bool pushed = tazu_push_container_gvalue(vm, value, type, -1);
            g_base_info_unref(type);
            if (pushed)
                return;
        }
    }
    tazu_push_gvalue(vm, value);
}

// _get, get_property: pushes the value of the property named at index 2.
SQInteger read_property(HSQUIRRELVM vm, bool from_lookup)
{
    GObject *object = nullptr;
    TazuParam *param = nullptr;
    SQInteger found = find_self_property(vm, from_lookup, false, &object, &param);
    if (found != 1)
        return found;
    if (!(param->flags & G_PARAM_READABLE))
        return tazu_gi_raise_named(vm, "tazu: property '%s' is not readable", param->name);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, param->value_type);
    g_object_get_property(object, param->name, &value);
    push_property_value(vm, param, &value);
    g_value_unset(&value);
    return 1;
}

// _set, set_property: writes the property named at index 2 from the value
// at index 3.
SQInteger write_property(HSQUIRRELVM vm, bool from_lookup)
{
    GObject *object = nullptr;
    TazuParam *param = nullptr;
    SQInteger found = find_self_property(vm, from_lookup, true, &object, &param);
    if (found != 1)
        return found;
    // Refused here with a message rather than left to GLib, which would only
    // log a warning and leave the property unchanged.
    if (!(param->flags & G_PARAM_WRITABLE))
        return tazu_gi_raise_named(vm, "tazu: property '%s' is not writable", param->name);
    if (param->flags & G_PARAM_CONSTRUCT_ONLY)
        return tazu_gi_raise_named(vm, "tazu: property '%s' can only be set at construction",
                                   param->name);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, param->value_type);
    if (SQ_FAILED(tazu_get_gvalue(vm, 3, &value))) {
        g_value_unset(&value);
        return SQ_ERROR;
    }
    if (g_param_value_validate(param, &value)) {
        g_value_unset(&value);
        return tazu_gi_raise_named(vm, "tazu: invalid value for property '%s'", param->name);
    }
    g_object_set_property(object, param->name, &value);
    g_value_unset(&value);
    return 0;
}

SQInteger builtin_get(HSQUIRRELVM vm)
{
    return tazu_gi_builtin_get(vm);
}

SQInteger builtin_get_property(HSQUIRRELVM vm)
{
    return read_property(vm, false);
}

SQInteger builtin_set(HSQUIRRELVM vm)
{
    return write_property(vm, true);
}

SQInteger builtin_set_property(HSQUIRRELVM vm)
{
    return write_property(vm, false);
}

// connect(name, handler): the handler id.
SQInteger builtin_connect(HSQUIRRELVM vm)
{
    GObject *object = self_object(vm);
    if (!object)
        return raise_not_object(vm);
    const char *name = nullptr;
    if (sq_gettype(vm, 2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, 2, &name)))
        return sq_throwerror(vm, "connect: signal name must be a string");
    if (sq_gettop(vm) < 3)
        return sq_throwerror(vm, "connect: expected a signal name and a handler");
    gulong id = tazu_signal_connect(vm, object, name, 3);
    if (id == 0)
        return sq_throwerror(vm, "tazu: failed to connect signal");
    sq_pushinteger(vm, static_cast<SQInteger>(id));
    return 1;
}

// disconnect(id)
SQInteger builtin_disconnect(HSQUIRRELVM vm)
{
    GObject *object = self_object(vm);
    if (!object)
        return raise_not_object(vm);
    SQInteger id = 0;
    if (sq_gettype(vm, 2) != SQT_INTEGER || SQ_FAILED(sq_getinteger(vm, 2, &id)))
        return sq_throwerror(vm, "disconnect: handler id must be an integer");
    if (id > 0)
        tazu_signal_disconnect(object, static_cast<gulong>(id));
    return 0;
}

void unset_values(GValue *values, guint count)
{
    for (guint i = 0; i < count; i++)
        if (G_IS_VALUE(&values[i]))
            g_value_unset(&values[i]);
}

// emit(name, params...): the signal's return value, or nothing.
SQInteger builtin_emit(HSQUIRRELVM vm)
{
    GObject *object = self_object(vm);
    if (!object)
        return raise_not_object(vm);
    const char *full_name = nullptr;
    if (sq_gettype(vm, 2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, 2, &full_name)))
        return sq_throwerror(vm, "emit: signal name must be a string");
    char name[SIGNAL_NAME_MAX + 1];
    GQuark detail = 0;
    const char *separator = std::strstr(full_name, "::");
    size_t length = separator ? static_cast<size_t>(separator - full_name) : std::strlen(full_name);
    if (length > SIGNAL_NAME_MAX)
        length = SIGNAL_NAME_MAX;
    std::memcpy(name, full_name, length);
    name[length] = '\0';
    // A detail nobody ever made a quark cannot match a handler: 0.
    if (separator)
        detail = g_quark_try_string(separator + 2);

    guint signal_id = g_signal_lookup(name, G_OBJECT_TYPE(object));
    if (signal_id == 0)
        return sq_throwerror(vm, "emit: no such signal on object");
    GSignalQuery query;
    g_signal_query(signal_id, &query);
    if (detail != 0 && !(query.signal_flags & G_SIGNAL_DETAILED))
        return sq_throwerror(vm, "emit: signal takes no detail");
    SQInteger given = sq_gettop(vm) - 2;
    if (given != static_cast<SQInteger>(query.n_params))
        return sq_throwerror(vm, "emit: wrong number of signal arguments");

    GValue *values = g_new0(GValue, query.n_params + 1);
    g_value_init(&values[0], G_OBJECT_TYPE(object));
    g_value_set_object(&values[0], object);
    for (guint i = 0; i < query.n_params; i++) {
        g_value_init(&values[i + 1], query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE);
        if (SQ_FAILED(tazu_get_gvalue(vm, 3 + i, &values[i + 1]))) {
            unset_values(values, query.n_params + 1);
            g_free(values);
            return sq_throwerror(vm, "emit: failed to marshal argument");
        }
    }
    GType return_type = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    bool has_result = return_type != 0 && return_type != G_TYPE_NONE;
    GValue result = G_VALUE_INIT;
    if (has_result)
        g_value_init(&result, return_type);
    g_signal_emitv(values, signal_id, detail, has_result ? &result : nullptr);
    unset_values(values, query.n_params + 1);
    g_free(values);
    if (!has_result)
        return 0;
    tazu_push_gvalue(vm, &result);
    g_value_unset(&result);
    return 1;
}

struct Builtin {
    const char *name;
    SQFUNCTION function;
};

constexpr Builtin BUILTINS[] = {
    {"connect", builtin_connect},
    {"disconnect", builtin_disconnect},
    {"emit", builtin_emit},
    {"_get", builtin_get},
    {"_set", builtin_set},
    {"get_property", builtin_get_property},
    {"set_property", builtin_set_property},
};

void add_builtins(HSQUIRRELVM vm, SQInteger cls)
{
    for (const Builtin &builtin : BUILTINS) {
        sq_newclosure(vm, builtin.function, 0);
        sq_setnativeclosurename(vm, -1, builtin.name);
        tazu_gi_set_class_member(vm, cls, builtin.name, false);
    }
}

bool is_gio_cancellable(GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_INTERFACE)
        return false;
    GIBaseInfo *info = g_type_info_get_interface(type);
    bool match = info && std::strcmp(g_base_info_get_namespace(info), "Gio") == 0 &&
                 std::strcmp(g_base_info_get_name(info), "Cancellable") == 0;
    if (info)
        g_base_info_unref(info);
    return match;
}

bool is_callback(GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_INTERFACE)
        return false;
    GIBaseInfo *info = g_type_info_get_interface(type);
    bool match = info && g_base_info_get_type(info) == GI_INFO_TYPE_CALLBACK;
    if (info)
        g_base_info_unref(info);
    return match;
}

// For a method "<B>_async": true when its callback parameter has no Gio
// Cancellable just before it (the wrapper must not pass one).
bool async_takes_no_cancellable(GIFunctionInfo *method)
{
    gint n = g_callable_info_get_n_args(method);
    gint callback = -1;
    for (gint i = 0; i < n && callback < 0; i++) {
        GIArgInfo *arg = g_callable_info_get_arg(method, i);
        GITypeInfo *type = g_arg_info_get_type(arg);
        if (is_callback(type))
            callback = i;
        g_base_info_unref(type);
        g_base_info_unref(arg);
    }
    if (callback < 0)
        return false;
    if (callback == 0)
        return true;
    GIArgInfo *arg = g_callable_info_get_arg(method, callback - 1);
    GITypeInfo *type = g_arg_info_get_type(arg);
    bool cancellable = is_gio_cancellable(type);
    g_base_info_unref(type);
    g_base_info_unref(arg);
    return !cancellable;
}

// Builds classes method by method, noting asynchronous shapes in the
// class's own `__tazu_async_no_cancellable` table.
struct ClassBuilder {
    HSQUIRRELVM vm;
    SQInteger cls;       // absolute index of the class
    SQInteger async = 0; // absolute index of the class's own async table, or 0

    void note_async_shape(const char *name, GIFunctionInfo *method)
    {
        size_t length = std::strlen(name);
        if (length <= ASYNC_SUFFIX_LEN ||
            std::strcmp(name + length - ASYNC_SUFFIX_LEN, ASYNC_SUFFIX) != 0)
            return;
        if (!async) {
            // A table of the class's own: an inherited one is copied, never
            // written, so that the parent class keeps its entries.
            bool inherited = push_raw_member(vm, cls, ASYNC_TABLE);
            if (inherited && sq_gettype(vm, -1) == SQT_TABLE) {
                sq_clone(vm, -1);
                sq_remove(vm, -2);
            } else {
                if (inherited)
                    sq_pop(vm, 1);
                sq_newtable(vm);
            }
            sq_push(vm, -1);
            tazu_gi_set_class_member(vm, cls, ASYNC_TABLE, true);
            async = sq_gettop(vm);
        }
        sq_pushstring(vm, name, static_cast<SQInteger>(length - ASYNC_SUFFIX_LEN));
        sq_pushbool(vm, async_takes_no_cancellable(method) ? SQTrue : SQFalse);
        sq_rawset(vm, async);
    }

    void add_method(GIFunctionInfo *method)
    {
        const char *name = g_base_info_get_name(method);
        if (!name)
            return;
        tazu_gi_wrap_function(vm, method);
        tazu_gi_set_class_member(vm, cls, name, false);
        note_async_shape(name, method);
    }

    void add_interface_methods(GIInterfaceInfo *iface)
    {
        gint n = g_interface_info_get_n_methods(iface);
        for (gint i = 0; i < n; i++) {
            GIFunctionInfo *method = g_interface_info_get_method(iface, i);
            add_method(method);
            g_base_info_unref(method);
        }
    }

    // Registers the class under its key and its GType name; sets `__gtype`
    // when asked.
    void register_class(GIRegisteredTypeInfo *info, bool set_gtype)
    {
        char key[256];
        if (tazu_gi_info_key(info, key, sizeof key))
            tazu_gi_object_register_class(vm, key, cls);
        GType gtype = g_registered_type_info_get_g_type(info);
        if (gtype == 0 || gtype == TAZU_GTYPE_NONE)
            return;
        if (set_gtype) {
            sq_pushstring(vm, g_type_name(gtype), -1);
            tazu_gi_set_class_member(vm, cls, "__gtype", true);
        }
        tazu_gi_object_register_class(vm, g_type_name(gtype), cls);
    }

    // Leaves only the class above `top`, then installs the async wrappers.
    void finish(SQInteger top)
    {
        sq_push(vm, cls);
        while (sq_gettop(vm) > top + 1)
            sq_remove(vm, top + 1);
        tazu_install_async_wrappers(vm);
    }
};

// Pushes the class of the parent of `info`, building it when it is not
// registered yet. False with nothing pushed when there is no parent.
bool push_parent_class(HSQUIRRELVM vm, GIObjectInfo *info)
{
    GIObjectInfo *parent = g_object_info_get_parent(info);
    if (!parent)
        return false;
    bool pushed = false;
    if (g_base_info_get_type(parent) == GI_INFO_TYPE_OBJECT) {
        char key[256];
        if (tazu_gi_info_key(parent, key, sizeof key) &&
            tazu_gi_object_lookup_class(vm, key) >= 0) {
            pushed = true;
        } else {
            tazu_gi_object_build_class(vm, parent);
            pushed = sq_gettype(vm, -1) == SQT_CLASS;
            if (!pushed)
                sq_pop(vm, 1);
        }
    }
    g_base_info_unref(parent);
    return pushed;
}

// Reads the `__gtype` of a class (inherited members count) as a GType, or
// raises a new_object error.
SQRESULT class_gtype(HSQUIRRELVM vm, SQInteger cls, GType *gtype)
{
    if (!push_raw_member(vm, cls, "__gtype"))
        return sq_throwerror(vm, "new_object: class has no __gtype slot (not a GObject class?)");
    const char *name = nullptr;
    if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &name))) {
        sq_pop(vm, 1);
        return sq_throwerror(vm, "new_object: __gtype must be a string");
    }
    *gtype = g_type_from_name(name);
    sq_pop(vm, 1);
    if (*gtype == 0)
        return sq_throwerror(vm, "new_object: unknown GType");
    if (!g_type_is_a(*gtype, G_TYPE_OBJECT))
        return sq_throwerror(vm, "new_object: GType is not a GObject subtype");
    if (G_TYPE_IS_ABSTRACT(*gtype))
        return sq_throwerror(vm, "new_object: GType is abstract");
    return SQ_OK;
}

// The property values of a new_object call, unset however the call ends.
struct PropertyList {
    std::vector<const char *> names;
    std::vector<GValue> values;

    ~PropertyList()
    {
        for (GValue &value : values)
            g_value_unset(&value);
    }
};

// Converts the table at index 3 into property names and values for the
// class `klass`. 0 or a negative result with an error raised.
SQRESULT collect_properties(HSQUIRRELVM vm, GObjectClass *klass, PropertyList &list)
{
    SQInteger top = sq_gettop(vm);
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, 3))) {
        const char *name = nullptr;
        if (sq_gettype(vm, -2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -2, &name))) {
            sq_pop(vm, 2);
            continue;
        }
        TazuParam *param = g_object_class_find_property(klass, name);
        if (!param) {
            sq_settop(vm, top);
            return sq_throwerror(vm, "new_object: unknown property");
        }
        if (!(param->flags & G_PARAM_WRITABLE)) {
            sq_settop(vm, top);
            return sq_throwerror(vm, "new_object: property is not writable");
        }
        GValue value = G_VALUE_INIT;
        g_value_init(&value, param->value_type);
        if (SQ_FAILED(tazu_get_gvalue(vm, -1, &value)) || g_param_value_validate(param, &value)) {
            g_value_unset(&value);
            sq_settop(vm, top);
            return sq_throwerror(vm, "new_object: failed to marshal property value");
        }
        list.names.push_back(param->name);
        list.values.push_back(value);
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    sq_reseterror(vm);
    return SQ_OK;
}

// tazu.new_object(class, properties)
SQInteger sq_fn_new_object(HSQUIRRELVM vm)
{
    if (sq_gettype(vm, 2) != SQT_CLASS)
        return sq_throwerror(vm, "new_object: expected class as first argument");
    if (sq_gettype(vm, 3) != SQT_TABLE)
        return sq_throwerror(vm, "new_object: expected table as second argument");
    GType gtype = 0;
    if (SQ_FAILED(class_gtype(vm, 2, &gtype)) ||
        SQ_FAILED(tazu_gtk_check_widget_creation(vm, gtype)))
        return SQ_ERROR;
    auto *klass = static_cast<GObjectClass *>(g_type_class_ref(gtype));
    if (!klass)
        return sq_throwerror(vm, "new_object: could not ref class");
    GObject *object = nullptr;
    {
        PropertyList list;
        if (SQ_FAILED(collect_properties(vm, klass, list))) {
            g_type_class_unref(klass);
            return SQ_ERROR;
        }
        object = g_object_new_with_properties(gtype, static_cast<guint>(list.names.size()),
                                              list.names.data(), list.values.data());
    }
    g_type_class_unref(klass);
    if (!object)
        return sq_throwerror(vm, "new_object: g_object_new_with_properties returned NULL");
    // The instance owns one reference. A floating object hands over its
    // floating reference; an initially-unowned object that is no longer
    // floating was sunk by its own construction (a GtkWindow belongs to
    // GTK's list of toplevels), so the reference returned is not the
    // caller's and the instance takes one of its own.
    if (g_object_is_floating(object))
        g_object_ref_sink(object);
    else if (G_IS_INITIALLY_UNOWNED(object))
        g_object_ref(object);
    tazu_gi_object_push_instance(vm, object);
    return 1;
}

// Pushes member `name` of the `tazu` table, or returns false.
bool push_tazu_member(HSQUIRRELVM vm, SQInteger tazu, const char *name)
{
    return push_raw_member(vm, tazu, name);
}

// Whether the pair finder at `index` is the bootstrap's own closure.
bool is_bootstrap_pair_finder(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, TAZU_BOOTSTRAP_PAIR_FINDER_KEY, -1);
    bool same = SQ_SUCCEEDED(sq_rawget(vm, -2));
    if (same) {
        SQObject original, current;
        sq_getstackobj(vm, -1, &original);
        sq_getstackobj(vm, index, &current);
        same = original._type == current._type && original._unVal.raw == current._unVal.raw;
    }
    sq_reseterror(vm);
    sq_settop(vm, top);
    return same;
}

// What the bootstrap's pair finder returns, found natively: the array of
// every base name B for which the class at `cls` has members B "_async" and
// B "_finish" (inherited ones included).
void push_async_pairs(HSQUIRRELVM vm, SQInteger cls)
{
    sq_newarray(vm, 0);
    SQInteger pairs = sq_gettop(vm);
    std::string finish;
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, cls))) {
        // [pairs, iterator, key, value]
        const char *name = nullptr;
        bool is_string = sq_gettype(vm, -2) == SQT_STRING;
        SQInteger length = is_string ? sq_getsize(vm, -2) : 0;
        if (is_string && SQ_SUCCEEDED(sq_getstring(vm, -2, &name)) &&
            length > static_cast<SQInteger>(ASYNC_SUFFIX_LEN) &&
            std::memcmp(name + length - ASYNC_SUFFIX_LEN, ASYNC_SUFFIX, ASYNC_SUFFIX_LEN) == 0) {
            size_t stem = static_cast<size_t>(length) - ASYNC_SUFFIX_LEN;
            finish.assign(name, stem);
            finish += "_finish";
            sq_pushstring(vm, finish.data(), static_cast<SQInteger>(finish.size()));
            if (SQ_SUCCEEDED(sq_rawget(vm, cls))) {
                sq_pop(vm, 1);
                sq_pushstring(vm, name, static_cast<SQInteger>(stem));
                sq_arrayappend(vm, pairs);
            }
        }
        sq_pop(vm, 2);
    }
    sq_reseterror(vm);
    sq_pop(vm, 1);
}

} // namespace

SQInteger tazu_gi_builtin_get(HSQUIRRELVM vm)
{
    return read_property(vm, true);
}

void tazu_gi_set_class_member(HSQUIRRELVM vm, SQInteger cls, const char *name, bool is_static)
{
    sq_pushstring(vm, name, -1);
    sq_push(vm, -2);
    sq_remove(vm, -3);
    sq_newslot(vm, cls, is_static ? SQTrue : SQFalse);
}

SQInteger tazu_gi_pass_lookup_on(HSQUIRRELVM vm)
{
    sq_pushnull(vm);
    return sq_throwobject(vm);
}

bool tazu_gi_lookup_can_go_on(HSQUIRRELVM vm, SQInteger index, bool for_write)
{
    SQInteger top = sq_gettop(vm);
    bool found = false;
    if (!for_write && SQ_SUCCEEDED(sq_getdefaultdelegate(vm, SQT_INSTANCE))) {
        sq_push(vm, index);
        found = SQ_SUCCEEDED(sq_rawget(vm, -2));
        sq_settop(vm, top);
    }
    if (!found) {
        sq_pushroottable(vm);
        sq_push(vm, index);
        found = SQ_SUCCEEDED(sq_rawget(vm, -2));
        sq_settop(vm, top);
    }
    sq_reseterror(vm);
    return found;
}

SQInteger tazu_gi_raise_named(HSQUIRRELVM vm, const char *format, const char *name)
{
    char *message = g_strdup_printf(format, name);
    sq_throwerror(vm, message);
    g_free(message);
    return SQ_ERROR;
}

void tazu_gi_object_build_class(HSQUIRRELVM vm, GIObjectInfo *info)
{
    SQInteger top = sq_gettop(vm);
    bool has_base = push_parent_class(vm, info);
    if (SQ_FAILED(sq_newclass(vm, has_base ? SQTrue : SQFalse))) {
        sq_settop(vm, top);
        sq_pushnull(vm);
        return;
    }
    ClassBuilder builder{vm, sq_gettop(vm)};
    sq_settypetag(vm, builder.cls, const_cast<char *>(&OBJECT_CLASS_TAG));

    gint n_interfaces = g_object_info_get_n_interfaces(info);
    for (gint i = 0; i < n_interfaces; i++) {
        GIInterfaceInfo *iface = g_object_info_get_interface(info, i);
        builder.add_interface_methods(iface);
        g_base_info_unref(iface);
    }
    gint n_methods = g_object_info_get_n_methods(info);
    for (gint i = 0; i < n_methods; i++) {
        GIFunctionInfo *method = g_object_info_get_method(info, i);
        builder.add_method(method);
        g_base_info_unref(method);
    }
    add_builtins(vm, builder.cls);
    builder.register_class(info, true);
    builder.finish(top);
}

void tazu_gi_object_build_interface_class(HSQUIRRELVM vm, GIInterfaceInfo *info)
{
    SQInteger top = sq_gettop(vm);
    sq_newclass(vm, SQFalse);
    ClassBuilder builder{vm, sq_gettop(vm)};
    sq_settypetag(vm, builder.cls, const_cast<char *>(&OBJECT_CLASS_TAG));
    builder.add_interface_methods(info);
    add_builtins(vm, builder.cls);
    builder.register_class(info, false);
    builder.finish(top);
}

void tazu_install_async_wrappers(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    SQInteger cls = top;
    if (sq_gettype(vm, cls) != SQT_CLASS)
        return;
    sq_pushroottable(vm);
    bool ready = push_raw_member(vm, -1, "tazu") && sq_gettype(vm, -1) == SQT_TABLE;
    SQInteger tazu = sq_gettop(vm);
    ready = ready && push_tazu_member(vm, tazu, "__find_async_pairs");
    SQInteger find = sq_gettop(vm);
    ready = ready && push_tazu_member(vm, tazu, "__make_async_wrapper");
    SQInteger make = sq_gettop(vm);
    if (!ready) {
        sq_settop(vm, top);
        return;
    }
    if (is_bootstrap_pair_finder(vm, find)) {
        push_async_pairs(vm, cls);
    } else {
        sq_push(vm, find);
        sq_push(vm, tazu);
        sq_push(vm, cls);
        if (SQ_FAILED(sq_call(vm, 2, SQTrue, SQTrue)) || sq_gettype(vm, -1) != SQT_ARRAY) {
            sq_settop(vm, top);
            return;
        }
    }
    SQInteger pairs = sq_gettop(vm);
    SQInteger count = sq_getsize(vm, pairs);
    for (SQInteger i = 0; i < count; i++) {
        sq_pushinteger(vm, i);
        const char *base_name = nullptr;
        if (SQ_FAILED(sq_rawget(vm, pairs)) || SQ_FAILED(sq_getstring(vm, -1, &base_name))) {
            sq_settop(vm, pairs);
            continue;
        }
        std::string async_name = std::string(base_name) + ASYNC_SUFFIX;
        std::string raw_name = async_name + "_raw";
        if (push_raw_member(vm, cls, raw_name.c_str()) ||
            !push_raw_member(vm, cls, async_name.c_str())) {
            // Already wrapped (inherited from a processed parent), or gone.
            sq_settop(vm, pairs);
            continue;
        }
        tazu_gi_set_class_member(vm, cls, raw_name.c_str(), false);
        SQBool no_cancellable = SQFalse;
        if (push_raw_member(vm, cls, ASYNC_TABLE) && sq_gettype(vm, -1) == SQT_TABLE) {
            sq_pushstring(vm, base_name, -1);
            if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_BOOL)
                sq_getbool(vm, -1, &no_cancellable);
        }
        sq_settop(vm, pairs + 1);
        sq_push(vm, make);
        sq_push(vm, tazu);
        sq_pushstring(vm, base_name, -1);
        sq_pushbool(vm, no_cancellable);
        if (SQ_SUCCEEDED(sq_call(vm, 3, SQTrue, SQTrue)))
            tazu_gi_set_class_member(vm, cls, async_name.c_str(), false);
        sq_settop(vm, pairs);
    }
    sq_reseterror(vm);
    sq_settop(vm, top);
}

void tazu_gi_object_register_helpers(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    if (push_raw_member(vm, -1, "tazu") && sq_gettype(vm, -1) == SQT_TABLE) {
        sq_pushstring(vm, "new_object", -1);
        sq_newclosure(vm, sq_fn_new_object, 0);
        sq_setnativeclosurename(vm, -1, "new_object");
        sq_newslot(vm, -3, SQFalse);
    }
    sq_settop(vm, top);
}
