// Script closures, native closures and outers: creation, copying, release,
// finalization and marking.
#include "sqclosure.h"

#include "sqclass.h"
#include "sqstate.h"

namespace {

// The closure, its outer values and then its default parameters share one block. For example, 2
// outers and 1 default parameter take sizeof(SQClosure) + 3 * sizeof(SQObjectPtr).
SQUnsignedInteger closure_size(const SQFunctionProto *f)
{
    return sizeof(SQClosure) +
           sizeof(SQObjectPtr) * (SQUnsignedInteger)(f->outer_count + f->default_param_count);
}

SQUnsignedInteger native_closure_size(SQUnsignedInteger nouters)
{
    return sizeof(SQNativeClosure) + sizeof(SQObjectPtr) * nouters;
}

}  // namespace

SQClosure::SQClosure(SQSharedState *ss, SQFunctionProto *func) : _function(func)
{
    // The prototype's count is raised here and dropped in Release, only after the block is freed.
    __ObjAddRef(_function);
    sq_gc_add_to_chain(ss, this);
}

SQClosure *SQClosure::Create(SQSharedState *ss, SQFunctionProto *func, SQWeakRef *root)
{
    auto *block = static_cast<char *>(sq_vm_malloc(closure_size(func)));
    auto *nc = new (block) SQClosure(ss, func);
    // The trailing arrays begin right after the struct, and the default parameters follow the
    // outers.
    nc->_outervalues = reinterpret_cast<SQObjectPtr *>(nc + 1);
    nc->_defaultparams = nc->_outervalues + func->outer_count;
    // Every trailing slot is constructed as null before the closure can be marked or destroyed.
    for (SQInteger i = 0; i < func->outer_count + func->default_param_count; i++)
        new (&nc->_outervalues[i]) SQObjectPtr();
    nc->SetRoot(root);
    return nc;
}

SQClosure::~SQClosure()
{
    // The slot count comes from the prototype, which must still be alive at this point.
    for (SQInteger i = 0; i < _function->outer_count + _function->default_param_count; i++)
        _outervalues[i].~SQObjectPtr();
    __ObjRelease(_env);
    __ObjRelease(_root);
    __ObjRelease(_base);
    sq_gc_remove_from_chain(_sharedstate, this);
}

void SQClosure::Release()
{
    SQFunctionProto *f = _function;
    SQUnsignedInteger size = closure_size(f);
    // Keep the prototype alive until the block is gone: the destructor
    // needs its counts.
    sq_delete_object(this, size);
    __ObjRelease(f);
}

SQClosure *SQClosure::Clone()
{
    // Create returns null slots, which are then assigned from this closure's slots one by one.
    SQClosure *ret = Create(_sharedstate, _function, _root);
    ret->SetEnv(_env);
    ret->SetBase(_base);
    for (SQInteger i = 0; i < _function->outer_count; i++)
        ret->_outervalues[i] = _outervalues[i];
    for (SQInteger i = 0; i < _function->default_param_count; i++)
        ret->_defaultparams[i] = _defaultparams[i];
    return ret;
}

void SQClosure::SetRoot(SQWeakRef *r)
{
    // The new reference is added before the old one is released, so setting the object the closure
    // already holds does not free it in between. SetEnv and SetBase follow the same order.
    if (r)
        __ObjAddRef(r);
    __ObjRelease(_root);
    _root = r;
}

void SQClosure::SetEnv(SQWeakRef *env)
{
    if (env)
        __ObjAddRef(env);
    __ObjRelease(_env);
    _env = env;
}

void SQClosure::SetBase(SQClass *base)
{
    if (base)
        __ObjAddRef(base);
    __ObjRelease(_base);
    _base = base;
}

void SQClosure::Finalize()
{
    for (SQInteger i = 0; i < _function->outer_count + _function->default_param_count; i++)
        _outervalues[i].Null();
}

// The base class, the prototype and all trailing slots are marked. The env and root weak
// references are not marked.
void SQClosure::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    if (_base)
        _base->Mark(chain);
    _function->Mark(chain);
    for (SQInteger i = 0; i < _function->outer_count + _function->default_param_count; i++)
        SQSharedState::MarkObject(_outervalues[i], chain);
    SQSharedState::MoveToChain(this, chain);
}

SQOuter::SQOuter(SQSharedState *ss, SQObjectPtr *outer) : _valptr(outer), _idx(0)
{
    sq_gc_add_to_chain(ss, this);
}

SQOuter::~SQOuter()
{
    sq_gc_remove_from_chain(_sharedstate, this);
}

SQOuter *SQOuter::Create(SQSharedState *ss, SQObjectPtr *outer)
{
    SQOuter *o;
    SQ_NEW_OBJECT(o, SQOuter, ss, outer);
    return o;
}

void SQOuter::Release()
{
    sq_delete_object(this, sizeof(SQOuter));
}

void SQOuter::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    // Only a closed outer owns its value. An open outer's value is in a VM stack slot, which is
    // marked elsewhere.
    if (IsClosed())
        SQSharedState::MarkObject(_value, chain);
    SQSharedState::MoveToChain(this, chain);
}

SQNativeClosure::SQNativeClosure(SQSharedState *ss, SQFUNCTION func) : _function(func)
{
    sq_gc_add_to_chain(ss, this);
}

SQNativeClosure *SQNativeClosure::Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters)
{
    // A negative count is treated as zero.
    SQUnsignedInteger n = nouters > 0 ? (SQUnsignedInteger)nouters : 0;
    auto *block = static_cast<char *>(sq_vm_malloc(native_closure_size(n)));
    auto *nc = new (block) SQNativeClosure(ss, func);
    nc->_outervalues = reinterpret_cast<SQObjectPtr *>(nc + 1);
    nc->_noutervalues = n;
    for (SQUnsignedInteger i = 0; i < n; i++)
        new (&nc->_outervalues[i]) SQObjectPtr();
    return nc;
}

SQNativeClosure *SQNativeClosure::Clone()
{
    // The clone gets the same number of free-variable slots, which are then assigned from this
    // closure's slots along with the environment, name and parameter checks.
    SQNativeClosure *ret = Create(_sharedstate, _function, (SQInteger)_noutervalues);
    ret->SetEnv(_env);
    ret->_name = _name;
    for (SQUnsignedInteger i = 0; i < _noutervalues; i++)
        ret->_outervalues[i] = _outervalues[i];
    ret->_typecheck.copy(_typecheck);
    ret->_nparamscheck = _nparamscheck;
    return ret;
}

SQNativeClosure::~SQNativeClosure()
{
    for (SQUnsignedInteger i = 0; i < _noutervalues; i++)
        _outervalues[i].~SQObjectPtr();
    __ObjRelease(_env);
    sq_gc_remove_from_chain(_sharedstate, this);
}

void SQNativeClosure::Release()
{
    // The size is recomputed from `_noutervalues`, which is the same value Create sized the block
    // with.
    sq_delete_object(this, native_closure_size(_noutervalues));
}

void SQNativeClosure::SetEnv(SQWeakRef *env)
{
    if (env)
        __ObjAddRef(env);
    __ObjRelease(_env);
    _env = env;
}

void SQNativeClosure::Finalize()
{
    for (SQUnsignedInteger i = 0; i < _noutervalues; i++)
        _outervalues[i].Null();
}

void SQNativeClosure::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    for (SQUnsignedInteger i = 0; i < _noutervalues; i++)
        SQSharedState::MarkObject(_outervalues[i], chain);
    SQSharedState::MoveToChain(this, chain);
}
