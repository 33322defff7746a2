// Closure `begin` and `end`: generator functions used as step-wise tasks.
// `f.begin(args..., [callback])` starts a generator of f and runs it to its
// first `yield`; `f.end()` steps the oldest pending run once and reports
// whether it finished, calling its callback when it did. Generators made by
// closure `call` are queued unstarted, for `end` to run.
//
// The queues live in the process-wide map g_async_pending, keyed by the
// closure's address. Each queued run holds its generator and callback as
// host references; each queue holds its closure the same way plus a counted
// reference to the closure's weak reference (see AsyncPendingQueue). Script
// code runs in the middle of `begin` and `end` and may itself begin or end
// runs of the same closure, so no iterator or reference into the map is kept
// across a call: a run is found again by its generator afterwards, and only
// the code that removes a run from its queue releases its references.
#include "sqclosure.h"
#include "sqdelegates.h"
#include "sqdelegates_internal.h"
#include "sqgenerator.h"
#include "sqstate.h"

AsyncPendingMap g_async_pending;

AsyncPendingQueue::~AsyncPendingQueue()
{
    if (closure_ref && type(closure_ref->_obj) == SQT_NULL)
        __ObjRelease(closure_ref);
}

namespace
{

// The queue of a closure, or null. An entry whose closure is gone was left
// by a runtime that has been closed: its references died with that runtime,
// so it is dropped without touching them.
AsyncPendingQueue *find_queue(SQClosure *c)
{
    auto it = g_async_pending.find(c);
    if (it == g_async_pending.end())
        return nullptr;
    if (type(it->second.closure_ref->_obj) == SQT_NULL) {
        g_async_pending.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Drops every entry left by closed runtimes.
void sweep_dead_entries()
{
    for (auto it = g_async_pending.begin(); it != g_async_pending.end();) {
        if (type(it->second.closure_ref->_obj) == SQT_NULL)
            it = g_async_pending.erase(it);
        else
            ++it;
    }
}

// Appends a run to the closure's queue, creating the entry if needed. The
// run's references must already be held; they now belong to the queue.
void push_run(HSQUIRRELVM v, SQClosure *c, const AsyncPendingInvocation &run)
{
    AsyncPendingQueue *q = find_queue(c);
    if (!q) {
        sweep_dead_entries();
        q = &g_async_pending[c];
        q->closure_ref = c->GetWeakRef(SQT_CLOSURE);
        __ObjAddRef(q->closure_ref);
        SQObjectPtr closure(c);
        sq_addref(v, &closure);
    }
    q->runs.push_back(run);
}

void release_run(HSQUIRRELVM v, AsyncPendingInvocation &run)
{
    sq_release(v, &run.generator);
    if (run.has_callback)
        sq_release(v, &run.callback);
}

// Removes the run of generator gen from the closure's queue and releases its
// references, erasing the entry once its queue is empty. Does nothing when
// the run is no longer queued (script code removed it meanwhile).
void remove_run(HSQUIRRELVM v, SQClosure *c, SQGenerator *gen)
{
    AsyncPendingQueue *q = find_queue(c);
    if (!q)
        return;
    for (auto it = q->runs.begin(); it != q->runs.end(); ++it) {
        if (type(it->generator) == SQT_GENERATOR && _generator(it->generator) == gen) {
            AsyncPendingInvocation run = *it;
            q->runs.erase(it);
            if (q->runs.empty()) {
                SQObjectPtr closure(c);
                SQWeakRef *ref = q->closure_ref;
                q->closure_ref = nullptr;
                g_async_pending.erase(c);
                __ObjRelease(ref);
                sq_release(v, &closure);
            }
            release_run(v, run);
            return;
        }
    }
}

// Resumes gen once (to its next `yield` or its end).
bool resume_once(HSQUIRRELVM v, const SQObjectPtr &gen)
{
    v->Push(gen);
    bool ok = SQ_SUCCEEDED(sq_resume(v, SQFalse, SQTrue));
    v->Pop();
    return ok;
}

// Calls a completion callback with `this` = null and no arguments.
bool call_callback(HSQUIRRELVM v, const SQObjectPtr &callback)
{
    SQObjectPtr ignored;
    return sq_aux_callback(v, callback, SQObjectPtr(), 0, nullptr, ignored);
}

bool is_dead(const SQObjectPtr &gen)
{
    return _generator(gen)->_state == SQGenerator::eDead;
}

} // namespace

bool sq_async_record_call(HSQUIRRELVM v, const SQObjectPtr &fn, const SQObjectPtr &generator)
{
    AsyncPendingInvocation run;
    run.generator = generator;
    sq_resetobject(&run.callback);
    sq_addref(v, &run.generator);
    push_run(v, _closure(fn), run);
    return true;
}

SQInteger sq_closure_begin(HSQUIRRELVM v)
{
    const SQObjectPtr &self = stack_get(v, 1);
    if (sq_gettop(v) < 1 || type(self) != SQT_CLOSURE)
        return sq_throwerror(v, "begin can be called only on closures");
    if (!_closure(self)->_function->is_generator)
        return sq_throwerror(v, "begin requires a generator-style function (contains 'yield')");
    SQObjectPtr fn = self;

    // A trailing closure or native closure is the completion callback.
    SQObjectPtr callback;
    SQInteger top = sq_gettop(v);
    if (top > 1) {
        const SQObjectPtr &last = stack_get(v, top);
        if (type(last) == SQT_CLOSURE || type(last) == SQT_NATIVECLOSURE) {
            callback = last;
            sq_settop(v, --top);
        }
    }
    bool has_callback = type(callback) != SQT_NULL;

    // fn(args...) with `this` = the root table.
    SQInteger nargs = top - 1;
    if (SQ_FAILED(sq_reservestack(v, nargs + 2)))
        return SQ_ERROR;
    v->Push(fn);
    v->Push(v->_roottable);
    for (SQInteger i = 2; i <= top; i++)
        v->Push(SQObjectPtr(stack_get(v, i)));
    if (SQ_FAILED(sq_call(v, nargs + 1, SQTrue, SQTrue))) {
        v->Pop();
        return SQ_ERROR;
    }
    SQObjectPtr gen = v->Top();
    v->Pop(2);
    if (type(gen) != SQT_GENERATOR)
        return sq_throwerror(v, "begin expected a generator result");

    // The references are taken before any script code runs again; until the
    // run is queued the local handles keep the objects alive as well.
    AsyncPendingInvocation run;
    run.generator = gen;
    run.callback = callback;
    run.has_callback = has_callback;
    sq_addref(v, &run.generator);
    if (has_callback)
        sq_addref(v, &run.callback);

    if (!resume_once(v, gen)) {
        release_run(v, run);
        return SQ_ERROR;
    }
    if (!is_dead(gen)) {
        push_run(v, _closure(fn), run);
        v->Push(gen);
        return 1;
    }
    bool ok = !has_callback || call_callback(v, callback);
    release_run(v, run);
    if (!ok)
        return SQ_ERROR;
    v->Push(gen);
    return 1;
}

SQInteger sq_closure_end(HSQUIRRELVM v)
{
    const SQObjectPtr &self = stack_get(v, 1);
    if (sq_gettop(v) < 1 || type(self) != SQT_CLOSURE)
        return sq_throwerror(v, "end can be called only on closures");
    SQObjectPtr fn = self;
    SQClosure *c = _closure(fn);
    AsyncPendingQueue *q = find_queue(c);
    if (!q || q->runs.empty())
        return sq_throwerror(v, "end called with no pending begin invocation");

    // Local handles keep the run's objects alive while script code runs,
    // whatever happens to the queue meanwhile.
    SQObjectPtr gen = q->runs.front().generator;
    SQObjectPtr callback = q->runs.front().callback;
    bool has_callback = q->runs.front().has_callback;

    if (!resume_once(v, gen)) {
        remove_run(v, c, _generator(gen));
        return SQ_ERROR;
    }
    if (!is_dead(gen)) {
        sq_pushbool(v, SQFalse);
        return 1;
    }
    bool ok = !has_callback || call_callback(v, callback);
    remove_run(v, c, _generator(gen));
    if (!ok)
        return SQ_ERROR;
    sq_pushbool(v, SQTrue);
    return 1;
}
