// The embedding API, part one: runtimes and threads, the stack, calls and
// suspension, errors, debugging, host references and raw value records.
// Values and members are in sqapi_values.cpp.
#include <cstdio>

#include "sqapi_internal.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqgenerator.h"
#include "sqstate.h"
#include "sqtable.h"
#include "squserdata.h"
#include "sqvm.h"

// Callers can end with `return sq_aux_invalidtype(...)` in one step; sq_getsize does so, which
// makes its size result SQ_ERROR for types it does not measure.
SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type)
{
    v->Raise_Error("unexpected type %s", IdType2Name(type));
    return SQ_ERROR;
}

// The out pointer is set to the slot before the check, so *o points at the slot even when false is
// returned. The tag must match exactly, so an integer does not pass where a float is asked for.
bool sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQObjectPtr **o)
{
    *o = &stack_get(v, idx);
    if (sq_type(**o) != type) {
        // The offending value is rendered with PrintObjVal and shown through '%.50s', so the
        // message holds at most 50 characters of it.
        SQObjectPtr oval = v->PrintObjVal(**o);
        v->Raise_Error("wrong argument type, expected '%s' got '%.50s'", IdType2Name(type),
                       _stringval(oval));
        return false;
    }
    return true;
}

// --- Runtime and threads ---

HSQUIRRELVM sq_open(SQInteger initialstacksize)
{
    // The shared state is raw memory from sq_vm_malloc, built with placement new. It must be torn
    // down the same way: an explicit destructor call, then sq_vm_free with the same size.
    auto *ss = static_cast<SQSharedState *>(sq_vm_malloc(sizeof(SQSharedState)));
    new (ss) SQSharedState();
    ss->Init();
    auto *v = static_cast<SQVM *>(sq_vm_malloc(sizeof(SQVM)));
    new (v) SQVM(ss);
    // The shared state records this VM as its root. sq_close later finalizes the runtime through
    // this pointer.
    ss->_root_vm = v;
    // A null friend VM marks this as the root VM. If Init fails, the shared state is destroyed and
    // nullptr is returned.
    if (!v->Init(nullptr, initialstacksize)) {
        ss->~SQSharedState();
        sq_vm_free(ss, sizeof(SQSharedState));
        return nullptr;
    }
    // The base library is registered only after Init has succeeded.
    sq_base_register(v);
    return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize)
{
    // The new thread shares friendvm's shared state, so it sees the same registry, constants and
    // settings.
    SQSharedState *ss = _ss(friendvm);
    auto *v = static_cast<SQVM *>(sq_vm_malloc(sizeof(SQVM)));
    new (v) SQVM(ss);
    // hold owns a reference to the new VM while Init runs. On failure, leaving the function drops
    // that reference.
    SQObjectPtr hold(v);
    if (!v->Init(friendvm, initialstacksize))
        return nullptr;
    // On success the thread object is pushed on friendvm's stack, which keeps it referenced after
    // hold goes away. The caller decides when to pop it.
    friendvm->Push(hold);
    return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v)
{
    // Suspension is tested before the frame count, so a suspended VM reports SUSPENDED even if it
    // still has frames.
    if (v->_suspended)
        return SQ_VMSTATE_SUSPENDED;
    if (v->_callsstacksize != 0)
        return SQ_VMSTATE_RUNNING;
    return SQ_VMSTATE_IDLE;
}

void sq_seterrorhandler(HSQUIRRELVM v)
{
    SQObject o = stack_get(v, -1);
    // Only a script closure, a native closure or null (which clears the handler) is accepted. Any
    // other value is left on the stack, with no error and no change.
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_errorhandler = o;
        v->Pop();
    }
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook)
{
    // A native hook replaces any closure hook. _debughook is true only while a hook is set, so
    // passing nullptr turns hooks off.
    v->_debughook_native = hook;
    v->_debughook_closure.Null();
    v->_debughook = hook != nullptr;
}

void sq_setdebughook(HSQUIRRELVM v)
{
    SQObject o = stack_get(v, -1);
    // A closure hook replaces the native hook, and null turns hooks off. Other values stay on the
    // stack with no error.
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_debughook_closure = o;
        v->_debughook_native = nullptr;
        v->_debughook = !sq_isnull(o);
        v->Pop();
    }
}

void sq_close(HSQUIRRELVM v)
{
    SQSharedState *ss = _ss(v);
    // The root VM is finalized whatever thread v is, so closing any thread ends the whole runtime.
    // v is not used after its shared state is found.
    _thread(ss->_root_vm)->Finalize();
    ss->~SQSharedState();
    sq_vm_free(ss, sizeof(SQSharedState));
}

SQInteger sq_getversion()
{
    return 320;
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable)
{
    // The flag lives on the shared state, so it applies to every thread. compile_source passes it
    // to Compile, so it affects later compilations.
    _ss(v)->_debuginfo = enable != 0;
}

void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable)
{
    // The setting is shared by all threads of the runtime.
    _ss(v)->_notifyallexceptions = enable != 0;
}

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f)
{
    _ss(v)->_compilererrorhandler = f;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p)
{
    // Each thread has its own pointer. sq_setsharedforeignptr stores one pointer for the whole
    // runtime.
    v->_foreignptr = p;
}

SQUserPointer sq_getforeignptr(HSQUIRRELVM v)
{
    return v->_foreignptr;
}

void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p)
{
    _ss(v)->_foreignptr = p;
}

SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v)
{
    return _ss(v)->_foreignptr;
}

void sq_setvmreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook)
{
    // Each VM has its own release hook; sq_setsharedreleasehook sets the one on the shared state.
    v->_releasehook = hook;
}

SQRELEASEHOOK sq_getvmreleasehook(HSQUIRRELVM v)
{
    return v->_releasehook;
}

void sq_setsharedreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook)
{
    _ss(v)->_releasehook = hook;
}

SQRELEASEHOOK sq_getsharedreleasehook(HSQUIRRELVM v)
{
    return _ss(v)->_releasehook;
}

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc)
{
    _ss(v)->_printfunc = printfunc;
    _ss(v)->_errorfunc = errfunc;
}

SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v)
{
    return _ss(v)->_printfunc;
}

SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v)
{
    return _ss(v)->_errorfunc;
}

SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize)
{
    // The buffer belongs to the shared state, not to the caller.
    return _ss(v)->GetScratchPad(minsize);
}

SQInteger sq_collectgarbage(HSQUIRRELVM v)
{
    return _ss(v)->CollectGarbage(v);
}

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v)
{
    _ss(v)->ResurrectUnreachable(v);
    return SQ_OK;
}

// --- Stack ---

void sq_push(HSQUIRRELVM v, SQInteger idx)
{
    // The slot is found with stack_get: positive indices count from the frame base, negative ones
    // from the top. A copy of the value is pushed and the original slot stays.
    v->Push(stack_get(v, idx));
}

void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop)
{
    v->Pop(nelemstopop);
}

void sq_poptop(HSQUIRRELVM v)
{
    v->Pop();
}

void sq_remove(HSQUIRRELVM v, SQInteger idx)
{
    v->Remove(idx);
}

SQInteger sq_gettop(HSQUIRRELVM v)
{
    // The count is taken from the current frame's base, not from the bottom of the whole stack.
    return v->_top - v->_stackbase;
}

void sq_settop(HSQUIRRELVM v, SQInteger newtop)
{
    // Shrinks by popping or grows by pushing nulls. For example, top 5 with newtop 2 pops 3, and
    // top 2 with newtop 4 pushes 2 nulls. Equal values do nothing.
    SQInteger top = sq_gettop(v);
    if (top > newtop) {
        sq_pop(v, top - newtop);
    } else {
        while (top++ < newtop)
            sq_pushnull(v);
    }
}

SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize)
{
    // The stack grows only when the free slots above the top are fewer than nsize plus
    // SQ_STACK_MARGIN.
    if (((SQInteger)v->_stack.size() - v->_top) < nsize + SQ_STACK_MARGIN) {
        // Growing is refused while _nmetamethodscall is nonzero.
        if (v->_nmetamethodscall) {
            v->Raise_Error("cannot resize stack while in a metamethod");
            return SQ_ERROR;
        }
        if (!v->ReserveStack(nsize))
            return SQ_ERROR;
    }
    return SQ_OK;
}

SQInteger sq_cmp(HSQUIRRELVM v)
{
    // The top value (-1) is the first operand and -2 the second. res starts at 0, so 0 comes back
    // if ObjCmp leaves it untouched. Neither value is popped.
    SQInteger res = 0;
    v->ObjCmp(stack_get(v, -1), stack_get(v, -2), res);
    return res;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx)
{
    // src and dest may be different threads. The value is pushed on dest and src's stack is not
    // changed.
    dest->Push(stack_get(src, idx));
}

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, SQObject *po)
{
    *po = stack_get(v, idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, SQObject obj)
{
    v->Push(obj);
}

void sq_resetobject(SQObject *po)
{
    // Clearing both the payload and the tag gives a null record with no payload.
    po->_unVal.raw = 0;
    po->_type = SQT_NULL;
}

// --- Calls and suspension ---

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
    SQObjectPtr res;
    // The callee sits just below the params. With params 2 the stack ends in f, this, a, so f is
    // at -3 and the args start at _top - 2.
    SQObjectPtr callee = v->GetUp(-(params + 1));
    if (v->Call(callee, params, v->_top - params, res, raiseerror)) {
        // If the call suspended the VM, the params stay in place. The callee is never popped here,
        // so the caller removes it.
        if (!v->_suspended)
            v->Pop(params);
        if (retval)
            v->Push(res);
        return SQ_OK;
    }
    // On failure only the params are popped and the callee stays.
    v->Pop(params);
    return SQ_ERROR;
}

SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams)
{
    SQObjectPtr &res = v->GetUp(-(nparams + 1));
    // Only script closures that are not generators can be tail called.
    if (sq_type(res) != SQT_CLOSURE)
        return sq_throwerror(v, "only closure can be tail called");
    SQClosure *clo = _closure(res);
    if (clo->_function->is_generator)
        return sq_throwerror(v, "generators cannot be tail called");
    // hold takes a reference of its own, because res refers into a stack slot.
    SQObjectPtr hold(clo);
    // The args' base is turned into an offset from the frame base and then back into an absolute
    // slot for TailCall.
    SQInteger stackbase = (v->_top - nparams) - v->_stackbase;
    if (!v->TailCall(clo, v->_stackbase + stackbase, nparams))
        return SQ_ERROR;
    // On success this returns SQ_TAILCALL_FLAG, not SQ_OK.
    return SQ_TAILCALL_FLAG;
}

SQBool sq_cantailcall(HSQUIRRELVM v)
{
    // Returns true only when there is a current frame and that frame is not a root frame.
    return v->ci && !v->ci->_root ? SQTrue : SQFalse;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror)
{
    // The generator must be on top. After the push of the result slot it sits at -2.
    if (sq_type(v->GetUp(-1)) == SQT_GENERATOR) {
        v->PushNull();  // receives the result
        SQObjectPtr gen = v->GetUp(-2);
        SQObjectPtr res;
        if (!v->Execute(gen, 0, v->_top, res, raiseerror, SQVM::SQEXEC_RESUME_GENERATOR)) {
            // On failure only the pushed slot is removed, and the generator stays.
            v->Pop();
            return SQ_ERROR;
        }
        // The result overwrites the pushed slot. It is popped again when retval is false.
        v->GetUp(-1) = res;
        if (!retval)
            v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "only generators can be resumed");
}

SQRESULT sq_suspendvm(HSQUIRRELVM v)
{
    return v->Suspend();
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror,
                     SQBool throwerror)
{
    SQObjectPtr ret;
    // Waking a VM that is not suspended sets an error.
    if (!v->_suspended)
        return sq_throwerror(v, "cannot resume a vm that is not running any code");
    if (!v->WakeUp(wakeupret != 0, ret, raiseerror != 0, throwerror != 0))
        return SQ_ERROR;
    if (retval)
        v->Push(ret);
    return SQ_OK;
}

// --- Errors ---

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err)
{
    // The message becomes a script string in _lasterror. The SQ_ERROR return lets a native
    // function end with `return sq_throwerror(...)`.
    v->_lasterror = SQString::Create(_ss(v), err);
    return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v)
{
    // Any value, not only a string, can become the error. It is popped once it is stored.
    v->_lasterror = v->GetUp(-1);
    v->Pop();
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v)
{
    v->_lasterror.Null();
}

void sq_getlasterror(HSQUIRRELVM v)
{
    // The error is pushed but not cleared; sq_reseterror clears it.
    v->Push(v->_lasterror);
}

// --- Debugging ---

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si)
{
    SQInteger cssize = v->_callsstacksize;
    if (level < 0 || cssize <= level)
        return SQ_ERROR;
    // Level 0 is the innermost frame. With 3 frames, level 0 maps to index 2, level 2 to index 0,
    // and level 3 fails the range check above.
    SQCallFrame &ci = v->_callsstack[cssize - level - 1];
    switch (sq_type(ci._closure)) {
    case SQT_CLOSURE: {
        SQFunctionProto *func = _closure(ci._closure)->_function;
        // Names and sources that are not strings are reported as "unknown".
        si->funcname = sq_type(func->name) == SQT_STRING ? _stringval(func->name) : "unknown";
        si->source =
            sq_type(func->source_name) == SQT_STRING ? _stringval(func->source_name) : "unknown";
        si->line = func->GetLine(ci._ip);
        break;
    }
    case SQT_NATIVECLOSURE: {
        SQNativeClosure *nc = _nativeclosure(ci._closure);
        // Native frames have no source or line: they report "NATIVE" and -1.
        si->source = "NATIVE";
        si->funcname = sq_type(nc->_name) == SQT_STRING ? _stringval(nc->_name) : "unknown";
        si->line = -1;
        break;
    }
    default:
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo *fi)
{
    SQInteger cssize = v->_callsstacksize;
    // Frames are indexed the same way as in sq_stackinfos. An out-of-range level also ends in "the
    // object is not a closure".
    if (level >= 0 && cssize > level) {
        SQCallFrame &ci = v->_callsstack[cssize - level - 1];
        if (sq_isclosure(ci._closure)) {
            SQFunctionProto *proto = _closure(ci._closure)->_function;
            fi->funcid = proto;
            fi->name = sq_type(proto->name) == SQT_STRING ? _stringval(proto->name) : "unknown";
            fi->source = sq_type(proto->source_name) == SQT_STRING
                             ? _stringval(proto->source_name)
                             : "unknown";
            // The line comes from the first entry of the line table, or 0 when there is no line
            // info.
            fi->line = proto->line_count > 0 ? proto->lines[0].line : 0;
            return SQ_OK;
        }
    }
    return sq_throwerror(v, "the object is not a closure");
}

const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx)
{
    SQUnsignedInteger cstksize = (SQUnsignedInteger)v->_callsstacksize;
    if (level >= cstksize)
        return nullptr;
    SQUnsignedInteger lvl = (cstksize - level) - 1;
    SQInteger stackbase = v->_stackbase;
    // The walk subtracts each upper frame's _prevstkbase to reach the base of the chosen frame.
    for (SQUnsignedInteger i = 0; i < level; i++)
        stackbase -= v->_callsstack[(cstksize - i) - 1]._prevstkbase;
    SQCallFrame &ci = v->_callsstack[lvl];
    if (sq_type(ci._closure) != SQT_CLOSURE)
        return nullptr;
    SQClosure *c = _closure(ci._closure);
    SQFunctionProto *func = c->_function;
    // idx counts outers first, then locals. With outer_count 2, idx 1 is an outer and idx 3
    // becomes local 1. A live outer is unwrapped to its current value.
    if ((SQUnsignedInteger)func->outer_count > idx) {
        SQObjectPtr &ov = c->_outervalues[idx];
        v->Push(sq_type(ov) == SQT_OUTER ? *_outer(ov)->_valptr : ov);
        return sq_type(func->outers[idx].name) == SQT_STRING ? _stringval(func->outers[idx].name)
                                                             : "@OUTER";
    }
    idx -= (SQUnsignedInteger)func->outer_count;
    // The instruction index passed is one less than the frame's _ip offset.
    return func->GetLocal(v, (SQUnsignedInteger)stackbase, idx,
                          (SQUnsignedInteger)(ci._ip - func->instructions) - 1);
}

SQRESULT sq_getcallee(HSQUIRRELVM v)
{
    // The closure of the second-topmost frame is pushed, so at least two frames are needed.
    if (v->_callsstacksize > 1) {
        v->Push(v->_callsstack[v->_callsstacksize - 2]._closure);
        return SQ_OK;
    }
    return sq_throwerror(v, "no closure in the calls stack");
}

// --- Host references and raw records ---

void sq_addref(HSQUIRRELVM v, SQObject *po)
{
    // Values that are not reference counted are ignored. The others are counted in the shared
    // _refs_table, apart from the VM's own count.
    if (!ISREFCOUNTED(sq_type(*po)))
        return;
    _ss(v)->_refs_table.AddRef(*po);
}

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, SQObject *po)
{
    if (!ISREFCOUNTED(sq_type(*po)))
        return 0;
    return _ss(v)->_refs_table.GetRefCount(*po);
}

SQBool sq_release(HSQUIRRELVM v, SQObject *po)
{
    if (!ISREFCOUNTED(sq_type(*po)))
        return SQTrue;
    // A value that is not reference counted reports true without touching the table.
    return _ss(v)->_refs_table.Release(*po) ? SQTrue : SQFalse;
}

SQUnsignedInteger sq_getvmrefcount(HSQUIRRELVM, const SQObject *po)
{
    if (!ISREFCOUNTED(sq_type(*po)))
        return 0;
    // Reads the object's own _uiRef rather than the host reference table. v is unused.
    return po->_unVal.pRefCounted->_uiRef;
}

const SQChar *sq_objtostring(const SQObject *o)
{
    if (sq_type(*o) == SQT_STRING)
        return _stringval(*o);
    return nullptr;
}

SQInteger sq_objtointeger(const SQObject *o)
{
    // Floats are converted with tointeger. Other non-numeric values give 0, which cannot be told
    // apart from a real 0.
    if (sq_isnumeric(*o))
        return tointeger(*o);
    return 0;
}

SQFloat sq_objtofloat(const SQObject *o)
{
    if (sq_isnumeric(*o))
        return tofloat(*o);
    return 0;
}

SQBool sq_objtobool(const SQObject *o)
{
    // Only bools are read, so an integer 1 gives SQFalse.
    if (sq_isbool(*o))
        return _integer(*o) ? SQTrue : SQFalse;
    return SQFalse;
}

SQUserPointer sq_objtouserpointer(const SQObject *o)
{
    if (sq_isuserpointer(*o))
        return _userpointer(*o);
    return nullptr;
}

