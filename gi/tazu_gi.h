// The GObject-Introspection bridge: what the rest of the runtime and the
// bridge's own files call across file boundaries. Each group names the file
// that defines it. All functions run on the thread that runs the VM unless
// their comment says otherwise; "push" functions leave exactly one value on
// the stack.
#pragma once

#include <girepository.h>

#include "squirrel.h"

// Fixed GType numbers of the fundamental types the bridge compares against.
constexpr GType TAZU_GTYPE_NONE = 4;
constexpr GType TAZU_GTYPE_BOXED = 72;
constexpr GType TAZU_GTYPE_OBJECT = 80;
constexpr GType TAZU_GTYPE_VARIANT = 84;

// --- GError (gi_error.cpp) -------------------------------------------------

// Builds the GError class and stores it as `GError` in the `tazu` table (when
// that table exists) and as `tazu_gerror_class` in the registry table.
void tazu_gerror_register(HSQUIRRELVM vm);
// Pushes a GError instance for `error` (null for a null error; the message as
// a plain string when the class is missing). Does not take the error.
void tazu_gerror_push(HSQUIRRELVM vm, const GError *error);
// Raises `error` as a GError instance and frees it; with no error, raises
// `fallback_message` (or "unknown GError"). Returns a negative result.
SQRESULT tazu_gerror_throw(HSQUIRRELVM vm, GError *error, const char *fallback_message);

// --- Class registry and object wrapping (gi_registry.cpp) ------------------

// Writes "<namespace>.<name>" of an info into `buffer` (256 bytes); false
// when it does not fit or the info has no name.
bool tazu_gi_info_key(GIBaseInfo *info, char *buffer, size_t size);
// Enters the class at stack index `index` in `tazu_classes` under `name`.
void tazu_gi_object_register_class(HSQUIRRELVM vm, const char *name, SQInteger index);
// Pushes the class registered under `name` and returns 0 or more; returns a
// negative result with nothing pushed when there is none.
SQInteger tazu_gi_object_lookup_class(HSQUIRRELVM vm, const char *name);
// Wraps `object` in a new instance of its most derived registered class,
// taking over one reference the caller passes in; a plain user pointer when
// no class is registered; null for null.
void tazu_gi_object_push_instance(HSQUIRRELVM vm, GObject *object);
// Adds a reference and wraps; null gives null.
void tazu_push_gobject(HSQUIRRELVM vm, GObject *object);
// The user pointer of the instance at `index` (may be null); raises
// "tazu: expected a GObject instance" and yields null for other values.
GObject *tazu_get_gobject(HSQUIRRELVM vm, SQInteger index);
// Wraps a record or boxed pointer in the class registered for `info`, without
// ownership; a user pointer when no class is registered; null for null.
void tazu_push_registered_instance_for_info(HSQUIRRELVM vm, GIRegisteredTypeInfo *info,
                                            gpointer pointer);

// --- Value conversion (gi_value.cpp: GIArgument; gi_gvalue.cpp: GValue and
// GVariant; gi_boxed.cpp: boxed ownership registry) --------------------------

// (declarations added with the conversions)

// --- Invocation and callbacks (gi_invoke.cpp, gi_callback.cpp) -------------

// (declarations added with the invoker)

// --- Object and interface classes, properties, new_object (gi_object.cpp) --

// Build the script class of an object info (its parent's class first, when
// that is not registered yet) or of an interface info, register it in
// `tazu_classes` and push it.
void tazu_gi_object_build_class(HSQUIRRELVM vm, GIObjectInfo *info);
void tazu_gi_object_build_interface_class(HSQUIRRELVM vm, GIInterfaceInfo *info);
// Replaces each "<B>_async" method of the class on top of the stack, whose
// "<B>_finish" it also has, by the task-returning wrapper the async
// bootstrap makes; the native method stays as "<B>_async_raw". Does nothing
// when the `tazu` table or its bootstrap functions are missing.
void tazu_install_async_wrappers(HSQUIRRELVM vm);
// Adds `new_object` to the `tazu` table (nothing when there is none).
void tazu_gi_object_register_helpers(HSQUIRRELVM vm);

// --- Signals and the closing-VM set (gi_signal.cpp) ------------------------

// A GClosure that calls the script callable at stack index `index` exactly as
// a signal handler: on the root VM, on the calling thread (an invocation on
// another thread is handed to this thread's main context and waits), with
// the values after the first as arguments. The callable is held until the
// closure is invalidated. The caller owns one (non-floating) reference.
GClosure *tazu_signal_closure_new(HSQUIRRELVM vm, SQInteger index);
// Connects the callable at `handler_index` to `signal_name` (optionally
// followed by "::" and a detail) of `object`; the handler id, or 0 when the
// object has no such signal.
gulong tazu_signal_connect(HSQUIRRELVM vm, GObject *object, const char *signal_name,
                           SQInteger handler_index);
// Disconnects handler `id` of `object`; an id that is not connected is
// ignored.
void tazu_signal_disconnect(GObject *object, gulong id);
// The set of VMs being torn down: no handler runs on a VM in it and no record
// releases values into it. Any thread may call these.
void tazu_signal_mark_vm_closing(HSQUIRRELVM vm);
void tazu_signal_unmark_vm_closing(HSQUIRRELVM vm);
bool tazu_signal_vm_is_closing(HSQUIRRELVM vm);

// --- Records (gi_record.cpp) -----------------------------------------------

// Builds the script class of a record (a struct info, or a union info),
// registers it in `tazu_classes` and pushes it.
void tazu_gi_object_build_struct_class(HSQUIRRELVM vm, GIStructInfo *info);
// The struct or union info of the class of the instance at stack index 1
// (borrowed), or null.
GIBaseInfo *tazu_struct_info_from_instance(HSQUIRRELVM vm);

// --- Namespaces (gi_namespace.cpp) -----------------------------------------

// (declarations added with namespace loading)
