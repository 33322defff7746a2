// GValue <-> script values (properties, signal arguments and returns, GValue
// parameters) and GVariant -> script values.
//
// A GValue read into a script never gives up what the GValue holds: objects
// and fundamental instances get a reference of their own, boxed values with
// a registered class are copied into an instance that owns the copy. Writing
// a script value into a GValue copies what the GValue keeps (strings, boxed
// values) and checks instances against the GValue's type before C sees them.
#include <cstdio>
#include <cstring>

#include "tazu_gi.h"

namespace
{

// Builds the message from the GValue's type name, the kind of script value expected and the kind
// found at `index`, and returns the result of `sq_throwerror`, so a caller can return this call
// directly.
SQRESULT gvalue_error(HSQUIRRELVM vm, const GValue *value, const char *expected, SQInteger index)
{
    const char *got = tazu_gi_script_kind(sq_gettype(vm, index));
    char message[256];
    std::snprintf(message, sizeof message, "tazu: GValue of type %s expects %s, got %s",
                  G_VALUE_TYPE_NAME(value), expected, got);
    return sq_throwerror(vm, message);
}

// Pushes the boxed value held by a GValue of type `gtype`.
void push_boxed(HSQUIRRELVM vm, GType gtype, gpointer boxed)
{
    // A null boxed pointer still pushes one value (null), so every branch of this function leaves
    // exactly one value on the stack.
    if (!boxed) {
        sq_pushnull(vm);
        return;
    }
    // A string vector is walked up to its NULL terminator, each string pushed as a script string
    // and appended; an empty vector gives an empty array.
    if (gtype == G_TYPE_STRV) {
        sq_newarray(vm, 0);
        for (auto **s = static_cast<char **>(boxed); *s; s++) {
            sq_pushstring(vm, *s, -1);
            sq_arrayappend(vm, -2);
        }
        return;
    }
    if (gtype == G_TYPE_ERROR) {
        tazu_gerror_push(vm, static_cast<GError *>(boxed));
        return;
    }
    // A boxed GValue inside a GValue is converted through `tazu_push_gvalue`, so the script sees
    // the inner value itself, not a wrapper around it.
    if (gtype == G_TYPE_VALUE) {
        tazu_push_gvalue(vm, static_cast<GValue *>(boxed));
        return;
    }
    // Cairo objects become the cairo module's instances, with a reference
    // of their own.
    SQRESULT cairo_result = 0;
    // When this call claims `gtype` as a cairo type, nothing below is tried; `cairo_result` tells
    // whether it managed to push.
    if (tazu_gi_push_cairo(vm, nullptr, gtype, boxed, false, &cairo_result)) {
        if (SQ_FAILED(cairo_result)) {
            // The class is missing: a GValue read always pushes one value.
            sq_reseterror(vm);
            sq_pushnull(vm);
        }
        return;
    }
    // A registered record class gets its own copy, owned by the instance.
    if (tazu_gi_object_lookup_class(vm, g_type_name(gtype)) >= 0) {
        if (SQ_SUCCEEDED(sq_createinstance(vm, -1))) {
            sq_remove(vm, -2);
            // The copy is owned by the new instance, so the GValue keeps what it holds and the
            // instance stays valid after the GValue is unset.
            gpointer copy = g_boxed_copy(gtype, boxed);
            sq_setinstanceup(vm, -1, copy);
            tazu_boxed_track_ownership(vm, -1, copy, gtype);
            return;
        }
        sq_pop(vm, 1);
    }
    // No copy is made and no reference is taken: the user pointer refers to the memory the GValue
    // holds.
    sq_pushuserpointer(vm, boxed);
}

// A GParamSpec becomes a table with the keys `name`, `nick` and `blurb`; a field the spec returns
// as null becomes a null entry, and a null spec pushes null instead of a table.
void push_param_table(HSQUIRRELVM vm, TazuParam *param)
{
    if (!param) {
        sq_pushnull(vm);
        return;
    }
    sq_newtable(vm);
    const char *fields[][2] = {{"name", g_param_spec_get_name(param)},
                               {"nick", g_param_spec_get_nick(param)},
                               {"blurb", g_param_spec_get_blurb(param)}};
    for (auto &field : fields) {
        sq_pushstring(vm, field[0], -1);
        if (field[1])
            sq_pushstring(vm, field[1], -1);
        else
            sq_pushnull(vm);
        // The stack holds table, key and value at this point, so the table is at -3.
        sq_rawset(vm, -3);
    }
}

// The native pointer of an instance whose class or ownership says it holds
// a value of `gtype` (checked), for GValues of boxed and variant types.
SQRESULT boxed_instance_pointer(HSQUIRRELVM vm, SQInteger index, GType gtype, gpointer *pointer)
{
    *pointer = nullptr;
    // With introspection data for `gtype`, the class check and the error message are left to
    // `tazu_gi_instance_pointer`, under the argument name "value".
    GIBaseInfo *info = g_irepository_find_by_gtype(nullptr, gtype);
    if (info) {
        SQRESULT result = tazu_gi_instance_pointer(vm, index, info, "value", pointer);
        g_base_info_unref(info);
        return result;
    }
    // No introspection data: only the ownership registry can tell.
    SQUserPointer up = nullptr;
    // Only an instance carries a user pointer; any other script value leaves `up` null and fails
    // the check below. The registered type must be `gtype` itself or a type derived from it.
    if (sq_gettype(vm, index) == SQT_INSTANCE)
        sq_getinstanceup(vm, index, &up, nullptr, SQFalse);
    GType owned = up ? tazu_boxed_owned_type(up) : 0;
    if (!owned || !g_type_is_a(owned, gtype)) {
        char message[256];
        std::snprintf(message, sizeof message, "tazu: argument 'value': expected %s",
                      g_type_name(gtype));
        return sq_throwerror(vm, message);
    }
    *pointer = up;
    return 0;
}

// A string vector from a script array of strings (freed by the caller).
char **strv_from_script(HSQUIRRELVM vm, SQInteger index)
{
    // Returns null for a non-array or for an array holding any non-string, and the caller reports
    // the error. `g_new0` zeroes all `count + 1` slots, so the last slot is the terminator: two
    // strings give three slots with the third NULL. An empty array yields a vector holding only
    // the terminator, which is not null, so it is accepted.
    if (sq_gettype(vm, index) != SQT_ARRAY)
        return nullptr;
    SQInteger count = sq_getsize(vm, index);
    char **strv = g_new0(char *, count + 1);
    for (SQInteger i = 0; i < count; i++) {
        sq_pushinteger(vm, i);
        sq_get(vm, index);
        const char *text = nullptr;
        // Slots not yet filled are still NULL, so `g_strfreev` frees only the copies made so far.
        if (SQ_FAILED(sq_getstring(vm, -1, &text))) {
            sq_pop(vm, 1);
            g_strfreev(strv);
            return nullptr;
        }
        strv[i] = g_strdup(text);
        sq_pop(vm, 1);
    }
    return strv;
}

} // namespace

void tazu_push_gvalue(HSQUIRRELVM vm, const GValue *value)
{
    GType own = G_VALUE_TYPE(value);
    // G_TYPE_VARIANT is a fundamental type of its own and has no case in the switch below, so it
    // is handled first.
    if (own == G_TYPE_VARIANT) {
        tazu_push_gvariant(vm, g_value_get_variant(value));
        return;
    }
    GType fundamental = G_TYPE_FUNDAMENTAL(own);
    switch (fundamental) {
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE: {
        // Peeking takes no reference. A GObject goes to `tazu_push_gobject`, and any other
        // instance is given a reference through `tazu_gi_fundamental_ref` before it is pushed, so
        // the GValue keeps its own.
        gpointer instance = g_value_peek_pointer(value);
        if (instance && G_IS_OBJECT(instance))
            tazu_push_gobject(vm, G_OBJECT(instance));
        else if (instance)
            tazu_gi_fundamental_push_instance(vm, tazu_gi_fundamental_ref(instance));
        else
            sq_pushnull(vm);
        return;
    }
    case G_TYPE_BOOLEAN: sq_pushbool(vm, g_value_get_boolean(value)); return;
    case G_TYPE_CHAR: sq_pushinteger(vm, g_value_get_schar(value)); return;
    case G_TYPE_UCHAR: sq_pushinteger(vm, g_value_get_uchar(value)); return;
    case G_TYPE_INT: sq_pushinteger(vm, g_value_get_int(value)); return;
    case G_TYPE_UINT: sq_pushinteger(vm, g_value_get_uint(value)); return;
    case G_TYPE_LONG: sq_pushinteger(vm, g_value_get_long(value)); return;
    case G_TYPE_ULONG: sq_pushinteger(vm, static_cast<SQInteger>(g_value_get_ulong(value))); return;
    case G_TYPE_INT64: sq_pushinteger(vm, g_value_get_int64(value)); return;
    case G_TYPE_UINT64:
        sq_pushinteger(vm, static_cast<SQInteger>(g_value_get_uint64(value)));
        return;
    case G_TYPE_ENUM: sq_pushinteger(vm, g_value_get_enum(value)); return;
    case G_TYPE_FLAGS: sq_pushinteger(vm, g_value_get_flags(value)); return;
    case G_TYPE_FLOAT: sq_pushfloat(vm, g_value_get_float(value)); return;
    case G_TYPE_DOUBLE: sq_pushfloat(vm, static_cast<SQFloat>(g_value_get_double(value))); return;
    case G_TYPE_STRING: {
        const char *text = g_value_get_string(value);
        if (text)
            sq_pushstring(vm, text, -1);
        else
            sq_pushnull(vm);
        return;
    }
    case G_TYPE_POINTER: {
        gpointer pointer = g_value_get_pointer(value);
        if (pointer)
            sq_pushuserpointer(vm, pointer);
        else
            sq_pushnull(vm);
        return;
    }
    // The value's own type is passed rather than its fundamental, so `push_boxed` can tell string
    // vectors, errors, GValues and registered records apart.
    case G_TYPE_BOXED: push_boxed(vm, own, g_value_get_boxed(value)); return;
    case G_TYPE_PARAM: push_param_table(vm, g_value_get_param(value)); return;
    default: break;
    }
    // Other instantiatable fundamentals hold a type instance.
    if (G_TYPE_IS_INSTANTIATABLE(fundamental)) {
        gpointer instance = g_value_peek_pointer(value);
        if (instance) {
            tazu_gi_fundamental_push_instance(vm, tazu_gi_fundamental_ref(instance));
            return;
        }
    }
    sq_pushnull(vm);
}

SQRESULT tazu_get_gvalue(HSQUIRRELVM vm, SQInteger index, GValue *value)
{
    // The index is made absolute because the helpers below push values onto the stack while they
    // read it. For example, with 5 values on the stack, -1 becomes 5 and stays valid after
    // `strv_from_script` pushes an index.
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    GType own = G_VALUE_TYPE(value);
    bool is_null = sq_gettype(vm, absolute) == SQT_NULL;
    if (own == G_TYPE_VARIANT) {
        if (is_null) {
            g_value_set_variant(value, nullptr);
            return 0;
        }
        // Both a user pointer and an instance's pointer are accepted. A pointer that the ownership
        // registry knows must be registered as a GVariant, while a pointer it does not know is
        // passed through unchecked.
        gpointer pointer = nullptr;
        if (sq_gettype(vm, absolute) == SQT_USERPOINTER)
            sq_getuserpointer(vm, absolute, &pointer);
        else if (sq_gettype(vm, absolute) == SQT_INSTANCE)
            sq_getinstanceup(vm, absolute, &pointer, nullptr, SQFalse);
        GType owned = pointer ? tazu_boxed_owned_type(pointer) : 0;
        if (!pointer || (owned && owned != G_TYPE_VARIANT))
            return sq_throwerror(vm, "tazu: GVariant GValue requires a GVariant instance");
        // `g_value_set_variant` takes its own reference, so the script value keeps its own.
        g_value_set_variant(value, static_cast<GVariant *>(pointer));
        return 0;
    }
    GType fundamental = G_TYPE_FUNDAMENTAL(own);
    SQInteger integer = 0;
    SQFloat number = 0;
    SQBool flag = SQFalse;
    switch (fundamental) {
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE: {
        if (is_null) {
            g_value_set_object(value, nullptr);
            return 0;
        }
        if (sq_gettype(vm, absolute) != SQT_INSTANCE)
            return sq_throwerror(vm, "tazu: expected a GObject instance");
        gpointer pointer = nullptr;
        // With introspection data the instance check is done by `tazu_gi_instance_pointer`.
        // Without it, the GObject is checked against the value's type, and an unrelated class is
        // rejected with both type names. `g_value_set_object` adds its own reference.
        GIBaseInfo *info = g_irepository_find_by_gtype(nullptr, own);
        if (info) {
            SQRESULT result = tazu_gi_instance_pointer(vm, absolute, info, "value", &pointer);
            g_base_info_unref(info);
            if (SQ_FAILED(result))
                return result;
        } else {
            GObject *object = tazu_get_gobject(vm, absolute);
            if (!object)
                return SQ_ERROR;
            if (!G_TYPE_CHECK_INSTANCE_TYPE(object, own)) {
                char message[256];
                std::snprintf(message, sizeof message,
                              "tazu: argument 'value': expected %s, got %s", g_type_name(own),
                              G_OBJECT_TYPE_NAME(object));
                return sq_throwerror(vm, message);
            }
            pointer = object;
        }
        g_value_set_object(value, pointer);
        return 0;
    }
    case G_TYPE_BOOLEAN:
        if (SQ_FAILED(sq_getbool(vm, absolute, &flag)))
            return gvalue_error(vm, value, "bool", absolute);
        g_value_set_boolean(value, flag ? TRUE : FALSE);
        return 0;
    case G_TYPE_CHAR:
    case G_TYPE_UCHAR:
    case G_TYPE_INT:
    case G_TYPE_UINT:
    case G_TYPE_LONG:
    case G_TYPE_ULONG:
    case G_TYPE_INT64:
    case G_TYPE_UINT64:
    case G_TYPE_ENUM:
    case G_TYPE_FLAGS:
        // Every integer fundamental reads a single SQInteger, which each case then narrows by a
        // cast without any range check. The cast keeps the low bits, so 300 stored into a char
        // type becomes 44.
        if (SQ_FAILED(sq_getinteger(vm, absolute, &integer)))
            return gvalue_error(vm, value, "integer", absolute);
        switch (fundamental) {
        case G_TYPE_CHAR: g_value_set_schar(value, static_cast<gint8>(integer)); break;
        case G_TYPE_UCHAR: g_value_set_uchar(value, static_cast<guchar>(integer)); break;
        case G_TYPE_INT: g_value_set_int(value, static_cast<gint>(integer)); break;
        case G_TYPE_UINT: g_value_set_uint(value, static_cast<guint>(integer)); break;
        case G_TYPE_LONG: g_value_set_long(value, static_cast<glong>(integer)); break;
        case G_TYPE_ULONG: g_value_set_ulong(value, static_cast<gulong>(integer)); break;
        case G_TYPE_INT64: g_value_set_int64(value, integer); break;
        case G_TYPE_UINT64: g_value_set_uint64(value, static_cast<guint64>(integer)); break;
        case G_TYPE_ENUM: g_value_set_enum(value, static_cast<gint>(integer)); break;
        default: g_value_set_flags(value, static_cast<guint>(integer)); break;
        }
        return 0;
    case G_TYPE_FLOAT:
    case G_TYPE_DOUBLE:
        // `sq_getfloat` also accepts a script integer, which it converts to a float.
        if (SQ_FAILED(sq_getfloat(vm, absolute, &number)))
            return gvalue_error(vm, value, "number", absolute);
        if (fundamental == G_TYPE_FLOAT)
            g_value_set_float(value, number);
        else
            g_value_set_double(value, number);
        return 0;
    case G_TYPE_STRING: {
        if (is_null) {
            g_value_set_string(value, nullptr);
            return 0;
        }
        const char *text = nullptr;
        if (SQ_FAILED(sq_getstring(vm, absolute, &text)))
            return gvalue_error(vm, value, "string", absolute);
        // `g_value_set_string` copies the text, so the GValue does not depend on the script string
        // staying alive.
        g_value_set_string(value, text);
        return 0;
    }
    case G_TYPE_BOXED: {
        if (is_null) {
            g_value_set_boxed(value, nullptr);
            return 0;
        }
        if (own == G_TYPE_STRV) {
            char **strv = strv_from_script(vm, absolute);
            if (!strv)
                return gvalue_error(vm, value, "array of strings", absolute);
            // The GValue takes the vector without copying it, and frees it when the GValue is
            // unset.
            g_value_take_boxed(value, strv);
            return 0;
        }
        // A script instance skips this branch and is treated below as an existing boxed GValue.
        // Any other script value builds the inner GValue with its type taken from that value (for
        // example, 5 gives a G_TYPE_INT holding 5). `g_value_set_boxed` copies the inner value, so
        // it is unset straight away.
        if (own == G_TYPE_VALUE && sq_gettype(vm, absolute) != SQT_INSTANCE) {
            // A GValue holding a GValue (a property of type GValue): the
            // inner one takes its type from the script value.
            GValue inner = G_VALUE_INIT;
            if (SQ_FAILED(tazu_gvalue_from_script(vm, absolute, &inner)))
                return SQ_ERROR;
            g_value_set_boxed(value, &inner);
            g_value_unset(&inner);
            return 0;
        }
        gpointer pointer = nullptr;
        if (SQ_FAILED(boxed_instance_pointer(vm, absolute, own, &pointer)))
            return SQ_ERROR;
        // `g_value_set_boxed` copies the boxed value, so the script instance keeps its own.
        g_value_set_boxed(value, pointer);
        return 0;
    }
    case G_TYPE_POINTER: {
        gpointer pointer = nullptr;
        // Null stores a null pointer; any other value must be a user pointer.
        if (!is_null && SQ_FAILED(sq_getuserpointer(vm, absolute, &pointer)))
            return gvalue_error(vm, value, "userpointer", absolute);
        g_value_set_pointer(value, pointer);
        return 0;
    }
    default: break;
    }
    // Any fundamental type without a case above, such as a GParamSpec value, is rejected.
    return sq_throwerror(vm, "tazu: unsupported GValue type");
}

// The GType is chosen from the kind of script value, and the value is then filled through
// `tazu_get_gvalue`. `value` must not be initialised yet, because `g_value_init` requires that. On
// failure the value is unset again, so the caller has nothing to release.
SQRESULT tazu_gvalue_from_script(HSQUIRRELVM vm, SQInteger index, GValue *value)
{
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    switch (sq_gettype(vm, absolute)) {
    case SQT_BOOL: g_value_init(value, G_TYPE_BOOLEAN); break;
    case SQT_INTEGER: {
        SQInteger integer = 0;
        sq_getinteger(vm, absolute, &integer);
        // Integers inside the 32-bit range become G_TYPE_INT and all others become G_TYPE_INT64;
        // for example, 3000000000 is above G_MAXINT32 (2147483647), so it becomes INT64.
        g_value_init(value,
                     integer >= G_MININT32 && integer <= G_MAXINT32 ? G_TYPE_INT : G_TYPE_INT64);
        break;
    }
    case SQT_FLOAT: g_value_init(value, G_TYPE_DOUBLE); break;
    case SQT_STRING: g_value_init(value, G_TYPE_STRING); break;
    // Every array is taken to be a string vector, so an array holding any non-string fails later,
    // in `strv_from_script`.
    case SQT_ARRAY: g_value_init(value, G_TYPE_STRV); break;
    case SQT_INSTANCE: {
        SQUserPointer up = nullptr;
        sq_getinstanceup(vm, absolute, &up, nullptr, SQFalse);
        // A pointer the ownership registry knows takes its registered boxed type. Otherwise the
        // instance must be typed and hold a GObject, and the GValue takes the object's actual
        // class.
        GType owned = up ? tazu_boxed_owned_type(up) : 0;
        if (owned) {
            g_value_init(value, owned);
            break;
        }
        if (!up || !tazu_gi_instance_is_typed(vm, absolute) || !G_IS_OBJECT(up))
            return sq_throwerror(vm, "tazu: cannot make a GValue from this instance");
        g_value_init(value, G_OBJECT_TYPE(up));
        break;
    }
    // A null value gives no type to choose, so it is rejected along with every other kind of
    // script value not listed above.
    default: {
        char message[160];
        std::snprintf(message, sizeof message, "tazu: cannot make a GValue from %s",
                      sq_gettype(vm, absolute) == SQT_NULL ? "null" : "this value");
        return sq_throwerror(vm, message);
    }
    }
    SQRESULT result = tazu_get_gvalue(vm, absolute, value);
    if (SQ_FAILED(result))
        g_value_unset(value);
    return result;
}

void tazu_push_gvariant(HSQUIRRELVM vm, GVariant *variant)
{
    if (!variant) {
        sq_pushnull(vm);
        return;
    }
    switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN: sq_pushbool(vm, g_variant_get_boolean(variant)); return;
    case G_VARIANT_CLASS_BYTE: sq_pushinteger(vm, g_variant_get_byte(variant)); return;
    case G_VARIANT_CLASS_INT16: sq_pushinteger(vm, g_variant_get_int16(variant)); return;
    case G_VARIANT_CLASS_UINT16: sq_pushinteger(vm, g_variant_get_uint16(variant)); return;
    case G_VARIANT_CLASS_INT32: sq_pushinteger(vm, g_variant_get_int32(variant)); return;
    case G_VARIANT_CLASS_UINT32: sq_pushinteger(vm, g_variant_get_uint32(variant)); return;
    case G_VARIANT_CLASS_INT64: sq_pushinteger(vm, g_variant_get_int64(variant)); return;
    case G_VARIANT_CLASS_UINT64:
        sq_pushinteger(vm, static_cast<SQInteger>(g_variant_get_uint64(variant)));
        return;
    case G_VARIANT_CLASS_HANDLE: sq_pushinteger(vm, g_variant_get_handle(variant)); return;
    case G_VARIANT_CLASS_DOUBLE:
        sq_pushfloat(vm, static_cast<SQFloat>(g_variant_get_double(variant)));
        return;
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
        sq_pushstring(vm, g_variant_get_string(variant, nullptr), -1);
        return;
    // `g_variant_get_variant` returns a new reference, which is released once the inner value has
    // been converted.
    case G_VARIANT_CLASS_VARIANT: {
        GVariant *inner = g_variant_get_variant(variant);
        tazu_push_gvariant(vm, inner);
        g_variant_unref(inner);
        return;
    }
    // An empty maybe gives a null child, which pushes null; the reference is released only when a
    // child exists.
    case G_VARIANT_CLASS_MAYBE: {
        GVariant *child = g_variant_get_maybe(variant);
        tazu_push_gvariant(vm, child);
        if (child)
            g_variant_unref(child);
        return;
    }
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY:
    case G_VARIANT_CLASS_ARRAY: {
        const GVariantType *type = g_variant_get_type(variant);
        gsize count = g_variant_n_children(variant);
        // Byte arrays become a single string whose length is passed explicitly, so embedded zero
        // bytes are kept. An empty byte array can yield a null data pointer, and then an empty
        // string is pushed instead.
        if (g_variant_type_is_array(type) &&
            g_variant_type_equal(g_variant_type_element(type), G_VARIANT_TYPE_BYTE)) {
            gsize size = 0;
            auto *bytes = static_cast<const char *>(
                g_variant_get_fixed_array(variant, &size, sizeof(guint8)));
            sq_pushstring(vm, bytes ? bytes : "", bytes ? static_cast<SQInteger>(size) : 0);
            return;
        }
        // Only arrays of dict entries become tables. Tuples, all other arrays and a dict entry on
        // its own become arrays; a lone dict entry, for example, gives a two-element array.
        bool dictionary = g_variant_type_is_array(type) &&
                          g_variant_type_is_dict_entry(g_variant_type_element(type));
        if (dictionary)
            sq_newtable(vm);
        else
            sq_newarray(vm, 0);
        for (gsize i = 0; i < count; i++) {
            GVariant *child = g_variant_get_child_value(variant, i);
            if (dictionary) {
                GVariant *key = g_variant_get_child_value(child, 0);
                GVariant *item = g_variant_get_child_value(child, 1);
                tazu_push_gvariant(vm, key);
                tazu_push_gvariant(vm, item);
                // An entry whose key converts to null is dropped, because a table cannot have a
                // null key, and both of its values are popped. A later duplicate key overwrites
                // the earlier one.
                if (sq_gettype(vm, -2) == SQT_NULL)
                    sq_pop(vm, 2);
                else
                    sq_rawset(vm, -3);
                g_variant_unref(key);
                g_variant_unref(item);
            } else {
                tazu_push_gvariant(vm, child);
                sq_arrayappend(vm, -2);
            }
            // `g_variant_get_child_value` returns a new reference for each child and for each key
            // and item, and each of these is released once it has been pushed.
            g_variant_unref(child);
        }
        return;
    }
    default: sq_pushnull(vm); return;
    }
}
