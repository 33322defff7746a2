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

// (declarations added with the classes)

// --- Signals and the closing-VM set (gi_signal.cpp) ------------------------

// (declarations added with signals)

// --- Records (gi_record.cpp) -----------------------------------------------

// (declarations added with records)

// --- Namespaces (gi_namespace.cpp) -----------------------------------------

// Loads namespace `ns` (at `version`, or the newest when null) with its
// dependencies into a table, stores it in the root table under `ns` and
// pushes it. A root-table slot of that name that already exists is pushed
// instead, whatever the version. On failure raises (a GError instance or the
// failure text) and pushes nothing.
SQRESULT tazu_gi_load_namespace(HSQUIRRELVM vm, const char *ns, const char *version);
// The error text thrown when the repository gives neither a typelib nor a
// GError: the namespace, the version and where typelibs were looked for.
// Freed with g_free.
char *tazu_gi_namespace_failure_text(const char *ns, const char *version);
// Splits a dependency string "<name>-<version>" at its last '-' into `name`
// (cut to 127 characters) and the version (null when there is none).
const char *tazu_gi_split_dependency(const char *dependency, char (&name)[128]);
