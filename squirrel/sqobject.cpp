// Heap object bases: weak references, the collector chain links, delegates,
// and the type-name table.
#include "sqobject.h"

#include "sqstate.h"
#include "sqtable.h"

const SQChar *IdType2Name(SQUnsignedInteger32 type)
{
    // The mask drops flag bits, so only the raw type is compared. Closures, native closures and
    // prototypes all name themselves "function", and both userdata kinds name themselves
    // "userdata". An unknown raw type yields null.
    switch (type & SQT_RAW_MASK) {
    case _RT_NULL:
        return "null";
    case _RT_INTEGER:
        return "integer";
    case _RT_FLOAT:
        return "float";
    case _RT_BOOL:
        return "bool";
    case _RT_STRING:
        return "string";
    case _RT_TABLE:
        return "table";
    case _RT_ARRAY:
        return "array";
    case _RT_GENERATOR:
        return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO:
        return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER:
        return "userdata";
    case _RT_THREAD:
        return "thread";
    case _RT_CLASS:
        return "class";
    case _RT_INSTANCE:
        return "instance";
    case _RT_WEAKREF:
        return "weakref";
    case _RT_OUTER:
        return "outer";
    default:
        return nullptr;
    }
}

const SQChar *GetTypeName(const SQObject &obj)
{
    return IdType2Name(type(obj));
}

SQRefCounted::~SQRefCounted()
{
    DetachWeakRef();
}

void SQRefCounted::DetachWeakRef()
{
    // Setting the weak reference's object to null makes every holder see a dead object; the weak
    // reference block itself lives on until its own Release.
    if (_weakref) {
        _weakref->_obj._type = SQT_NULL;
        _weakref->_obj._unVal.raw = 0;
        _weakref = nullptr;
    }
}

SQWeakRef *SQRefCounted::GetWeakRef(SQObjectType type)
{
    // Created at most once per object; later calls return the same block. The union is zeroed
    // before the pointer is stored, and the given type is what the weak reference reports while
    // the object lives.
    if (!_weakref) {
        auto *w = static_cast<SQWeakRef *>(sq_vm_malloc(sizeof(SQWeakRef)));
        new (w) SQWeakRef();
        w->_obj._type = type;
        w->_obj._unVal.raw = 0;
        w->_obj._unVal.pRefCounted = this;
        _weakref = w;
    }
    return _weakref;
}

void SQWeakRef::Release()
{
    // If the object is still alive, its link is cleared so it will not later write into this freed
    // block. The size passed to sq_vm_free must match the allocation.
    if (ISREFCOUNTED(_obj._type))
        _obj._unVal.pRefCounted->_weakref = nullptr;
    this->~SQWeakRef();
    sq_vm_free(this, sizeof(SQWeakRef));
}

// Pushes c at the head of the doubly linked chain in constant time.
void SQCollectable::AddToChain(SQCollectable **chain, SQCollectable *c)
{
    c->_prev = nullptr;
    c->_next = *chain;
    if (*chain)
        (*chain)->_prev = c;
    *chain = c;
}

void SQCollectable::RemoveFromChain(SQCollectable **chain, SQCollectable *c)
{
    // When c has no predecessor, it is the head, so the chain pointer moves to its successor.
    if (c->_prev)
        c->_prev->_next = c->_next;
    else
        *chain = c->_next;
    if (c->_next)
        c->_next->_prev = c->_prev;
    c->_next = nullptr;
    c->_prev = nullptr;
}

void sq_gc_add_to_chain(SQSharedState *ss, SQCollectable *c)
{
    c->_sharedstate = ss;
    SQCollectable::AddToChain(&ss->_gc_chain, c);
}

void sq_gc_remove_from_chain(SQSharedState *ss, SQCollectable *c)
{
    // Objects that are marked are left in the chain.
    if (!c->IsMarked())
        SQCollectable::RemoveFromChain(&ss->_gc_chain, c);
}

bool SQDelegable::GetMetaMethod(SQVM *, SQInteger mm, SQObjectPtr &res)
{
    // The metamethod name comes from the shared state's table, indexed by mm, and is looked up in
    // the delegate only. An object without a delegate has no metamethods.
    if (_delegate)
        return _delegate->Get(_sharedstate->_metamethods[(SQUnsignedInteger)mm], res);
    return false;
}

bool SQDelegable::SetDelegate(SQTable *mt)
{
    // Refuses a delegate whose chain already reaches this object, so chains stay acyclic. For
    // example, if b's delegate is a, setting a's delegate to b fails.
    for (SQTable *temp = mt; temp; temp = temp->_delegate) {
        if (temp == this)
            return false;
    }
    // The new delegate is referenced before the old one is released, so setting the same delegate
    // again never frees it in between.
    if (mt)
        __ObjAddRef(mt);
    __ObjRelease(_delegate);
    _delegate = mt;
    return true;
}
