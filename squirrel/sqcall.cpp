// Calls and frames: dispatching a call by callee type, setting up script
// frames (parameter checks, default parameters, variable arguments, bound
// environments, generator creation), running native functions with their
// parameter and type-mask checks, class construction, the _call metamethod,
// tail calls, returns, stack growth, and VM suspension.
//
// A call record (SQCallFrame) stores the frame's base and the caller's top
// relative to the caller's base, so records stay valid when the value stack
// is reallocated; the record array itself may move when it grows, so code
// that pushes frames must reload `ci` afterwards.
#include "sqarray.h"
#include "sqclass.h"
#include "sqgenerator.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

constinit thread_local SQInteger sq_nested_calls = 0;

bool SQVM::GrowStackFor(SQInteger newtop)
{
    SQInteger needed = newtop + SQ_STACK_MARGIN;
    SQInteger size = (SQInteger)_stack.size();
    if (needed <= size)
        return true;
    if (_nmetamethodscall) {
        Raise_Error("stack overflow, cannot resize stack while in a metamethod");
        return false;
    }
    if (needed > _stacklimit) {
        Raise_Error("stack overflow");
        return false;
    }
    // Geometric growth keeps deep recursion linear in the number of frames.
    SQInteger newsize = newtop + SQ_STACK_GROWTH;
    if (newsize < size * 2)
        newsize = size * 2;
    if (newsize > _stacklimit)
        newsize = _stacklimit;
    _stack.resize((SQUnsignedInteger)newsize);
    RelocateOuters();
    return true;
}

bool SQVM::GrowCallStack()
{
    if (_alloccallsstacksize >= SQ_MAX_STACK_SIZE) {
        Raise_Error("stack overflow");
        return false;
    }
    SQInteger newsize = _alloccallsstacksize ? _alloccallsstacksize * 2 : 4;
    _callstackdata.resize((SQUnsignedInteger)newsize);
    _callsstack = &_callstackdata[0];
    _alloccallsstacksize = newsize;
    ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
    return true;
}

bool SQVM::EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall)
{
    // Grow first, so that a failure leaves no half-initialised record.
    if (!GrowStackFor(newtop))
        return false;
    if (!tailcall) {
        if (_callsstacksize == _alloccallsstacksize && !GrowCallStack())
            return false;
        ci = &_callsstack[_callsstacksize++];
        ci->_prevstkbase = (SQInt32)(newbase - _stackbase);
        ci->_prevtop = (SQInt32)(_top - _stackbase);
        ci->_etraps = 0;
        ci->_ncalls = 1;
        ci->_generator = nullptr;
        ci->_root = SQFalse;
        ci->_keepargs = false;
    } else {
        ci->_ncalls++;
    }
    _stackbase = newbase;
    _top = newtop;
    return true;
}

// Releases the counted values in slots [lo, hi], from the top down, and
// sets those slots to null. Slots beyond the top never hold a counted value;
// other values (null, numbers, bools) may stay there, since every register is
// written before it is read and every push overwrites its slot: a slot
// without a counted value costs one tag test. The stack is re-read only after
// a release that freed an object: that may call out (release hooks) and move
// it.
void sq_release_slots(SQVM *v, SQInteger lo, SQInteger hi)
{
    SQObjectPtr *base = v->_stack._vals;
    for (SQObjectPtr *p = base + hi, *end = base + lo; p >= end; p--) {
        if (!ISREFCOUNTED(p->_type))
            continue;
        SQRefCounted *r = p->_unVal.pRefCounted;
        p->_type = SQT_NULL;
        p->_unVal.raw = 0;
        if (--r->_uiRef == 0) {
            SQInteger at = p - base;
            r->Release();
            base = v->_stack._vals;
            p = base + at;
            end = base + lo;
        }
    }
}

// Pops the current call record: restores the caller's base and top, closes
// the outers of the left frame and releases what its slots hold. A frame called by script
// code (not a root frame) is cleared whole, including the arguments it was
// called with, which lie in the caller's temporary registers: nothing the
// callee left there outlives the call. A root frame was called from native
// code, whose own pushed values at and above the frame base stay for it to
// pop; there only the slots above the restored top are cleared. Not inlined
// into the interpreter loop on purpose: on its own the slot loop keeps its
// state in registers, where inside the loop function it is spilled to memory.
void SQVM::LeaveFrame()
{
    SQInteger last_top = _top;
    SQInteger last_stackbase = _stackbase;
    SQInteger css = --_callsstacksize;
    bool whole = !ci->_root && !ci->_keepargs;
    // Released only once the VM state is consistent again: releasing can
    // run release hooks, which may call back into the VM.
    SQObjectPtr closure(std::move(ci->_closure));
    SQGenerator *gen = ci->_generator;
    ci->_generator = nullptr;
    _stackbase -= ci->_prevstkbase;
    _top = _stackbase + ci->_prevtop;
    ci = css ? &_callsstack[css - 1] : nullptr;
    if (_openouters)
        CloseOuters(&_stack._vals[last_stackbase]);
    SQInteger lo = _top;
    if (whole && last_stackbase < lo)
        lo = last_stackbase;
    sq_release_slots(this, lo, last_top);
    if (gen)
        sq_release_frame_generator(gen);
}

void sq_release_frame_generator(SQGenerator *gen)
{
    __ObjRelease(gen);
}

bool SQVM::Return(SQInteger kind, SQInteger reg, SQObjectPtr &retval)
{
    SQBool isroot = ci->_root;
    if (_debughook) {
        for (SQInteger i = 0; i < ci->_ncalls; i++)
            CallDebugHook('r');
    }
    if (isroot) {
        if (kind != SQ_NO_REGISTER)
            retval = _stack._vals[_stackbase + reg];
        else
            retval.Null();
        LeaveFrame();
        return true;
    }
    // The value waits in the temporary register (which the collector marks)
    // while the frame is cleared, and is stored once the frame is gone: the
    // target register may lie in the cleared range. It is copied rather than
    // moved while outers are open, since its register may be one that an
    // outer still has to close over.
    SQInteger target = ci->_target;
    if (target != -1 && kind != SQ_NO_REGISTER) {
        if (_openouters)
            temp_reg = _stack._vals[_stackbase + reg];
        else
            temp_reg = std::move(_stack._vals[_stackbase + reg]);
    }
    LeaveFrame();
    if (target != -1) {
        if (kind != SQ_NO_REGISTER)
            _stack._vals[_stackbase + target] = std::move(temp_reg);
        else
            _stack._vals[_stackbase + target].Null();
    }
    return isroot;
}

bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                     bool tailcall)
{
    SQFunctionProto *func = closure->_function;
    SQInteger paramssize = func->parameter_count;
    SQInteger newtop = stackbase + func->stack_size;

    // Check the argument count before anything changes.
    if (func->has_varargs) {
        paramssize--;
        if (nargs < paramssize) {
            Raise_Error("wrong number of parameters (%d passed, at least %d required)",
                        (int)nargs, (int)paramssize);
            return false;
        }
    } else if (paramssize != nargs) {
        SQInteger ndef = func->default_param_count;
        if (!(ndef && nargs < paramssize && paramssize - nargs <= ndef)) {
            Raise_Error("wrong number of parameters (%d passed, %d required)", (int)nargs,
                        (int)paramssize);
            return false;
        }
    }

    // Variable arguments may lie beyond the new top; the frame must cover them
    // until they are moved into the vargv array.
    if (stackbase + nargs > newtop && !GrowStackFor(stackbase + nargs))
        return false;
    if (!EnterFrame(stackbase, newtop, tailcall))
        return false;
    // From here on the record owns the closure, so rewriting argument slots
    // cannot free it.
    ci->_closure = closure;
    ci->_literals = func->literals;
    ci->_ip = func->instructions;
    ci->_target = (SQInt32)target;

    SQObjectPtr *args = &_stack._vals[stackbase];
    if (func->has_varargs) {
        SQInteger nvargs = nargs - paramssize;
        SQArray *arr = SQArray::Create(_ss(this), nvargs);
        for (SQInteger n = 0; n < nvargs; n++)
            arr->_values[(SQUnsignedInteger)n] = std::move(args[paramssize + n]);
        args[paramssize] = SQObjectPtr(arr);
    } else if (paramssize != nargs) {
        SQInteger ndef = func->default_param_count;
        SQInteger diff = paramssize - nargs;
        for (SQInteger n = ndef - diff; n < ndef; n++)
            args[nargs++] = closure->_defaultparams[n];
    }
    if (closure->_env)
        args[0] = closure->_env->_obj;

    if (_debughook)
        CallDebugHook('c');

    if (func->is_generator) {
        // The generator takes the frame over at once; the call's result is
        // the generator, and no code of the function has run yet.
        SQObjectPtr gen(SQGenerator::Create(_ss(this), closure));
        if (!_generator(gen)->Yield(this, func->stack_size))
            return false;
        SQObjectPtr ignored;
        Return(SQ_NO_REGISTER, 0, ignored);
        if (target != -1)
            _stack._vals[_stackbase + target] = gen;
    }
    return true;
}

bool SQVM::TailCall(SQClosure *closure, SQInteger firstarg, SQInteger nparams)
{
    if (!ci || ci->_root) {
        Raise_Error("root calls cannot invoke tailcalls");
        return false;
    }
    SQObjectPtr hold(closure);
    SQInteger last_top = _top;
    for (SQInteger i = 0; i < nparams; i++)
        _stack._vals[_stackbase + i] = _stack._vals[firstarg + i];
    bool ok = StartCall(closure, ci->_target, nparams, _stackbase, true);
    if (last_top >= _top)
        _top = last_top;
    return ok;
}

bool SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase,
                      SQObjectPtr &retval, SQInt32 target, bool &suspend, bool &tailcall,
                      bool root)
{
    suspend = false;
    tailcall = false;
    if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS ||
        sq_nested_calls >= SQ_MAX_NESTED_CALLS_PER_THREAD) {
        Raise_Error("Native stack overflow");
        return false;
    }
    SQInteger nparamscheck = nclosure->_nparamscheck;
    if (nparamscheck && ((nparamscheck > 0 && nparamscheck != nargs) ||
                         (nparamscheck < 0 && nargs < -nparamscheck))) {
        Raise_Error("wrong number of parameters");
        return false;
    }
    SQInteger ntypes = (SQInteger)nclosure->_typecheck.size();
    for (SQInteger i = 0; i < nargs && i < ntypes; i++) {
        SQInteger mask = nclosure->_typecheck[(SQUnsignedInteger)i];
        SQObjectType t = type(_stack._vals[newbase + i]);
        if (mask != -1 && !(t & SQT_RAW_MASK & mask)) {
            Raise_ParamTypeError(i, mask, t);
            return false;
        }
    }

    SQInteger nouters = (SQInteger)nclosure->_noutervalues;
    if (!EnterFrame(newbase, newbase + nargs + nouters, false))
        return false;
    ci->_closure = nclosure;
    ci->_target = target;
    ci->_root = root ? SQTrue : SQFalse;
    ci->_ip = nullptr;
    ci->_literals = nullptr;
    for (SQInteger i = 0; i < nouters; i++)
        _stack._vals[newbase + nargs + i] = nclosure->_outervalues[i];
    if (nclosure->_env)
        _stack._vals[newbase] = nclosure->_env->_obj;

    _nnativecalls++;
    sq_nested_calls++;
    SQInteger ret = (nclosure->_function)(this);
    sq_nested_calls--;
    _nnativecalls--;

    if (ret == SQ_TAILCALL_FLAG) {
        // sq_tailcall replaced this frame by a script frame: leave it running.
        tailcall = true;
        return true;
    }
    if (ret == SQ_SUSPEND_FLAG) {
        // Suspending returns the value on top of the stack like a result.
        suspend = true;
        ret = 1;
    } else if (ret < 0) {
        LeaveFrame();
        Raise_Error(SQObjectPtr(_lasterror));
        return false;
    }
    if (ret > 0 && _top > _stackbase)
        retval = _stack._vals[_top - 1];
    else
        retval.Null();
    LeaveFrame();
    return true;
}

bool SQVM::Call(const SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase,
                SQObjectPtr &outres, SQBool raiseerror)
{
    switch (type(closure)) {
    case SQT_CLOSURE:
        return Execute(closure, nparams, stackbase, outres, raiseerror);
    case SQT_NATIVECLOSURE: {
        bool suspend, tailcall;
        SQObjectPtr hold(closure);
        return CallNative(_nativeclosure(hold), nparams, stackbase, outres, -1, suspend, tailcall,
                          true);
    }
    case SQT_CLASS: {
        SQObjectPtr cls(closure), constructor, ignored;
        if (!CreateClassInstance(_class(cls), outres, constructor))
            return false;
        if (type(constructor) == SQT_CLOSURE || type(constructor) == SQT_NATIVECLOSURE) {
            _stack._vals[stackbase] = outres;
            return Call(constructor, nparams, stackbase, ignored, raiseerror);
        }
        return true;
    }
    default:
        Raise_Error("attempt to call '%s'", GetTypeName(closure));
        return false;
    }
}

bool SQVM::CallMetaMethod(const SQObjectPtr &closure, SQMetaMethod, SQInteger nparams,
                          SQObjectPtr &outres)
{
    SQObjectPtr hold(closure);
    _nmetamethodscall++;
    bool ok = Call(hold, nparams, _top - nparams, outres, SQFalse);
    _nmetamethodscall--;
    Pop(nparams);
    return ok;
}

bool SQVM::CallObject(const SQObjectPtr &callee, SQInteger firstarg, SQInteger nargs,
                      SQObjectPtr &outres)
{
    SQObjectPtr self(callee), closure;
    if (!(is_delegable(self) && _delegable(self)->_delegate &&
          _delegable(self)->GetMetaMethod(this, MT_CALL, closure))) {
        Raise_Error("attempt to call '%s'", GetTypeName(self));
        return false;
    }
    if (!ReserveStack(nargs + 1))
        return false;
    // The metamethod's `this` is the called object; the call's own `this`
    // becomes its first argument.
    Push(self);
    for (SQInteger i = 0; i < nargs; i++)
        Push(_stack._vals[firstarg + i]);
    return CallMetaMethod(closure, MT_CALL, nargs + 1, outres);
}

bool SQVM::CallClass(SQClass *cls, SQInteger target, SQInteger firstarg, SQInteger nargs,
                     bool &suspended, bool &newframe)
{
    suspended = false;
    newframe = false;
    SQObjectPtr hold(cls), inst, constructor;
    if (!CreateClassInstance(cls, inst, constructor))
        return false;
    if (target != -1)
        _stack._vals[_stackbase + target] = inst;
    switch (type(constructor)) {
    case SQT_CLOSURE: {
        _stack._vals[firstarg] = inst;
        SQInteger depth = _callsstacksize;
        if (!StartCall(_closure(constructor), -1, nargs, firstarg, false))
            return false;
        newframe = _callsstacksize != depth;
        // A target register among the constructor's arguments (a callee
        // held in a local: `local r = cls(x)` targets the `this` slot) holds
        // the instance after the call: the constructor's frame must not be
        // cleared whole when it returns.
        if (newframe && target != -1 && _stackbase - ci->_prevstkbase + target >= firstarg)
            ci->_keepargs = true;
        return true;
    }
    case SQT_NATIVECLOSURE: {
        _stack._vals[firstarg] = inst;
        SQObjectPtr ignored;
        bool tailcall;
        if (!CallNative(_nativeclosure(constructor), nargs, firstarg, ignored, -1, suspended,
                        tailcall))
            return false;
        newframe = tailcall;
        if (target != -1 && _stackbase - (tailcall ? ci->_prevstkbase : 0) + target >= firstarg) {
            if (tailcall)
                ci->_keepargs = true;
            else
                _stack._vals[_stackbase + target] = inst; // its slot was cleared with the frame
        }
        return true;
    }
    default:
        return true;
    }
}

SQInteger SQVM::Suspend()
{
    if (_suspended) {
        Raise_Error("cannot suspend an already suspended vm");
        return -1;
    }
    // Only a native called by a call instruction of the one running Execute
    // can suspend: the interpreter must be the one to return.
    if (_nnativecalls != 2 || !ci || ci->_root) {
        Raise_Error("cannot suspend through native calls/metamethods");
        return -1;
    }
    return SQ_SUSPEND_FLAG;
}

bool SQVM::WakeUp(bool wakeupwithvalue, SQObjectPtr &outres, bool raiseerror, bool throwerror)
{
    if (!_suspended || !ci) {
        Raise_Error("cannot resume a vm that is not running any code");
        return false;
    }
    if (wakeupwithvalue) {
        if (_suspended_target != -1)
            _stack._vals[_stackbase + _suspended_target] = Top();
        Pop();
    } else if (_suspended_target != -1) {
        _stack._vals[_stackbase + _suspended_target].Null();
    }
    SQObjectPtr none;
    return Execute(none, -1, -1, outres, raiseerror ? SQTrue : SQFalse,
                   throwerror ? SQEXEC_RESUME_THROW_VM : SQEXEC_RESUME_VM);
}
