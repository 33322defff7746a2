// Calls the bridge refuses or checks before they reach C, because C would
// free memory that script values own, crash or end the process. Scripts can
// reach every introspected function, including the release functions of
// the types whose lifetime the runtime manages, GTK widget constructors
// (which crash when GTK found no display) and a few GIO calls that abort on
// an ordinary mistake (a GSettings schema that is not installed, a key name
// with a typo); those raise a script error here instead. The plan of each
// function keeps its guard, so a call checks one kind field when there is
// nothing to check. Everything runs on the thread of the call.
#include <cstring>

#include <gio/gio.h>

#include "tazu_gi.h"

namespace
{

// Whether calling `info` would release memory that script values own: an
// `unref`/`free` method that does not take the instance over (the script
// instance keeps its reference, so the object or record would be freed
// under it and freed again when the instance is collected), the calls that
// make an owned object floating or drop a floating reference, the plain
// memory release of GLib (a gpointer argument accepts any instance's
// pointer), and GObject's internal hook that installs a function pointer
// taken from its gpointer argument.
bool releases_owned_memory(const char *symbol, bool is_method, GITransfer instance_transfer)
{
    static const char *const always[] = {"g_free",
                                         "g_free_sized",
                                         "g_aligned_free",
                                         "g_aligned_free_sized",
                                         "g_object_force_floating",
                                         "g_param_spec_sink",
                                         "g_closure_sink",
                                         "g_object_compat_control"};
    for (const char *name : always)
        if (std::strcmp(symbol, name) == 0)
            return true;
    if (!is_method || instance_transfer != GI_TRANSFER_NOTHING)
        return false;
    return g_str_has_suffix(symbol, "_unref") || g_str_has_suffix(symbol, "_free");
}

// The index of the in parameter of `info` named `name` with a string type,
// or -1.
int string_parameter(GICallableInfo *info, const char *name)
{
    int n = g_callable_info_get_n_args(info);
    for (int i = 0; i < n; i++) {
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        if (std::strcmp(g_base_info_get_name(arg.info), name) != 0 ||
            g_arg_info_get_direction(reinterpret_cast<GIArgInfo *>(arg.info)) != GI_DIRECTION_IN)
            continue;
        TazuGiInfoRef type(g_arg_info_get_type(reinterpret_cast<GIArgInfo *>(arg.info)));
        if (g_type_info_get_tag(reinterpret_cast<GITypeInfo *>(type.info)) == GI_TYPE_TAG_UTF8)
            return i;
    }
    return -1;
}

SQRESULT raise_text(HSQUIRRELVM vm, char *text)
{
    SQRESULT result = sq_throwerror(vm, text);
    g_free(text);
    return result;
}

} // namespace

TazuCallGuard tazu_call_guard_for(GIFunctionInfo *info, bool is_method, bool is_constructor,
                                  GType container_type, GITransfer instance_transfer)
{
    TazuCallGuard guard;
    const char *symbol = g_function_info_get_symbol(info);
    if (!symbol)
        return guard;
    if (releases_owned_memory(symbol, is_method, instance_transfer)) {
        guard.kind = TazuCallGuard::Kind::RELEASES_MEMORY;
        return guard;
    }
    if (is_constructor && tazu_gtk_makes_widget(container_type)) {
        guard.kind = TazuCallGuard::Kind::MAKES_WIDGET;
        guard.widget_type = container_type;
        return guard;
    }
    if (!g_str_has_prefix(symbol, "g_settings_"))
        return guard;
    if (g_str_has_prefix(symbol, "g_settings_new") && !is_method) {
        guard.argument = string_parameter(info, "schema_id");
        guard.path = string_parameter(info, "path");
        if (guard.argument >= 0)
            guard.kind = TazuCallGuard::Kind::SETTINGS_SCHEMA;
    } else if (is_method) {
        guard.argument = string_parameter(info, "key");
        if (guard.argument >= 0)
            guard.kind = TazuCallGuard::Kind::SETTINGS_KEY;
    }
    return guard;
}

SQRESULT tazu_call_guard_check(HSQUIRRELVM vm, const TazuCallGuard &guard, GIFunctionInfo *info,
                               gpointer instance, const char *argument)
{
    switch (guard.kind) {
    case TazuCallGuard::Kind::NONE: return SQ_OK;
    case TazuCallGuard::Kind::RELEASES_MEMORY:
        return raise_text(vm,
                          g_strdup_printf("tazu: %s would release or corrupt memory the runtime "
                                          "manages, so scripts cannot call it",
                                          g_function_info_get_symbol(info)));
    case TazuCallGuard::Kind::MAKES_WIDGET:
        return tazu_gtk_check_widget_creation(vm, guard.widget_type);
    case TazuCallGuard::Kind::SETTINGS_SCHEMA: {
        if (!argument)
            return SQ_OK; // GIO reports a missing id itself
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema =
            source ? g_settings_schema_source_lookup(source, argument, TRUE) : nullptr;
        if (!schema)
            return raise_text(vm,
                              g_strdup_printf("Settings schema '%s' is not installed", argument));
        bool relocatable = g_settings_schema_get_path(schema) == nullptr;
        g_settings_schema_unref(schema);
        if (relocatable && guard.path < 0)
            return raise_text(
                vm, g_strdup_printf("attempting to create schema '%s' without a path", argument));
        return SQ_OK;
    }
    case TazuCallGuard::Kind::SETTINGS_KEY: {
        if (!argument || !G_IS_SETTINGS(instance))
            return SQ_OK;
        GSettingsSchema *schema = nullptr;
        g_object_get(instance, "settings-schema", &schema, nullptr);
        bool has_key = schema && g_settings_schema_has_key(schema, argument);
        char *id = schema ? g_strdup(g_settings_schema_get_id(schema)) : nullptr;
        if (schema)
            g_settings_schema_unref(schema);
        if (has_key || !id) {
            g_free(id);
            return SQ_OK;
        }
        char *text =
            g_strdup_printf("Settings schema '%s' does not contain a key named '%s'", id, argument);
        g_free(id);
        return raise_text(vm, text);
    }
    }
    return SQ_OK;
}
