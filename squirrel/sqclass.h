// Script classes and their instances. A class maps each member name to a
// tagged member index in its members table: bits 0-23 hold the position in
// the fields (default values) or methods vector, bit 24 marks a method and
// bit 25 a field. Metamethods live in 18 dedicated slots instead. A class is
// locked once an instance of it or of a subclass exists: fields can no
// longer be added, methods still can. Instances hold one value per field and
// may reserve a user-data area for native code at the end of their block.
#pragma once

#include "sqobject.h"
#include "sqtable.h"

// Metamethod numbers; the shared state keeps their names in the same order.
enum SQMetaMethod {
    MT_ADD = 0,
    MT_SUB = 1,
    MT_MUL = 2,
    MT_DIV = 3,
    MT_UNM = 4,
    MT_MODULO = 5,
    MT_SET = 6,
    MT_GET = 7,
    MT_TYPEOF = 8,
    MT_NEXTI = 9,
    MT_CMP = 10,
    MT_CALL = 11,
    MT_CLONED = 12,
    MT_NEWSLOT = 13,
    MT_DELSLOT = 14,
    MT_TOSTRING = 15,
    MT_NEWMEMBER = 16,
    MT_INHERITED = 17,
    MT_LAST = 18,
};

constexpr SQInteger MEMBER_TYPE_METHOD = 0x01000000;
constexpr SQInteger MEMBER_TYPE_FIELD = 0x02000000;
constexpr SQInteger MEMBER_MAX_COUNT = 0x00FFFFFF;

inline bool _ismethod(const SQObject &o)
{
    return (_integer(o) & MEMBER_TYPE_METHOD) != 0;
}
inline bool _isfield(const SQObject &o)
{
    return (_integer(o) & MEMBER_TYPE_FIELD) != 0;
}
inline SQInteger _member_idx(const SQObject &o)
{
    return _integer(o) & MEMBER_MAX_COUNT;
}
inline SQInteger _make_method_idx(SQInteger i)
{
    return MEMBER_TYPE_METHOD | i;
}
inline SQInteger _make_field_idx(SQInteger i)
{
    return MEMBER_TYPE_FIELD | i;
}

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
    void Null()
    {
        val.Null();
        attrs.Null();
    }
};

using SQClassMemberVec = sqvector<SQClassMember>;

struct SQInstance;

struct SQClass : SQCollectable {
    SQClass(SQSharedState *ss, SQClass *base);

public:
    static SQClass *Create(SQSharedState *ss, SQClass *base);
    ~SQClass() override;
    bool NewSlot(SQSharedState *ss, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic);
    // Member lookup on the class itself: a method, or a field's default value.
    bool Get(const SQObjectPtr &key, SQObjectPtr &val) const
    {
        if (_members->Get(key, val)) {
            if (_isfield(val)) {
                SQObjectPtr &o = _defaultvalues[(SQUnsignedInteger)_member_idx(val)].val;
                val = _realval(o);
            } else {
                val = _methods[(SQUnsignedInteger)_member_idx(val)].val;
            }
            return true;
        }
        return false;
    }
    bool GetConstructor(SQObjectPtr &ctor) const
    {
        if (_constructoridx != -1) {
            ctor = _methods[(SQUnsignedInteger)_constructoridx].val;
            return true;
        }
        return false;
    }
    bool SetAttributes(const SQObjectPtr &key, const SQObjectPtr &val);
    bool GetAttributes(const SQObjectPtr &key, SQObjectPtr &outval) const;
    void Lock();
    void Release() override;
    void Finalize() override;
    void Mark(SQCollectable **chain) override;
    SQObjectType GetType() override { return SQT_CLASS; }
    SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
    SQInstance *CreateInstance();

    SQTable *_members;
    SQClass *_base;
    SQClassMemberVec _defaultvalues;
    SQClassMemberVec _methods;
    SQObjectPtr _metamethods[MT_LAST];
    SQObjectPtr _attributes;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
    SQInteger _constructoridx;
    SQInteger _udsize;
};

struct SQInstance : SQDelegable {
private:
    SQInstance(SQSharedState *ss, SQClass *c, SQInteger memsize);
    SQInstance(SQSharedState *ss, SQInstance *c, SQInteger memsize);

public:
    // Bytes of an instance block: header, one value per field (at least
    // one), then the class's reserved user-data area.
    static SQInteger AllocSize(const SQClass *c);
    static SQInstance *Create(SQSharedState *ss, SQClass *theclass);
    SQInstance *Clone(SQSharedState *ss);
    ~SQInstance() override;

    bool Get(const SQObjectPtr &key, SQObjectPtr &val) const
    {
        if (_class->_members->Get(key, val)) {
            if (_isfield(val)) {
                const SQObjectPtr &o = _values[_member_idx(val)];
                val = _realval(o);
            } else {
                val = _class->_methods[(SQUnsignedInteger)_member_idx(val)].val;
            }
            return true;
        }
        return false;
    }
    bool Set(const SQObjectPtr &key, const SQObjectPtr &val)
    {
        SQObjectPtr idx;
        if (_class->_members->Get(key, idx) && _isfield(idx)) {
            _values[_member_idx(idx)] = val;
            return true;
        }
        return false;
    }
    void Release() override;
    void Finalize() override;
    void Mark(SQCollectable **chain) override;
    SQObjectType GetType() override { return SQT_INSTANCE; }
    bool InstanceOf(const SQClass *trg) const;
    bool GetMetaMethod(SQVM *v, SQInteger mm, SQObjectPtr &res) override;
    SQInteger ValueCount() const;

    SQClass *_class;
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQInteger _memsize;
    SQObjectPtr _values[1];
};
