// Thread and generator methods of the default delegate. A thread is a VM
// sharing the runtime; its stack holds the thread's function at slot 0
// (placed there by `newthread`). `call` runs the function on the thread,
// which may suspend itself (`suspend`) and be resumed with `wakeup` or
// `wakeupthrow`. Values cross between the two VMs' stacks with sq_move.
// The stack-information tables of `getstackinfos` (the thread method and the
// global function of the base library) are built here too.
#include "sqdelegates_internal.h"
#include "sqgenerator.h"
#include "sqstate.h"
#include "sqtable.h"

void sq_aux_pushstackinfos(HSQUIRRELVM v, HSQUIRRELVM t, SQInteger level)
{
    SQStackInfos si;
    if (level < 0 || SQ_FAILED(sq_stackinfos(t, level, &si))) {
        sq_pushnull(v);
        return;
    }
    SQSharedState *ss = _ss(v);
    SQObjectPtr res(SQTable::Create(ss, 0));
    SQTable *info = _table(res);
    auto set = [&](const SQChar *key, const SQObject &val) {
        info->NewSlot(SQObjectPtr(SQString::Create(ss, key)), val);
    };
    set("func", SQObjectPtr(SQString::Create(ss, si.funcname ? si.funcname : "unknown")));
    set("src", SQObjectPtr(SQString::Create(ss, si.source ? si.source : "unknown")));
    set("line", SQObjectPtr(si.line));

    // Every live local of the level, read until sq_getlocal finds no more
    // (it pushes each value on the thread's own stack).
    SQObjectPtr locals(SQTable::Create(ss, 0));
    for (SQUnsignedInteger seq = 0;; seq++) {
        const SQChar *name = sq_getlocal(t, (SQUnsignedInteger)level, seq);
        if (!name)
            break;
        SQObjectPtr val = t->Top();
        t->Pop();
        _table(locals)->NewSlot(SQObjectPtr(SQString::Create(ss, name)), val);
    }
    set("locals", locals);
    v->Push(res);
}

namespace
{

// The thread of `this`, or null with "wrong parameter" raised.
HSQUIRRELVM self_thread(HSQUIRRELVM v)
{
    if (sq_gettop(v) < 1 || type(stack_get(v, 1)) != SQT_THREAD) {
        sq_throwerror(v, "wrong parameter");
        return nullptr;
    }
    return _thread(stack_get(v, 1));
}

// After a wake-up: a thread that ran to its end drops the call's leftovers,
// keeping only its function.
void tidy_thread(HSQUIRRELVM t)
{
    if (sq_getvmstate(t) == SQ_VMSTATE_IDLE)
        sq_settop(t, 1);
}

SQInteger thread_call(HSQUIRRELVM v)
{
    HSQUIRRELVM t = self_thread(v);
    if (!t)
        return SQ_ERROR;
    // Only an idle thread can start a call: a running thread is in the middle
    // of its own frames (possibly this very call), a suspended one waits for
    // its wake-up.
    switch (sq_getvmstate(t)) {
    case SQ_VMSTATE_RUNNING: return sq_throwerror(v, "cannot call a running thread");
    case SQ_VMSTATE_SUSPENDED: return sq_throwerror(v, "cannot call a suspended thread");
    default: break;
    }
    if (sq_gettop(t) < 1)
        return sq_throwerror(v, "the thread has no function to call");
    SQObjectPtr hold = stack_get(v, 1);
    SQInteger nparams = sq_gettop(v);
    if (SQ_FAILED(sq_reservestack(t, nparams + 1))) {
        v->_lasterror = t->_lasterror;
        return SQ_ERROR;
    }
    SQInteger oldtop = sq_gettop(t);
    t->Push(t->_roottable);
    for (SQInteger i = 2; i <= nparams; i++)
        sq_move(t, v, i);
    if (SQ_SUCCEEDED(sq_call(t, nparams, SQTrue, SQTrue))) {
        sq_move(v, t, -1);
        sq_pop(t, 1);
        return 1;
    }
    v->_lasterror = t->_lasterror;
    sq_settop(t, oldtop);
    return SQ_ERROR;
}

// Checks that the thread is suspended, raising the wake-up errors otherwise.
bool check_suspended(HSQUIRRELVM v, HSQUIRRELVM t)
{
    switch (sq_getvmstate(t)) {
    case SQ_VMSTATE_IDLE: sq_throwerror(v, "cannot wakeup a idle thread"); return false;
    case SQ_VMSTATE_RUNNING: sq_throwerror(v, "cannot wakeup a running thread"); return false;
    default: return true;
    }
}

SQInteger thread_wakeup(HSQUIRRELVM v)
{
    HSQUIRRELVM t = self_thread(v);
    if (!t || !check_suspended(v, t))
        return SQ_ERROR;
    SQObjectPtr hold = stack_get(v, 1);
    SQBool withvalue = sq_gettop(v) > 1 ? SQTrue : SQFalse;
    if (withvalue)
        sq_move(t, v, 2);
    if (SQ_SUCCEEDED(sq_wakeupvm(t, withvalue, SQTrue, SQTrue, SQFalse))) {
        sq_move(v, t, -1);
        sq_pop(t, 1);
        tidy_thread(t);
        return 1;
    }
    v->_lasterror = t->_lasterror;
    tidy_thread(t);
    return SQ_ERROR;
}

SQInteger thread_wakeupthrow(HSQUIRRELVM v)
{
    HSQUIRRELVM t = self_thread(v);
    if (!t || !check_suspended(v, t))
        return SQ_ERROR;
    SQObjectPtr hold = stack_get(v, 1);
    SQBool rethrow = SQTrue;
    if (sq_gettop(v) > 2)
        sq_tobool(v, 3, &rethrow);
    sq_move(t, v, 2);
    sq_throwobject(t);
    if (SQ_SUCCEEDED(sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQTrue))) {
        sq_move(v, t, -1);
        sq_pop(t, 1);
        tidy_thread(t);
        return 1;
    }
    tidy_thread(t);
    if (rethrow) {
        v->_lasterror = t->_lasterror;
        return SQ_ERROR;
    }
    return 0;
}

SQInteger thread_getstatus(HSQUIRRELVM v)
{
    HSQUIRRELVM t = self_thread(v);
    if (!t)
        return SQ_ERROR;
    switch (sq_getvmstate(t)) {
    case SQ_VMSTATE_IDLE: sq_pushstring(v, "idle", -1); break;
    case SQ_VMSTATE_RUNNING: sq_pushstring(v, "running", -1); break;
    case SQ_VMSTATE_SUSPENDED: sq_pushstring(v, "suspended", -1); break;
    default: return sq_throwerror(v, "internal VM error");
    }
    return 1;
}

SQInteger thread_getstackinfos(HSQUIRRELVM v)
{
    HSQUIRRELVM t = self_thread(v);
    if (!t)
        return SQ_ERROR;
    SQInteger level;
    if (!sq_aux_getint(v, 2, level))
        return sq_throwerror(v, "wrong parameter");
    SQObjectPtr hold = stack_get(v, 1);
    sq_aux_pushstackinfos(v, t, level);
    return 1;
}

SQInteger generator_getstatus(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_GENERATOR))
        return SQ_ERROR;
    switch (_generator(stack_get(v, 1))->_state) {
    case SQGenerator::eRunning: sq_pushstring(v, "running", -1); break;
    case SQGenerator::eSuspended: sq_pushstring(v, "suspended", -1); break;
    default: sq_pushstring(v, "dead", -1); break;
    }
    return 1;
}

} // namespace

// clang-format off
const SQRegFunction sq_generator_delegate_functions[] = {
    {"getstatus", generator_getstatus, 1, "g"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// clang-format off
const SQRegFunction sq_thread_delegate_functions[] = {
    {"call", thread_call, -1, "v"},
    {"wakeup", thread_wakeup, -1, "v"},
    {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
    {"getstatus", thread_getstatus, 1, "v"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {"getstackinfos", thread_getstackinfos, 2, "vn"},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
