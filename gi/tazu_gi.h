// The GObject-Introspection bridge: what the rest of the runtime and the
// bridge's own files call across file boundaries. Each group names the file
// that defines it. All functions run on the thread that runs the VM unless
// their comment says otherwise; "push" functions leave exactly one value on
// the stack.
#pragma once

#include <ffi.h>
#include <girepository.h>

#include <string>
#include <type_traits>
#include <vector>

#include "squirrel.h"

// GObject's description of one property (name, value type, flags, bounds and
// default), the type g_object_class_find_property returns a pointer to.
using TazuParam = std::remove_pointer_t<decltype(g_object_class_find_property(nullptr, nullptr))>;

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
// Whether the value at `index` is an instance of the GError class.
bool tazu_gerror_instance_is(HSQUIRRELVM vm, SQInteger index);
// Reads the domain, code and message of the GError instance at `index`
// (null and 0 for members that are not a string or an integer); the strings
// live as long as the instance.
void tazu_gerror_read(HSQUIRRELVM vm, SQInteger index, const char **domain, SQInteger *code,
                      const char **message);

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
// The GType of the class at `index` as the registry knows it (the GType
// name it was entered under; interface classes have no `__gtype`), or 0.
GType tazu_gi_class_gtype(HSQUIRRELVM vm, SQInteger index);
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

// Owns one reference to an introspection info of any kind (type, argument,
// interface ... infos are all GIBaseInfo).
struct TazuGiInfoRef {
    GIBaseInfo *info;
    explicit TazuGiInfoRef(GIBaseInfo *owned) : info(owned) {}
    ~TazuGiInfoRef()
    {
        if (info)
            g_base_info_unref(info);
    }
    TazuGiInfoRef(const TazuGiInfoRef &) = delete;
    TazuGiInfoRef &operator=(const TazuGiInfoRef &) = delete;
};

// Native storage made while converting script values for one native call.
// `after_call` entries are freed once the call is over whatever happened;
// `unless_taken` entries are what the callee takes over (transfer-full
// copies, added references): they are freed only when the call never
// happens, and forgotten with `taken()` once it did.
class TazuGiAllocs
{
  public:
    TazuGiAllocs() = default;
    TazuGiAllocs(const TazuGiAllocs &) = delete;
    TazuGiAllocs &operator=(const TazuGiAllocs &) = delete;
    ~TazuGiAllocs();

    void after_call(gpointer pointer, GDestroyNotify free_fn);
    void unless_taken(gpointer pointer, GDestroyNotify free_fn);
    void unless_taken_boxed(gpointer pointer, GType boxed_type);
    // The call happened: what the callee took is its own now.
    void taken();
    // For values made as owned copies: with a `declared` transfer other
    // than nothing the receiver took them (taken()); with nothing they were
    // only lent and are kept until release().
    void settle(GITransfer declared);
    void swap(TazuGiAllocs &other);
    // Frees everything still held (both lists).
    void release();

  private:
    struct Entry {
        gpointer pointer;
        GDestroyNotify free_fn; // null: g_boxed_free with boxed_type
        GType boxed_type;
    };
    static void free_list(std::vector<Entry> &list);
    std::vector<Entry> after_call_;
    std::vector<Entry> unless_taken_;
};

// How a script value becomes a native value for one parameter.
struct TazuGiInArg {
    GITransfer transfer = GI_TRANSFER_NOTHING; // what the callee takes over
    const char *name = nullptr;                // parameter name for messages
    TazuGiAllocs *allocs = nullptr;            // storage to free; null hands it all over
    gsize length = 0;                          // out: element count of an array made
    // What a caller already knows about the interface type `known_type`
    // (borrowed): its info and registered GType, used instead of looking
    // them up again when that very type is converted (never for elements).
    GITypeInfo *known_type = nullptr;
    GIBaseInfo *known_interface = nullptr;
    GType known_gtype = 0;
};

// Native slot to script value, by the type tag of `type_info`; what the
// transfer mode hands over is released (or owned by the script value). Plain
// arrays without a fixed size or terminator read `length` elements (-1 when
// no length is known). Pushes one value and returns 0, or returns a negative
// result with an error raised and nothing pushed.
SQRESULT tazu_push_gi_argument(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                               GITransfer transfer);
SQRESULT tazu_push_gi_argument_with_length(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                                           GITransfer transfer, SQInteger length);
// The same, but plain int8/uint8 arrays become strings of their bytes (null
// for a null pointer): return values and out values of functions.
SQRESULT tazu_push_gi_bytes(HSQUIRRELVM vm, GIArgument *slot, GITypeInfo *type_info,
                            GITransfer transfer, SQInteger length);
// Script value at `index` to a native slot (cleared first), transfer
// nothing; storage made for arrays is handed over. 0 or a negative result
// with an error raised.
SQRESULT tazu_get_gi_argument(HSQUIRRELVM vm, SQInteger index, GIArgument *slot,
                              GITypeInfo *type_info);
// The same with the transfer mode, the parameter name and the storage list
// of a call; `arg.length` receives the element count of an array.
SQRESULT tazu_get_gi_argument_for(HSQUIRRELVM vm, SQInteger index, GIArgument *slot,
                                  GITypeInfo *type_info, TazuGiInArg &arg);
// Reads and writes an integer of a type tag's width and signedness (lengths
// and other integers kept in slots or memory).
SQInteger tazu_gi_read_integer(const void *memory, GITypeTag tag);
void tazu_gi_write_integer(void *memory, GITypeTag tag, SQInteger value);
// Bytes one element of `type_info` takes in a C array.
gsize tazu_gi_element_size(GITypeInfo *type_info);
// The native pointer of the bound instance at `index`, checked against the
// GType of `expected` (an object, interface, struct, boxed or union info).
// Raises "tazu: <what>: expected <type>, got <type>" (what: "argument
// '<name>'", or "instance" when name is null) or an error for an instance
// without a native pointer. 0 or a negative result.
SQRESULT tazu_gi_instance_pointer(HSQUIRRELVM vm, SQInteger index, GIBaseInfo *expected,
                                  const char *name, gpointer *pointer);
// The same with the GType of `expected` already known (looking it up calls
// the type's get-type function through the symbol table).
SQRESULT tazu_gi_instance_pointer_of_type(HSQUIRRELVM vm, SQInteger index, GIBaseInfo *expected,
                                          GType gtype, const char *name, gpointer *pointer);

// The kind of a script value as messages name it ("integer", "string",
// "instance", "userpointer", "function", ... "value").
const char *tazu_gi_script_kind(SQObjectType type);
// Whether the instance at `index` holds a type instance (an object or a
// fundamental instance) rather than a record.
bool tazu_gi_instance_is_typed(HSQUIRRELVM vm, SQInteger index);
// Wraps a fundamental instance that is not a GObject (a property description, other
// fundamental types with their own ref/unref functions) in its most derived
// registered class, taking over one reference the caller passes in; the
// instance drops it with the type's own unref function. A plain user pointer
// (dropping the reference) when no class is registered; null for null.
void tazu_gi_fundamental_push_instance(HSQUIRRELVM vm, gpointer instance);
// Adds a reference to a fundamental instance with its type's own ref
// function (g_object_ref for objects); returns it. Null for null.
gpointer tazu_gi_fundamental_ref(gpointer instance);
// Drops a reference taken with tazu_gi_fundamental_ref.
void tazu_gi_fundamental_unref(gpointer instance);
// "<namespace>.<name>" of a GType as introspection knows it, else its GType
// name; written into `buffer`.
const char *tazu_gi_type_display_name(GType gtype, char *buffer, size_t size);

// GValue to script value (the GValue stays the caller's). Pushes one value.
void tazu_push_gvalue(HSQUIRRELVM vm, const GValue *value);
// Script value to an initialised GValue. 0 or a negative result.
SQRESULT tazu_get_gvalue(HSQUIRRELVM vm, SQInteger index, GValue *value);
// Initialises `value` with a type chosen from the script value at `index`
// (bool, integer, float, string, bound object) and fills it. 0 or negative.
SQRESULT tazu_gvalue_from_script(HSQUIRRELVM vm, SQInteger index, GValue *value);
// GVariant to script value; never takes the variant. Pushes one value.
void tazu_push_gvariant(HSQUIRRELVM vm, GVariant *variant);

// Makes the instance at `index` own `pointer`, freed by `gtype` (GVariant,
// GBytes, boxed types) when the instance is collected.
void tazu_boxed_track_ownership(HSQUIRRELVM vm, SQInteger index, gpointer pointer, GType gtype);
// The GType the ownership registry holds for `pointer`, or 0.
GType tazu_boxed_owned_type(gpointer pointer);

// --- Cairo values (gi_cairo.cpp) -------------------------------------------

// When `info` is a foreign struct of the cairo namespace (Context, Surface,
// Pattern), or `gtype` is cairo's boxed type of one of them, pushes an
// instance of the cairo module's class for `pointer` (taking the caller's
// reference when `owned`, else adding one), stores the outcome in `*result`
// and returns true. Returns false with nothing done for other types. `info`
// may be null.
bool tazu_gi_push_cairo(HSQUIRRELVM vm, GIBaseInfo *info, GType gtype, gpointer pointer, bool owned,
                        SQRESULT *result);

// --- GTK start-up (gi_gtk.cpp) ---------------------------------------------

// Called once the `Gtk` namespace is loaded: initialises GTK when it is not
// yet (quietly failing without a display) and remembers GtkWidget's type.
void tazu_gtk_namespace_loaded(GIRepository *repository);
// Whether `type` is GtkWidget or derives from it (false before Gtk loads).
bool tazu_gtk_makes_widget(GType type);
// Raises an error when `type` is a widget type and GTK could not be
// initialised, since GTK would crash making it; SQ_OK otherwise.
SQRESULT tazu_gtk_check_widget_creation(HSQUIRRELVM vm, GType type);

// --- Calls refused or checked before C runs (gi_call_guards.cpp) -----------

// What must be checked before a function is called from a script.
struct TazuCallGuard {
    enum class Kind {
        NONE,
        RELEASES_MEMORY, // frees what script values own: always refused
        MAKES_WIDGET,    // GTK widget constructor: GTK must have a display
        SETTINGS_SCHEMA, // GSettings constructor: the schema must be installed
        SETTINGS_KEY     // GSettings method: the schema must have the key
    } kind = Kind::NONE;
    GType widget_type = 0; // the widget a constructor makes
    int argument = -1;     // the parameter holding the schema id or key, or -1
    int path = -1;         // a constructor's path parameter, or -1
};
// `container_type` is the GType of the class the function belongs to (0
// for none).
TazuCallGuard tazu_call_guard_for(GIFunctionInfo *info, bool is_method, bool is_constructor,
                                  GType container_type, GITransfer instance_transfer);
// Raises (GIO's own text for GSettings mistakes) and returns SQ_ERROR when
// the call must not be made; `instance` is a method's instance pointer and
// `argument` the string of the guard's argument (null when there is none).
SQRESULT tazu_call_guard_check(HSQUIRRELVM vm, const TazuCallGuard &guard, GIFunctionInfo *info,
                               gpointer instance, const char *argument);

// --- Invocation and callbacks (gi_invoke.cpp, gi_callback.cpp) -------------

// Pushes the native closure that calls the function or method `info`.
void tazu_gi_wrap_function(HSQUIRRELVM vm, GIFunctionInfo *info);
// The body of that closure.
SQInteger gi_function_call(HSQUIRRELVM vm);

// libffi type of an introspection type; null when unsupported.
ffi_type *tazu_ffi_type_for_gi(GITypeInfo *type_info, bool is_return);
// Reads a libffi argument into an argument slot.
void tazu_ffi_arg_to_gi(GIArgument *slot, GITypeInfo *type_info, const void *value);

// The parameters and result of a callable as a libffi closure sees them,
// and the conversions between those and a script call: in and in-out values
// pushed as arguments, and the script's result unpacked the way calls pack
// theirs (the lone value, or an array of the return value, if any, and the
// out values, array lengths left out) and written back where C expects it.
// Shared by callback records and virtual-function trampolines.
struct TazuFfiSignature {
    struct Param {
        GIArgInfo *arg = nullptr;
        GITypeInfo *type = nullptr;
        GIDirection direction = GI_DIRECTION_IN;
        GITransfer transfer = GI_TRANSFER_NOTHING;
        int array_length = -1;              // for arrays: the parameter holding the length
        bool out_length = false;            // the length of an out array: written with it
        GICallbackInfo *callback = nullptr; // a C function pointer parameter, referenced
        int callback_data = -1;             // for it: the parameter with its user data
        bool is_callback_data = false;      // another parameter's callback data
    };
    std::vector<Param> params;
    GITypeInfo *return_type = nullptr;
    GITransfer return_transfer = GI_TRANSFER_NOTHING;
    int user_data = -1;             // a parameter scripts do not see, or -1
    int outs = 0;                   // out values a script returns
    const char *label = "callback"; // messages read "tazu: <label> <what>: <error>"
    // Values handed to C that it does not own: those of the latest
    // invocation and of the one before (C may pass those back in), freed
    // after the next invocation or with the signature.
    TazuGiAllocs returned;
    TazuGiAllocs returned_before;

    TazuFfiSignature() = default;
    TazuFfiSignature(const TazuFfiSignature &) = delete;
    TazuFfiSignature &operator=(const TazuFfiSignature &) = delete;
    ~TazuFfiSignature();

    // Reads the parameters of `info`, writing the libffi type of each into
    // `arg_types` (as many entries as it has parameters); the libffi return
    // type, or null when a type is not supported.
    ffi_type *init(GICallableInfo *info, ffi_type **arg_types);
    // Pushes the in and in-out values of `args` (one libffi argument per
    // parameter); returns how many were pushed.
    SQInteger push_arguments(HSQUIRRELVM vm, void **args);
    // Writes the script result at stack index `value` into `result` (of
    // libffi type `rtype`, zeroed by the caller) and the out parameters.
    // `returned_true`: the return type is boolean and the script returned
    // the bool true. False when the result could not be used (reported).
    bool write_results(HSQUIRRELVM vm, SQInteger value, void *result, ffi_type *rtype, void **args,
                       bool *returned_true);
    // The invocation is over: values lent two invocations ago are freed.
    void finish_invocation();
    // Reports the VM's last error as "tazu: <label> <what>: <text>".
    void report_error(HSQUIRRELVM vm, const char *what) const;
};

// Reports the VM's last error through its error function as
// "tazu: <label> <what>: <text>".
void tazu_gi_report_last_error(HSQUIRRELVM vm, const char *label, const char *what);

// Pushes a native closure that calls the C function `function` of callback
// type `info` with `data` for its user data: a C callback handed to a
// script. It is valid as long as C keeps the function and data valid
// (usually while the call that handed it over runs).
void tazu_push_c_callback(HSQUIRRELVM vm, GICallbackInfo *info, gpointer function, gpointer data);

// A script closure made callable from C: one per closure passed for a
// callback parameter. Opaque outside gi_callback.cpp.
struct TazuCallback;
// Makes the callback record for the closure at `index` and the callback
// info; its code address is `*code`. Null with an error raised on failure.
TazuCallback *tazu_callback_new(HSQUIRRELVM vm, SQInteger index, GICallbackInfo *info,
                                GIScopeType scope, bool has_destroy, gpointer *code);
// A floating GClosure that calls the script callable at `index` with all its
// values, on the root VM and the calling thread (an invocation on another
// thread is handed to this thread's main context and waits), converting
// the result into the closure's return value. It holds the callable.
GClosure *tazu_gi_closure_new(HSQUIRRELVM vm, SQInteger index);
// Runs `run(data)` on `owner`, the script thread: at once when this is that
// thread, else in an idle source of `context` (its thread-default context)
// while this thread waits. False, with a "[tazu]" line on standard error,
// when the wait could never end (nobody iterates that context) and the call
// was dropped.
bool tazu_gi_run_on_owner(GThread *owner, GMainContext *context, void (*run)(void *), void *data);
// Frees a callback record; also the destroy notify handed to native code.
// Null is ignored.
void tazu_callback_destroy_notify(gpointer record);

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
// The `_get` member of object classes: the property named at stack index 2
// of the instance at index 1, or the member lookup goes on.
SQInteger tazu_gi_builtin_get(HSQUIRRELVM vm);
// Adds `new_object` to the `tazu` table (nothing when there is none).
void tazu_gi_object_register_helpers(HSQUIRRELVM vm);

// Helpers of the class builders (object, interface and record classes).
// Sets member `name` of the class at absolute index `cls` to the value on
// top of the stack, which is popped.
void tazu_gi_set_class_member(HSQUIRRELVM vm, SQInteger cls, const char *name, bool is_static);
// For `_get`/`_set`: fails with a null error, which the VM's member lookup
// takes as "not handled here" and goes on (default delegate, root table).
SQInteger tazu_gi_pass_lookup_on(HSQUIRRELVM vm);
// True when the member lookup that called `_get`/`_set` with the key at
// `index` can still succeed past the metamethod: the key names a method of
// the instance default delegate (reads only) or a slot of the root table (a
// global used inside a method of a script subclass).
bool tazu_gi_lookup_can_go_on(HSQUIRRELVM vm, SQInteger index, bool for_write);
// Raises `format` with `name` in its one "%s".
SQInteger tazu_gi_raise_named(HSQUIRRELVM vm, const char *format, const char *name);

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
// Pushes the container (C array, GArray, GPtrArray, GByteArray, list or hash
// table) a boxed or pointer GValue holds, converted by the introspected type
// of the signal argument or property it belongs to (`length` elements for a
// C array without a terminator, -1 when unknown); false with nothing pushed
// when the type is not such a container.
bool tazu_push_container_gvalue(HSQUIRRELVM vm, const GValue *value, GITypeInfo *type,
                                SQInteger length);

// --- Subclassing (gi_subclass.cpp) ----------------------------------------

// Adds `register_class` and `chain_up` to the `tazu` table (nothing when
// there is none).
void tazu_subclass_register_helpers(HSQUIRRELVM vm);

// --- What a script type declares beyond its overrides (gi_script_type.cpp):
// interfaces, properties, signals and a GTK widget template -----------------

struct TazuScriptType;
// Reads the declarations table at stack index `index` for a type derived
// from `parent`. Null with an error raised when a declaration is not valid.
// The result lives for the rest of the process (it becomes part of the
// type's class data).
TazuScriptType *tazu_script_type_read(HSQUIRRELVM vm, SQInteger index, GType parent);
// The interfaces the type declares it implements (none for null).
std::vector<GType> tazu_script_type_interfaces(const TazuScriptType *type);
// The instance initialiser the type needs (a template to set up), or null.
GInstanceInitFunc tazu_script_type_instance_init_func(const TazuScriptType *type);
// Run by the class initialiser of `gtype`: installs properties, signals and
// the template. Nothing for null.
void tazu_script_type_class_init(TazuScriptType *type, gpointer klass, GType gtype);
// Adds what instances of the type show scripts (template children) to the
// script class at absolute index `cls`. 0 or a negative result.
SQRESULT tazu_script_type_setup_class(HSQUIRRELVM vm, TazuScriptType *type, SQInteger cls);

// --- Records (gi_record.cpp) -----------------------------------------------

// Builds the script class of a record (a struct info, or a union info),
// registers it in `tazu_classes` and pushes it.
void tazu_gi_object_build_struct_class(HSQUIRRELVM vm, GIStructInfo *info);
// The struct or union info of the class of the instance at stack index 1
// (borrowed), or null.
GIBaseInfo *tazu_struct_info_from_instance(HSQUIRRELVM vm);

// --- Libraries loaded at the first import (gi_libraries.cpp) ----------------

// Loads GObject, GIO and the repository library unless already loaded.
// False with "cannot load <file>: <reason>" in `error` when one of them is
// missing.
bool tazu_gi_load_libraries(std::string &error);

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
