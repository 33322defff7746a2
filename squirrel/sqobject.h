// The value model: the owning handle SQObjectPtr, the base classes of every
// heap object (counted, collectable, delegable), weak references, type names
// and truthiness. Every other object file of the engine builds on this one.
#pragma once

#include <utility>

#include "squirrel.h"
#include "squtils.h"

// Bit 31 of a collectable object's reference count is the collector's mark
// flag, so real counts stay below 2^31.
constexpr SQUnsignedInteger MARK_FLAG = 0x80000000;

#define type(obj) ((obj)._type)
#define is_delegable(t) (type(t) & SQT_DELEGABLE)
#define raw_type(obj) (type(obj) & SQT_RAW_MASK)

#define _integer(obj) ((obj)._unVal.nInteger)
#define _float(obj) ((obj)._unVal.fFloat)
#define _string(obj) ((obj)._unVal.pString)
#define _table(obj) ((obj)._unVal.pTable)
#define _array(obj) ((obj)._unVal.pArray)
#define _closure(obj) ((obj)._unVal.pClosure)
#define _generator(obj) ((obj)._unVal.pGenerator)
#define _nativeclosure(obj) ((obj)._unVal.pNativeClosure)
#define _userdata(obj) ((obj)._unVal.pUserData)
#define _userpointer(obj) ((obj)._unVal.pUserPointer)
#define _thread(obj) ((obj)._unVal.pThread)
#define _funcproto(obj) ((obj)._unVal.pFunctionProto)
#define _class(obj) ((obj)._unVal.pClass)
#define _instance(obj) ((obj)._unVal.pInstance)
#define _delegable(obj) ((obj)._unVal.pDelegable)
#define _weakref(obj) ((obj)._unVal.pWeakRef)
#define _outer(obj) ((obj)._unVal.pOuter)
#define _refcounted(obj) ((obj)._unVal.pRefCounted)
#define _rawval(obj) ((obj)._unVal.raw)

#define _stringval(obj) (obj)._unVal.pString->_val
#define _userdataval(obj) ((SQUserPointer)sq_aligning((obj)._unVal.pUserData + 1))

#define tofloat(num) \
    ((type(num) == SQT_INTEGER) ? (SQFloat)_integer(num) : _float(num))
#define tointeger(num) ((type(num) == SQT_FLOAT) ? sq_ftoi(_float(num)) : _integer(num))

// Float to integer by truncation toward zero. NaN and values outside the
// 64-bit range give the integer minimum, as the processor's own conversion
// does, instead of undefined behaviour.
inline SQInteger sq_ftoi(SQFloat f)
{
    if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f))
        return INT64_MIN;
    return (SQInteger)f;
}

#define sq_aligning(v) (((size_t)(v) + 7) & ~(size_t)7)

struct SQSharedState;
struct SQObjectPtr;

// Base of every heap object: the reference count and the shared weak reference.
struct SQRefCounted {
    SQUnsignedInteger _uiRef = 0;
    SQWeakRef *_weakref = nullptr;

    virtual ~SQRefCounted();
    virtual void Release() = 0;

    // The object's weak reference, created on first request.
    SQWeakRef *GetWeakRef(SQObjectType type);
    // Makes the weak reference (if any) read null from now on.
    void DetachWeakRef();
};

// A weak reference counts itself, never its referent. The referent reads as
// null once it has been destroyed.
struct SQWeakRef : SQRefCounted {
    SQObject _obj;
    void Release() override;
};

#define _realval(o) (type(o) != SQT_WEAKREF ? (SQObject)(o) : _weakref(o)->_obj)

// Forced inline, like the handle assignments below: otherwise the compiler
// outlines the counted branch into a call on the interpreter's hot paths.
inline __attribute__((always_inline)) void __AddRef(SQObjectType t, SQObjectValue &v)
{
    if (ISREFCOUNTED(t))
        v.pRefCounted->_uiRef++;
}

inline __attribute__((always_inline)) void __Release(SQObjectType t, SQObjectValue &v)
{
    if (ISREFCOUNTED(t) && (--v.pRefCounted->_uiRef == 0))
        v.pRefCounted->Release();
}

// Counting of raw object pointers held as internal owners.
template <typename T> inline void __ObjAddRef(T *p)
{
    p->_uiRef++;
}

// Drops one reference held through p and clears p.
template <typename T> inline void __ObjRelease(T *&p)
{
    if (p) {
        T *o = p;
        p = nullptr;
        if (--o->_uiRef == 0)
            o->Release();
    }
}

// The owning handle: holds one reference to its heap object.
struct SQObjectPtr : SQObject {
    SQObjectPtr()
    {
        _type = SQT_NULL;
        _unVal.raw = 0;
    }
    SQObjectPtr(const SQObjectPtr &o)
    {
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
    }
    SQObjectPtr(SQObjectPtr &&o) noexcept
    {
        _type = o._type;
        _unVal = o._unVal;
        o._type = SQT_NULL;
        o._unVal.raw = 0;
    }
    SQObjectPtr(const SQObject &o)
    {
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
    }

#define SQ_OBJECT_PTR_CTOR(TYPE, SQTYPE, FIELD) \
    SQObjectPtr(TYPE *x)                        \
    {                                           \
        _type = SQTYPE;                         \
        _unVal.raw = 0;                         \
        _unVal.FIELD = x;                       \
        if (x)                                  \
            _unVal.pRefCounted->_uiRef++;       \
        else                                    \
            _type = SQT_NULL;                   \
    }
    SQ_OBJECT_PTR_CTOR(SQTable, SQT_TABLE, pTable)
    SQ_OBJECT_PTR_CTOR(SQClass, SQT_CLASS, pClass)
    SQ_OBJECT_PTR_CTOR(SQInstance, SQT_INSTANCE, pInstance)
    SQ_OBJECT_PTR_CTOR(SQArray, SQT_ARRAY, pArray)
    SQ_OBJECT_PTR_CTOR(SQClosure, SQT_CLOSURE, pClosure)
    SQ_OBJECT_PTR_CTOR(SQNativeClosure, SQT_NATIVECLOSURE, pNativeClosure)
    SQ_OBJECT_PTR_CTOR(SQOuter, SQT_OUTER, pOuter)
    SQ_OBJECT_PTR_CTOR(SQGenerator, SQT_GENERATOR, pGenerator)
    SQ_OBJECT_PTR_CTOR(SQString, SQT_STRING, pString)
    SQ_OBJECT_PTR_CTOR(SQUserData, SQT_USERDATA, pUserData)
    SQ_OBJECT_PTR_CTOR(SQWeakRef, SQT_WEAKREF, pWeakRef)
    SQ_OBJECT_PTR_CTOR(SQVM, SQT_THREAD, pThread)
    SQ_OBJECT_PTR_CTOR(SQFunctionProto, SQT_FUNCPROTO, pFunctionProto)
#undef SQ_OBJECT_PTR_CTOR

    SQObjectPtr(SQInteger n)
    {
        _type = SQT_INTEGER;
        _unVal.nInteger = n;
    }
    SQObjectPtr(int n) : SQObjectPtr(SQInteger(n)) {}
    SQObjectPtr(SQFloat f)
    {
        _type = SQT_FLOAT;
        _unVal.raw = 0;
        _unVal.fFloat = f;
    }
    SQObjectPtr(bool b)
    {
        _type = SQT_BOOL;
        _unVal.raw = b ? 1 : 0;
    }
    SQObjectPtr(SQUserPointer p)
    {
        _type = SQT_USERPOINTER;
        _unVal.raw = 0;
        _unVal.pUserPointer = p;
    }

    ~SQObjectPtr() { __Release(_type, _unVal); }

    __attribute__((always_inline)) SQObjectPtr &operator=(const SQObjectPtr &o)
    {
        return Assign(o);
    }
    __attribute__((always_inline)) SQObjectPtr &operator=(const SQObject &o) { return Assign(o); }
    // The assignments and Null are forced inline: they are a handful of
    // instructions, and the interpreter's handlers and the table code call
    // them on every store.
    __attribute__((always_inline)) SQObjectPtr &operator=(SQObjectPtr &&o) noexcept
    {
        if (this != &o) {
            SQObjectType tOld = _type;
            SQObjectValue vOld = _unVal;
            _type = o._type;
            _unVal = o._unVal;
            o._type = SQT_NULL;
            o._unVal.raw = 0;
            __Release(tOld, vOld);
        }
        return *this;
    }
    template <typename T> SQObjectPtr &operator=(T x) { return Assign(SQObjectPtr(x)); }

    // Counts the new value first, then drops the old one: assigning a handle
    // to itself (or to a value it alone keeps alive) is safe.
    __attribute__((always_inline)) SQObjectPtr &Assign(const SQObject &o)
    {
        SQObjectType tOld = _type;
        SQObjectValue vOld = _unVal;
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
        __Release(tOld, vOld);
        return *this;
    }

    __attribute__((always_inline)) void Null()
    {
        SQObjectType tOld = _type;
        SQObjectValue vOld = _unVal;
        _type = SQT_NULL;
        _unVal.raw = 0;
        __Release(tOld, vOld);
    }
};

static_assert(sizeof(SQObjectPtr) == 16, "handle is a plain value record");

inline void _Swap(SQObject &a, SQObject &b)
{
    SQObject t = a;
    a = b;
    b = t;
}

// Base of every object that can take part in a reference cycle: the links of
// the collector chain and the owning shared state.
struct SQCollectable : SQRefCounted {
    SQCollectable *_next = nullptr;
    SQCollectable *_prev = nullptr;
    SQSharedState *_sharedstate = nullptr;

    void Release() override = 0;
    virtual SQObjectType GetType() = 0;
    virtual void Mark(SQCollectable **chain) = 0;
    virtual void Finalize() = 0;

    static void AddToChain(SQCollectable **chain, SQCollectable *c);
    static void RemoveFromChain(SQCollectable **chain, SQCollectable *c);
    bool IsMarked() const { return (_uiRef & MARK_FLAG) != 0; }
    void SetMarked() { _uiRef |= MARK_FLAG; }
    void UnMark() { _uiRef &= ~MARK_FLAG; }
};

// Joins the shared state's chain on construction; leaves it on destruction
// unless the object is marked (it then sits on the collector's working chain).
void sq_gc_add_to_chain(SQSharedState *ss, SQCollectable *c);
void sq_gc_remove_from_chain(SQSharedState *ss, SQCollectable *c);

// Base of tables, user data and instances: a counted delegate table.
struct SQDelegable : SQCollectable {
    SQTable *_delegate = nullptr;

    virtual bool GetMetaMethod(SQVM *v, SQInteger mm, SQObjectPtr &res);
    bool SetDelegate(SQTable *m);
};

// Truthiness: false for a float equal to 0.0 (including -0.0) or a zero
// payload word (null, integer 0, false, null user pointer).
inline bool sq_isfalse(const SQObject &o)
{
    if (type(o) == SQT_FLOAT)
        return _float(o) == 0.0f;
    return _rawval(o) == 0;
}

const SQChar *IdType2Name(SQUnsignedInteger32 type);
const SQChar *GetTypeName(const SQObject &obj);
