// Async functions and `await`. The compiler turns `async function` into a
// call of `tazu.__make_async` with the function, and `await e` into
// `tazu.__await(e)`.
//
// Calling an async function makes a task and a new VM thread (a coroutine)
// and runs the function on it at once, until it returns, raises, or suspends
// in `__await`. The coroutine's binding (thread and task, strong references
// in the root VM) lives in the runtime's binding table from the start until
// the task is settled. `__await` of a pending task appends an await waiter
// to it and suspends the coroutine; the task's settlement queues an idle
// wake-up that resumes it with the value, or throws the error at the `await`.
// `__await` of an integer sleeps that many milliseconds.
//
// Coroutines start on the caller's thread and are resumed from idle and
// timeout callbacks of the default main context, on the same OS thread.
#include "async_internal.h"
#include "tazu_async.h"
#include "tazu_host.h"

namespace
{

// Initial stack slots of a coroutine (the stack grows on demand).
constexpr SQInteger COROUTINE_STACK_SIZE = 1024;

struct AsyncBinding {
    SQObject thread; // strong references in the root VM
    SQObject task;
};

GHashTable *bindings(AsyncRuntime *rt)
{
    if (!rt->bindings)
        rt->bindings = g_hash_table_new(g_direct_hash, g_direct_equal);
    return rt->bindings;
}

AsyncBinding *find_binding(AsyncRuntime *rt, HSQUIRRELVM co)
{
    return rt->bindings ? static_cast<AsyncBinding *>(g_hash_table_lookup(rt->bindings, co))
                        : nullptr;
}

void remove_binding(AsyncRuntime *rt, HSQUIRRELVM co)
{
    AsyncBinding *b = find_binding(rt, co);
    if (!b)
        return;
    g_hash_table_remove(rt->bindings, co);
    // The thread may be freed here; callers hold it otherwise when they
    // still need it.
    sq_release(rt->root, &b->task);
    sq_release(rt->root, &b->thread);
    delete b;
}

// Settles the bound task of `co` with the coroutine's last error.
void fail_coroutine(AsyncRuntime *rt, HSQUIRRELVM co)
{
    AsyncBinding *b = find_binding(rt, co);
    if (!b)
        return;
    sq_pushobject(co, b->task);
    sq_getlasterror(co);
    tazu_task_settle(co, -2, -1, true);
    sq_pop(co, 2);
    remove_binding(rt, co);
}

// After a run of the coroutine (its start, or a wake-up) that ended with
// `res`: settle its task when it failed or finished. A result pushed while
// it suspended again is dropped, so that the stack does not grow with every
// `await` of a long-running coroutine, and so is the result of a thread
// without a task.
void after_run(AsyncRuntime *rt, HSQUIRRELVM co, SQRESULT res)
{
    if (SQ_FAILED(res))
        fail_coroutine(rt, co);
    else if (sq_getvmstate(co) == SQ_VMSTATE_SUSPENDED || !find_binding(rt, co))
        sq_pop(co, 1);
    else
        tazu_async_check_complete(co);
}

// Wakes the suspended coroutine with the value on top of its stack, or
// throws that value at its `await`. A thread that no async function started
// has no task to carry its error, so the error handler reports it.
void wake_with_top(AsyncRuntime *rt, HSQUIRRELVM co, bool is_error)
{
    SQBool report = find_binding(rt, co) ? SQFalse : SQTrue;
    SQRESULT res;
    if (is_error) {
        sq_throwobject(co);
        res = sq_wakeupvm(co, SQFalse, SQTrue, report, SQTrue);
    } else {
        res = sq_wakeupvm(co, SQTrue, SQTrue, report, SQFalse);
    }
    after_run(rt, co, res);
}

gboolean await_timeout_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    HSQUIRRELVM co = rec->slots[SLOT_THREAD]._unVal.pThread;
    if (sq_getvmstate(co) == SQ_VMSTATE_SUSPENDED) {
        sq_pushinteger(co, (g_get_monotonic_time() - rec->started) / 1000);
        wake_with_top(rec->rt, co, false);
    }
    return G_SOURCE_REMOVE;
}

// Whether the calling VM may suspend in `__await`; raises otherwise. The
// root VM never may: nothing would ever resume it.
bool may_suspend(HSQUIRRELVM v)
{
    if (v == tazu_root_vm(v)) {
        sq_throwerror(v, "await: only an async function can wait (the main VM cannot suspend)");
        return false;
    }
    return sq_suspendvm(v) == SQ_SUSPEND_FLAG;
}

// Suspends the calling VM: the result of `__await` until it is woken.
SQInteger suspend_here(HSQUIRRELVM v)
{
    sq_pushnull(v);
    return SQ_SUSPEND_FLAG;
}

SQInteger await_milliseconds(HSQUIRRELVM v, AsyncRuntime *rt)
{
    SQInteger ms = 0;
    sq_getinteger(v, 2, &ms);
    if (!may_suspend(v))
        return SQ_ERROR;
    AsyncRecord *rec = async_record_new(rt);
    sq_pushthread(v, v);
    async_record_hold(rec, SLOT_THREAD, v, -1);
    sq_pop(v, 1);
    async_queue_timeout(rec, async_clamp_ms(ms), await_timeout_cb);
    return suspend_here(v);
}

SQInteger await_task(HSQUIRRELVM v, AsyncRuntime *rt)
{
    async_set_bool(v, rt, 2, KEY_HANDLED, true);
    if (async_field_is_true(v, rt, 2, KEY_DONE)) {
        if (async_field_is_true(v, rt, 2, KEY_HAS_ERROR)) {
            if (!async_get_field(v, rt, 2, KEY_ERROR))
                sq_pushnull(v);
            sq_throwobject(v);
            return SQ_ERROR;
        }
        if (!async_get_field(v, rt, 2, KEY_RESULT))
            sq_pushnull(v);
        return 1;
    }
    if (!async_get_field(v, rt, 2, KEY_WAITERS) || sq_gettype(v, -1) != SQT_ARRAY)
        return sq_throwerror(v, "await: bad task");
    SQInteger waiters = sq_gettop(v);
    if (!may_suspend(v))
        return SQ_ERROR;
    sq_newtableex(v, 2);
    async_push_key(v, rt, KEY_AWAIT);
    async_set_field(v, rt, -2, KEY_KIND);
    sq_pushthread(v, v);
    async_set_field(v, rt, -2, KEY_CORO);
    sq_arrayappend(v, waiters);
    return suspend_here(v);
}

// The body of every async function: `this` and the arguments, then the
// wrapped function as the closure's free variable.
SQInteger async_run(HSQUIRRELVM v)
{
    AsyncRuntime *rt = async_runtime(v);
    if (!rt)
        return sq_throwerror(v, "__async_run: the async runtime is not registered");
    SQInteger function = sq_gettop(v);
    SQInteger nparams = function - 1;
    tazu_task_push_new(v);
    SQInteger task = sq_gettop(v);
    HSQUIRRELVM co = sq_newthread(v, COROUTINE_STACK_SIZE);
    if (!co)
        return sq_throwerror(v, "__async_run: failed to create thread");

    auto *b = new AsyncBinding;
    sq_getstackobj(v, -1, &b->thread);
    sq_addref(v, &b->thread);
    sq_getstackobj(v, task, &b->task);
    sq_addref(v, &b->task);
    g_hash_table_insert(bindings(rt), co, b);

    sq_move(co, v, function);
    for (SQInteger i = 1; i <= nparams; i++)
        sq_move(co, v, i);
    after_run(rt, co, sq_call(co, nparams, SQTrue, SQFalse));
    sq_push(v, task);
    return 1;
}

} // namespace

void async_resume_coroutine(AsyncRuntime *rt, SQObject thread, SQObject value, bool is_error)
{
    HSQUIRRELVM co = thread._unVal.pThread;
    if (sq_getvmstate(co) != SQ_VMSTATE_SUSPENDED)
        return;
    sq_pushobject(co, value);
    wake_with_top(rt, co, is_error);
}

void async_drop_bindings(AsyncRuntime *rt)
{
    if (!rt->bindings)
        return;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, rt->bindings);
    while (g_hash_table_iter_next(&it, &key, &value))
        delete static_cast<AsyncBinding *>(value);
    g_hash_table_destroy(rt->bindings);
    rt->bindings = nullptr;
}

void tazu_async_check_complete(HSQUIRRELVM co)
{
    AsyncRuntime *rt = async_runtime(co);
    if (!rt || sq_getvmstate(co) != SQ_VMSTATE_IDLE)
        return;
    AsyncBinding *b = find_binding(rt, co);
    if (!b)
        return;
    sq_pushobject(co, b->task);
    tazu_task_settle(co, -1, -2, false);
    // Nothing of the finished call needs to stay on the coroutine's stack.
    sq_settop(co, 0);
    remove_binding(rt, co);
}

SQInteger tazu_async_running_coroutines(HSQUIRRELVM vm)
{
    AsyncRuntime *rt = async_runtime(vm);
    return rt && rt->bindings ? g_hash_table_size(rt->bindings) : 0;
}

SQInteger sq_fn___make_async(HSQUIRRELVM v)
{
    SQObjectType t = sq_gettop(v) >= 2 ? sq_gettype(v, 2) : SQT_NULL;
    if (t != SQT_CLOSURE && t != SQT_NATIVECLOSURE)
        return sq_throwerror(v, "__make_async: expected function");
    sq_push(v, 2);
    sq_newclosure(v, async_run, 1);
    sq_setnativeclosurename(v, -1, "<async>");
    return 1;
}

SQInteger sq_fn___await(HSQUIRRELVM v)
{
    AsyncRuntime *rt = async_runtime(v);
    if (sq_gettop(v) < 2)
        return sq_throwerror(v, "await: expected a value");
    if (sq_gettype(v, 2) == SQT_INTEGER)
        return await_milliseconds(v, rt);
    if (tazu_idx_is_task(v, 2))
        return await_task(v, rt);
    sq_push(v, 2);
    return 1;
}
