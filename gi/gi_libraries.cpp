// GObject, GIO and the GObject-Introspection repository library, loaded
// when the first namespace is imported rather than at start-up: a script
// that never imports one does not pay for mapping them, resolving their
// symbols and setting up the type system (nor for the libraries GIO
// brings). Objects, signals and cancellables all come from an import, so
// the bridge, the async runtime and the modules only reach these libraries
// after one; a path that reaches them first loads them through its stub.
// Each list names every function of its library that the runtime calls; a
// call to one missing from its list fails the link. See
// tazu_platform_delayload.h for the stubs.
#include "tazu_gi.h"
#include "tazu_platform_delayload.h"

// clang-format off
#define TAZU_GOBJECT_FUNCTIONS(X, L) \
    X(L, g_boxed_copy) \
    X(L, g_boxed_free) \
    X(L, g_bytes_get_type) \
    X(L, g_closure_add_finalize_notifier) \
    X(L, g_closure_add_invalidate_notifier) \
    X(L, g_closure_get_type) \
    X(L, g_closure_new_simple) \
    X(L, g_closure_ref) \
    X(L, g_closure_set_marshal) \
    X(L, g_closure_sink) \
    X(L, g_closure_unref) \
    X(L, g_error_get_type) \
    X(L, g_initially_unowned_get_type) \
    X(L, g_object_class_find_property) \
    X(L, g_object_class_install_property) \
    X(L, g_object_get) \
    X(L, g_object_get_property) \
    X(L, g_object_get_qdata) \
    X(L, g_object_is_floating) \
    X(L, g_object_new) \
    X(L, g_object_new_with_properties) \
    X(L, g_object_notify) \
    X(L, g_object_ref) \
    X(L, g_object_ref_sink) \
    X(L, g_object_set_property) \
    X(L, g_object_set_qdata) \
    X(L, g_object_steal_qdata) \
    X(L, g_object_unref) \
    X(L, g_object_watch_closure) \
    X(L, g_param_spec_boolean) \
    X(L, g_param_spec_boxed) \
    X(L, g_param_spec_double) \
    X(L, g_param_spec_enum) \
    X(L, g_param_spec_flags) \
    X(L, g_param_spec_float) \
    X(L, g_param_spec_get_blurb) \
    X(L, g_param_spec_get_name) \
    X(L, g_param_spec_get_nick) \
    X(L, g_param_spec_int) \
    X(L, g_param_spec_int64) \
    X(L, g_param_spec_is_valid_name) \
    X(L, g_param_spec_object) \
    X(L, g_param_spec_ref) \
    X(L, g_param_spec_ref_sink) \
    X(L, g_param_spec_string) \
    X(L, g_param_spec_uint) \
    X(L, g_param_spec_uint64) \
    X(L, g_param_spec_unref) \
    X(L, g_param_spec_variant) \
    X(L, g_param_value_set_default) \
    X(L, g_param_value_validate) \
    X(L, g_param_values_cmp) \
    X(L, g_signal_connect_closure_by_id) \
    X(L, g_signal_emitv) \
    X(L, g_signal_handler_disconnect) \
    X(L, g_signal_handler_is_connected) \
    X(L, g_signal_is_valid_name) \
    X(L, g_signal_lookup) \
    X(L, g_signal_name) \
    X(L, g_signal_newv) \
    X(L, g_signal_parse_name) \
    X(L, g_signal_query) \
    X(L, g_strv_get_type) \
    X(L, g_type_add_interface_static) \
    X(L, g_type_check_instance_cast) \
    X(L, g_type_check_instance_is_a) \
    X(L, g_type_check_instance_is_fundamentally_a) \
    X(L, g_type_check_value) \
    X(L, g_type_class_ref) \
    X(L, g_type_class_unref) \
    X(L, g_type_from_name) \
    X(L, g_type_fundamental) \
    X(L, g_type_get_qdata) \
    X(L, g_type_interfaces) \
    X(L, g_type_is_a) \
    X(L, g_type_name) \
    X(L, g_type_parent) \
    X(L, g_type_query) \
    X(L, g_type_register_static) \
    X(L, g_type_set_qdata) \
    X(L, g_type_test_flags) \
    X(L, g_value_copy) \
    X(L, g_value_get_boolean) \
    X(L, g_value_get_boxed) \
    X(L, g_value_get_double) \
    X(L, g_value_get_enum) \
    X(L, g_value_get_flags) \
    X(L, g_value_get_float) \
    X(L, g_value_get_int) \
    X(L, g_value_get_int64) \
    X(L, g_value_get_long) \
    X(L, g_value_get_param) \
    X(L, g_value_get_pointer) \
    X(L, g_value_get_schar) \
    X(L, g_value_get_string) \
    X(L, g_value_get_type) \
    X(L, g_value_get_uchar) \
    X(L, g_value_get_uint) \
    X(L, g_value_get_uint64) \
    X(L, g_value_get_ulong) \
    X(L, g_value_get_variant) \
    X(L, g_value_init) \
    X(L, g_value_peek_pointer) \
    X(L, g_value_set_boolean) \
    X(L, g_value_set_boxed) \
    X(L, g_value_set_double) \
    X(L, g_value_set_enum) \
    X(L, g_value_set_flags) \
    X(L, g_value_set_float) \
    X(L, g_value_set_int) \
    X(L, g_value_set_int64) \
    X(L, g_value_set_long) \
    X(L, g_value_set_object) \
    X(L, g_value_set_pointer) \
    X(L, g_value_set_schar) \
    X(L, g_value_set_string) \
    X(L, g_value_set_uchar) \
    X(L, g_value_set_uint) \
    X(L, g_value_set_uint64) \
    X(L, g_value_set_ulong) \
    X(L, g_value_set_variant) \
    X(L, g_value_take_boxed) \
    X(L, g_value_unset)
// Functions taken from libgirepository-1.0.so.1, the library paired with this list in its
// TAZU_DELAYED_LIBRARY line below. Like the other lists, it is an X-macro: each entry passes the
// library parameter L and one function name to whatever X the delay-load header supplies, so the
// one list can be expanded several ways. The entries cover repository lookup and require, the info
// queries for arguments, callables, fields, structs, unions, enums, objects and interfaces, and
// function invoker preparation and teardown. Calling any of these before tazu_gi_load_libraries
// has succeeded goes through the stub, as the file comment describes.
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

// Functions taken from libgio-2.0.so.0: cancellable control and signal hookup, settings schema
// lookup, socket sources, and the GTypes of cancellables, settings and sockets. The list is paired
// with its library in the third TAZU_DELAYED_LIBRARY line, and tazu_gi_load_libraries loads that
// library second, between GObject and the repository library.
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

TAZU_DELAYED_LIBRARY(tazu_gobject_library, "libgobject-2.0.so.0", TAZU_GOBJECT_FUNCTIONS)
TAZU_DELAYED_LIBRARY(tazu_girepository_library, "libgirepository-1.0.so.1",
                     TAZU_GIREPOSITORY_FUNCTIONS)
TAZU_DELAYED_LIBRARY(tazu_gio_library, "libgio-2.0.so.0", TAZU_GIO_FUNCTIONS)

bool tazu_gi_load_libraries(std::string &error)
{
    // The libraries load in a fixed order: GObject, then GIO, then the repository library. The &&
    // chain short-circuits, so once one tazu_platform_delayload call returns false, none of the
    // later libraries is attempted. In that case the caller gets false, with `error` being the
    // string that the failing call was given. tazu_gi_load_namespace calls this for every
    // namespace that is not already in the root table. On failure it puts "tazu: " in front of the
    // text and throws it as a script error. True comes back only when all three calls succeed.
    return tazu_platform_delayload(tazu_gobject_library, error) &&
           tazu_platform_delayload(tazu_gio_library, error) &&
           tazu_platform_delayload(tazu_girepository_library, error);
}
