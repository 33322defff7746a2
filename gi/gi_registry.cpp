// The class registry `tazu_classes` and the wrapping of GObjects in script
// instances.
//
// The registry is a table in the VM's registry table, created on first use,
// mapping "<namespace>.<name>" keys and GType names to script classes. An
// object coming back from native code is wrapped in the most derived class
// registered for its type (or for an interface it implements). Every wrap
// makes a new instance holding its own strong reference to the object, which
// the instance's release hook drops when the instance is collected; there is
// no identity map.
#include <cstdio>
#include <cstring>

#include "tazu_gi.h"

namespace
{

constexpr const char *REGISTRY_KEY = "tazu_classes";

// Pushes `tazu_classes`, creating it when `create` is set. Returns false with
// nothing pushed when it does not exist and was not to be created.
bool push_class_table(HSQUIRRELVM vm, bool create)
{
    sq_pushregistrytable(vm);
    sq_pushstring(vm, REGISTRY_KEY, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        if (sq_gettype(vm, -1) == SQT_TABLE) {
            sq_remove(vm, -2);
            return true;
        }
        sq_pop(vm, 1);
    }
    if (!create) {
        sq_pop(vm, 1);
        return false;
    }
    sq_pushstring(vm, REGISTRY_KEY, -1);
    sq_newtable(vm);
    sq_rawset(vm, -3);
    sq_pushstring(vm, REGISTRY_KEY, -1);
    sq_rawget(vm, -2);
    sq_remove(vm, -2);
    return true;
}

SQInteger release_object(SQUserPointer pointer, SQInteger)
{
    if (pointer)
        g_object_unref(static_cast<GObject *>(pointer));
    return 1;
}

SQInteger release_fundamental(SQUserPointer pointer, SQInteger)
{
    tazu_gi_fundamental_unref(pointer);
    return 1;
}

// Pushes a new instance of the class registered under the name of `type`,
// owning `instance` through `hook`, or returns false with nothing pushed.
bool push_instance_of_type_class(HSQUIRRELVM vm, GType type, gpointer instance, SQRELEASEHOOK hook)
{
    const char *name = g_type_name(type);
    if (!name || tazu_gi_object_lookup_class(vm, name) < 0)
        return false;
    if (SQ_FAILED(sq_createinstance(vm, -1))) {
        sq_pop(vm, 1);
        return false;
    }
    sq_remove(vm, -2);
    sq_setinstanceup(vm, -1, instance);
    sq_setreleasehook(vm, -1, hook);
    return true;
}

// Wraps a type instance in the class of its most derived registered type
// from `own` up to (not including) `stop`, else of the first registered
// interface along the same chain. False with nothing pushed when none is.
bool push_in_registered_class(HSQUIRRELVM vm, gpointer instance, GType own, GType stop,
                              SQRELEASEHOOK hook)
{
    for (GType t = own; t != 0 && t != stop; t = g_type_parent(t))
        if (push_instance_of_type_class(vm, t, instance, hook))
            return true;
    for (GType t = own; t != 0 && t != stop; t = g_type_parent(t)) {
        guint count = 0;
        GType *interfaces = g_type_interfaces(t, &count);
        bool wrapped = false;
        for (guint i = 0; i < count && !wrapped; i++)
            wrapped = push_instance_of_type_class(vm, interfaces[i], instance, hook);
        g_free(interfaces);
        if (wrapped)
            return true;
    }
    return false;
}

// The ref and unref functions of a fundamental type: those of the nearest
// object info along the type's parents that names them. A property description
// falls back to its own functions when the GObject typelib is not loaded.
struct FundamentalFns {
    GIObjectInfoRefFunction ref = nullptr;
    GIObjectInfoUnrefFunction unref = nullptr;
};

gpointer param_spec_ref(gpointer instance)
{
    return g_param_spec_ref(static_cast<TazuParam *>(instance));
}

void param_spec_unref(gpointer instance)
{
    g_param_spec_unref(static_cast<TazuParam *>(instance));
}

FundamentalFns fundamental_functions(GType type)
{
    FundamentalFns fns;
    for (GType t = type; t != 0 && !(fns.ref && fns.unref); t = g_type_parent(t)) {
        GIBaseInfo *info = g_irepository_find_by_gtype(nullptr, t);
        if (!info)
            continue;
        if (g_base_info_get_type(info) == GI_INFO_TYPE_OBJECT) {
            if (!fns.ref)
                fns.ref = g_object_info_get_ref_function_pointer(info);
            if (!fns.unref)
                fns.unref = g_object_info_get_unref_function_pointer(info);
        }
        g_base_info_unref(info);
    }
    if (G_TYPE_IS_PARAM(type)) {
        fns.ref = param_spec_ref;
        fns.unref = param_spec_unref;
    }
    return fns;
}

// Whether the instance at `index` carries a type instance (an object or a
// fundamental instance): it was wrapped here, or its class is an object
// class (it has a `__gtype`), whose instances always hold objects.
bool holds_type_instance(HSQUIRRELVM vm, SQInteger index)
{
    SQRELEASEHOOK hook = sq_getreleasehook(vm, index);
    if (hook == release_object || hook == release_fundamental)
        return true;
    if (hook != nullptr || SQ_FAILED(sq_getclass(vm, index)))
        return false;
    sq_pushstring(vm, "__gtype", -1);
    bool found = SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == SQT_STRING;
    sq_pop(vm, found ? 2 : 1);
    return found;
}

// The registry key of the class of the instance at `index` (preferring a
// "<namespace>.<name>" key), or "instance"; for messages only.
const char *instance_class_name(HSQUIRRELVM vm, SQInteger index, char *buffer, size_t size)
{
    g_strlcpy(buffer, "instance", size);
    SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_getclass(vm, index)) || !push_class_table(vm, false)) {
        sq_settop(vm, top);
        return buffer;
    }
    // [class, table]
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2))) {
        // [class, table, iterator, key, value]
        sq_push(vm, top + 1);
        bool same = sq_cmp(vm) == 0 && sq_gettype(vm, -2) == SQT_CLASS;
        sq_pop(vm, 1);
        const char *key = nullptr;
        if (same && SQ_SUCCEEDED(sq_getstring(vm, -2, &key))) {
            g_strlcpy(buffer, key, size);
            if (std::strchr(key, '.')) {
                sq_pop(vm, 2);
                break;
            }
        }
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return buffer;
}

// Whether the class of the instance at `index` is the one registered under
// `key`.
bool instance_class_is(HSQUIRRELVM vm, SQInteger index, const char *key)
{
    SQInteger top = sq_gettop(vm);
    if (!key || SQ_FAILED(sq_getclass(vm, index)))
        return false;
    bool same = tazu_gi_object_lookup_class(vm, key) >= 0 && sq_cmp(vm) == 0;
    sq_settop(vm, top);
    return same;
}

SQRESULT type_mismatch(HSQUIRRELVM vm, const char *name, const char *expected, const char *got)
{
    char what[160];
    if (name)
        std::snprintf(what, sizeof what, "argument '%s'", name);
    else
        g_strlcpy(what, "instance", sizeof what);
    char message[512];
    std::snprintf(message, sizeof message, "tazu: %s: expected %s, got %s", what, expected, got);
    return sq_throwerror(vm, message);
}

} // namespace

bool tazu_gi_info_key(GIBaseInfo *info, char *buffer, size_t size)
{
    const char *ns = g_base_info_get_namespace(info);
    const char *name = g_base_info_get_name(info);
    if (!ns || !name)
        return false;
    int n = std::snprintf(buffer, size, "%s.%s", ns, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

void tazu_gi_object_register_class(HSQUIRRELVM vm, const char *name, SQInteger index)
{
    if (!name)
        return;
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    if (!push_class_table(vm, true))
        return;
    sq_pushstring(vm, name, -1);
    sq_push(vm, absolute);
    sq_rawset(vm, -3);
    sq_pop(vm, 1);
}

SQInteger tazu_gi_object_lookup_class(HSQUIRRELVM vm, const char *name)
{
    if (!name || !push_class_table(vm, false))
        return -1;
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_rawget(vm, -2))) {
        sq_pop(vm, 1);
        return -1;
    }
    if (sq_gettype(vm, -1) != SQT_CLASS) {
        sq_pop(vm, 2);
        return -1;
    }
    sq_remove(vm, -2);
    return 0;
}

void tazu_gi_object_push_instance(HSQUIRRELVM vm, GObject *object)
{
    if (!object) {
        sq_pushnull(vm);
        return;
    }
    // The temporary reference keeps the object alive across the lookup even
    // when the one passed in ends up owned by nobody.
    g_object_ref(object);
    GType own = G_OBJECT_TYPE(object);
    bool wrapped = own != 0 && own != TAZU_GTYPE_OBJECT &&
                   push_in_registered_class(vm, object, own, TAZU_GTYPE_OBJECT, release_object);
    if (!wrapped) {
        // A plain user pointer owns nothing: the reference passed in is
        // dropped with the temporary one.
        sq_pushuserpointer(vm, object);
        g_object_unref(object);
    }
    g_object_unref(object);
}

void tazu_gi_fundamental_push_instance(HSQUIRRELVM vm, gpointer instance)
{
    if (!instance) {
        sq_pushnull(vm);
        return;
    }
    if (G_IS_OBJECT(instance)) {
        tazu_gi_object_push_instance(vm, G_OBJECT(instance));
        return;
    }
    if (!push_in_registered_class(vm, instance, G_TYPE_FROM_INSTANCE(instance), 0,
                                  release_fundamental)) {
        sq_pushuserpointer(vm, instance);
        tazu_gi_fundamental_unref(instance);
    }
}

gpointer tazu_gi_fundamental_ref(gpointer instance)
{
    if (!instance)
        return nullptr;
    if (G_IS_OBJECT(instance))
        return g_object_ref(instance);
    if (GIObjectInfoRefFunction ref = fundamental_functions(G_TYPE_FROM_INSTANCE(instance)).ref)
        ref(instance);
    return instance;
}

void tazu_gi_fundamental_unref(gpointer instance)
{
    if (!instance)
        return;
    if (G_IS_OBJECT(instance)) {
        g_object_unref(instance);
        return;
    }
    if (GIObjectInfoUnrefFunction unref =
            fundamental_functions(G_TYPE_FROM_INSTANCE(instance)).unref)
        unref(instance);
}

const char *tazu_gi_type_display_name(GType gtype, char *buffer, size_t size)
{
    GIBaseInfo *info = gtype ? g_irepository_find_by_gtype(nullptr, gtype) : nullptr;
    if (!info || !tazu_gi_info_key(info, buffer, size))
        g_strlcpy(buffer, gtype ? g_type_name(gtype) : "(no type)", size);
    if (info)
        g_base_info_unref(info);
    return buffer;
}

const char *tazu_gi_script_kind(SQObjectType type)
{
    switch (type) {
    case SQT_NULL: return "null";
    case SQT_INTEGER: return "integer";
    case SQT_FLOAT: return "float";
    case SQT_BOOL: return "bool";
    case SQT_STRING: return "string";
    case SQT_TABLE: return "table";
    case SQT_ARRAY: return "array";
    case SQT_INSTANCE: return "instance";
    case SQT_CLASS: return "class";
    case SQT_USERPOINTER: return "userpointer";
    case SQT_CLOSURE:
    case SQT_NATIVECLOSURE: return "function";
    default: return "value";
    }
}

bool tazu_gi_instance_is_typed(HSQUIRRELVM vm, SQInteger index)
{
    return sq_gettype(vm, index) == SQT_INSTANCE && holds_type_instance(vm, index);
}

SQRESULT tazu_gi_instance_pointer(HSQUIRRELVM vm, SQInteger index, GIBaseInfo *expected,
                                  const char *name, gpointer *pointer)
{
    return tazu_gi_instance_pointer_of_type(
        vm, index, expected, g_registered_type_info_get_g_type(expected), name, pointer);
}

SQRESULT tazu_gi_instance_pointer_of_type(HSQUIRRELVM vm, SQInteger index, GIBaseInfo *expected,
                                          GType want, const char *name, gpointer *pointer)
{
    *pointer = nullptr;
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    bool typed = want != 0 && want != TAZU_GTYPE_NONE;
    // The expected type's name is only needed for messages and for
    // borrowed records; it is worked out when one of those asks.
    char expected_name[256] = "";
    auto expected_text = [&]() -> const char * {
        if (!expected_name[0] && !tazu_gi_info_key(expected, expected_name, sizeof expected_name))
            tazu_gi_type_display_name(want, expected_name, sizeof expected_name);
        return expected_name;
    };
    SQObjectType kind = sq_gettype(vm, absolute);
    if (kind != SQT_INSTANCE)
        return type_mismatch(vm, name, expected_text(), tazu_gi_script_kind(kind));
    SQUserPointer up = nullptr;
    sq_getinstanceup(vm, absolute, &up, nullptr, SQFalse);
    if (!up) {
        char message[400];
        std::snprintf(message, sizeof message, "tazu: %s%s%s: instance of %s has no native pointer",
                      name ? "argument '" : "instance", name ? name : "", name ? "'" : "",
                      expected_text());
        return sq_throwerror(vm, message);
    }
    char got[256];
    GIInfoType want_kind = g_base_info_get_type(expected);
    bool want_instance = want_kind == GI_INFO_TYPE_OBJECT || want_kind == GI_INFO_TYPE_INTERFACE;
    if (holds_type_instance(vm, absolute)) {
        GType own = G_TYPE_FROM_INSTANCE(up);
        if (want_instance && typed && g_type_is_a(own, want)) {
            *pointer = up;
            return 0;
        }
        return type_mismatch(vm, name, expected_text(),
                             tazu_gi_type_display_name(own, got, sizeof got));
    }
    if (!want_instance) {
        // A record: the registry of owned boxed values knows its type; a
        // borrowed record is known by its class.
        GType owned = tazu_boxed_owned_type(up);
        bool match = owned ? (typed && g_type_is_a(owned, want))
                           : (instance_class_is(vm, absolute, expected_text()) ||
                              (typed && instance_class_is(vm, absolute, g_type_name(want))));
        if (match) {
            *pointer = up;
            return 0;
        }
        if (owned)
            return type_mismatch(vm, name, expected_text(),
                                 tazu_gi_type_display_name(owned, got, sizeof got));
    }
    return type_mismatch(vm, name, expected_text(),
                         instance_class_name(vm, absolute, got, sizeof got));
}

void tazu_push_gobject(HSQUIRRELVM vm, GObject *object)
{
    if (!object) {
        sq_pushnull(vm);
        return;
    }
    tazu_gi_object_push_instance(vm, G_OBJECT(g_object_ref(object)));
}

GObject *tazu_get_gobject(HSQUIRRELVM vm, SQInteger index)
{
    SQUserPointer pointer = nullptr;
    if (sq_gettype(vm, index) != SQT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, index, &pointer, nullptr, SQFalse))) {
        sq_throwerror(vm, "tazu: expected a GObject instance");
        return nullptr;
    }
    return static_cast<GObject *>(pointer);
}

void tazu_push_registered_instance_for_info(HSQUIRRELVM vm, GIRegisteredTypeInfo *info,
                                            gpointer pointer)
{
    if (!pointer) {
        sq_pushnull(vm);
        return;
    }
    char key[256];
    if (tazu_gi_info_key(info, key, sizeof key) && tazu_gi_object_lookup_class(vm, key) >= 0) {
        if (SQ_SUCCEEDED(sq_createinstance(vm, -1))) {
            sq_remove(vm, -2);
            sq_setinstanceup(vm, -1, pointer);
            return;
        }
        sq_pop(vm, 1);
    }
    sq_pushuserpointer(vm, pointer);
}

GType tazu_gi_class_gtype(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger top = sq_gettop(vm);
    SQInteger absolute = index < 0 ? top + index + 1 : index;
    GType found = 0;
    if (sq_gettype(vm, absolute) != SQT_CLASS || !push_class_table(vm, false))
        return 0;
    // [table]
    sq_pushnull(vm);
    while (found == 0 && SQ_SUCCEEDED(sq_next(vm, -2))) {
        // [table, iterator, key, value]
        sq_push(vm, absolute);
        bool same = sq_gettype(vm, -2) == SQT_CLASS && sq_cmp(vm) == 0;
        sq_pop(vm, 1);
        const char *key = nullptr;
        if (same && SQ_SUCCEEDED(sq_getstring(vm, -2, &key)) && !std::strchr(key, '.'))
            found = g_type_from_name(key);
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return found;
}
