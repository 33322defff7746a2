// The GObject-Introspection repository library and GIO, loaded when the
// first namespace is imported rather than at start-up: a script that never
// imports one does not pay for mapping them and resolving their symbols (and
// those of the libraries GIO brings). Each list names every function of the
// library that the runtime calls; a call to one missing from its list fails
// the link. See tazu_platform_delayload.h for the stubs.
#include "tazu_gi.h"
#include "tazu_platform_delayload.h"

// clang-format off
#define TAZU_GIREPOSITORY_FUNCTIONS(X, L) \
    X(L, g_arg_info_get_closure) \
    X(L, g_arg_info_get_destroy) \
    X(L, g_arg_info_get_direction) \
    X(L, g_arg_info_get_ownership_transfer) \
    X(L, g_arg_info_get_scope) \
    X(L, g_arg_info_get_type) \
    X(L, g_arg_info_is_caller_allocates) \
    X(L, g_arg_info_may_be_null) \
    X(L, g_base_info_get_container) \
    X(L, g_base_info_get_name) \
    X(L, g_base_info_get_namespace) \
    X(L, g_base_info_get_type) \
    X(L, g_base_info_get_typelib) \
    X(L, g_base_info_ref) \
    X(L, g_base_info_unref) \
    X(L, g_callable_info_can_throw_gerror) \
    X(L, g_callable_info_get_arg) \
    X(L, g_callable_info_get_caller_owns) \
    X(L, g_callable_info_get_instance_ownership_transfer) \
    X(L, g_callable_info_get_n_args) \
    X(L, g_callable_info_get_return_type) \
    X(L, g_constant_info_free_value) \
    X(L, g_constant_info_get_type) \
    X(L, g_constant_info_get_value) \
    X(L, g_enum_info_get_n_values) \
    X(L, g_enum_info_get_storage_type) \
    X(L, g_enum_info_get_value) \
    X(L, g_field_info_get_field) \
    X(L, g_field_info_get_flags) \
    X(L, g_field_info_get_offset) \
    X(L, g_field_info_get_type) \
    X(L, g_field_info_set_field) \
    X(L, g_function_info_get_flags) \
    X(L, g_function_info_get_symbol) \
    X(L, g_function_info_prep_invoker) \
    X(L, g_function_invoker_destroy) \
    X(L, g_interface_info_find_signal) \
    X(L, g_interface_info_find_vfunc) \
    X(L, g_interface_info_get_iface_struct) \
    X(L, g_interface_info_get_method) \
    X(L, g_interface_info_get_n_methods) \
    X(L, g_interface_info_get_n_properties) \
    X(L, g_interface_info_get_property) \
    X(L, g_invoke_error_quark) \
    X(L, g_irepository_find_by_gtype) \
    X(L, g_irepository_find_by_name) \
    X(L, g_irepository_get_default) \
    X(L, g_irepository_get_immediate_dependencies) \
    X(L, g_irepository_get_info) \
    X(L, g_irepository_get_n_infos) \
    X(L, g_irepository_get_search_path) \
    X(L, g_irepository_get_version) \
    X(L, g_irepository_require) \
    X(L, g_object_info_find_signal) \
    X(L, g_object_info_find_vfunc) \
    X(L, g_object_info_get_class_struct) \
    X(L, g_object_info_get_interface) \
    X(L, g_object_info_get_method) \
    X(L, g_object_info_get_n_interfaces) \
    X(L, g_object_info_get_n_methods) \
    X(L, g_object_info_get_n_properties) \
    X(L, g_object_info_get_parent) \
    X(L, g_object_info_get_property) \
    X(L, g_object_info_get_ref_function_pointer) \
    X(L, g_object_info_get_unref_function_pointer) \
    X(L, g_property_info_get_type) \
    X(L, g_registered_type_info_get_g_type) \
    X(L, g_registered_type_info_get_type_name) \
    X(L, g_struct_info_find_field) \
    X(L, g_struct_info_get_field) \
    X(L, g_struct_info_get_method) \
    X(L, g_struct_info_get_n_fields) \
    X(L, g_struct_info_get_n_methods) \
    X(L, g_struct_info_get_size) \
    X(L, g_struct_info_is_foreign) \
    X(L, g_type_info_argument_from_hash_pointer) \
    X(L, g_type_info_get_array_fixed_size) \
    X(L, g_type_info_get_array_length) \
    X(L, g_type_info_get_array_type) \
    X(L, g_type_info_get_interface) \
    X(L, g_type_info_get_param_type) \
    X(L, g_type_info_get_tag) \
    X(L, g_type_info_is_pointer) \
    X(L, g_type_info_is_zero_terminated) \
    X(L, g_typelib_symbol) \
    X(L, g_union_info_get_field) \
    X(L, g_union_info_get_method) \
    X(L, g_union_info_get_n_fields) \
    X(L, g_union_info_get_n_methods) \
    X(L, g_union_info_get_size) \
    X(L, g_value_info_get_value) \
    X(L, g_vfunc_info_get_offset) \
    X(L, gi_type_tag_extract_ffi_return_value)

#define TAZU_GIO_FUNCTIONS(X, L) \
    X(L, g_cancellable_cancel) \
    X(L, g_cancellable_connect) \
    X(L, g_cancellable_disconnect) \
    X(L, g_cancellable_get_type) \
    X(L, g_cancellable_is_cancelled) \
    X(L, g_settings_get_type) \
    X(L, g_settings_schema_get_id) \
    X(L, g_settings_schema_get_path) \
    X(L, g_settings_schema_has_key) \
    X(L, g_settings_schema_source_get_default) \
    X(L, g_settings_schema_source_lookup) \
    X(L, g_settings_schema_unref) \
    X(L, g_socket_create_source) \
    X(L, g_socket_get_type)
// clang-format on

TAZU_DELAYED_LIBRARY(tazu_girepository_library, "libgirepository-1.0.so.1",
                     TAZU_GIREPOSITORY_FUNCTIONS)
TAZU_DELAYED_LIBRARY(tazu_gio_library, "libgio-2.0.so.0", TAZU_GIO_FUNCTIONS)

bool tazu_gi_load_libraries(std::string &error)
{
    return tazu_platform_delayload(tazu_gio_library, error) &&
           tazu_platform_delayload(tazu_girepository_library, error);
}
