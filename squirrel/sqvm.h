// SQVM: one virtual machine (the root VM or a thread). Holds the value stack,
// the call records and exception traps, the list of open outers, the root
// table and the error and debug hooks. The execution loop, calls and member
// access operate on this state.
#pragma once

#include "sqclosure.h"
#include "sqobject.h"
#include "sqopcodes.h"

struct SQGenerator;

// A frame always keeps this many free slots beyond its top.
constexpr SQInteger SQ_STACK_MARGIN = 15;
// Slots added beyond the new top when the stack must grow.
constexpr SQInteger SQ_STACK_GROWTH = 60;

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
    SQGenerator *_generator = nullptr;
    SQInt32 _etraps = 0;
    SQInt32 _prevstkbase = 0;
    SQInt32 _prevtop = 0;
    SQInt32 _target = -1;
    SQInt32 _ncalls = 1;
    SQBool _root = SQFalse;
};

using CallInfoVec = sqvector<SQCallFrame>;

struct SQVM : SQCollectable {
    explicit SQVM(SQSharedState *ss);
    ~SQVM() override;
    bool Init(SQVM *friendvm, SQInteger stacksize);

    void Release() override;
    void Mark(SQCollectable **chain) override;
    void Finalize() override;
    SQObjectType GetType() override { return SQT_THREAD; }

    // Outers (shared locals of enclosing functions).
    void FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex);
    void CloseOuters(SQObjectPtr *stackindex);
    void RelocateOuters();

    // Stack primitives.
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
    // Grows the stack so that `needed` slots exist, keeping outers valid.
    void GrowStack(SQInteger needed);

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
};
