// Namespace loading: a typelib of the default introspection repository
// becomes one script table, stored in the root table under the namespace's
// name.
//
// The root table is the only cache: a namespace is loaded when the root
// table has a slot of its name, whatever put it there. Loading requires the
// typelib, loads its dependencies first (each lands in the root table too),
// then turns every entry into a value: functions into native closures,
// objects and interfaces into classes, structs into record classes, enums
// and flags into tables of integers, constants into plain values. Entries
// that cannot be represented are skipped; an entry whose value fails to
// build is skipped too and the load goes on. The repository and its
// typelibs belong to the introspection library and live for the process.
//
// TAZU_TRACE_GI_IMPORT traces every entry on standard error.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tazu_gi.h"
#include "tazu_modules.h"
#include "tazu_platform.h"

namespace
{

// Read at every trace point, so a script may switch tracing while it runs.
bool tracing()
{
    const char *value = tazu_platform_getenv("TAZU_TRACE_GI_IMPORT");
    return value && *value && std::strcmp(value, "0") != 0;
}

__attribute__((format(printf, 1, 2))) void trace(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// Pushes the table mapping each value name of an enum or flags info to its
// integer value.
void push_enum_table(HSQUIRRELVM vm, GIEnumInfo *info)
{
    gint n = g_enum_info_get_n_values(info);
    sq_newtableex(vm, n);
    for (gint j = 0; j < n; j++) {
        GIValueInfo *value = g_enum_info_get_value(info, j);
        if (!value)
            continue;
        const char *name = g_base_info_get_name(value);
        if (name) {
            sq_pushstring(vm, name, -1);
            sq_pushinteger(vm, g_value_info_get_value(value));
            sq_rawset(vm, -3);
        }
        g_base_info_unref(value);
    }
}

// Pushes a constant's value, converted as an argument the script does not
// own. False with nothing pushed when it cannot be converted.
bool push_constant(HSQUIRRELVM vm, GIConstantInfo *info)
{
    GIArgument value = {};
    GITypeInfo *type = g_constant_info_get_type(info);
    g_constant_info_get_value(info, &value);
    SQRESULT res = tazu_push_gi_argument(vm, &value, type, GI_TRANSFER_NOTHING);
    g_constant_info_free_value(info, &value);
    g_base_info_unref(type);
    return SQ_SUCCEEDED(res);
}

// The class builders push null when a class cannot be made: no entry then.
bool pushed_a_class(HSQUIRRELVM vm)
{
    if (sq_gettype(vm, -1) == SQT_CLASS)
        return true;
    sq_pop(vm, 1);
    return false;
}

// Pushes the class registered under the info's "<namespace>.<name>" key and
// returns true, or returns false with nothing pushed.
bool push_registered_class(HSQUIRRELVM vm, GIBaseInfo *info)
{
    char key[256];
    return tazu_gi_info_key(info, key, sizeof key) && tazu_gi_object_lookup_class(vm, key) >= 0;
}

const char *type_name_of(GIBaseInfo *info)
{
    const char *name = g_registered_type_info_get_type_name(info);
    return name ? name : "<null>";
}

// Pushes the class of an object or interface entry. A class that was built
// earlier in the load, as the parent of another class, is the one the
// classes derived from it have as their base: it is reused, so that a
// derived instance is an instance of the class in the namespace table.
void push_object_class(HSQUIRRELVM vm, const char *ns, GIBaseInfo *info, const char *name)
{
    bool object = g_base_info_get_type(info) == GI_INFO_TYPE_OBJECT;
    if (tracing())
        trace("[tazu] build %s class ns=%s name=%s gtype=%s\n", object ? "object" : "interface", ns,
              name, type_name_of(info));
    if (push_registered_class(vm, info))
        return;
    if (object)
        tazu_gi_object_build_class(vm, reinterpret_cast<GIObjectInfo *>(info));
    else
        tazu_gi_object_build_interface_class(vm, reinterpret_cast<GIInterfaceInfo *>(info));
}

// Pushes the record class of a struct entry: for a foreign struct (a cairo
// context, say) the class registered for it, when there is one; the cairo
// module's classes are built here when they were not yet.
void push_struct_class(HSQUIRRELVM vm, GIStructInfo *info)
{
    if (g_struct_info_is_foreign(info)) {
        tazu_cairo_register(vm);
        if (push_registered_class(vm, info))
            return;
    }
    tazu_gi_object_build_struct_class(vm, info);
}

// Pushes the value of one named entry and returns true, or returns false
// with nothing pushed when the entry has no value (skipped kinds, or a value
// that failed to build).
bool push_entry_value(HSQUIRRELVM vm, const char *ns, GIBaseInfo *info, const char *name)
{
    switch (g_base_info_get_type(info)) {
    case GI_INFO_TYPE_FUNCTION:
        tazu_gi_wrap_function(vm, reinterpret_cast<GIFunctionInfo *>(info));
        return true;
    case GI_INFO_TYPE_CONSTANT: return push_constant(vm, reinterpret_cast<GIConstantInfo *>(info));
    case GI_INFO_TYPE_STRUCT:
        push_struct_class(vm, reinterpret_cast<GIStructInfo *>(info));
        return pushed_a_class(vm);
    case GI_INFO_TYPE_OBJECT:
    case GI_INFO_TYPE_INTERFACE: push_object_class(vm, ns, info, name); return pushed_a_class(vm);
    case GI_INFO_TYPE_ENUM:
    case GI_INFO_TYPE_FLAGS: push_enum_table(vm, reinterpret_cast<GIEnumInfo *>(info)); return true;
    case GI_INFO_TYPE_UNION:
        if (tracing())
            trace("[tazu] skipping union ns=%s name=%s\n", ns, name);
        return false;
    default: return false;
    }
}

// Loads every dependency of `ns` (into the root table), leaving the stack as
// it was. Returns the first failure's result at once.
SQRESULT load_dependencies(HSQUIRRELVM vm, GIRepository *repository, const char *ns)
{
    gchar **dependencies = g_irepository_get_immediate_dependencies(repository, ns);
    if (!dependencies)
        return SQ_OK;
    for (gchar **d = dependencies; *d; d++) {
        char name[128];
        const char *version = tazu_gi_split_dependency(*d, name);
        if (!name[0])
            continue;
        SQInteger top = sq_gettop(vm);
        SQRESULT res = tazu_gi_load_namespace(vm, name, version);
        sq_settop(vm, top);
        if (SQ_FAILED(res)) {
            g_strfreev(dependencies);
            return res;
        }
    }
    g_strfreev(dependencies);
    return SQ_OK;
}

// Pushes the namespace table with a value for every entry of `ns`.
void push_namespace_table(HSQUIRRELVM vm, GIRepository *repository, const char *ns)
{
    gint n = g_irepository_get_n_infos(repository, ns);
    sq_newtableex(vm, n);
    for (gint i = 0; i < n; i++) {
        GIBaseInfo *info = g_irepository_get_info(repository, ns, i);
        if (!info) {
            if (tracing())
                trace("[tazu] skipping null GI info ns=%s i=%d\n", ns, i);
            continue;
        }
        const char *name = g_base_info_get_name(info);
        GIInfoType type = g_base_info_get_type(info);
        if (tracing())
            trace("[tazu] wrapping ns=%s i=%d type=%d name=%s\n", ns, i, static_cast<int>(type),
                  name ? name : "<null>");
        if (!name || !*name) {
            if (tracing())
                trace("[tazu] skipping unnamed GI info ns=%s i=%d type=%d\n", ns, i,
                      static_cast<int>(type));
            g_base_info_unref(info);
            continue;
        }
        SQInteger top = sq_gettop(vm);
        if (push_entry_value(vm, ns, info, name)) {
            sq_pushstring(vm, name, -1);
            sq_push(vm, -2);
            sq_remove(vm, -3);
            sq_rawset(vm, -3);
        } else {
            // A value that failed to build leaves its error behind; the load
            // goes on without it.
            sq_reseterror(vm);
        }
        sq_settop(vm, top);
        g_base_info_unref(info);
    }
}

} // namespace

const char *tazu_gi_split_dependency(const char *dependency, char (&name)[128])
{
    const char *dash = std::strrchr(dependency, '-');
    size_t length = std::strlen(dependency);
    const char *version = nullptr;
    if (dash && dash != dependency) {
        length = static_cast<size_t>(dash - dependency);
        version = dash + 1;
    }
    if (length > sizeof name - 1)
        length = sizeof name - 1;
    std::memcpy(name, dependency, length);
    name[length] = '\0';
    return version;
}

char *tazu_gi_namespace_failure_text(const char *ns, const char *version)
{
    GString *text = g_string_new(nullptr);
    g_string_append_printf(text,
                           "failed to load GI namespace '%s' version '%s': g_irepository_require "
                           "returned no typelib and no GError",
                           ns ? ns : "<null>", version ? version : "<default>");
    const char *typelib_path = tazu_platform_getenv("GI_TYPELIB_PATH");
    g_string_append_printf(text, "; GI_TYPELIB_PATH=%s",
                           typelib_path && *typelib_path ? typelib_path : "<unset>");
    g_string_append(text, "; GI search path=");
    GSList *search_path = g_irepository_get_search_path();
    if (!search_path)
        g_string_append(text, "<empty>");
    for (GSList *entry = search_path; entry; entry = entry->next) {
        if (entry != search_path)
            g_string_append_c(text, ';');
        const char *dir = static_cast<const char *>(entry->data);
        g_string_append(text, dir && *dir ? dir : "<null>");
    }
    const char *path = tazu_platform_getenv("PATH");
    g_string_append_printf(text, "; PATH=%s", path && *path ? path : "<unset>");
    return g_string_free(text, FALSE);
}

SQRESULT tazu_gi_load_namespace(HSQUIRRELVM vm, const char *ns, const char *version)
{
    // The root table is the cache; the version loaded first stays.
    sq_pushroottable(vm);
    sq_pushstring(vm, ns, -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
        sq_remove(vm, -2);
        return SQ_OK;
    }
    sq_pop(vm, 1);
    sq_reseterror(vm);

    std::string load_error;
    if (!tazu_gi_load_libraries(load_error)) {
        load_error.insert(0, "tazu: ");
        return sq_throwerror(vm, load_error.c_str());
    }
    GIRepository *repository = g_irepository_get_default();
    GError *error = nullptr;
    if (!g_irepository_require(repository, ns, version, static_cast<GIRepositoryLoadFlags>(0),
                               &error)) {
        if (error)
            return tazu_gerror_throw(vm, error, nullptr);
        char *text = tazu_gi_namespace_failure_text(ns, version);
        SQRESULT res = sq_throwerror(vm, text);
        g_free(text);
        return res;
    }

    SQRESULT res = load_dependencies(vm, repository, ns);
    if (SQ_FAILED(res))
        return res;
    push_namespace_table(vm, repository, ns);
    // The table of "cairo" gets the cairo module's classes and its image
    // surface constructor.
    if (std::strcmp(ns, "cairo") == 0) {
        if (SQ_FAILED(tazu_cairo_overlay_namespace(vm, -1))) {
            sq_pop(vm, 1);
            return SQ_ERROR;
        }
    } else if (std::strcmp(ns, "Gtk") == 0) {
        tazu_gtk_namespace_loaded(repository);
    }

    sq_pushroottable(vm);
    sq_pushstring(vm, ns, -1);
    sq_push(vm, -3);
    sq_rawset(vm, -3);
    sq_pop(vm, 1);
    return SQ_OK;
}
