// Script values <-> introspection argument slots (GIArgument), one switch by
// type tag in each direction. Ownership transfer is settled here and nowhere
// else:
//
// - native to script: with transfer "everything" the script value takes
//   what C handed over (strings are copied and freed, objects keep the
//   passed reference, boxed values are owned by their instance, container
//   elements are taken one by one and the container freed); with
//   "container" only the container is freed; with "nothing" C keeps all.
// - script to native: values the callee merely reads borrow the script's
//   storage where they can (strings) or are built in native storage freed
//   after the call; what the callee takes over (transfer "everything" or
//   "container") is handed over as fresh copies or added references, undone
//   only when the call never happens (TazuGiAllocs).
//
// Both directions work on a memory location plus a type: an argument slot
// (values at their natural width at the start of the slot) or one element
// of a C array, where structs may also be stored inline.
#include <cstdio>
#include <cstring>

#include "tazu_gi.h"

namespace
{

// --- small helpers -------------------------------------------------------

SQRESULT wrong_kind(HSQUIRRELVM vm, SQInteger index, const char *name, const char *expected)
{
    char message[300];
    std::snprintf(message, sizeof message, "tazu: argument '%s': expected %s, got %s",
                  name ? name : "value", expected, tazu_gi_script_kind(sq_gettype(vm, index)));
    return sq_throwerror(vm, message);
}

SQRESULT unsupported(HSQUIRRELVM vm)
{
    return sq_throwerror(vm, "tazu: unsupported argument type");
}

SQInteger release_g_free(SQUserPointer pointer, SQInteger)
{
    g_free(pointer);
    return 1;
}

void free_gvalue(gpointer value)
{
    g_value_unset(static_cast<GValue *>(value));
    g_free(value);
}

void unset_gvalue(gpointer value)
{
    g_value_unset(static_cast<GValue *>(value));
}

void unref_fundamental(gpointer instance)
{
    tazu_gi_fundamental_unref(instance);
}

// The storage tag of an enum or flags info (its real width in memory).
GITypeTag enum_storage(GIBaseInfo *info)
{
    return g_enum_info_get_storage_type(reinterpret_cast<GIEnumInfo *>(info));
}

gsize tag_size(GITypeTag tag)
{
    switch (tag) {
    case GI_TYPE_TAG_BOOLEAN: return sizeof(gboolean);
    case GI_TYPE_TAG_INT8:
    case GI_TYPE_TAG_UINT8: return 1;
    case GI_TYPE_TAG_INT16:
    case GI_TYPE_TAG_UINT16: return 2;
    case GI_TYPE_TAG_INT32:
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_FLOAT:
    case GI_TYPE_TAG_UNICHAR: return 4;
    case GI_TYPE_TAG_INT64:
    case GI_TYPE_TAG_UINT64:
    case GI_TYPE_TAG_DOUBLE: return 8;
    case GI_TYPE_TAG_GTYPE: return sizeof(GType);
    default: return sizeof(gpointer);
    }
}

bool is_struct_kind(GIInfoType kind)
{
    return kind == GI_INFO_TYPE_STRUCT || kind == GI_INFO_TYPE_BOXED || kind == GI_INFO_TYPE_UNION;
}

gsize struct_size(GIBaseInfo *info)
{
    if (g_base_info_get_type(info) == GI_INFO_TYPE_UNION)
        return g_union_info_get_size(reinterpret_cast<GIUnionInfo *>(info));
    return g_struct_info_get_size(reinterpret_cast<GIStructInfo *>(info));
}

GType registered_type(GIBaseInfo *info)
{
    return g_registered_type_info_get_g_type(reinterpret_cast<GIRegisteredTypeInfo *>(info));
}

bool is_valid_type(GType type)
{
    return type != 0 && type != TAZU_GTYPE_NONE;
}

// Whether an element of `type` sits inline in a C array (a struct or union
// stored by value rather than by pointer).
bool is_inline_struct(GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_INTERFACE || g_type_info_is_pointer(type))
        return false;
    TazuGiInfoRef iface(g_type_info_get_interface(type));
    return iface.info && is_struct_kind(g_base_info_get_type(iface.info));
}

// Reads an integer of the given tag's width and signedness.
SQInteger read_integer(const void *mem, GITypeTag tag)
{
    switch (tag) {
    case GI_TYPE_TAG_INT8: return *static_cast<const gint8 *>(mem);
    case GI_TYPE_TAG_UINT8: return *static_cast<const guint8 *>(mem);
    case GI_TYPE_TAG_INT16: return *static_cast<const gint16 *>(mem);
    case GI_TYPE_TAG_UINT16: return *static_cast<const guint16 *>(mem);
    case GI_TYPE_TAG_INT32: return *static_cast<const gint32 *>(mem);
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_UNICHAR: return *static_cast<const guint32 *>(mem);
    case GI_TYPE_TAG_BOOLEAN: return *static_cast<const gboolean *>(mem);
    default: return *static_cast<const gint64 *>(mem);
    }
}

void write_integer(void *mem, GITypeTag tag, SQInteger value)
{
    switch (tag) {
    case GI_TYPE_TAG_INT8:
    case GI_TYPE_TAG_UINT8: *static_cast<guint8 *>(mem) = static_cast<guint8>(value); break;
    case GI_TYPE_TAG_INT16:
    case GI_TYPE_TAG_UINT16: *static_cast<guint16 *>(mem) = static_cast<guint16>(value); break;
    case GI_TYPE_TAG_INT32:
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_UNICHAR:
    case GI_TYPE_TAG_BOOLEAN: *static_cast<guint32 *>(mem) = static_cast<guint32>(value); break;
    default: *static_cast<guint64 *>(mem) = static_cast<guint64>(value); break;
    }
}

bool is_zero(const guint8 *mem, gsize size)
{
    for (gsize i = 0; i < size; i++)
        if (mem[i])
            return false;
    return true;
}

// Pushes a one-character string for a Unicode character ("" for 0).
void push_unichar(HSQUIRRELVM vm, gunichar c)
{
    char utf8[8];
    gint n = c ? g_unichar_to_utf8(c, utf8) : 0;
    sq_pushstring(vm, utf8, n);
}

// --- native to script ----------------------------------------------------

struct PushOptions {
    SQInteger length = -1;        // element count of a plain array, -1 unknown
    bool bytes_as_string = false; // int8/uint8 plain arrays become strings
};

SQRESULT push_at(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer,
                 const PushOptions &options, bool inline_struct);

GITransfer element_transfer(GITransfer transfer)
{
    return transfer == GI_TRANSFER_EVERYTHING ? GI_TRANSFER_EVERYTHING : GI_TRANSFER_NOTHING;
}

// Pushes `count` elements of `element` stored from `base` on as an array.
// `transfer` is the container's: elements are taken with transfer
// everything, else borrowed; records stored inline are copied out whenever
// the container goes (their memory goes with it).
SQRESULT push_elements(HSQUIRRELVM vm, guint8 *base, gsize count, GITypeInfo *element,
                       GITransfer transfer, bool pointer_elements = false)
{
    // A GPtrArray holds pointers whatever its element type says.
    gsize size = pointer_elements ? sizeof(gpointer) : tazu_gi_element_size(element);
    bool inline_struct = !pointer_elements && is_inline_struct(element);
    if (!inline_struct)
        transfer = element_transfer(transfer);
    sq_newarray(vm, 0);
    PushOptions none;
    for (gsize i = 0; i < count; i++) {
        if (SQ_FAILED(push_at(vm, base + i * size, element, transfer, none, inline_struct))) {
            sq_pop(vm, 1);
            return SQ_ERROR;
        }
        sq_arrayappend(vm, -2);
    }
    return 0;
}

// Element count of a plain C array: the fixed size, else the known length,
// else up to the first all-zero element.
gsize plain_array_count(guint8 *data, GITypeInfo *type, GITypeInfo *element, SQInteger length)
{
    gint fixed = g_type_info_get_array_fixed_size(type);
    if (fixed >= 0)
        return static_cast<gsize>(fixed);
    if (length >= 0)
        return static_cast<gsize>(length);
    gsize size = tazu_gi_element_size(element);
    gsize n = 0;
    while (!is_zero(data + n * size, size))
        n++;
    return n;
}

// The elements of a GPtrArray or GArray. With transfer everything they are
// stolen from the array, so that its own free function cannot run on what
// the script values now own; with container the array is dropped after.
SQRESULT push_growable(HSQUIRRELVM vm, gpointer array, bool pointers, GITypeInfo *element,
                       GITransfer transfer)
{
    auto *ptr_array = static_cast<GPtrArray *>(array);
    auto *g_array = static_cast<GArray *>(array);
    gsize count = pointers ? ptr_array->len : g_array->len;
    auto *data = reinterpret_cast<guint8 *>(pointers ? reinterpret_cast<gpointer>(ptr_array->pdata)
                                                     : g_array->data);
    bool steal = transfer == GI_TRANSFER_EVERYTHING;
    if (steal)
        data = pointers ? reinterpret_cast<guint8 *>(g_ptr_array_steal(ptr_array, &count))
                        : static_cast<guint8 *>(g_array_steal(g_array, &count));
    SQRESULT result = push_elements(vm, data, count, element, transfer, pointers);
    if (steal)
        g_free(data);
    if (transfer != GI_TRANSFER_NOTHING) {
        if (pointers)
            g_ptr_array_unref(ptr_array);
        else
            g_array_unref(g_array);
    }
    return result;
}

SQRESULT push_array(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer,
                    const PushOptions &options)
{
    gpointer pointer = *static_cast<gpointer *>(mem);
    TazuGiInfoRef element(g_type_info_get_param_type(type, 0));
    GITypeTag element_tag = element.info ? g_type_info_get_tag(element.info) : GI_TYPE_TAG_VOID;
    bool bytes = element_tag == GI_TYPE_TAG_INT8 || element_tag == GI_TYPE_TAG_UINT8;
    SQRESULT result = 0;
    switch (g_type_info_get_array_type(type)) {
    case GI_ARRAY_TYPE_C: {
        if (!pointer) {
            if (options.bytes_as_string)
                sq_pushnull(vm);
            else
                sq_newarray(vm, 0);
            return 0;
        }
        auto *data = static_cast<guint8 *>(pointer);
        gsize count = plain_array_count(data, type, element.info, options.length);
        if (bytes && options.bytes_as_string)
            sq_pushstring(vm, reinterpret_cast<const char *>(data), count);
        else
            result = push_elements(vm, data, count, element.info, transfer);
        if (transfer != GI_TRANSFER_NOTHING)
            g_free(pointer);
        break;
    }
    case GI_ARRAY_TYPE_PTR_ARRAY:
    case GI_ARRAY_TYPE_ARRAY:
        if (!pointer) {
            sq_newarray(vm, 0);
            return 0;
        }
        result =
            push_growable(vm, pointer, g_type_info_get_array_type(type) == GI_ARRAY_TYPE_PTR_ARRAY,
                          element.info, transfer);
        break;
    case GI_ARRAY_TYPE_BYTE_ARRAY: {
        auto *array = static_cast<GByteArray *>(pointer);
        if (!array) {
            sq_pushnull(vm);
            return 0;
        }
        sq_pushstring(vm, reinterpret_cast<const char *>(array->data), array->len);
        if (transfer != GI_TRANSFER_NOTHING)
            g_byte_array_unref(array);
        break;
    }
    }
    if (SQ_SUCCEEDED(result) && transfer != GI_TRANSFER_NOTHING)
        *static_cast<gpointer *>(mem) = nullptr;
    return result;
}

SQRESULT push_list(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer)
{
    TazuGiInfoRef element(g_type_info_get_param_type(type, 0));
    GITransfer elements = element_transfer(transfer);
    bool single = g_type_info_get_tag(type) == GI_TYPE_TAG_GSLIST;
    gpointer list = *static_cast<gpointer *>(mem);
    sq_newarray(vm, 0);
    SQRESULT result = 0;
    PushOptions none;
    for (gpointer node = list; node;
         node = single ? static_cast<gpointer>(static_cast<GSList *>(node)->next)
                       : static_cast<gpointer>(static_cast<GList *>(node)->next)) {
        gpointer *data =
            single ? &static_cast<GSList *>(node)->data : &static_cast<GList *>(node)->data;
        GIArgument slot{};
        g_type_info_argument_from_hash_pointer(element.info, *data, &slot);
        if (SQ_SUCCEEDED(result) &&
            SQ_SUCCEEDED(result = push_at(vm, &slot, element.info, elements, none, false)))
            sq_arrayappend(vm, -2);
    }
    if (transfer != GI_TRANSFER_NOTHING) {
        if (single)
            g_slist_free(static_cast<GSList *>(list));
        else
            g_list_free(static_cast<GList *>(list));
        *static_cast<gpointer *>(mem) = nullptr;
    }
    if (SQ_FAILED(result))
        sq_pop(vm, 1);
    return result;
}

SQRESULT push_hash(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer)
{
    auto *table = static_cast<GHashTable *>(*static_cast<gpointer *>(mem));
    if (!table) {
        sq_pushnull(vm);
        return 0;
    }
    TazuGiInfoRef key_type(g_type_info_get_param_type(type, 0));
    TazuGiInfoRef value_type(g_type_info_get_param_type(type, 1));
    GITransfer elements = element_transfer(transfer);
    sq_newtable(vm);
    SQRESULT result = 0;
    PushOptions none;
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        GIArgument key_slot{}, value_slot{};
        g_type_info_argument_from_hash_pointer(key_type.info, key, &key_slot);
        g_type_info_argument_from_hash_pointer(value_type.info, value, &value_slot);
        // Taking the entries: stealing keeps the table's destroy functions
        // away from what the script values now own.
        if (elements == GI_TRANSFER_EVERYTHING)
            g_hash_table_iter_steal(&iter);
        if (SQ_FAILED(result))
            continue;
        if (SQ_FAILED(result = push_at(vm, &key_slot, key_type.info, elements, none, false)))
            continue;
        if (SQ_FAILED(result = push_at(vm, &value_slot, value_type.info, elements, none, false))) {
            sq_pop(vm, 1);
            continue;
        }
        sq_rawset(vm, -3);
    }
    if (transfer != GI_TRANSFER_NOTHING) {
        g_hash_table_unref(table);
        *static_cast<gpointer *>(mem) = nullptr;
    }
    if (SQ_FAILED(result))
        sq_pop(vm, 1);
    return result;
}

// An object or other type instance: the script instance owns one reference.
void push_type_instance(HSQUIRRELVM vm, gpointer instance, GITransfer transfer)
{
    if (!instance) {
        sq_pushnull(vm);
        return;
    }
    if (G_IS_OBJECT(instance)) {
        GObject *object = G_OBJECT(instance);
        if (g_object_is_floating(object))
            g_object_ref_sink(object);
        else if (transfer == GI_TRANSFER_NOTHING)
            g_object_ref(object);
        tazu_gi_object_push_instance(vm, object);
        return;
    }
    if (G_IS_PARAM_SPEC(instance)) {
        // ref_sink takes a floating reference over as it is and adds one to
        // a normal reference; a transferred normal reference is already
        // ours, so the added one is dropped again.
        auto *param = G_PARAM_SPEC(instance);
        guint before = param->ref_count;
        g_param_spec_ref_sink(param);
        if (transfer != GI_TRANSFER_NOTHING && param->ref_count != before)
            g_param_spec_unref(param);
        tazu_gi_fundamental_push_instance(vm, param);
        return;
    }
    if (transfer == GI_TRANSFER_NOTHING)
        tazu_gi_fundamental_ref(instance);
    tazu_gi_fundamental_push_instance(vm, instance);
}

// A struct, boxed or union pointer.
SQRESULT push_record(HSQUIRRELVM vm, gpointer pointer, GIBaseInfo *info, GITransfer transfer,
                     bool inline_struct)
{
    GType gtype = registered_type(info);
    if (!pointer) {
        sq_pushnull(vm);
        return 0;
    }
    SQRESULT cairo_result = 0;
    if (!inline_struct && tazu_gi_push_cairo(vm, info, gtype, pointer,
                                             transfer == GI_TRANSFER_EVERYTHING, &cairo_result))
        return cairo_result;
    if (gtype == G_TYPE_VARIANT) {
        tazu_push_gvariant(vm, static_cast<GVariant *>(pointer));
        if (transfer == GI_TRANSFER_EVERYTHING)
            g_variant_unref(static_cast<GVariant *>(pointer));
        return 0;
    }
    if (gtype == G_TYPE_VALUE) {
        tazu_push_gvalue(vm, static_cast<GValue *>(pointer));
        if (transfer == GI_TRANSFER_EVERYTHING) {
            if (inline_struct)
                g_value_unset(static_cast<GValue *>(pointer));
            else
                g_boxed_free(G_TYPE_VALUE, pointer);
        }
        return 0;
    }
    if (gtype == G_TYPE_ERROR) {
        tazu_gerror_push(vm, static_cast<GError *>(pointer));
        if (transfer == GI_TRANSFER_EVERYTHING && !inline_struct)
            g_error_free(static_cast<GError *>(pointer));
        return 0;
    }
    bool boxed = is_valid_type(gtype) && g_type_is_a(gtype, G_TYPE_BOXED);
    // A record stored inline in an array that is freed now (transfer
    // container or everything) is copied out; one handed over by pointer
    // with transfer everything is owned as it is.
    bool owned =
        inline_struct ? transfer != GI_TRANSFER_NOTHING : transfer == GI_TRANSFER_EVERYTHING;
    if (inline_struct && owned) {
        pointer = boxed ? g_boxed_copy(gtype, pointer) : g_memdup2(pointer, struct_size(info));
    }
    tazu_push_registered_instance_for_info(vm, reinterpret_cast<GIRegisteredTypeInfo *>(info),
                                           pointer);
    if (owned) {
        if (sq_gettype(vm, -1) == SQT_INSTANCE) {
            if (boxed)
                tazu_boxed_track_ownership(vm, -1, pointer, gtype);
            else
                sq_setreleasehook(vm, -1, release_g_free);
        }
        // Without a class the pointer is all the script gets; it is left
        // alive rather than freed under it.
    }
    return 0;
}

SQRESULT push_interface(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer,
                        bool inline_struct)
{
    TazuGiInfoRef iface(g_type_info_get_interface(type));
    if (!iface.info) {
        sq_pushnull(vm);
        return 0;
    }
    GIInfoType kind = g_base_info_get_type(iface.info);
    switch (kind) {
    case GI_INFO_TYPE_ENUM:
    case GI_INFO_TYPE_FLAGS: {
        GITypeTag storage = enum_storage(iface.info);
        // In an argument slot enums travel as a 32-bit int; in memory at the
        // width of their storage type.
        if (!inline_struct && tag_size(storage) < 4)
            storage = storage == GI_TYPE_TAG_UINT8 || storage == GI_TYPE_TAG_UINT16
                          ? GI_TYPE_TAG_UINT32
                          : GI_TYPE_TAG_INT32;
        sq_pushinteger(vm, read_integer(mem, storage));
        return 0;
    }
    case GI_INFO_TYPE_OBJECT:
    case GI_INFO_TYPE_INTERFACE: {
        gpointer instance = *static_cast<gpointer *>(mem);
        push_type_instance(vm, instance, transfer);
        if (transfer != GI_TRANSFER_NOTHING)
            *static_cast<gpointer *>(mem) = nullptr;
        return 0;
    }
    case GI_INFO_TYPE_STRUCT:
    case GI_INFO_TYPE_BOXED:
    case GI_INFO_TYPE_UNION: {
        gpointer pointer = inline_struct ? mem : *static_cast<gpointer *>(mem);
        SQRESULT result = push_record(vm, pointer, iface.info, transfer, inline_struct);
        if (transfer == GI_TRANSFER_EVERYTHING && !inline_struct)
            *static_cast<gpointer *>(mem) = nullptr;
        return result;
    }
    default: sq_pushnull(vm); return 0;
    }
}

// The one switch of native-to-script conversion.
SQRESULT push_at(HSQUIRRELVM vm, void *mem, GITypeInfo *type, GITransfer transfer,
                 const PushOptions &options, bool inline_struct)
{
    GITypeTag tag = g_type_info_get_tag(type);
    switch (tag) {
    case GI_TYPE_TAG_VOID: {
        // A bare pointer C hands over stays reachable as a user pointer.
        gpointer pointer = g_type_info_is_pointer(type) ? *static_cast<gpointer *>(mem) : nullptr;
        if (pointer)
            sq_pushuserpointer(vm, pointer);
        else
            sq_pushnull(vm);
        return 0;
    }
    case GI_TYPE_TAG_BOOLEAN: sq_pushbool(vm, *static_cast<gboolean *>(mem) != 0); return 0;
    case GI_TYPE_TAG_INT8:
    case GI_TYPE_TAG_UINT8:
    case GI_TYPE_TAG_INT16:
    case GI_TYPE_TAG_UINT16:
    case GI_TYPE_TAG_INT32:
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_INT64:
    case GI_TYPE_TAG_UINT64:
    case GI_TYPE_TAG_GTYPE: sq_pushinteger(vm, read_integer(mem, tag)); return 0;
    case GI_TYPE_TAG_FLOAT: sq_pushfloat(vm, *static_cast<gfloat *>(mem)); return 0;
    case GI_TYPE_TAG_DOUBLE:
        sq_pushfloat(vm, static_cast<SQFloat>(*static_cast<gdouble *>(mem)));
        return 0;
    case GI_TYPE_TAG_UTF8:
    case GI_TYPE_TAG_FILENAME: {
        auto *text = *static_cast<char **>(mem);
        if (!text) {
            sq_pushnull(vm);
            return 0;
        }
        sq_pushstring(vm, text, -1);
        if (transfer == GI_TRANSFER_EVERYTHING) {
            g_free(text);
            *static_cast<char **>(mem) = nullptr;
        }
        return 0;
    }
    case GI_TYPE_TAG_UNICHAR: push_unichar(vm, *static_cast<gunichar *>(mem)); return 0;
    case GI_TYPE_TAG_ARRAY: return push_array(vm, mem, type, transfer, options);
    case GI_TYPE_TAG_INTERFACE: return push_interface(vm, mem, type, transfer, inline_struct);
    case GI_TYPE_TAG_GLIST:
    case GI_TYPE_TAG_GSLIST: return push_list(vm, mem, type, transfer);
    case GI_TYPE_TAG_GHASH: return push_hash(vm, mem, type, transfer);
    case GI_TYPE_TAG_ERROR: {
        auto *error = *static_cast<GError **>(mem);
        tazu_gerror_push(vm, error);
        if (error && transfer == GI_TRANSFER_EVERYTHING) {
            g_error_free(error);
            *static_cast<GError **>(mem) = nullptr;
        }
        return 0;
    }
    default: sq_pushnull(vm); return 0;
    }
}

// --- script to native ----------------------------------------------------

SQRESULT store_at(HSQUIRRELVM vm, SQInteger index, void *mem, GITypeInfo *type, TazuGiInArg &arg,
                  bool inline_struct);

void keep_after_call(TazuGiInArg &arg, gpointer pointer, GDestroyNotify free_fn)
{
    if (arg.allocs)
        arg.allocs->after_call(pointer, free_fn);
}

void keep_unless_taken(TazuGiInArg &arg, gpointer pointer, GDestroyNotify free_fn)
{
    if (arg.allocs)
        arg.allocs->unless_taken(pointer, free_fn);
}

// The function that frees one pointer element handed over with transfer
// everything, for the element types whose copies are made here; null for
// others.
GDestroyNotify owned_pointer_free(GITypeInfo *element)
{
    switch (g_type_info_get_tag(element)) {
    case GI_TYPE_TAG_UTF8:
    case GI_TYPE_TAG_FILENAME: return g_free;
    case GI_TYPE_TAG_INTERFACE: {
        TazuGiInfoRef iface(g_type_info_get_interface(element));
        GIInfoType kind = iface.info ? g_base_info_get_type(iface.info) : GI_INFO_TYPE_INVALID;
        return kind == GI_INFO_TYPE_OBJECT || kind == GI_INFO_TYPE_INTERFACE ? unref_fundamental
                                                                             : nullptr;
    }
    default: return nullptr;
    }
}

// Clear functions of GArray elements: they get the element's address.
void clear_string(gpointer element)
{
    g_free(*static_cast<char **>(element));
}

void clear_instance(gpointer element)
{
    tazu_gi_fundamental_unref(*static_cast<gpointer *>(element));
}

// Native storage that the callee keeps (transfer container or everything)
// or that is freed after the call (transfer nothing).
void keep_container(TazuGiInArg &arg, gpointer pointer, GDestroyNotify free_fn)
{
    if (arg.transfer == GI_TRANSFER_NOTHING)
        keep_after_call(arg, pointer, free_fn);
    else
        keep_unless_taken(arg, pointer, free_fn);
}

SQRESULT wrong_count(HSQUIRRELVM vm, const char *name, gint fixed, gsize count)
{
    char message[300];
    std::snprintf(message, sizeof message, "tazu: argument '%s': expected %d elements, got %zu",
                  name ? name : "value", fixed, count);
    return sq_throwerror(vm, message);
}

// Reads the element count of the array or table at `index`.
bool script_sequence_size(HSQUIRRELVM vm, SQInteger index, gsize *count)
{
    SQObjectType kind = sq_gettype(vm, index);
    if (kind != SQT_ARRAY && kind != SQT_TABLE)
        return false;
    SQInteger size = sq_getsize(vm, index);
    if (size < 0)
        return false;
    *count = static_cast<gsize>(size);
    return true;
}

// Stores `count` elements of the script array or table at `index` (element
// i under key i) into native storage from `base` on.
SQRESULT store_elements(HSQUIRRELVM vm, SQInteger index, guint8 *base, gsize count,
                        GITypeInfo *element, TazuGiInArg &arg, bool pointers = false)
{
    bool inline_struct = !pointers && is_inline_struct(element);
    gsize size = pointers ? sizeof(gpointer) : tazu_gi_element_size(element);
    GITypeTag tag = g_type_info_get_tag(element);
    bool strings = tag == GI_TYPE_TAG_UTF8 || tag == GI_TYPE_TAG_FILENAME;
    TazuGiInArg item;
    item.transfer = element_transfer(arg.transfer);
    item.allocs = arg.allocs;
    char name[160];
    for (gsize i = 0; i < count; i++) {
        std::snprintf(name, sizeof name, "%s[%zu]", arg.name ? arg.name : "value", i);
        item.name = name;
        sq_pushinteger(vm, static_cast<SQInteger>(i));
        if (SQ_FAILED(sq_get(vm, index)))
            sq_pushnull(vm);
        SQRESULT result;
        // Anything but a string in a string array arrives as an empty string.
        if (strings && sq_gettype(vm, -1) != SQT_STRING) {
            char *empty =
                item.transfer == GI_TRANSFER_EVERYTHING ? g_strdup("") : const_cast<char *>("");
            if (item.transfer == GI_TRANSFER_EVERYTHING)
                keep_unless_taken(item, empty, g_free);
            *reinterpret_cast<char **>(base + i * size) = empty;
            result = 0;
        } else {
            result = store_at(vm, -1, base + i * size, element, item, inline_struct);
        }
        sq_pop(vm, 1);
        if (SQ_FAILED(result))
            return result;
    }
    return 0;
}

// The characters of the script string at `index`, newly allocated.
SQRESULT string_to_ucs4(HSQUIRRELVM vm, SQInteger index, gunichar **chars, glong *count)
{
    const char *text = nullptr;
    SQInteger length = 0;
    sq_getstringandsize(vm, index, &text, &length);
    *chars = g_utf8_to_ucs4(text, length, nullptr, count, nullptr);
    if (!*chars)
        return sq_throwerror(vm, "tazu: invalid UTF-8 in string for unichar array");
    return 0;
}

// A C array from a string (byte elements), a Unicode string (unichar
// elements), or a script array or table.
SQRESULT store_plain_array(HSQUIRRELVM vm, SQInteger index, void *mem, GITypeInfo *type,
                           GITypeInfo *element, TazuGiInArg &arg)
{
    GITypeTag element_tag = g_type_info_get_tag(element);
    gsize size = tazu_gi_element_size(element);
    gint fixed = g_type_info_get_array_fixed_size(type);
    bool terminated = g_type_info_is_zero_terminated(type);
    auto **out = static_cast<gpointer *>(mem);
    if (sq_gettype(vm, index) == SQT_STRING &&
        (element_tag == GI_TYPE_TAG_INT8 || element_tag == GI_TYPE_TAG_UINT8)) {
        const char *bytes = nullptr;
        SQInteger length = 0;
        sq_getstringandsize(vm, index, &bytes, &length);
        if (fixed >= 0 && length != fixed)
            return wrong_count(vm, arg.name, fixed, static_cast<gsize>(length));
        arg.length = static_cast<gsize>(length);
        if (arg.transfer == GI_TRANSFER_NOTHING) {
            // Script strings keep a terminating zero after their bytes.
            *out = const_cast<char *>(bytes);
        } else {
            char *copy = static_cast<char *>(g_malloc(length + 1));
            std::memcpy(copy, bytes, length);
            copy[length] = 0;
            keep_unless_taken(arg, copy, g_free);
            *out = copy;
        }
        return 0;
    }
    if (sq_gettype(vm, index) == SQT_INSTANCE &&
        (element_tag == GI_TYPE_TAG_INT8 || element_tag == GI_TYPE_TAG_UINT8)) {
        // The bytes of a GBytes instance, borrowed for the call.
        SQUserPointer up = nullptr;
        sq_getinstanceup(vm, index, &up, nullptr, SQFalse);
        if (!up || tazu_boxed_owned_type(up) != G_TYPE_BYTES || arg.transfer != GI_TRANSFER_NOTHING)
            return wrong_kind(vm, index, arg.name, "string, array or GLib.Bytes");
        gsize size = 0;
        *out = const_cast<gpointer>(g_bytes_get_data(static_cast<GBytes *>(up), &size));
        if (fixed >= 0 && size != static_cast<gsize>(fixed))
            return wrong_count(vm, arg.name, fixed, size);
        arg.length = size;
        return 0;
    }
    if (sq_gettype(vm, index) == SQT_STRING && element_tag == GI_TYPE_TAG_UNICHAR) {
        glong count = 0;
        gunichar *chars = nullptr;
        if (SQ_FAILED(string_to_ucs4(vm, index, &chars, &count)))
            return SQ_ERROR;
        keep_container(arg, chars, g_free);
        arg.length = static_cast<gsize>(count);
        *out = chars;
        return 0;
    }
    gsize count = 0;
    if (!script_sequence_size(vm, index, &count)) {
        if (element_tag == GI_TYPE_TAG_UTF8 || element_tag == GI_TYPE_TAG_FILENAME)
            return sq_throwerror(vm, "tazu: invalid array size for string array argument");
        if (element_tag == GI_TYPE_TAG_INTERFACE)
            return sq_throwerror(vm, "tazu: invalid array size for interface array argument");
        return wrong_kind(vm, index, arg.name, "array");
    }
    if (fixed >= 0 && count != static_cast<gsize>(fixed))
        return wrong_count(vm, arg.name, fixed, count);
    gsize total = count + (terminated ? 1 : 0);
    auto *data = static_cast<guint8 *>(g_malloc0(total ? total * size : 1));
    keep_container(arg, data, g_free);
    arg.length = count;
    *out = data;
    return store_elements(vm, index, data, count, element, arg);
}

SQRESULT store_array(HSQUIRRELVM vm, SQInteger index, void *mem, GITypeInfo *type, TazuGiInArg &arg)
{
    TazuGiInfoRef element(g_type_info_get_param_type(type, 0));
    if (!element.info)
        return unsupported(vm);
    GIArrayType kind = g_type_info_get_array_type(type);
    if (kind == GI_ARRAY_TYPE_C)
        return store_plain_array(vm, index, mem, type, element.info, arg);
    auto **out = static_cast<gpointer *>(mem);
    if (kind == GI_ARRAY_TYPE_BYTE_ARRAY) {
        GByteArray *array = g_byte_array_new();
        keep_container(arg, array, reinterpret_cast<GDestroyNotify>(g_byte_array_unref));
        if (sq_gettype(vm, index) == SQT_STRING) {
            const char *bytes = nullptr;
            SQInteger length = 0;
            sq_getstringandsize(vm, index, &bytes, &length);
            g_byte_array_append(array, reinterpret_cast<const guint8 *>(bytes), length);
        } else {
            gsize count = 0;
            if (!script_sequence_size(vm, index, &count))
                return wrong_kind(vm, index, arg.name, "string or array");
            g_byte_array_set_size(array, count);
            SQRESULT result = store_elements(vm, index, array->data, count, element.info, arg);
            if (SQ_FAILED(result))
                return result;
        }
        arg.length = array->len;
        *out = array;
        return 0;
    }
    gsize size = tazu_gi_element_size(element.info);
    if (kind == GI_ARRAY_TYPE_ARRAY && sq_gettype(vm, index) == SQT_STRING &&
        g_type_info_get_tag(element.info) == GI_TYPE_TAG_UNICHAR) {
        glong count = 0;
        gunichar *chars = nullptr;
        if (SQ_FAILED(string_to_ucs4(vm, index, &chars, &count)))
            return SQ_ERROR;
        GArray *array = g_array_sized_new(g_type_info_is_zero_terminated(type), TRUE, size, count);
        keep_container(arg, array, reinterpret_cast<GDestroyNotify>(g_array_unref));
        g_array_append_vals(array, chars, count);
        g_free(chars);
        arg.length = static_cast<gsize>(count);
        *out = array;
        return 0;
    }
    gsize count = 0;
    if (!script_sequence_size(vm, index, &count))
        return wrong_kind(vm, index, arg.name, "array");
    arg.length = count;
    // Elements the callee takes over with the container are owned by the
    // container itself (its free function), so that whoever drops it frees
    // them once, as GLib code expects of such arrays.
    GDestroyNotify owned_free =
        arg.transfer == GI_TRANSFER_EVERYTHING ? owned_pointer_free(element.info) : nullptr;
    TazuGiInArg items = arg;
    TazuGiAllocs element_allocs;
    if (owned_free)
        items.allocs = &element_allocs;
    SQRESULT result;
    if (kind == GI_ARRAY_TYPE_PTR_ARRAY) {
        GPtrArray *array = g_ptr_array_sized_new(count);
        keep_container(arg, array, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
        g_ptr_array_set_size(array, count);
        *out = array;
        result = store_elements(vm, index, reinterpret_cast<guint8 *>(array->pdata), count,
                                element.info, items, true);
        if (owned_free)
            g_ptr_array_set_free_func(array, owned_free);
    } else {
        GArray *array = g_array_sized_new(g_type_info_is_zero_terminated(type), TRUE, size, count);
        keep_container(arg, array, reinterpret_cast<GDestroyNotify>(g_array_unref));
        g_array_set_size(array, count);
        *out = array;
        result = store_elements(vm, index, reinterpret_cast<guint8 *>(array->data), count,
                                element.info, items);
        if (owned_free && !is_inline_struct(element.info))
            g_array_set_clear_func(array, owned_free == g_free ? clear_string : clear_instance);
    }
    // The container frees its elements now (or they are inline): the
    // separate records of them are dropped.
    element_allocs.taken();
    element_allocs.release();
    return result;
}

// A record (struct, boxed, union) pointer, or its bytes for an inline one.
SQRESULT store_record(HSQUIRRELVM vm, SQInteger index, void *mem, GIBaseInfo *info, GType gtype,
                      TazuGiInArg &arg, bool inline_struct)
{
    gsize size = struct_size(info);
    if (gtype == G_TYPE_VALUE && sq_gettype(vm, index) != SQT_INSTANCE) {
        // A GValue parameter takes any plain script value, typed by it.
        GValue *value = g_new0(GValue, 1);
        if (SQ_FAILED(tazu_gvalue_from_script(vm, index, value))) {
            g_free(value);
            return SQ_ERROR;
        }
        if (inline_struct) {
            std::memcpy(mem, value, sizeof(GValue));
            g_free(value);
            keep_container(arg, mem, unset_gvalue);
            return 0;
        }
        keep_container(arg, value, free_gvalue);
        *static_cast<gpointer *>(mem) = value;
        return 0;
    }
    SQObjectType kind = sq_gettype(vm, index);
    if (gtype == G_TYPE_CLOSURE && (kind == SQT_CLOSURE || kind == SQT_NATIVECLOSURE) &&
        !inline_struct) {
        // A script function for a GClosure parameter: the closure is the
        // callee's to keep when it takes it, else it goes after the call.
        GClosure *closure = tazu_gi_closure_new(vm, index);
        g_closure_ref(closure);
        g_closure_sink(closure);
        if (arg.transfer == GI_TRANSFER_NOTHING)
            keep_after_call(arg, closure, reinterpret_cast<GDestroyNotify>(g_closure_unref));
        else
            keep_unless_taken(arg, closure, reinterpret_cast<GDestroyNotify>(g_closure_unref));
        *static_cast<gpointer *>(mem) = closure;
        return 0;
    }
    gpointer pointer = nullptr;
    if (kind == SQT_USERPOINTER && !is_valid_type(gtype)) {
        // A plain C struct known only by address: nothing to check it by.
        sq_getuserpointer(vm, index, &pointer);
    } else if (SQ_FAILED(
                   tazu_gi_instance_pointer_of_type(vm, index, info, gtype, arg.name, &pointer))) {
        return SQ_ERROR;
    }
    if (inline_struct) {
        if (size)
            std::memcpy(mem, pointer, size);
        return 0;
    }
    if (arg.transfer == GI_TRANSFER_EVERYTHING) {
        // The callee frees what it takes: hand it a copy of its own.
        if (gtype == G_TYPE_VARIANT) {
            g_variant_ref(static_cast<GVariant *>(pointer));
            keep_unless_taken(arg, pointer, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        } else if (is_valid_type(gtype) && g_type_is_a(gtype, G_TYPE_BOXED)) {
            pointer = g_boxed_copy(gtype, pointer);
            if (arg.allocs)
                arg.allocs->unless_taken_boxed(pointer, gtype);
        } else if (size) {
            pointer = g_memdup2(pointer, size);
            keep_unless_taken(arg, pointer, g_free);
        }
    }
    *static_cast<gpointer *>(mem) = pointer;
    return 0;
}

SQRESULT store_interface(HSQUIRRELVM vm, SQInteger index, void *mem, GITypeInfo *type,
                         TazuGiInArg &arg, bool inline_struct)
{
    // A caller that knows this type's interface (the invoke plan of a
    // function) saves looking it up, and its GType, on every call.
    bool known = arg.known_type == type && arg.known_interface;
    TazuGiInfoRef owned(known ? nullptr : g_type_info_get_interface(type));
    GIBaseInfo *info = known ? arg.known_interface : owned.info;
    if (!info)
        return unsupported(vm);
    GType gtype = known ? arg.known_gtype : 0;
    GIInfoType kind = g_base_info_get_type(info);
    switch (kind) {
    case GI_INFO_TYPE_ENUM:
    case GI_INFO_TYPE_FLAGS: {
        SQInteger value = 0;
        if (SQ_FAILED(sq_getinteger(vm, index, &value)))
            return wrong_kind(vm, index, arg.name, "integer");
        write_integer(mem, inline_struct ? enum_storage(info) : GI_TYPE_TAG_INT32, value);
        return 0;
    }
    case GI_INFO_TYPE_OBJECT:
    case GI_INFO_TYPE_INTERFACE: {
        gpointer pointer = nullptr;
        if (!known)
            gtype = registered_type(info);
        if (SQ_FAILED(tazu_gi_instance_pointer_of_type(vm, index, info, gtype, arg.name, &pointer)))
            return SQ_ERROR;
        if (arg.transfer == GI_TRANSFER_EVERYTHING) {
            tazu_gi_fundamental_ref(pointer);
            keep_unless_taken(arg, pointer, unref_fundamental);
        }
        *static_cast<gpointer *>(mem) = pointer;
        return 0;
    }
    case GI_INFO_TYPE_STRUCT:
    case GI_INFO_TYPE_BOXED:
    case GI_INFO_TYPE_UNION:
        return store_record(vm, index, mem, info, known ? gtype : registered_type(info), arg,
                            inline_struct);
    case GI_INFO_TYPE_CALLBACK: {
        // Script functions for callback parameters are made by the invoker;
        // here only a native function pointer passes.
        gpointer pointer = nullptr;
        if (SQ_FAILED(sq_getuserpointer(vm, index, &pointer)))
            return wrong_kind(vm, index, arg.name, "callback");
        *static_cast<gpointer *>(mem) = pointer;
        return 0;
    }
    default: return unsupported(vm);
    }
}

// The one switch of script-to-native conversion.
SQRESULT store_at(HSQUIRRELVM vm, SQInteger index, void *mem, GITypeInfo *type, TazuGiInArg &arg,
                  bool inline_struct)
{
    GITypeTag tag = g_type_info_get_tag(type);
    if (sq_gettype(vm, index) == SQT_NULL) {
        // Null is a zero value of every type; an inline record is all zero.
        if (inline_struct) {
            TazuGiInfoRef iface(g_type_info_get_interface(type));
            std::memset(mem, 0, struct_size(iface.info));
        } else {
            std::memset(mem, 0, tag_size(tag));
        }
        return 0;
    }
    switch (tag) {
    case GI_TYPE_TAG_VOID: {
        gpointer pointer = nullptr;
        SQObjectType kind = sq_gettype(vm, index);
        if (kind == SQT_USERPOINTER)
            sq_getuserpointer(vm, index, &pointer);
        else if (kind == SQT_INSTANCE)
            sq_getinstanceup(vm, index, &pointer, nullptr, SQFalse);
        *static_cast<gpointer *>(mem) = pointer;
        return 0;
    }
    case GI_TYPE_TAG_BOOLEAN: {
        SQBool value = SQFalse;
        if (SQ_FAILED(sq_getbool(vm, index, &value)))
            return wrong_kind(vm, index, arg.name, "bool");
        *static_cast<gboolean *>(mem) = value ? TRUE : FALSE;
        return 0;
    }
    case GI_TYPE_TAG_INT8:
    case GI_TYPE_TAG_UINT8:
    case GI_TYPE_TAG_INT16:
    case GI_TYPE_TAG_UINT16:
    case GI_TYPE_TAG_INT32:
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_INT64:
    case GI_TYPE_TAG_UINT64: {
        SQInteger value = 0;
        if (SQ_FAILED(sq_getinteger(vm, index, &value)))
            return wrong_kind(vm, index, arg.name, "integer");
        write_integer(mem, tag, value);
        return 0;
    }
    case GI_TYPE_TAG_FLOAT:
    case GI_TYPE_TAG_DOUBLE: {
        SQFloat value = 0;
        if (SQ_FAILED(sq_getfloat(vm, index, &value)))
            return wrong_kind(vm, index, arg.name, "number");
        if (tag == GI_TYPE_TAG_FLOAT)
            *static_cast<gfloat *>(mem) = value;
        else
            *static_cast<gdouble *>(mem) = value;
        return 0;
    }
    case GI_TYPE_TAG_UTF8:
    case GI_TYPE_TAG_FILENAME: {
        const char *text = nullptr;
        if (SQ_FAILED(sq_getstring(vm, index, &text)))
            return wrong_kind(vm, index, arg.name, "string");
        if (arg.transfer == GI_TRANSFER_EVERYTHING) {
            char *copy = g_strdup(text);
            keep_unless_taken(arg, copy, g_free);
            *static_cast<char **>(mem) = copy;
        } else {
            *static_cast<const char **>(mem) = text;
        }
        return 0;
    }
    case GI_TYPE_TAG_ARRAY: return store_array(vm, index, mem, type, arg);
    case GI_TYPE_TAG_INTERFACE: return store_interface(vm, index, mem, type, arg, inline_struct);
    case GI_TYPE_TAG_GTYPE: {
        // Kept refused as a lone argument; inside arrays a GType is its
        // integer value.
        if (!arg.name || !std::strchr(arg.name, '['))
            return unsupported(vm);
        SQInteger value = 0;
        if (SQ_FAILED(sq_getinteger(vm, index, &value)))
            return wrong_kind(vm, index, arg.name, "integer");
        *static_cast<GType *>(mem) = static_cast<GType>(value);
        return 0;
    }
    default: return unsupported(vm);
    }
}

} // namespace

// --- the storage list of a call -------------------------------------------

TazuGiAllocs::~TazuGiAllocs()
{
    release();
}

void TazuGiAllocs::after_call(gpointer pointer, GDestroyNotify free_fn)
{
    if (pointer)
        after_call_.push_back({pointer, free_fn, 0});
}

void TazuGiAllocs::unless_taken(gpointer pointer, GDestroyNotify free_fn)
{
    if (pointer)
        unless_taken_.push_back({pointer, free_fn, 0});
}

void TazuGiAllocs::unless_taken_boxed(gpointer pointer, GType gtype)
{
    if (pointer)
        unless_taken_.push_back({pointer, nullptr, gtype});
}

void TazuGiAllocs::taken()
{
    unless_taken_.clear();
}

void TazuGiAllocs::swap(TazuGiAllocs &other)
{
    after_call_.swap(other.after_call_);
    unless_taken_.swap(other.unless_taken_);
}

void TazuGiAllocs::settle(GITransfer declared)
{
    if (declared != GI_TRANSFER_NOTHING) {
        taken();
        return;
    }
    after_call_.insert(after_call_.end(), unless_taken_.begin(), unless_taken_.end());
    unless_taken_.clear();
}

void TazuGiAllocs::free_list(std::vector<Entry> &list)
{
    // Newest first: element storage before the containers holding it.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->free_fn)
            it->free_fn(it->pointer);
        else if (it->boxed_type)
            g_boxed_free(it->boxed_type, it->pointer);
    }
    list.clear();
}

void TazuGiAllocs::release()
{
    free_list(unless_taken_);
    free_list(after_call_);
}

// --- public entry points --------------------------------------------------

SQInteger tazu_gi_read_integer(const void *memory, GITypeTag tag)
{
    return read_integer(memory, tag);
}

void tazu_gi_write_integer(void *memory, GITypeTag tag, SQInteger value)
{
    write_integer(memory, tag, value);
}

gsize tazu_gi_element_size(GITypeInfo *type_info)
{
    GITypeTag tag = g_type_info_get_tag(type_info);
    if (tag != GI_TYPE_TAG_INTERFACE || g_type_info_is_pointer(type_info))
        return tag == GI_TYPE_TAG_INTERFACE ? sizeof(gpointer) : tag_size(tag);
    TazuGiInfoRef iface(g_type_info_get_interface(type_info));
    if (!iface.info)
        return sizeof(gpointer);
    GIInfoType kind = g_base_info_get_type(iface.info);
    if (kind == GI_INFO_TYPE_ENUM || kind == GI_INFO_TYPE_FLAGS)
        return tag_size(enum_storage(iface.info));
    if (is_struct_kind(kind))
        return struct_size(iface.info);
    return sizeof(gpointer);
}

SQRESULT tazu_push_gi_argument(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                               GITransfer transfer)
{
    return tazu_push_gi_argument_with_length(vm, slot, type_info, transfer, -1);
}

SQRESULT tazu_push_gi_argument_with_length(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                                           GITransfer transfer, SQInteger length)
{
    PushOptions options;
    options.length = length;
    return push_at(vm, slot, type_info, transfer, options, false);
}

SQRESULT tazu_push_gi_bytes(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                            GITransfer transfer, SQInteger length)
{
    PushOptions options;
    options.length = length;
    options.bytes_as_string = true;
    return push_at(vm, slot, type_info, transfer, options, false);
}

SQRESULT tazu_get_gi_argument(HSQUIRRELVM vm, SQInteger index, GIArgument *slot,
                              GITypeInfo *type_info)
{
    TazuGiInArg arg;
    return tazu_get_gi_argument_for(vm, index, slot, type_info, arg);
}

SQRESULT tazu_get_gi_argument_for(HSQUIRRELVM vm, SQInteger index, GIArgument *slot,
                                  GITypeInfo *type_info, TazuGiInArg &arg)
{
    std::memset(slot, 0, sizeof *slot);
    arg.length = 0;
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    return store_at(vm, absolute, slot, type_info, arg, false);
}
