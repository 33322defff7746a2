// Generators: saving a generator frame at `yield`, pushing it back on
// `resume`, and the object's lifecycle.
#include "sqgenerator.h"

#include "sqstate.h"

SQGenerator::SQGenerator(SQSharedState *ss, SQClosure *closure)
{
    _closure = SQObjectPtr(closure);
    sq_gc_add_to_chain(ss, this);
}

SQGenerator *SQGenerator::Create(SQSharedState *ss, SQClosure *closure)
{
    SQGenerator *g;
    SQ_NEW_OBJECT(g, SQGenerator, ss, closure);
    return g;
}

SQGenerator::~SQGenerator()
{
    sq_gc_remove_from_chain(_sharedstate, this);
}

void SQGenerator::Release()
{
    sq_delete_object(this, sizeof(SQGenerator));
}

void SQGenerator::Kill()
{
    _state = eDead;
    _stack.resize(0);
    _etraps.resize(0);
    _outers.resize(0);  // they stay closed, with their last values
    _closure.Null();
    _ci._closure.Null();
}

void SQGenerator::Finalize()
{
    Kill();
}

void SQGenerator::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    for (SQUnsignedInteger i = 0; i < _stack.size(); i++)
        SQSharedState::MarkObject(_stack[i], chain);
    for (SQUnsignedInteger i = 0; i < _outers.size(); i++)
        SQSharedState::MarkObject(_outers[i], chain);
    SQSharedState::MarkObject(_closure, chain);
    SQSharedState::MarkObject(_ci._closure, chain);
    SQSharedState::MoveToChain(this, chain);
}

bool SQGenerator::Yield(SQVM *v, SQInteger live)
{
    if (_state == eSuspended) {
        v->Raise_Error("internal vm error, yielding dead generator");
        return false;
    }
    if (_state == eDead) {
        v->Raise_Error("internal vm error, yielding a dead generator");
        return false;
    }
    SQInteger size = v->_top - v->_stackbase;
    SQObjectPtr *frame = &v->_stack._vals[v->_stackbase];
    if (live > size)
        live = size;
    // Remember the outers open on the frame (the open list is ordered by
    // slot, highest first), then close them.
    _outers.resize(0);
    for (SQOuter *o = v->_openouters; o && o->_valptr >= frame; o = o->_next) {
        o->_idx = o->_valptr - frame;
        _outers.push_back(SQObjectPtr(o));
    }
    if (!_outers.empty())
        v->CloseOuters(frame);
    _stack.resize((SQUnsignedInteger)size);
    const SQObject &self = frame[0];
    if (ISREFCOUNTED(type(self)))
        _stack[0] = SQObjectPtr(_refcounted(self)->GetWeakRef(type(self)));
    else
        _stack[0] = self;
    for (SQInteger n = 1; n < live; n++)
        _stack[(SQUnsignedInteger)n] = frame[n];
    for (SQInteger n = 0; n < size; n++)
        frame[n].Null();

    _ci = *v->ci;
    _ci._generator = nullptr;
    // The frame's traps are the last ones on the VM's list. Moving them one
    // by one from the end reverses their order here; Resume reverses again.
    for (SQInt32 i = 0; i < _ci._etraps; i++) {
        _etraps.push_back(v->_etraps.top());
        v->_etraps.pop_back();
        SQTrapRecord &et = _etraps.back();
        et._stackbase -= v->_stackbase;
        et._stacksize -= v->_stackbase;
    }
    _state = eSuspended;
    return true;
}

bool SQGenerator::Resume(SQVM *v, SQObjectPtr &dest)
{
    if (_state == eDead) {
        v->Raise_Error("resuming dead generator");
        return false;
    }
    if (_state == eRunning) {
        v->Raise_Error("resuming active generator");
        return false;
    }
    // The destination is a register of the calling frame, or a value outside
    // the stack (the result of a root resume, delivered by Execute).
    SQInteger target = -1;
    SQObjectPtr *stk = v->_stack._vals;
    if (&dest >= stk + v->_stackbase && &dest < stk + v->_stack.size())
        target = &dest - (stk + v->_stackbase);

    SQInteger size = (SQInteger)_stack.size();
    SQInteger newbase = v->_top;
    if (!v->EnterFrame(newbase, newbase + size, false))
        return false;
    SQCallFrame *ci = v->ci;
    __ObjAddRef(this);  // the frame's reference, dropped by LeaveFrame
    ci->_generator = this;
    ci->_target = (SQInt32)target;
    ci->_closure = _ci._closure;
    ci->_ip = _ci._ip;
    ci->_literals = _ci._literals;
    ci->_ncalls = _ci._ncalls;
    ci->_etraps = _ci._etraps;
    // A resumed frame is never the root of the resuming execution by itself;
    // Execute marks it when it resumes the generator as its root.
    ci->_root = SQFalse;

    for (SQInt32 i = 0; i < _ci._etraps; i++) {
        v->_etraps.push_back(_etraps.top());
        _etraps.pop_back();
        SQTrapRecord &et = v->_etraps.back();
        et._stackbase += newbase;
        et._stacksize += newbase;
    }
    SQObjectPtr *frame = &v->_stack._vals[newbase];
    const SQObject &self = _stack[0];
    if (type(self) == SQT_WEAKREF)
        frame[0] = _weakref(self)->_obj;
    else
        frame[0] = self;
    for (SQInteger n = 1; n < size; n++)
        frame[n] = std::move(_stack[(SQUnsignedInteger)n]);
    _stack.resize(0);
    // Reopen the shared locals on the new frame with their current values.
    // The frame lies above every other frame, so its outers go to the head
    // of the open list, lowest slot first to keep the list ordered.
    for (SQUnsignedInteger i = _outers.size(); i-- > 0;) {
        SQOuter *o = _outer(_outers[i]);
        SQInteger slot = o->_idx;
        frame[slot] = std::move(o->_value);
        o->_valptr = &frame[slot];
        o->_idx = newbase + slot;
        o->_next = v->_openouters;
        __ObjAddRef(o);  // the open list's reference
        v->_openouters = o;
    }
    _outers.resize(0);
    _ci._closure.Null();
    _state = eRunning;
    if (v->_debughook)
        v->CallDebugHook('c');
    return true;
}
