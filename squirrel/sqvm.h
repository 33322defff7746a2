// SQVM: one virtual machine (the root VM or a thread). Holds the value stack,
// the call records and exception traps, the list of open outers, the root
// table and the error and debug hooks. The execution loop (sqexec.cpp),
// calls and frames (sqcall.cpp), member access (sqmember.cpp), operators
// (sqarith.cpp) and object-creating instructions (sqcreate.cpp) all operate
// on this state.
//
// Stack invariants: register r of the running frame is _stack[_stackbase + r];
// a frame always has SQ_STACK_MARGIN free slots beyond _top, so the VM's own
// short pushes (metamethod arguments, hook arguments) never need a check.
// While a metamethod runs (_nmetamethodscall > 0) the stack is never
// reallocated, which keeps references into it valid across metamethod calls.
#pragma once

#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqobject.h"
#include "sqopcodes.h"
#include "sqstring.h"

struct SQGenerator;

// A frame always keeps this many free slots beyond its top.
constexpr SQInteger SQ_STACK_MARGIN = 15;
// Slots added beyond the new top when the stack must grow.
constexpr SQInteger SQ_STACK_GROWTH = 60;
// The value stack never grows beyond this many slots: unbounded recursion
// raises "stack overflow" instead of exhausting memory.
constexpr SQInteger SQ_MAX_STACK_SIZE = 1000000;
// Extra slots the error handler may use beyond the limit.
constexpr SQInteger SQ_ERROR_HANDLER_HEADROOM = 20000;
// Nested Execute and native calls on one VM.
constexpr SQInteger SQ_MAX_NATIVE_CALLS = 100;
// Nested Execute and native calls on one OS thread, across all VMs (threads
// calling threads): bounds the C stack the interpreter can consume.
constexpr SQInteger SQ_MAX_NESTED_CALLS_PER_THREAD = 200;
// Delegate chains are searched recursively; this bounds the recursion.
constexpr SQInteger SQ_MAX_DELEGATION_DEPTH = 1000;

// Lookup flags of SQVM::Get.
constexpr SQUnsignedInteger SQ_GET_RAW = 1;      // no delegates, metamethods or default delegates
constexpr SQUnsignedInteger SQ_GET_NOERROR = 2;  // a missing key raises nothing
// Self registers of Get and Set: 0 is `this` (enables the root-table fall
// back); SQ_SELF_NONE disables it.
constexpr SQInteger SQ_SELF_THIS = 0;
constexpr SQInteger SQ_SELF_NONE = 666;

// Results of FallBackGet and FallBackSet.
enum SQFallBack : SQInteger {
    SQ_FALLBACK_OK = 0,
    SQ_FALLBACK_NO_MATCH = 1,
    SQ_FALLBACK_ERROR = 2,
};

struct SQTrapRecord {
    SQTrapRecord() = default;
    SQTrapRecord(SQInteger stackbase, SQInteger stacksize, SQInstruction *ip, SQInteger extarget)
        : _stackbase(stackbase), _stacksize(stacksize), _ip(ip), _extarget(extarget)
    {
    }
    SQInteger _stackbase = 0;
    SQInteger _stacksize = 0;  // the top when the trap was pushed
    SQInstruction *_ip = nullptr;
    SQInteger _extarget = 0;
};

using ExceptionsTraps = sqvector<SQTrapRecord>;

struct SQCallFrame {
    SQInstruction *_ip = nullptr;
    SQObjectPtr *_literals = nullptr;
    SQObjectPtr _closure;
    // The generator this frame runs for. While the frame is on a VM it holds
    // one counted reference to the generator (dropped by LeaveFrame), so a
    // running generator cannot be freed under its own frame.
    SQGenerator *_generator = nullptr;
    SQInt32 _prevstkbase = 0;
    SQInt32 _prevtop = 0;
    SQInt32 _target = -1;
    // The trap and call counts and the two flags sit side by side, so that
    // pushing a plain frame sets each pair with one store.
    SQInt32 _etraps = 0;
    SQInt32 _ncalls = 1;
    bool _root = false;
    // Set when the caller's target register lies among this frame's
    // arguments (a class call whose instance register is one of them): the
    // frame's slots below the caller's top are then kept when it is left.
    bool _keepargs = false;
};

using CallInfoVec = sqvector<SQCallFrame>;

// Equality of two values (never raises): same tag by value (floats by
// numeric value, strings by content), mixed numbers as single-precision
// floats, anything else unequal.
inline bool sq_isequal(const SQObject &o1, const SQObject &o2)
{
    if (type(o1) == type(o2)) {
        if (type(o1) == SQT_FLOAT)
            return _float(o1) == _float(o2);
        if (_rawval(o1) == _rawval(o2))
            return true;
        return type(o1) == SQT_STRING && sq_string_equal(_string(o1), _string(o2));
    }
    if ((type(o1) & SQT_NUMERIC) && (type(o2) & SQT_NUMERIC))
        return tofloat(o1) == tofloat(o2);
    return false;
}

// Ordering of two numbers of which at least one is a float: identical
// payloads and equal values give 0, a smaller left operand -1, anything else
// (including a NaN on either side) 1.
inline SQInteger sq_numeric_cmp(const SQObject &o1, const SQObject &o2)
{
    if (type(o1) == type(o2) && _rawval(o1) == _rawval(o2))
        return 0;
    SQFloat a = tofloat(o1), b = tofloat(o2);
    if (a == b)
        return 0;
    return a < b ? -1 : 1;
}

struct SQVM : SQCollectable {
    enum ExecutionType {
        SQEXEC_CALL = 0,
        SQEXEC_RESUME_GENERATOR = 1,
        SQEXEC_RESUME_VM = 2,
        SQEXEC_RESUME_THROW_VM = 3,
    };

    explicit SQVM(SQSharedState *ss);
    ~SQVM() override;
    bool Init(SQVM *friendvm, SQInteger stacksize);

    void Release() override;
    void Mark(SQCollectable **chain) override;
    void Finalize() override;
    SQObjectType GetType() override { return SQT_THREAD; }

    // --- Execution loop (sqexec.cpp) ---
    bool Execute(const SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase,
                 SQObjectPtr &outres, SQBool raiseerror, ExecutionType et = SQEXEC_CALL);

    // --- Calls, frames and exceptions (sqcall.cpp) ---
    bool Call(const SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase,
              SQObjectPtr &outres, SQBool raiseerror);
    bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                   bool tailcall);
    // Replaces the running native frame by a call of a script closure whose
    // nparams arguments start at the absolute stack index firstarg.
    bool TailCall(SQClosure *closure, SQInteger firstarg, SQInteger nparams);
    // root marks a native frame entered from outside the interpreter (Call):
    // such a frame can neither tail-call nor suspend the VM.
    bool CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase,
                    SQObjectPtr &retval, SQInt32 target, bool &suspend, bool &tailcall,
                    bool root = false);
    bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall);
    void LeaveFrame();
    bool Return(SQInteger kind, SQInteger reg, SQObjectPtr &retval);
    bool CallMetaMethod(const SQObjectPtr &closure, SQMetaMethod mm, SQInteger nparams,
                        SQObjectPtr &outres);
    // Calls an object whose delegate provides _call with nargs arguments
    // starting at the absolute stack index firstarg.
    bool CallObject(const SQObjectPtr &callee, SQInteger firstarg, SQInteger nargs,
                    SQObjectPtr &outres);
    // The class call instruction: instance into the target register, then
    // the constructor (a script constructor's frame is left pushed for the
    // interpreter to run).
    bool CallClass(SQClass *cls, SQInteger target, SQInteger firstarg, SQInteger nargs,
                   bool &suspended, bool &newframe);

    // Suspension (sq_suspendvm / sq_wakeupvm): Suspend returns SQ_SUSPEND_FLAG
    // or raises and returns -1; WakeUp continues a suspended VM, popping the
    // wake-up value from the stack top when wakeupwithvalue is set.
    SQInteger Suspend();
    bool WakeUp(bool wakeupwithvalue, SQObjectPtr &outres, bool raiseerror, bool throwerror);

    // --- Errors and hooks (sqraise.cpp, sqhooks.cpp) ---
    void Raise_Error(const SQChar *format, ...) __attribute__((format(printf, 2, 3)));
    void Raise_Error(const SQObjectPtr &desc);
    void Raise_IdxError(const SQObjectPtr &key);
    void Raise_CompareError(const SQObject &o1, const SQObject &o2);
    void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger argtype);
    // A value as text for error messages: strings as they are, integers
    // "%lld", floats "%.14g", anything else its type name.
    SQObjectPtr PrintObjVal(const SQObject &o);
    void CallErrorHandler(const SQObjectPtr &error);
    void CallDebugHook(SQInteger event, SQInteger forcedline = 0);

    // --- Member access (sqmember.cpp) ---
    bool Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest,
             SQUnsignedInteger getflags, SQInteger selfidx);
    SQInteger FallBackGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest);
    bool InvokeDefaultDelegate(const SQObjectPtr &self, const SQObjectPtr &key,
                               SQObjectPtr &dest);
    bool Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
             SQInteger selfidx);
    SQInteger FallBackSet(const SQObjectPtr &self, const SQObjectPtr &key,
                          const SQObjectPtr &val);
    bool NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
                 bool bstatic);
    bool NewSlotA(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
                  const SQObjectPtr &attrs, bool bstatic, bool raw);
    bool DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res);
    bool Clone(const SQObjectPtr &self, SQObjectPtr &target);

    // --- Operators, conversions and iteration (sqarith.cpp) ---
    bool ARITH_OP(SQUnsignedInteger op, SQObjectPtr &trg, const SQObjectPtr &o1,
                  const SQObjectPtr &o2);
    bool BW_OP(SQUnsignedInteger op, SQObjectPtr &trg, const SQObjectPtr &o1,
               const SQObjectPtr &o2);
    bool CMP_OP(SQUnsignedInteger op, const SQObjectPtr &o1, const SQObjectPtr &o2,
                SQObjectPtr &res);
    bool ObjCmp(const SQObjectPtr &o1, const SQObjectPtr &o2, SQInteger &result);
    static bool IsEqual(const SQObjectPtr &o1, const SQObjectPtr &o2, bool &res)
    {
        res = sq_isequal(o1, o2);
        return true;
    }
    static bool IsFalse(const SQObject &o) { return sq_isfalse(o); }
    bool NEG_OP(SQObjectPtr &trg, const SQObjectPtr &o1);
    bool ToString(const SQObjectPtr &o, SQObjectPtr &res);
    bool StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest);
    bool StringAppendInPlace(SQObjectPtr &target, const SQObjectPtr &value);
    bool TypeOf(const SQObjectPtr &obj1, SQObjectPtr &dest);
    bool PLOCAL_INC(SQUnsignedInteger op, SQObjectPtr &target, SQObjectPtr &a,
                    const SQObjectPtr &incr);
    bool DerefInc(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &self,
                  const SQObjectPtr &key, const SQObjectPtr &incr, bool postfix,
                  SQInteger selfidx);
    // One foreach step; jump receives 1 (element produced), exitpos
    // (exhausted) or 0 (a generator was resumed and its frame is current).
    bool FOREACH_OP(SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQObjectPtr &o4,
                    SQInteger arg_2, int exitpos, int &jump);

    // --- Object-creating instructions (sqcreate.cpp) ---
    bool CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func, SQInteger boundtarget);
    bool CLASS_OP(SQObjectPtr &target, SQInteger baseclass, SQInteger attributes);
    bool CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor);

    // --- Outers (shared locals of enclosing functions) ---
    void FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex);
    void CloseOuters(SQObjectPtr *stackindex);
    void RelocateOuters();

    // --- Stack primitives ---
    void Push(const SQObject &o) { _stack[(SQUnsignedInteger)_top++] = o; }
    void PushNull() { _stack[(SQUnsignedInteger)_top++].Null(); }
    void Pop() { _stack[(SQUnsignedInteger)--_top].Null(); }
    void Pop(SQInteger n)
    {
        for (SQInteger i = 0; i < n; i++)
            _stack[(SQUnsignedInteger)--_top].Null();
    }
    void Remove(SQInteger n);
    SQObjectPtr &Top() { return _stack[(SQUnsignedInteger)_top - 1]; }
    SQObjectPtr &PopGet() { return _stack[(SQUnsignedInteger)--_top]; }
    SQObjectPtr &GetUp(SQInteger n) { return _stack[(SQUnsignedInteger)(_top + n)]; }
    SQObjectPtr &GetAt(SQInteger n) { return _stack[(SQUnsignedInteger)n]; }
    // Makes the stack hold at least newtop + SQ_STACK_MARGIN slots. Raises
    // "stack overflow" beyond SQ_MAX_STACK_SIZE and refuses to move the
    // stack while a metamethod runs. Reallocation invalidates every pointer
    // and reference into the stack.
    bool GrowStackFor(SQInteger newtop);
    // Grows the stack to at least `needed` slots (no limit), keeping open
    // outers valid.
    void GrowStack(SQInteger needed);
    // Room for n more values above the top (plus the margin).
    bool ReserveStack(SQInteger n) { return GrowStackFor(_top + n); }

    sqvector<SQObjectPtr> _stack;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    SQOuter *_openouters = nullptr;
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    SQObjectPtr _errorhandler;
    bool _debughook = false;
    SQDEBUGHOOK _debughook_native = nullptr;
    SQObjectPtr _debughook_closure;
    SQObjectPtr temp_reg;

    SQCallFrame *_callsstack = nullptr;
    SQInteger _callsstacksize = 0;
    SQInteger _alloccallsstacksize = 0;
    CallInfoVec _callstackdata;
    ExceptionsTraps _etraps;
    SQCallFrame *ci = nullptr;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;
    SQInteger _nmetamethodscall = 0;
    SQRELEASEHOOK _releasehook = nullptr;

    SQBool _suspended = SQFalse;
    SQBool _suspended_root = SQFalse;
    SQInteger _suspended_target = -1;
    SQInteger _suspended_traps = -1;

    // Depth of the delegate-chain recursion in FallBackGet / FallBackSet.
    SQInteger _delegationdepth = 0;
    bool _delegationoverflow = false;
    // Largest stack size frames may need; raised for the error handler while
    // it reports a "stack overflow", so that it can still run.
    SQInteger _stacklimit = SQ_MAX_STACK_SIZE;

private:
    bool GrowCallStack();
};

// Nested Execute and native calls on the calling OS thread, over all VMs.
extern constinit thread_local SQInteger sq_nested_calls;

// Drops a frame's reference to the generator it ran for.
void sq_release_frame_generator(SQGenerator *gen);
// Releases the counted values in stack slots [lo, hi] from the top down and
// nulls those slots, re-reading the stack after every release that frees an
// object (a release hook may move it).
void sq_release_slots(SQVM *v, SQInteger lo, SQInteger hi);

