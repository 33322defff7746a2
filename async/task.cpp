// Tasks: the runtime's promises. A task is a plain table marked by
// `__tazu_task`, with its state in raw fields (`__done`, `__has_error`,
// `__result`, `__error`, `__waiters`, `__rejection_handled`) and the task
// delegate (`resolve`, `reject`, `then`, `catch`, `cancel`) per runtime.
//
// A task settles once. Settling never runs script code: each waiter (a
// `then`/`catch` handler, or a coroutine suspended in `await`) is queued as
// its own idle callback, so handlers run from the main loop in the order
// they were attached. A rejection that nothing has handled by the time its
// idle check runs is reported with one line on standard error.
//
// Handlers and checks run on the root VM. The queued records hold their
// handlers, tasks and values as strong references in the root VM.
#include <cstdio>
#include <cstring>

#include "async_internal.h"
#include "tazu_async.h"
#include "tazu_host.h"

namespace
{

// The wrapper made by `__make_async`, whose parameters are those of the
// function it wraps.
constexpr const char *ASYNC_WRAPPER_NAME = "<async>";

bool is_callable_type(SQObjectType t)
{
    return t == SQT_CLOSURE || t == SQT_NATIVECLOSURE;
}

// Whether a handler is called with the settled value: when it declares more
// than one parameter (`this` counts as one). An async function passes the
// question on to the function it wraps; a native function with a minimum
// count (negative check) is asked about that minimum.
bool handler_wants_value(HSQUIRRELVM v, SQInteger index)
{
    index = async_abs(v, index);
    SQInteger nparams = 0, nfree = 0;
    if (SQ_FAILED(sq_getclosureinfo(v, index, &nparams, &nfree))) {
        // Other callables (classes, objects with `_call`): give them the value.
        return true;
    }
    if (sq_gettype(v, index) == SQT_NATIVECLOSURE && nfree == 1 &&
        SQ_SUCCEEDED(sq_getclosurename(v, index))) {
        const SQChar *name = nullptr;
        bool wrapper =
            SQ_SUCCEEDED(sq_getstring(v, -1, &name)) && std::strcmp(name, ASYNC_WRAPPER_NAME) == 0;
        sq_pop(v, 1);
        if (wrapper && sq_getfreevariable(v, index, 0)) {
            bool wants = handler_wants_value(v, -1);
            sq_pop(v, 1);
            return wants;
        }
    }
    return (nparams < 0 ? -nparams : nparams) > 1;
}

// Runs one then-dispatch: calls the chosen handler, or passes the outcome
// through, and settles the downstream task with what happened.
gboolean then_idle_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    HSQUIRRELVM v = rec->rt->root;
    SQInteger top = sq_gettop(v);
    SQObject handler = rec->slots[rec->is_error ? SLOT_REJ : SLOT_SUCC];
    sq_pushobject(v, rec->slots[SLOT_DOWN]);
    SQInteger down = sq_gettop(v);
    if (sq_isnull(handler)) {
        sq_pushobject(v, rec->slots[SLOT_VALUE]);
        tazu_task_settle(v, down, -1, rec->is_error);
    } else {
        sq_pushobject(v, handler);
        sq_pushroottable(v);
        SQInteger nargs = 1;
        if (handler_wants_value(v, -2)) {
            sq_pushobject(v, rec->slots[SLOT_VALUE]);
            nargs = 2;
        }
        if (SQ_SUCCEEDED(tazu_call_unsuspended(v, nargs, SQTrue, SQFalse))) {
            tazu_task_settle(v, down, -1, false);
        } else {
            sq_getlasterror(v);
            tazu_task_settle(v, down, -1, true);
        }
    }
    sq_settop(v, top);
    return G_SOURCE_REMOVE;
}

// Reports a rejection that nothing handled in time.
gboolean unhandled_idle_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    AsyncRuntime *rt = rec->rt;
    HSQUIRRELVM v = rt->root;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, rec->slots[SLOT_TASK]);
    if (!async_field_is_true(v, rt, -1, KEY_HANDLED)) {
        const SQChar *text = "(unknown)";
        if (async_get_field(v, rt, -1, KEY_ERROR) && SQ_SUCCEEDED(sq_tostring(v, -1)))
            sq_getstring(v, -1, &text);
        std::fprintf(stderr, "[tazu] Unhandled promise rejection: %s\n", text);
        std::fflush(stderr);
    }
    sq_settop(v, top);
    return G_SOURCE_REMOVE;
}

// Queues a then-dispatch. The handlers and the downstream task are at the
// given stack indices (a null handler passes the outcome through), the
// settled value at `value`.
void queue_then(HSQUIRRELVM v, AsyncRuntime *rt, SQInteger succ, SQInteger rej, SQInteger down,
                SQInteger value, bool is_error)
{
    AsyncRecord *rec = async_record_new(rt);
    async_record_hold(rec, SLOT_SUCC, v, succ);
    async_record_hold(rec, SLOT_REJ, v, rej);
    async_record_hold(rec, SLOT_DOWN, v, down);
    async_record_hold(rec, SLOT_VALUE, v, value);
    rec->is_error = is_error;
    async_queue_idle(rec, then_idle_cb);
}

// Queues the wake-up of a coroutine that awaited a task.
gboolean wake_idle_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    async_resume_coroutine(rec->rt, rec->slots[SLOT_THREAD], rec->slots[SLOT_VALUE], rec->is_error);
    return G_SOURCE_REMOVE;
}

// Queues what one waiter (the table at `waiter`) needs after a settlement
// with the value at `value`.
void queue_waiter(HSQUIRRELVM v, AsyncRuntime *rt, SQInteger waiter, SQInteger value, bool is_error)
{
    SQInteger top = sq_gettop(v);
    const SQChar *kind = nullptr;
    if (sq_gettype(v, waiter) != SQT_TABLE || !async_get_field(v, rt, waiter, KEY_KIND) ||
        SQ_FAILED(sq_getstring(v, -1, &kind))) {
        sq_settop(v, top);
        return;
    }
    if (std::strcmp(kind, "await") == 0) {
        if (async_get_field(v, rt, waiter, KEY_CORO) && sq_gettype(v, -1) == SQT_THREAD) {
            AsyncRecord *rec = async_record_new(rt);
            async_record_hold(rec, SLOT_THREAD, v, -1);
            async_record_hold(rec, SLOT_VALUE, v, value);
            rec->is_error = is_error;
            async_queue_idle(rec, wake_idle_cb);
        }
    } else if (std::strcmp(kind, "then") == 0) {
        const AsyncKey keys[3] = {KEY_SUCC, KEY_REJ, KEY_DOWN};
        for (AsyncKey key : keys) {
            if (!async_get_field(v, rt, waiter, key))
                sq_pushnull(v);
        }
        queue_then(v, rt, top + 2, top + 3, top + 4, value, is_error);
    }
    sq_settop(v, top);
}

// `this` (slot 1) must be a task; raises `message` otherwise.
bool check_task_this(HSQUIRRELVM v, const char *message)
{
    if (tazu_idx_is_task(v, 1))
        return true;
    sq_throwerror(v, message);
    return false;
}

SQInteger task_resolve(HSQUIRRELVM v)
{
    if (!check_task_this(v, "resolve: not a Task"))
        return SQ_ERROR;
    if (sq_gettop(v) < 2)
        sq_pushnull(v);
    tazu_task_settle(v, 1, 2, false);
    sq_push(v, 1);
    return 1;
}

SQInteger task_reject(HSQUIRRELVM v)
{
    if (!check_task_this(v, "reject: not a Task"))
        return SQ_ERROR;
    if (sq_gettop(v) < 2)
        return sq_throwerror(v, "reject: expected value");
    tazu_task_settle(v, 1, 2, true);
    sq_push(v, 1);
    return 1;
}

// Attaches handlers to the task in slot 1 (`then` and `catch`); the
// handlers are at `succ` and `rej` (0 for none). Pushes the downstream task.
void attach_handlers(HSQUIRRELVM v, SQInteger succ, SQInteger rej)
{
    AsyncRuntime *rt = async_runtime(v);
    sq_pushnull(v);
    SQInteger none = sq_gettop(v);
    succ = succ ? succ : none;
    rej = rej ? rej : none;
    tazu_task_push_new(v);
    SQInteger down = sq_gettop(v);
    async_set_bool(v, rt, 1, KEY_HANDLED, true);

    if (async_field_is_true(v, rt, 1, KEY_DONE)) {
        bool is_error = async_field_is_true(v, rt, 1, KEY_HAS_ERROR);
        if (!async_get_field(v, rt, 1, is_error ? KEY_ERROR : KEY_RESULT))
            sq_pushnull(v);
        queue_then(v, rt, succ, rej, down, -1, is_error);
        sq_pop(v, 1);
    } else {
        // A waiter: {kind = "then", succ, rej, down}, without absent handlers.
        sq_newtableex(v, 4);
        async_push_key(v, rt, KEY_THEN);
        async_set_field(v, rt, -2, KEY_KIND);
        const struct {
            AsyncKey key;
            SQInteger index;
        } fields[] = {{KEY_SUCC, succ}, {KEY_REJ, rej}, {KEY_DOWN, down}};
        for (const auto &field : fields) {
            if (sq_gettype(v, field.index) != SQT_NULL) {
                sq_push(v, field.index);
                async_set_field(v, rt, -2, field.key);
            }
        }
        // A task whose waiter list was replaced by something else gets a new one.
        if (!async_get_field(v, rt, 1, KEY_WAITERS) || sq_gettype(v, -1) != SQT_ARRAY) {
            sq_settop(v, down + 1);
            sq_newarray(v, 0);
            sq_push(v, -1);
            async_set_field(v, rt, 1, KEY_WAITERS);
        }
        sq_push(v, down + 1);
        sq_arrayappend(v, -2);
        sq_pop(v, 2);
    }
    sq_push(v, down);
}

SQInteger task_then(HSQUIRRELVM v)
{
    if (!check_task_this(v, "then: not a Task"))
        return SQ_ERROR;
    if (sq_gettop(v) < 2)
        return sq_throwerror(v, "then: expected handler");
    // Only a function counts as the error handler.
    SQInteger rej = sq_gettop(v) >= 3 && is_callable_type(sq_gettype(v, 3)) ? 3 : 0;
    attach_handlers(v, 2, rej);
    return 1;
}

SQInteger task_catch(HSQUIRRELVM v)
{
    if (!check_task_this(v, "catch: not a Task"))
        return SQ_ERROR;
    if (sq_gettop(v) < 2)
        return sq_throwerror(v, "catch: expected handler");
    attach_handlers(v, 0, 2);
    return 1;
}

SQInteger task_cancel(HSQUIRRELVM v)
{
    if (!check_task_this(v, "cancel: not a Task"))
        return SQ_ERROR;
    async_cancel_task(v, 1, sq_gettop(v) >= 2 ? 2 : 0);
    sq_push(v, 1);
    return 1;
}

} // namespace

void async_cancel_task(HSQUIRRELVM v, SQInteger task, SQInteger reason)
{
    AsyncRuntime *rt = async_runtime(v);
    task = async_abs(v, task);
    reason = reason ? async_abs(v, reason) : 0;
    if (async_field_is_true(v, rt, task, KEY_DONE))
        return;
    SQInteger top = sq_gettop(v);
    SQInteger id = 0;
    if (async_get_field(v, rt, task, KEY_SOURCE_ID) && async_integer_arg(v, -1, &id))
        async_remove_source(id);
    sq_settop(v, top);
    if (GCancellable *cancellable = async_attached_cancellable(v, rt, task))
        g_cancellable_cancel(cancellable);
    // The cancellable's handlers may have settled the task meanwhile; the
    // first settlement wins either way.
    sq_newtableex(v, 2);
    sq_pushbool(v, SQTrue);
    async_set_field(v, rt, -2, KEY_CANCELLED);
    if (reason)
        sq_push(v, reason);
    else
        sq_pushnull(v);
    async_set_field(v, rt, -2, KEY_REASON);
    tazu_task_settle(v, task, -1, true);
    sq_settop(v, top);
}

void async_make_task_delegate(HSQUIRRELVM v, AsyncRuntime *rt)
{
    static const struct {
        const char *slot;
        const char *name;
        SQFUNCTION function;
    } methods[] = {
        {"resolve", "Task.resolve", task_resolve}, {"reject", "Task.reject", task_reject},
        {"then", "Task.then", task_then},          {"catch", "Task.catch", task_catch},
        {"cancel", "Task.cancel", task_cancel},
    };
    sq_newtable(v);
    for (const auto &m : methods) {
        sq_pushstring(v, m.slot, -1);
        sq_newclosure(v, m.function, 0);
        sq_setnativeclosurename(v, -1, m.name);
        sq_newslot(v, -3, SQFalse);
    }
    sq_getstackobj(v, -1, &rt->task_delegate);
    sq_addref(v, &rt->task_delegate);
    sq_pop(v, 1);
}

void tazu_task_init(HSQUIRRELVM v)
{
    AsyncRuntime *rt = async_runtime(v);
    SQInteger task = sq_gettop(v);
    async_set_bool(v, rt, task, KEY_TAZU_TASK, true);
    async_set_bool(v, rt, task, KEY_DONE, false);
    async_set_bool(v, rt, task, KEY_HAS_ERROR, false);
    sq_pushnull(v);
    async_set_field(v, rt, task, KEY_RESULT);
    sq_pushnull(v);
    async_set_field(v, rt, task, KEY_ERROR);
    sq_newarray(v, 0);
    async_set_field(v, rt, task, KEY_WAITERS);
    async_set_bool(v, rt, task, KEY_HANDLED, false);
    sq_pushobject(v, rt->task_delegate);
    sq_setdelegate(v, task);
}

void tazu_task_push_new(HSQUIRRELVM v)
{
    sq_newtableex(v, 8);
    tazu_task_init(v);
}

bool tazu_idx_is_task(HSQUIRRELVM v, SQInteger index)
{
    AsyncRuntime *rt = async_runtime(v);
    return rt && sq_gettype(v, index) == SQT_TABLE &&
           async_field_is_true(v, rt, index, KEY_TAZU_TASK);
}

void tazu_task_settle(HSQUIRRELVM v, SQInteger task_index, SQInteger value_index, bool is_error)
{
    task_index = async_abs(v, task_index);
    value_index = async_abs(v, value_index);
    AsyncRuntime *rt = async_runtime(v);
    if (!tazu_idx_is_task(v, task_index) || async_field_is_true(v, rt, task_index, KEY_DONE))
        return;
    SQInteger top = sq_gettop(v);
    async_set_bool(v, rt, task_index, KEY_DONE, true);
    async_set_bool(v, rt, task_index, KEY_HAS_ERROR, is_error);
    sq_push(v, value_index);
    async_set_field(v, rt, task_index, is_error ? KEY_ERROR : KEY_RESULT);

    // Take the waiter list and leave an empty one before queueing anything.
    if (async_get_field(v, rt, task_index, KEY_WAITERS)) {
        SQInteger waiters = sq_gettop(v);
        sq_newarray(v, 0);
        async_set_field(v, rt, task_index, KEY_WAITERS);
        if (sq_gettype(v, waiters) == SQT_ARRAY) {
            SQInteger count = sq_getsize(v, waiters);
            for (SQInteger i = 0; i < count; i++) {
                sq_pushinteger(v, i);
                if (SQ_SUCCEEDED(sq_rawget(v, waiters))) {
                    queue_waiter(v, rt, sq_gettop(v), value_index, is_error);
                    sq_pop(v, 1);
                }
            }
        }
    }
    async_unlink_cancellables(v, rt, task_index);
    if (is_error && !async_field_is_true(v, rt, task_index, KEY_HANDLED)) {
        AsyncRecord *rec = async_record_new(rt);
        async_record_hold(rec, SLOT_TASK, v, task_index);
        async_queue_idle(rec, unhandled_idle_cb);
    }
    sq_settop(v, top);
}

SQInteger sq_fn_task_new(HSQUIRRELVM v)
{
    tazu_task_push_new(v);
    return 1;
}
