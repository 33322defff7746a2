// The system module (`import("system")`) and the byte helpers of the `tazu`
// table.
//
// The module is a new table on every import describing the running system:
// operating system (from GLib's os-release reader), processor, runtime
// versions, environment access, GLib's standard directories and whether the
// runtime runs as a packaged application (the TAZU_APP_SHARE and
// TAZU_APP_RESOURCES variables the packaged-layout step sets). Nothing is
// cached: every import reads the environment as it is then.
//
// `bytes_to_array` and `bytes_from_array` convert between byte strings and
// arrays of byte values for code that handles binary data.
#include <cstring>
#include <string>

#include <glib.h>

#include "tazu_host.h"
#include "tazu_modules.h"
#include "tazu_platform.h"

namespace
{

void set_string_or_null(HSQUIRRELVM vm, const char *key, const char *value)
{
    sq_pushstring(vm, key, -1);
    if (value)
        sq_pushstring(vm, value, -1);
    else
        sq_pushnull(vm);
    sq_newslot(vm, -3, SQFalse);
}

void set_string(HSQUIRRELVM vm, const char *key, const char *value)
{
    sq_pushstring(vm, key, -1);
    sq_pushstring(vm, value, -1);
    sq_newslot(vm, -3, SQFalse);
}

void set_bool(HSQUIRRELVM vm, const char *key, bool value)
{
    sq_pushstring(vm, key, -1);
    sq_pushbool(vm, value);
    sq_newslot(vm, -3, SQFalse);
}

// An os-release value, or the fallback key's when the first is missing or
// empty; null when neither has a value. Freed with g_free.
char *os_info_with_fallback(const char *key, const char *fallback_key)
{
    char *value = g_get_os_info(key);
    if (value && *value)
        return value;
    g_free(value);
    if (!fallback_key)
        return nullptr;
    value = g_get_os_info(fallback_key);
    if (value && *value)
        return value;
    g_free(value);
    return nullptr;
}

void push_os_table(HSQUIRRELVM vm)
{
    sq_newtable(vm);
    set_string(vm, "name", "linux");
    set_string(vm, "family", "unix");
    char *pretty = os_info_with_fallback(G_OS_INFO_KEY_PRETTY_NAME, G_OS_INFO_KEY_NAME);
    set_string(vm, "pretty_name", pretty ? pretty : "linux");
    g_free(pretty);
    char *version = os_info_with_fallback(G_OS_INFO_KEY_VERSION_ID, G_OS_INFO_KEY_VERSION);
    set_string_or_null(vm, "version", version);
    g_free(version);
    char *id = g_get_os_info(G_OS_INFO_KEY_ID);
    set_string_or_null(vm, "id", id);
    g_free(id);
}

void push_cpu_table(HSQUIRRELVM vm)
{
    sq_newtable(vm);
    set_string(vm, "arch", "x86_64");
    set_string(vm, "endian", G_BYTE_ORDER == G_LITTLE_ENDIAN ? "little" : "big");
}

void push_runtime_table(HSQUIRRELVM vm)
{
    sq_newtable(vm);
    set_string(vm, "tazu_version", TAZU_VERSION);
    set_string(vm, "squirrel_version", "Squirrel 3.2 stable");
    sq_pushstring(vm, "squirrel_version_number", -1);
    sq_pushinteger(vm, sq_getversion());
    sq_newslot(vm, -3, SQFalse);
    // The JIT is part of every build, whatever its settings at run time.
    set_bool(vm, "jit", true);
    set_bool(vm, "debug", false);
}

// system.env.get(name)
SQInteger env_get(HSQUIRRELVM vm)
{
    const SQChar *name = nullptr;
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_STRING ||
        SQ_FAILED(sq_getstring(vm, 2, &name)))
        return sq_throwerror(vm, "system.env.get: expected variable name");
    const char *value = g_getenv(name);
    if (value)
        sq_pushstring(vm, value, -1);
    else
        sq_pushnull(vm);
    return 1;
}

// system.env.has(name)
SQInteger env_has(HSQUIRRELVM vm)
{
    const SQChar *name = nullptr;
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_STRING ||
        SQ_FAILED(sq_getstring(vm, 2, &name)))
        return sq_throwerror(vm, "system.env.has: expected variable name");
    sq_pushbool(vm, g_getenv(name) != nullptr);
    return 1;
}

// system.env.all()
SQInteger env_all(HSQUIRRELVM vm)
{
    sq_newtable(vm);
    char **names = g_listenv();
    for (char **name = names; name && *name; name++) {
        const char *value = g_getenv(*name);
        if (!value)
            continue;
        sq_pushstring(vm, *name, -1);
        sq_pushstring(vm, value, -1);
        sq_newslot(vm, -3, SQFalse);
    }
    g_strfreev(names);
    return 1;
}

void push_env_table(HSQUIRRELVM vm)
{
    static const TazuModuleFunction functions[] = {{"get", env_get, "system.env.get"},
                                                   {"has", env_has, "system.env.has"},
                                                   {"all", env_all, "system.env.all"}};
    sq_newtable(vm);
    tazu_module_add_functions(vm, functions);
}

// Standard directories; a GLib directory that is empty counts as none.
void push_paths_table(HSQUIRRELVM vm, const char *app_share, const char *app_resources)
{
    sq_newtable(vm);
    const struct {
        const char *key;
        const char *value;
    } directories[] = {{"home", g_get_home_dir()},
                       {"tmp", g_get_tmp_dir()},
                       {"config", g_get_user_config_dir()},
                       {"cache", g_get_user_cache_dir()},
                       {"data", g_get_user_data_dir()}};
    for (const auto &dir : directories)
        set_string_or_null(vm, dir.key, dir.value && *dir.value ? dir.value : nullptr);
    char *current = g_get_current_dir();
    set_string_or_null(vm, "current", current);
    g_free(current);
    set_string_or_null(vm, "app_share", app_share);
    set_string_or_null(vm, "app_resources", app_resources);
}

// Packaged when TAZU_APP_SHARE or TAZU_APP_RESOURCES is set and not empty.
void push_package_table(HSQUIRRELVM vm, const char *app_share, const char *app_resources)
{
    bool packaged = (app_share && *app_share) || (app_resources && *app_resources);
    sq_newtable(vm);
    set_bool(vm, "packaged", packaged);
    set_string_or_null(vm, "app_share", app_share);
    set_string_or_null(vm, "resources", app_resources);
}

// Reads the string or array argument #2 of a byte helper; raises `missing`
// or `wrong_type` otherwise.
SQRESULT check_bytes_argument(HSQUIRRELVM vm, const char *missing, const char *wrong_type)
{
    if (sq_gettop(vm) < 2)
        return sq_throwerror(vm, missing);
    SQObjectType kind = sq_gettype(vm, 2);
    if (kind != SQT_STRING && kind != SQT_ARRAY)
        return sq_throwerror(vm, wrong_type);
    return SQ_OK;
}

} // namespace

void tazu_system_push_module(HSQUIRRELVM vm)
{
    // Copies: the environment may change while the tables are built.
    const char *share_env = tazu_platform_getenv("TAZU_APP_SHARE");
    const char *resources_env = tazu_platform_getenv("TAZU_APP_RESOURCES");
    std::string share_copy = share_env ? share_env : "";
    std::string resources_copy = resources_env ? resources_env : "";
    const char *app_share = share_env ? share_copy.c_str() : nullptr;
    const char *app_resources = resources_env ? resources_copy.c_str() : nullptr;

    sq_newtable(vm);
    const struct {
        const char *key;
        void (*push)(HSQUIRRELVM);
    } sections[] = {{"os", push_os_table},
                    {"cpu", push_cpu_table},
                    {"runtime", push_runtime_table},
                    {"env", push_env_table}};
    for (const auto &section : sections) {
        sq_pushstring(vm, section.key, -1);
        section.push(vm);
        sq_newslot(vm, -3, SQFalse);
    }
    sq_pushstring(vm, "paths", -1);
    push_paths_table(vm, app_share, app_resources);
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, "package", -1);
    push_package_table(vm, app_share, app_resources);
    sq_newslot(vm, -3, SQFalse);
}

SQInteger tazu_fn_bytes_from_array(HSQUIRRELVM vm)
{
    if (SQ_FAILED(check_bytes_argument(vm, "bytes_from_array: missing argument",
                                       "bytes_from_array: expected array")))
        return SQ_ERROR;
    if (sq_gettype(vm, 2) == SQT_STRING) {
        sq_push(vm, 2);
        return 1;
    }
    SQInteger size = sq_getsize(vm, 2);
    if (size < 0)
        return sq_throwerror(vm, "bytes_from_array: bad array size");
    std::string bytes(static_cast<size_t>(size), '\0');
    for (SQInteger i = 0; i < size; i++) {
        sq_pushinteger(vm, i);
        SQInteger value = 0;
        bool ok = SQ_SUCCEEDED(sq_rawget(vm, 2)) && SQ_SUCCEEDED(sq_getinteger(vm, -1, &value));
        if (!ok) {
            sq_settop(vm, 2);
            return sq_throwerror(vm, "bytes_from_array: non-integer element");
        }
        sq_pop(vm, 1);
        bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    }
    sq_pushstring(vm, bytes.data(), size);
    return 1;
}

SQInteger tazu_fn_bytes_to_array(HSQUIRRELVM vm)
{
    if (SQ_FAILED(check_bytes_argument(vm, "bytes_to_array: missing argument",
                                       "bytes_to_array: expected string")))
        return SQ_ERROR;
    if (sq_gettype(vm, 2) == SQT_ARRAY) {
        sq_push(vm, 2);
        return 1;
    }
    const SQChar *bytes = nullptr;
    SQInteger length = 0;
    sq_getstringandsize(vm, 2, &bytes, &length);
    sq_newarray(vm, length);
    for (SQInteger i = 0; i < length; i++) {
        sq_pushinteger(vm, i);
        sq_pushinteger(vm, static_cast<unsigned char>(bytes[i]));
        sq_rawset(vm, -3);
    }
    return 1;
}
