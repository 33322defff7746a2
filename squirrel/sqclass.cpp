// Class construction, inheritance and member slots; instance creation,
// cloning, release hooks and marking.
#include "sqclass.h"

#include "sqclosure.h"
#include "sqstate.h"

// A derived class starts as a copy of its base: constructor index, user-data size, field defaults,
// methods and metamethods are copied. The members table is cloned so that each tagged index in it
// still selects the same position in the copied vectors.
SQClass::SQClass(SQSharedState *ss, SQClass *base)
{
    _base = base;
    _udsize = 0;
    _constructoridx = -1;
    if (_base) {
        // The inherited constructor index stays valid because `_methods` is copied with its order
        // unchanged.
        _constructoridx = _base->_constructoridx;
        _udsize = _base->_udsize;
        _defaultvalues.copy(base->_defaultvalues);
        _methods.copy(base->_methods);
        for (int i = 0; i < MT_LAST; i++)
            _metamethods[i] = base->_metamethods[i];
        // The base is held by a counted reference, which Finalize releases.
        __ObjAddRef(_base);
    }
    // Cloning keeps each name's tagged index, so a base field stored as 0x02000003 still selects
    // `_defaultvalues[3]` of this class's copy.
    _members = base ? base->_members->Clone() : SQTable::Create(ss, 0);
    __ObjAddRef(_members);
    // The class joins the collector's chain here; the destructor removes it again.
    sq_gc_add_to_chain(ss, this);
}

SQClass *SQClass::Create(SQSharedState *ss, SQClass *base)
{
    SQClass *c;
    SQ_NEW_OBJECT(c, SQClass, ss, base);
    return c;
}

void SQClass::Finalize()
{
    // Every reference the class holds is dropped here, so the collector can break cycles that run
    // through the class.
    _attributes.Null();
    // Field entries are nulled but kept, so `_defaultvalues.size()` still gives instances of this
    // class their value count; the method entries are dropped outright.
    for (SQUnsignedInteger i = 0; i < _defaultvalues.size(); i++)
        _defaultvalues[i].Null();
    _methods.resize(0);
    for (auto &mm : _metamethods)
        mm.Null();
    __ObjRelease(_members);
    __ObjRelease(_base);
}

SQClass::~SQClass()
{
    // The class leaves the collector's chain before its references are dropped.
    sq_gc_remove_from_chain(_sharedstate, this);
    Finalize();
}

// Runs when the class is to be freed: the release hook, if set, gets the type tag and 0, and then
// a block of sizeof(SQClass) is freed.
void SQClass::Release()
{
    if (_hook)
        _hook(_typetag, 0);
    sq_delete_object(this, sizeof(SQClass));
}

void SQClass::Lock()
{
    // Walks up the base chain and stops at the first class that is already locked. Lock is the
    // only code here that sets the flag, and it always continues to the base, so a locked class
    // already has all its bases locked.
    for (SQClass *c = this; c && !c->_locked; c = c->_base)
        c->_locked = true;
}

// Closures and native closures go to the methods vector or to a metamethod slot, and so does any
// value when bstatic is set; these are accepted even after the class is locked. Any other value
// becomes a field, which a locked class refuses. A key that already names a field only has its
// default value replaced, whatever the type of the new value.
bool SQClass::NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val,
                      bool bstatic)
{
    SQObjectPtr temp;
    bool belongs_to_static_table =
        type(val) == SQT_CLOSURE || type(val) == SQT_NATIVECLOSURE || bstatic;
    // The lock check comes first, so on a locked class even an existing field's default cannot be
    // replaced by a plain value.
    if (_locked && !belongs_to_static_table)
        return false;
    if (_members->Get(key, temp) && _isfield(temp)) {
        _defaultvalues[(SQUnsignedInteger)_member_idx(temp)].val = val;
        return true;
    }
    // The limit equals the 24-bit index mask, the largest position a tagged index can hold.
    if (_members->CountUsed() >= MEMBER_MAX_COUNT)
        return false;
    if (belongs_to_static_table) {
        SQInteger mmidx;
        // A function whose key names a metamethod is stored only in its slot. It gets no entry in
        // the members table, so Get, Next and the attribute calls never see it. A non-function
        // static value with such a name is stored as an ordinary method.
        if ((type(val) == SQT_CLOSURE || type(val) == SQT_NATIVECLOSURE) &&
            (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
            _metamethods[mmidx] = val;
            return true;
        }
        SQObjectPtr theval = val;
        // The caller's closure is left unchanged; only the copy that carries this class's base is
        // stored.
        if (_base && type(val) == SQT_CLOSURE) {
            // Methods of a derived class reach the base class through `base`.
            SQClosure *copy = _closure(val)->Clone();
            copy->SetBase(_base);
            theval = copy;
        }
        if (type(temp) == SQT_NULL) {
            // The constructor is found by comparing names. When a constructor is later redefined,
            // the else branch replaces the entry in place, so `_constructoridx` stays correct.
            bool isconstructor = type(key) == SQT_STRING &&
                                 sq_string_equal(_string(key), _string(ss->_constructorstr));
            if (isconstructor)
                _constructoridx = (SQInteger)_methods.size();
            SQClassMember m;
            m.val = theval;
            // The tagged index is the vector position before push_back. The third method added,
            // for example, is stored as 0x01000002.
            _members->NewSlot(key, SQObjectPtr(_make_method_idx((SQInteger)_methods.size())));
            _methods.push_back(m);
        } else {
            // Replacing in place keeps the member's index and its attributes.
            _methods[(SQUnsignedInteger)_member_idx(temp)].val = theval;
        }
        return true;
    }
    SQClassMember m;
    m.val = val;
    // A new field gets the next default-value position. Instances created later copy all defaults
    // at those positions.
    _members->NewSlot(key, SQObjectPtr(_make_field_idx((SQInteger)_defaultvalues.size())));
    _defaultvalues.push_back(m);
    return true;
}

bool SQClass::SetAttributes(const SQObjectPtr &key, const SQObjectPtr &val)
{
    SQObjectPtr idx;
    // Attributes attach to the member's vector entry. A name that is not in the members table,
    // including a metamethod, returns false.
    if (_members->Get(key, idx)) {
        if (_isfield(idx))
            _defaultvalues[(SQUnsignedInteger)_member_idx(idx)].attrs = val;
        else
            _methods[(SQUnsignedInteger)_member_idx(idx)].attrs = val;
        return true;
    }
    return false;
}

bool SQClass::GetAttributes(const SQObjectPtr &key, SQObjectPtr &outval) const
{
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        outval = _isfield(idx) ? _defaultvalues[(SQUnsignedInteger)_member_idx(idx)].attrs
                               : _methods[(SQUnsignedInteger)_member_idx(idx)].attrs;
        return true;
    }
    return false;
}

SQInteger SQClass::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
    SQObjectPtr oval;
    // The members table drives the iteration and its position protocol; only the values are
    // translated.
    SQInteger idx = _members->Next(false, refpos, outkey, oval);
    if (idx != -1) {
        if (_ismethod(oval)) {
            outval = _methods[(SQUnsignedInteger)_member_idx(oval)].val;
        } else {
            SQObjectPtr &o = _defaultvalues[(SQUnsignedInteger)_member_idx(oval)].val;
            // A field yields its default value through `_realval`, the same way Get reads it.
            outval = _realval(o);
        }
    }
    return idx;
}

SQInstance *SQClass::CreateInstance()
{
    // Locking before the first instance exists fixes the field count that AllocSize sizes the
    // block by. Without it, a field added later would index past the instance's `_values`.
    if (!_locked)
        Lock();
    return SQInstance::Create(_sharedstate, this);
}

void SQClass::Mark(SQCollectable **chain)
{
    // The mark flag makes the walk stop at a class already visited, so cycles through bases or
    // members end.
    if (IsMarked())
        return;
    SetMarked();
    if (_members)
        _members->Mark(chain);
    if (_base)
        _base->Mark(chain);
    SQSharedState::MarkObject(_attributes, chain);
    for (SQUnsignedInteger i = 0; i < _defaultvalues.size(); i++) {
        SQSharedState::MarkObject(_defaultvalues[i].val, chain);
        SQSharedState::MarkObject(_defaultvalues[i].attrs, chain);
    }
    for (SQUnsignedInteger i = 0; i < _methods.size(); i++) {
        SQSharedState::MarkObject(_methods[i].val, chain);
        SQSharedState::MarkObject(_methods[i].attrs, chain);
    }
    for (auto &mm : _metamethods)
        SQSharedState::MarkObject(mm, chain);
    // The class is moved to the chain only after everything it references has been marked.
    SQSharedState::MoveToChain(this, chain);
}

SQInteger SQInstance::AllocSize(const SQClass *c)
{
    // One value slot is part of the struct itself, so only the rest are added. For example, 3
    // fields and 16 bytes of user data give sizeof(SQInstance) + 2 * sizeof(SQObjectPtr) + 16.
    // With no fields, the built-in slot still counts, which is why the count is raised to 1.
    SQInteger nvalues = (SQInteger)c->_defaultvalues.size();
    if (nvalues < 1)
        nvalues = 1;
    return (SQInteger)sizeof(SQInstance) + (nvalues - 1) * (SQInteger)sizeof(SQObjectPtr) +
           c->_udsize;
}

SQInteger SQInstance::ValueCount() const
{
    return (SQInteger)_class->_defaultvalues.size();
}

SQInstance::SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize)
{
    _memsize = memsize;
    _class = c;
    SQUnsignedInteger nvalues = _class->_defaultvalues.size();
    // The trailing values are raw memory, so each one is constructed in place from the class's
    // default.
    for (SQUnsignedInteger n = 0; n < nvalues; n++)
        new (&_values[n]) SQObjectPtr(_class->_defaultvalues[n].val);
    // With no fields, the single built-in slot is still constructed, matching the one slot the
    // destructor destroys in that case.
    if (nvalues == 0)
        new (&_values[0]) SQObjectPtr();
    __ObjAddRef(_class);
    // The members table serves as the instance's delegate.
    _delegate = _class->_members;  // not counted: the class holds it
    sq_gc_add_to_chain(ss, this);
}

// A clone copies the current values of the source instance, not the class defaults, and shares its
// class.
SQInstance::SQInstance(SQSharedState *ss, SQInstance *i, SQInteger memsize)
{
    _memsize = memsize;
    _class = i->_class;
    SQUnsignedInteger nvalues = _class->_defaultvalues.size();
    for (SQUnsignedInteger n = 0; n < nvalues; n++)
        new (&_values[n]) SQObjectPtr(i->_values[n]);
    if (nvalues == 0)
        new (&_values[0]) SQObjectPtr();
    __ObjAddRef(_class);
    _delegate = _class->_members;
    sq_gc_add_to_chain(ss, this);
}

static void place_user_pointer(SQInstance *inst, const SQClass *c)
{
    // The user-data area is the last `_udsize` bytes of the block. For example, with `_memsize` 96
    // and `_udsize` 16, the pointer is the block address plus 80. With no user data, the pointer
    // keeps its null default.
    if (c->_udsize != 0)
        inst->_userpointer = reinterpret_cast<char *>(inst) + inst->_memsize - c->_udsize;
}

SQInstance *SQInstance::Create(SQSharedState *ss, SQClass *theclass)
{
    SQInteger size = AllocSize(theclass);
    auto *block = sq_vm_malloc((SQUnsignedInteger)size);
    // The block size is stored in the instance so that Release frees exactly what was allocated.
    auto *inst = new (block) SQInstance(ss, theclass, size);
    place_user_pointer(inst, theclass);
    return inst;
}

SQInstance *SQInstance::Clone(SQSharedState *ss)
{
    SQInteger size = AllocSize(_class);
    auto *block = sq_vm_malloc((SQUnsignedInteger)size);
    auto *inst = new (block) SQInstance(ss, this, size);
    place_user_pointer(inst, _class);
    return inst;
}

void SQInstance::Finalize()
{
    // When `_class` is null the count is 0, so a second Finalize touches no values.
    SQUnsignedInteger nvalues = _class ? _class->_defaultvalues.size() : 0;
    for (SQUnsignedInteger i = 0; i < nvalues; i++)
        _values[i].Null();
    __ObjRelease(_class);
    _delegate = nullptr;
}

SQInstance::~SQInstance()
{
    sq_gc_remove_from_chain(_sharedstate, this);
    // After Finalize the class is gone and every value is already null.
    if (_class) {
        SQUnsignedInteger nvalues = _class->_defaultvalues.size();
        // With no fields, the loop still destroys one slot, the one the constructor built for that
        // case.
        for (SQUnsignedInteger i = 0; i < (nvalues ? nvalues : 1); i++)
            _values[i].~SQObjectPtr();
        // _values[0] is a declared member and is destroyed once more after
        // this body: leave it a null handle.
        new (&_values[0]) SQObjectPtr();
        __ObjRelease(_class);
    }
    _delegate = nullptr;
}

void SQInstance::Release()
{
    // The hook may store a new reference to the instance: the count is raised
    // around the call and the instance stays alive when it is not back to 0.
    _uiRef++;
    if (_hook)
        _hook(_userpointer, 0);
    _uiRef--;
    if (_uiRef > 0)
        return;
    // The size read from the instance includes the user-data area, so the whole allocated block is
    // freed.
    SQInteger size = _memsize;
    sq_delete_object(this, (SQUnsignedInteger)size);
}

void SQInstance::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    // The class is marked through the instance, so a class that is reachable only through its
    // instances survives.
    if (_class)
        _class->Mark(chain);
    SQUnsignedInteger nvalues = _class ? _class->_defaultvalues.size() : 0;
    for (SQUnsignedInteger i = 0; i < nvalues; i++)
        SQSharedState::MarkObject(_values[i], chain);
    SQSharedState::MoveToChain(this, chain);
}

bool SQInstance::GetMetaMethod(SQVM *, SQInteger mm, SQObjectPtr &res)
{
    // mm indexes the 18 metamethod slots directly, so it must be below MT_LAST. An empty slot
    // counts as not found.
    if (_class && type(_class->_metamethods[mm]) != SQT_NULL) {
        res = _class->_metamethods[mm];
        return true;
    }
    return false;
}

bool SQInstance::InstanceOf(const SQClass *trg) const
{
    // Classes are compared by identity along the base chain, so an instance of a derived class is
    // also an instance of every one of its bases.
    for (const SQClass *parent = _class; parent; parent = parent->_base) {
        if (parent == trg)
            return true;
    }
    return false;
}
