// VM state: construction, initialisation, finalization, marking, stack
// primitives and the open-outer list. The list is ordered by stack address,
// highest first, and holds one counted reference to each outer on it.
#include "sqvm.h"

#include "sqgenerator.h"
#include "sqstate.h"
#include "sqtable.h"

SQVM::SQVM(SQSharedState *ss)
{
    sq_gc_add_to_chain(ss, this);
}

// Starts with room for 4 call frames, with _callsstack pointing into _callstackdata. A VM given a
// friend shares its root table and hooks; one without gets a fresh root table. Always returns
// true.
bool SQVM::Init(SQVM *friendvm, SQInteger stacksize)
{
    _stack.resize((SQUnsignedInteger)stacksize);
    _alloccallsstacksize = 4;
    _callstackdata.resize((SQUnsignedInteger)_alloccallsstacksize);
    _callsstacksize = 0;
    _callsstack = &_callstackdata[0];
    _stackbase = 0;
    _top = 0;
    if (!friendvm) {
        _roottable = SQTable::Create(_sharedstate, 0);
    } else {
        _roottable = friendvm->_roottable;
        _errorhandler = friendvm->_errorhandler;
        _debughook = friendvm->_debughook;
        _debughook_native = friendvm->_debughook_native;
        _debughook_closure = friendvm->_debughook_closure;
    }
    return true;
}

void SQVM::Finalize()
{
    // The hook is cleared before it is called, so it runs at most once.
    if (_releasehook) {
        SQRELEASEHOOK hook = _releasehook;
        _releasehook = nullptr;
        hook(_foreignptr, 0);
    }
    // Every open outer points at or above _stack[0], so this closes them all. Each keeps a copy of
    // its value before the slots are nulled below.
    if (_openouters)
        CloseOuters(&_stack[0]);
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook = false;
    _debughook_native = nullptr;
    _debughook_closure.Null();
    temp_reg.Null();
    for (SQInteger i = 0; i < _callsstacksize; i++) {
        _callsstack[i]._closure.Null();
        // The frame's reference to the generator it runs for.
        if (_callsstack[i]._generator)
            __ObjRelease(_callsstack[i]._generator);
    }
    for (SQUnsignedInteger i = 0; i < _stack.size(); i++)
        _stack[i].Null();
}

SQVM::~SQVM()
{
    Finalize();
    sq_gc_remove_from_chain(_sharedstate, this);
}

void SQVM::Release()
{
    sq_delete_object(this, sizeof(SQVM));
}

void SQVM::Mark(SQCollectable **chain)
{
    // The mark flag stops the walk from looping when objects refer back to this VM.
    if (IsMarked())
        return;
    SetMarked();
    SQSharedState::MarkObject(_lasterror, chain);
    SQSharedState::MarkObject(_errorhandler, chain);
    SQSharedState::MarkObject(_debughook_closure, chain);
    SQSharedState::MarkObject(_roottable, chain);
    SQSharedState::MarkObject(temp_reg, chain);
    for (SQUnsignedInteger i = 0; i < _stack.size(); i++)
        SQSharedState::MarkObject(_stack[i], chain);
    for (SQInteger i = 0; i < _callsstacksize; i++) {
        SQSharedState::MarkObject(_callsstack[i]._closure, chain);
        // A running generator is reachable through its frame.
        if (_callsstack[i]._generator)
            _callsstack[i]._generator->Mark(chain);
    }
    SQSharedState::MoveToChain(this, chain);
}

void SQVM::Remove(SQInteger n)
{
    // Non-negative n counts from 1 at the frame base: _stackbase 10, n 2 gives slot 11. Negative n
    // counts back from the top: -1 gives _top - 1. The slots above the chosen one then shift down
    // by one.
    n = (n >= 0) ? n + _stackbase - 1 : _top + n;
    for (SQInteger i = n; i < _top; i++)
        _stack[(SQUnsignedInteger)i] = _stack[(SQUnsignedInteger)i + 1];
    _stack[(SQUnsignedInteger)_top].Null();
    _top--;
}

void SQVM::GrowStack(SQInteger needed)
{
    if ((SQInteger)_stack.size() < needed) {
        // Resizing may move the buffer, so open outers' pointers are rebuilt from their stored
        // indices.
        _stack.resize((SQUnsignedInteger)needed);
        RelocateOuters();
    }
}

void SQVM::FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex)
{
    SQOuter **pp = &_openouters;
    SQOuter *p;
    // The list runs from the highest address down. The walk stops at the first outer below
    // stackindex, so inserting there keeps the order.
    while ((p = *pp) != nullptr && p->_valptr >= stackindex) {
        if (p->_valptr == stackindex) {
            target = SQObjectPtr(p);
            return;
        }
        pp = &p->_next;
    }
    SQOuter *otr = SQOuter::Create(_sharedstate, stackindex);
    otr->_next = *pp;
    // The index lets RelocateOuters repoint the outer after the stack moves.
    otr->_idx = stackindex - _stack._vals;
    __ObjAddRef(otr);  // the list's reference
    *pp = otr;
    target = SQObjectPtr(otr);
}

void SQVM::CloseOuters(SQObjectPtr *stackindex)
{
    SQOuter *p;
    // Because the list is ordered highest first, every outer at or above stackindex sits at the
    // head. Each is detached there, takes its own copy of the value, and loses the list's
    // reference.
    while ((p = _openouters) != nullptr && p->_valptr >= stackindex) {
        p->_value = *(p->_valptr);
        p->_valptr = &p->_value;
        _openouters = p->_next;
        p->_next = nullptr;
        __ObjRelease(p);
    }
}

void SQVM::RelocateOuters()
{
    for (SQOuter *p = _openouters; p; p = p->_next)
        p->_valptr = _stack._vals + p->_idx;
}
