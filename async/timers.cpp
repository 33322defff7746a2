// Timers and sleeps on the GLib main loop.
//
// `timeout_add` calls a script function on the root VM every interval while
// it returns true; `sleep` returns a task that a one-shot timeout resolves
// with the elapsed milliseconds. Each keeps its callback or task in a queued
// record (a strong reference in the root VM) until its source is removed.
#include "async_internal.h"
#include "tazu_async.h"
#include "tazu_host.h"

namespace
{

gboolean timer_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    HSQUIRRELVM v = rec->rt->root;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, rec->slots[SLOT_CALLBACK]);
    sq_pushroottable(v);
    gboolean again = async_call_source_callback(v, 1);
    sq_settop(v, top);
    return again;
}

gboolean sleep_cb(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    HSQUIRRELVM v = rec->rt->root;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, rec->slots[SLOT_TASK]);
    sq_pushinteger(v, (g_get_monotonic_time() - rec->started) / 1000);
    tazu_task_settle(v, -2, -1, false);
    sq_settop(v, top);
    return G_SOURCE_REMOVE;
}

} // namespace

SQInteger sq_fn_timeout_add(HSQUIRRELVM v)
{
    SQInteger ms = 0;
    if (!async_integer_arg(v, 2, &ms))
        return sq_throwerror(v, "timeout_add: expected integer ms");
    SQObjectType t = sq_gettop(v) >= 3 ? sq_gettype(v, 3) : SQT_NULL;
    if (t != SQT_CLOSURE && t != SQT_NATIVECLOSURE)
        return sq_throwerror(v, "timeout_add: expected function");
    AsyncRecord *rec = async_record_new(async_runtime(v));
    async_record_hold(rec, SLOT_CALLBACK, v, 3);
    sq_pushinteger(v, async_queue_timeout(rec, async_clamp_ms(ms), timer_cb));
    return 1;
}

SQInteger sq_fn_source_remove(HSQUIRRELVM v)
{
    SQInteger id = 0;
    if (!async_integer_arg(v, 2, &id))
        return sq_throwerror(v, "source_remove: expected integer id");
    sq_pushbool(v, async_remove_source(id) ? SQTrue : SQFalse);
    return 1;
}

SQInteger sq_fn_sleep(HSQUIRRELVM v)
{
    SQInteger ms = 0;
    if (!async_integer_arg(v, 2, &ms))
        return sq_throwerror(v, "sleep: expected integer ms");
    AsyncRuntime *rt = async_runtime(v);
    tazu_task_push_new(v);
    AsyncRecord *rec = async_record_new(rt);
    async_record_hold(rec, SLOT_TASK, v, -1);
    sq_pushinteger(v, async_queue_timeout(rec, async_clamp_ms(ms), sleep_cb));
    async_set_field(v, rt, -2, KEY_SOURCE_ID);
    return 1;
}
