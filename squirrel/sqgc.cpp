// The cycle collector. It runs only on request: mark everything reachable
// from the roots (moving it to a temporary chain), then finalize whatever is
// left on the collector chain, which breaks the cycles that reference
// counting alone cannot free.
#include "sqarray.h"
#include "sqclosure.h"
#include "squserdata.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

void SQSharedState::MarkObject(SQObjectPtr &o, SQCollectable **chain)
{
    switch (type(o)) {
    case SQT_TABLE:
        _table(o)->Mark(chain);
        break;
    case SQT_ARRAY:
        _array(o)->Mark(chain);
        break;
    case SQT_USERDATA:
        _userdata(o)->Mark(chain);
        break;
    case SQT_CLOSURE:
        _closure(o)->Mark(chain);
        break;
    case SQT_NATIVECLOSURE:
        _nativeclosure(o)->Mark(chain);
        break;
    case SQT_GENERATOR:
    case SQT_THREAD:
    case SQT_FUNCPROTO:
    case SQT_CLASS:
    case SQT_INSTANCE:
    case SQT_OUTER:
        static_cast<SQCollectable *>(_refcounted(o))->Mark(chain);
        break;
    default:
        break;
    }
}

void SQSharedState::MoveToChain(SQCollectable *c, SQCollectable **chain)
{
    SQCollectable::RemoveFromChain(&c->_sharedstate->_gc_chain, c);
    SQCollectable::AddToChain(chain, c);
}

void SQSharedState::RunMark(SQVM *, SQCollectable **tchain)
{
    if (type(_root_vm) == SQT_THREAD)
        _thread(_root_vm)->Mark(tchain);
    _refs_table.Mark(tchain);
    MarkObject(_registry, tchain);
    MarkObject(_consts, tchain);
    MarkObject(_metamethodsmap, tchain);
    MarkObject(_table_default_delegate, tchain);
    MarkObject(_array_default_delegate, tchain);
    MarkObject(_string_default_delegate, tchain);
    MarkObject(_number_default_delegate, tchain);
    MarkObject(_generator_default_delegate, tchain);
    MarkObject(_thread_default_delegate, tchain);
    MarkObject(_closure_default_delegate, tchain);
    MarkObject(_class_default_delegate, tchain);
    MarkObject(_instance_default_delegate, tchain);
    MarkObject(_weakref_default_delegate, tchain);
    MarkObject(_array_len_closure, tchain);
    MarkObject(_array_append_closure, tchain);
    MarkObject(_array_push_closure, tchain);
}

// Finalizes and releases every object of a chain. Each object is held while
// it is finalized and the next one is held before the current one is let go,
// so objects freed on the way cannot pull the chain from under the walk.
// Returns the number of objects on the chain when the walk starts: objects
// freed by the finalization of another one are not visited but are collected
// all the same, and the caller reports every unreachable object.
SQInteger SQSharedState::FinalizeChain(SQCollectable *t)
{
    SQInteger n = 0;
    for (SQCollectable *c = t; c; c = c->_next)
        n++;
    if (!t)
        return 0;
    t->_uiRef++;
    while (t) {
        t->Finalize();
        SQCollectable *nx = t->_next;
        if (nx)
            nx->_uiRef++;
        if (--t->_uiRef == 0)
            t->Release();
        t = nx;
    }
    return n;
}

SQInteger SQSharedState::CollectGarbage(SQVM *vm)
{
    SQCollectable *tchain = nullptr;
    RunMark(vm, &tchain);
    SQInteger n = FinalizeChain(_gc_chain);
    for (SQCollectable *t = tchain; t; t = t->_next)
        t->UnMark();
    _gc_chain = tchain;
    return n;
}

SQInteger SQSharedState::ResurrectUnreachable(SQVM *vm)
{
    SQCollectable *tchain = nullptr;
    RunMark(vm, &tchain);
    SQCollectable *resurrected = _gc_chain;
    _gc_chain = tchain;
    SQInteger n = 0;
    SQObjectPtr ret;
    if (resurrected) {
        SQArray *a = SQArray::Create(this, 0);
        ret = a;
        SQCollectable *last = nullptr;
        for (SQCollectable *rlast = resurrected; rlast; rlast = rlast->_next) {
            SQObjectType t = rlast->GetType();
            if (t != SQT_FUNCPROTO && t != SQT_OUTER) {
                SQObject sqo;
                sqo._type = t;
                sqo._unVal.raw = 0;
                sqo._unVal.pRefCounted = rlast;
                a->Append(sqo);
            }
            n++;
            last = rlast;
        }
        // Put the set-aside objects back in front of the collector chain.
        last->_next = _gc_chain;
        if (_gc_chain)
            _gc_chain->_prev = last;
        _gc_chain = resurrected;
    }
    for (SQCollectable *t = _gc_chain; t; t = t->_next)
        t->UnMark();
    vm->Push(ret);
    return n;
}
