// Script classes for introspected records (structs and unions, plain or
// boxed): construction, field reads and writes by name, and methods.
//
// A record class holds its info in the static `__giinfo` (a user data block
// with a reference on the info). An instance's user pointer is the record's
// memory. A record constructed by a script owns it: plain memory is freed
// with g_free when the instance is collected, a boxed copy through the boxed
// ownership registry. Records that arrive from native code own their memory
// only when ownership was transferred (the conversions decide that).
//
// A field that embeds another record by value is read as a view: an
// instance of the embedded record's class pointing into the outer record's
// memory, which keeps the outer instance alive through its `__tazu_parent`
// member, so that writing the view's fields writes the outer record.
//
// Field writes go through g_field_info_set_field, which stores numbers,
// booleans, enumerations, flags and object pointers. Strings and other
// pointers are refused: the record would keep a pointer to memory nobody
// owns (a script string, or a copy that nothing frees or that a boxed free
// function frees twice).
#include <cstring>

#include "tazu_gi.h"

namespace
{

constexpr const char *INFO_MEMBER = "__giinfo";
constexpr const char *PARENT_MEMBER = "__tazu_parent";

bool is_union(GIBaseInfo *info)
{
    return g_base_info_get_type(info) == GI_INFO_TYPE_UNION;
}

gsize record_size(GIBaseInfo *info)
{
    return is_union(info) ? g_union_info_get_size(info) : g_struct_info_get_size(info);
}

gint record_n_fields(GIBaseInfo *info)
{
    return is_union(info) ? g_union_info_get_n_fields(info) : g_struct_info_get_n_fields(info);
}

GIFieldInfo *record_field(GIBaseInfo *info, gint i)
{
    return is_union(info) ? g_union_info_get_field(info, i) : g_struct_info_get_field(info, i);
}

gint record_n_methods(GIBaseInfo *info)
{
    return is_union(info) ? g_union_info_get_n_methods(info) : g_struct_info_get_n_methods(info);
}

GIFunctionInfo *record_method(GIBaseInfo *info, gint i)
{
    return is_union(info) ? g_union_info_get_method(info, i) : g_struct_info_get_method(info, i);
}

// The first field named `name`, referenced, or null.
GIFieldInfo *find_field(GIBaseInfo *info, const char *name)
{
    gint n = record_n_fields(info);
    for (gint i = 0; i < n; i++) {
        GIFieldInfo *field = record_field(info, i);
        const char *field_name = g_base_info_get_name(field);
        if (field_name && std::strcmp(field_name, name) == 0)
            return field;
        g_base_info_unref(field);
    }
    return nullptr;
}

bool is_boxed_gtype(GType gtype)
{
    return gtype != 0 && gtype != TAZU_GTYPE_NONE && g_type_is_a(gtype, TAZU_GTYPE_BOXED);
}

SQInteger release_info(SQUserPointer pointer, SQInteger)
{
    auto *slot = static_cast<GIBaseInfo **>(pointer);
    if (slot && *slot)
        g_base_info_unref(*slot);
    return 1;
}

SQInteger release_plain_record(SQUserPointer pointer, SQInteger)
{
    g_free(pointer);
    return 1;
}

// constructor(...): zeroed memory of the record's size (arguments ignored).
SQInteger record_constructor(HSQUIRRELVM vm)
{
    GIBaseInfo *info = tazu_struct_info_from_instance(vm);
    if (!info)
        return sq_throwerror(vm, "tazu: missing struct type info");
    gsize size = record_size(info);
    if (size == 0)
        return sq_throwerror(vm, "tazu: cannot construct zero-sized GI record");
    GType gtype = g_registered_type_info_get_g_type(info);
    bool boxed = is_boxed_gtype(gtype);
    gpointer memory = g_malloc0(size);
    if (boxed) {
        gpointer copy = g_boxed_copy(gtype, memory);
        g_free(memory);
        memory = copy;
    }
    if (!memory)
        return sq_throwerror(vm, "tazu: failed to allocate GI record");
    if (SQ_FAILED(sq_setinstanceup(vm, 1, memory))) {
        if (boxed)
            g_boxed_free(gtype, memory);
        else
            g_free(memory);
        return sq_throwerror(vm, "tazu: cannot attach GI record storage");
    }
    if (boxed)
        tazu_boxed_track_ownership(vm, 1, memory, gtype);
    else
        sq_setreleasehook(vm, 1, release_plain_record);
    return 0;
}

// The record memory of `this`, or null.
gpointer self_memory(HSQUIRRELVM vm)
{
    SQUserPointer pointer = nullptr;
    if (sq_gettype(vm, 1) != SQT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, 1, &pointer, nullptr, SQFalse)))
        return nullptr;
    return pointer;
}

// The interface info of a field that embeds a record by value, referenced,
// or null.
GIBaseInfo *embedded_record_info(GITypeInfo *type)
{
    if (g_type_info_is_pointer(type) || g_type_info_get_tag(type) != GI_TYPE_TAG_INTERFACE)
        return nullptr;
    GIBaseInfo *info = g_type_info_get_interface(type);
    if (!info)
        return nullptr;
    GIInfoType kind = g_base_info_get_type(info);
    if (kind == GI_INFO_TYPE_STRUCT || kind == GI_INFO_TYPE_UNION || kind == GI_INFO_TYPE_BOXED)
        return info;
    g_base_info_unref(info);
    return nullptr;
}

// Pushes a view of the record embedded at `field`, kept alive with `this`.
void push_embedded_view(HSQUIRRELVM vm, gpointer memory, GIFieldInfo *field, GIBaseInfo *info)
{
    gpointer inner = static_cast<char *>(memory) + g_field_info_get_offset(field);
    tazu_push_registered_instance_for_info(vm, info, inner);
    if (sq_gettype(vm, -1) != SQT_INSTANCE)
        return;
    sq_pushstring(vm, PARENT_MEMBER, -1);
    sq_push(vm, 1);
    if (SQ_FAILED(sq_set(vm, -3)))
        sq_reseterror(vm);
}

// The element count of an array field whose length is another field of
// the same record, or -1.
SQInteger array_length_from_field(GIBaseInfo *info, gpointer memory, GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_ARRAY)
        return -1;
    gint index = g_type_info_get_array_length(type);
    if (index < 0 || index >= record_n_fields(info))
        return -1;
    GIFieldInfo *length_field = record_field(info, index);
    GITypeInfo *length_type = g_field_info_get_type(length_field);
    GIArgument slot = {};
    SQInteger length = -1;
    if (g_field_info_get_field(length_field, memory, &slot)) {
        switch (g_type_info_get_tag(length_type)) {
        case GI_TYPE_TAG_INT8: length = slot.v_int8; break;
        case GI_TYPE_TAG_UINT8: length = slot.v_uint8; break;
        case GI_TYPE_TAG_INT16: length = slot.v_int16; break;
        case GI_TYPE_TAG_UINT16: length = slot.v_uint16; break;
        case GI_TYPE_TAG_INT32: length = slot.v_int32; break;
        case GI_TYPE_TAG_UINT32: length = slot.v_uint32; break;
        case GI_TYPE_TAG_INT64: length = slot.v_int64; break;
        case GI_TYPE_TAG_UINT64: length = static_cast<SQInteger>(slot.v_uint64); break;
        default: break;
        }
    }
    g_base_info_unref(length_type);
    g_base_info_unref(length_field);
    return length < 0 ? -1 : length;
}

// Finds the field named at index 2 of the record `this`. Returns 1 with
// `*memory`, `*info` and `*field` (referenced) set, or the result the
// metamethod returns.
SQInteger find_self_field(HSQUIRRELVM vm, bool for_write, gpointer *memory, GIBaseInfo **info,
                          GIFieldInfo **field)
{
    const char *name = nullptr;
    if (sq_gettype(vm, 2) != SQT_STRING || SQ_FAILED(sq_getstring(vm, 2, &name)))
        return tazu_gi_pass_lookup_on(vm);
    *memory = self_memory(vm);
    if (!*memory)
        return sq_throwerror(vm, for_write ? "tazu: struct field write on non-instance"
                                           : "tazu: struct field access on non-instance");
    *info = tazu_struct_info_from_instance(vm);
    if (!*info)
        return sq_throwerror(vm, "tazu: missing struct type info");
    *field = find_field(*info, name);
    if (*field)
        return 1;
    if (tazu_gi_lookup_can_go_on(vm, 2, for_write))
        return tazu_gi_pass_lookup_on(vm);
    return sq_throwerror(vm, "the index doesn't exist");
}

// _get(name): the field's value.
SQInteger record_get(HSQUIRRELVM vm)
{
    gpointer memory = nullptr;
    GIBaseInfo *info = nullptr;
    GIFieldInfo *field = nullptr;
    SQInteger found = find_self_field(vm, false, &memory, &info, &field);
    if (found != 1)
        return found;
    GITypeInfo *type = g_field_info_get_type(field);
    SQRESULT result = 1;
    if (GIBaseInfo *embedded = embedded_record_info(type)) {
        push_embedded_view(vm, memory, field, embedded);
        g_base_info_unref(embedded);
    } else {
        GIArgument slot = {};
        if (g_type_info_get_tag(type) == GI_TYPE_TAG_ARRAY && !g_type_info_is_pointer(type) &&
            g_type_info_get_array_fixed_size(type) > 0) {
            // A fixed-size array held in the record itself, which
            // g_field_info_get_field does not read: the elements start at the
            // field's offset.
            slot.v_pointer = static_cast<char *>(memory) + g_field_info_get_offset(field);
            result = tazu_push_gi_argument(vm, &slot, type, GI_TRANSFER_NOTHING);
            if (SQ_SUCCEEDED(result))
                result = 1;
        } else if (!g_field_info_get_field(field, memory, &slot)) {
            result = sq_throwerror(vm, "tazu: failed to read struct field");
        } else if (g_type_info_is_pointer(type) && G_TYPE_TAG_IS_BASIC(g_type_info_get_tag(type)) &&
                   g_type_info_get_tag(type) != GI_TYPE_TAG_UTF8 &&
                   g_type_info_get_tag(type) != GI_TYPE_TAG_FILENAME) {
            // A pointer to a number (`const gint *`): the slot holds the
            // pointer, which read as the number would be its address bits.
            if (slot.v_pointer)
                sq_pushuserpointer(vm, slot.v_pointer);
            else
                sq_pushnull(vm);
        } else {
            SQInteger length = array_length_from_field(info, memory, type);
            result =
                tazu_push_gi_argument_with_length(vm, &slot, type, GI_TRANSFER_NOTHING, length);
            if (SQ_SUCCEEDED(result))
                result = 1;
        }
    }
    g_base_info_unref(type);
    g_base_info_unref(field);
    return result;
}

// Whether g_field_info_set_field can store a field of this type: scalars
// held in the record, and object or interface pointers.
bool field_type_writable(GITypeInfo *type)
{
    GITypeTag tag = g_type_info_get_tag(type);
    if (tag == GI_TYPE_TAG_INTERFACE) {
        GIBaseInfo *info = g_type_info_get_interface(type);
        GIInfoType kind = info ? g_base_info_get_type(info) : GI_INFO_TYPE_INVALID;
        if (info)
            g_base_info_unref(info);
        if (g_type_info_is_pointer(type))
            return kind == GI_INFO_TYPE_OBJECT || kind == GI_INFO_TYPE_INTERFACE;
        return kind == GI_INFO_TYPE_ENUM || kind == GI_INFO_TYPE_FLAGS;
    }
    return !g_type_info_is_pointer(type) && G_TYPE_TAG_IS_BASIC(tag) && tag != GI_TYPE_TAG_VOID &&
           tag != GI_TYPE_TAG_UTF8 && tag != GI_TYPE_TAG_FILENAME;
}

// _set(name, value): writes the field.
SQInteger record_set(HSQUIRRELVM vm)
{
    gpointer memory = nullptr;
    GIBaseInfo *info = nullptr;
    GIFieldInfo *field = nullptr;
    SQInteger found = find_self_field(vm, true, &memory, &info, &field);
    if (found != 1)
        return found;
    const char *name = g_base_info_get_name(field);
    GITypeInfo *type = g_field_info_get_type(field);
    GITypeTag tag = g_type_info_get_tag(type);
    SQRESULT result = 0;
    GIBaseInfo *embedded = embedded_record_info(type);
    if (embedded) {
        g_base_info_unref(embedded);
        result = tazu_gi_raise_named(
            vm, "tazu: cannot replace embedded record field '%s' (write its fields instead)", name);
    } else if (tag == GI_TYPE_TAG_UTF8 || tag == GI_TYPE_TAG_FILENAME) {
        result = tazu_gi_raise_named(
            vm, "tazu: cannot write string field '%s' (strings in records are read-only)", name);
    } else if (!(g_field_info_get_flags(field) & GI_FIELD_IS_WRITABLE) ||
               !field_type_writable(type)) {
        result = sq_throwerror(vm, "tazu: failed to write struct field");
    } else {
        GIArgument slot = {};
        result = tazu_get_gi_argument(vm, 3, &slot, type);
        if (SQ_SUCCEEDED(result) && !g_field_info_set_field(field, memory, &slot))
            result = sq_throwerror(vm, "tazu: failed to write struct field");
        if (SQ_SUCCEEDED(result))
            result = 0;
    }
    g_base_info_unref(type);
    g_base_info_unref(field);
    return result;
}

void add_native(HSQUIRRELVM vm, SQInteger cls, const char *name, SQFUNCTION function)
{
    sq_newclosure(vm, function, 0);
    sq_setnativeclosurename(vm, -1, name);
    tazu_gi_set_class_member(vm, cls, name, false);
}

} // namespace

void tazu_gi_object_build_struct_class(HSQUIRRELVM vm, GIStructInfo *info)
{
    sq_newclass(vm, SQFalse);
    SQInteger cls = sq_gettop(vm);

    auto *slot = static_cast<GIBaseInfo **>(sq_newuserdata(vm, sizeof(GIBaseInfo *)));
    *slot = g_base_info_ref(info);
    sq_setreleasehook(vm, -1, release_info);
    tazu_gi_set_class_member(vm, cls, INFO_MEMBER, true);
    add_native(vm, cls, "constructor", record_constructor);
    add_native(vm, cls, "_get", record_get);
    add_native(vm, cls, "_set", record_set);
    sq_pushnull(vm);
    tazu_gi_set_class_member(vm, cls, PARENT_MEMBER, false);

    gint n_methods = record_n_methods(info);
    for (gint i = 0; i < n_methods; i++) {
        GIFunctionInfo *method = record_method(info, i);
        const char *name = g_base_info_get_name(method);
        if (name) {
            tazu_gi_wrap_function(vm, method);
            tazu_gi_set_class_member(vm, cls, name, false);
        }
        g_base_info_unref(method);
    }

    char key[256];
    if (tazu_gi_info_key(info, key, sizeof key))
        tazu_gi_object_register_class(vm, key, cls);
    GType gtype = g_registered_type_info_get_g_type(info);
    if (gtype != 0 && gtype != TAZU_GTYPE_NONE)
        tazu_gi_object_register_class(vm, g_type_name(gtype), cls);
    sq_settop(vm, cls);
}

GIBaseInfo *tazu_struct_info_from_instance(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    GIBaseInfo *info = nullptr;
    if (sq_gettype(vm, 1) == SQT_INSTANCE && SQ_SUCCEEDED(sq_getclass(vm, 1))) {
        sq_pushstring(vm, INFO_MEMBER, -1);
        SQUserPointer data = nullptr;
        if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_USERDATA &&
            SQ_SUCCEEDED(sq_getuserdata(vm, -1, &data, nullptr)) && data)
            info = *static_cast<GIBaseInfo **>(data);
    }
    sq_settop(vm, top);
    sq_reseterror(vm);
    return info;
}
