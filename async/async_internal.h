// What the files of the async runtime share: the per-runtime state, the
// records of work queued on the GLib main loop, and small helpers for the
// raw fields of task tables.
//
// Every value a queued record keeps is a strong reference held in the root
// VM (sq_addref), released when the record is consumed. The runtime state
// keeps a list of its queued records so that closing the runtime removes
// their GLib sources before anything they point at is freed.
#pragma once

#include <gio/gio.h>

#include <vector>

#include "squirrel.h"

// Interned field and kind names, made once per runtime.
enum AsyncKey {
    KEY_TAZU_TASK,
    KEY_DONE,
    KEY_HAS_ERROR,
    KEY_RESULT,
    KEY_ERROR,
    KEY_WAITERS,
    KEY_HANDLED,
    KEY_SOURCE_ID,
    KEY_CANCELLABLE_PTR,
    KEY_CANCELLABLE,
    KEY_KIND,
    KEY_THEN,
    KEY_AWAIT,
    KEY_SUCC,
    KEY_REJ,
    KEY_DOWN,
    KEY_CORO,
    KEY_CANCELLED,
    KEY_REASON,
    KEY_COUNT
};

struct AsyncRecord;
struct AsyncCancelLink;

struct AsyncRuntime {
    HSQUIRRELVM root = nullptr;
    SQObject task_delegate; // strong reference in the root VM
    SQObject keys[KEY_COUNT];
    AsyncRecord *records = nullptr; // queued records, most recent first
    SQInteger nrecords = 0;
    GHashTable *bindings = nullptr; // coroutine VM -> AsyncBinding
    // Links from scripts' own cancellables to the tasks they cancel.
    std::vector<AsyncCancelLink *> links;
    // Set while the runtime is being closed: records are then freed without
    // touching the VM, whose reference table is about to free everything.
    bool closing = false;
};

// A unit of work queued on the default main context: the callback data of
// one GLib source. Slot meanings depend on the kind of work (see the
// SLOT_ names below); unused slots stay null.
struct AsyncRecord {
    AsyncRuntime *rt;
    AsyncRecord *prev, *next;
    guint source_id;
    SQObject slots[4];
    bool is_error;
    gint64 started;  // g_get_monotonic_time() when the record was made
    guint condition; // socket watch: the GIOCondition the script asked for
};

// Slots of each record kind.
enum {
    // then-dispatch
    SLOT_SUCC = 0,
    SLOT_REJ = 1,
    SLOT_DOWN = 2,
    SLOT_VALUE = 3,
    // wake, timed await: the coroutine thread (the wake's value is SLOT_VALUE)
    SLOT_THREAD = 0,
    // unhandled check, sleep: the task
    SLOT_TASK = 0,
    // timer, socket watch: the callback; socket watch: the socket instance
    SLOT_CALLBACK = 0,
    SLOT_SOCKET = 1,
};

// Adds to the `tazu` table at `tazu` the members the bootstrap script
// defines; the first call of one compiles and runs the script.
void async_add_bootstrap_members(HSQUIRRELVM vm, SQInteger tazu);

// The runtime `vm` belongs to; null before tazu_async_register ran for it.
AsyncRuntime *async_runtime(HSQUIRRELVM vm);
// Makes the state of the runtime `vm` belongs to (or finds the one made).
AsyncRuntime *async_runtime_create(HSQUIRRELVM vm);

// A new record of the runtime, not yet queued.
AsyncRecord *async_record_new(AsyncRuntime *rt);
// Keeps the value at `index` of `vm`'s stack in a slot of the record.
void async_record_hold(AsyncRecord *rec, int slot, HSQUIRRELVM vm, SQInteger index);
// Queues the record as a default-priority idle or timeout source of the
// default main context. The record is freed (and its values released) when
// the source is removed, which for a callback returning false is right after
// it ran. Returns the source id.
guint async_queue_idle(AsyncRecord *rec, GSourceFunc callback);
guint async_queue_timeout(AsyncRecord *rec, guint ms, GSourceFunc callback);
// Attaches `source` (whose reference is taken over) to the default main
// context with the record as its callback data, as above.
guint async_queue_source(AsyncRecord *rec, GSource *source, GSourceFunc callback);
// Calls the function below its `params` arguments on `vm`, reporting an
// error through the error handler; G_SOURCE_CONTINUE when it returned the
// bool true, so that the source of a repeating callback stays.
gboolean async_call_source_callback(HSQUIRRELVM vm, SQInteger params);
// A millisecond count from a script integer, clamped to what GLib takes.
guint async_clamp_ms(SQInteger ms);
// Removes the GLib source of the default main context with this id; false,
// without GLib's complaint, when there is none.
bool async_remove_source(SQInteger id);
// Reads the integer argument at `index`; false when there is none.
bool async_integer_arg(HSQUIRRELVM vm, SQInteger index, SQInteger *value);
// The object of the bound instance at `index` when its class is the
// bridge's class of a GObject type and the object is a `type`; else null.
GObject *async_gobject_arg(HSQUIRRELVM vm, SQInteger index, GType type);

// Pushes an interned key.
void async_push_key(HSQUIRRELVM vm, AsyncRuntime *rt, AsyncKey key);
// Pushes the raw field `key` of the table at `index`; false with nothing
// pushed when it is missing.
bool async_get_field(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key);
// True when the raw field `key` of the table at `index` is the bool true.
bool async_field_is_true(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key);
// Sets the raw field `key` of the table at `index` to the value on top of the
// stack, which is popped.
void async_set_field(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key);
void async_set_bool(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key, bool b);

// An absolute stack index for `index`.
inline SQInteger async_abs(HSQUIRRELVM vm, SQInteger index)
{
    return index < 0 ? sq_gettop(vm) + index + 1 : index;
}

// Wakes a suspended coroutine with a value, or with an error thrown at its
// `await`, then settles its task if that ended it (coroutine.cpp).
void async_resume_coroutine(AsyncRuntime *rt, SQObject thread, SQObject value, bool is_error);

// Cancels the task at `task` as its `cancel` method does, with the value at
// `reason` (0 for none) as the reason (task.cpp).
void async_cancel_task(HSQUIRRELVM vm, SQInteger task, SQInteger reason);

// The GIO cancellable attached to the task at `task`, or null; only while
// the task still holds the instance that owns it (cancellable.cpp).
GCancellable *async_attached_cancellable(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger task);
// Undoes the links of the task at `task`, which has settled (cancellable.cpp).
void async_unlink_cancellables(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger task);
// Undoes every link of a runtime being closed, without touching the VM.
void async_drop_links(AsyncRuntime *rt);

// Frees the binding records of a runtime being closed, without touching the
// VM (coroutine.cpp).
void async_drop_bindings(AsyncRuntime *rt);

// Natives of the `tazu` table, by file.
SQInteger sq_fn_task_new(HSQUIRRELVM vm);                // task.cpp
SQInteger sq_fn___make_async(HSQUIRRELVM vm);            // coroutine.cpp
SQInteger sq_fn___await(HSQUIRRELVM vm);                 // coroutine.cpp
SQInteger sq_fn_timeout_add(HSQUIRRELVM vm);             // timers.cpp
SQInteger sq_fn_source_remove(HSQUIRRELVM vm);           // timers.cpp
SQInteger sq_fn_sleep(HSQUIRRELVM vm);                   // timers.cpp
SQInteger sq_fn_socket_add_watch(HSQUIRRELVM vm);        // socket_watch.cpp
SQInteger sq_fn_task_attach_cancellable(HSQUIRRELVM vm); // cancellable.cpp
SQInteger sq_fn_task_link_cancellable(HSQUIRRELVM vm);   // cancellable.cpp
// Builds the task delegate of the runtime (task.cpp).
void async_make_task_delegate(HSQUIRRELVM vm, AsyncRuntime *rt);
