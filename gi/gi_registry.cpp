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

namespace {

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

// Pushes a new instance of the class registered under the name of `type`, or
// returns false with nothing pushed.
bool push_instance_of_type_class(HSQUIRRELVM vm, GType type, GObject *object)
{
    const char *name = g_type_name(type);
    if (!name || tazu_gi_object_lookup_class(vm, name) < 0)
        return false;
    if (SQ_FAILED(sq_createinstance(vm, -1))) {
        sq_pop(vm, 1);
        return false;
    }
    sq_remove(vm, -2);
    sq_setinstanceup(vm, -1, object);
    sq_setreleasehook(vm, -1, release_object);
    return true;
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
    bool wrapped = false;
    if (own != 0 && own != TAZU_GTYPE_OBJECT) {
        for (GType t = own; t != 0 && t != TAZU_GTYPE_OBJECT && !wrapped; t = g_type_parent(t))
            wrapped = push_instance_of_type_class(vm, t, object);
        for (GType t = own; t != 0 && t != TAZU_GTYPE_OBJECT && !wrapped; t = g_type_parent(t)) {
            guint count = 0;
            GType *interfaces = g_type_interfaces(t, &count);
            for (guint i = 0; i < count && !wrapped; i++)
                wrapped = push_instance_of_type_class(vm, interfaces[i], object);
            g_free(interfaces);
        }
    }
    if (!wrapped) {
        // A plain user pointer owns nothing: the reference passed in is
        // dropped with the temporary one.
        sq_pushuserpointer(vm, object);
        g_object_unref(object);
    }
    g_object_unref(object);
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
