// SQGenerator: the object a generator function's call produces. Between
// resumptions it holds the function's frame: the frame's stack slots, a copy
// of its call record and its exception traps (stack positions stored
// relative to the frame base, so that the frame can be resumed at any stack
// height). While suspended, `this` is kept only as a weak reference, so a
// suspended generator does not keep the object it was created on alive.
//
// Locals of the frame that closures share stay shared across a yield: the
// outers open on the frame are closed at the yield (while suspended the
// closures and the frame's saved slot agree through the outer's own value)
// and reopened on the resumed frame, which takes their current values.
//
// States: running (its frame is on a VM) -> suspended (Yield) -> running
// (Resume) ... -> dead (return, exception or Kill). A new generator is
// suspended before its first resume.
#pragma once

#include "sqvm.h"

struct SQGenerator : SQCollectable {
    enum SQGeneratorState { eRunning = 0, eSuspended = 1, eDead = 2 };

private:
    SQGenerator(SQSharedState *ss, SQClosure *closure);

public:
    // A new generator in the running state; the caller yields it at once.
    static SQGenerator *Create(SQSharedState *ss, SQClosure *closure);
    ~SQGenerator() override;
    void Release() override;
    void Mark(SQCollectable **chain) override;
    void Finalize() override;
    SQObjectType GetType() override { return SQT_GENERATOR; }

    // Saves the current frame of v (which runs for this generator), closes
    // the outers open on it and empties its slots; live is the number of
    // registers worth keeping.
    bool Yield(SQVM *v, SQInteger live);
    // Pushes the saved frame on v at its top; the frame's result goes to
    // dest when dest is a register of the calling frame.
    bool Resume(SQVM *v, SQObjectPtr &dest);
    void Kill();

    SQObjectPtr _closure;
    sqvector<SQObjectPtr> _stack;
    SQCallFrame _ci;
    ExceptionsTraps _etraps;
    // The outers that were open on the frame when it yielded, highest slot
    // first; each one's _idx holds its slot relative to the frame base.
    sqvector<SQObjectPtr> _outers;
    SQGeneratorState _state = eRunning;
};
