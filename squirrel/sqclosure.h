// Function objects and outers. A script closure is a prototype plus the
// captured variables (outers) and default parameter values it was created
// with; a native closure is a host function plus free variables. An outer is
// the cell through which closures share a local of an enclosing function: it
// points at the live VM stack slot while the frame runs ("open") and at its
// own value once the frame has left ("closed").
#pragma once

#include "sqfuncproto.h"
#include "sqobject.h"

struct SQClass;

struct SQClosure : SQCollectable {
private:
    SQClosure(SQSharedState *ss, SQFunctionProto *func);

public:
    ~SQClosure() override;
    // A closure with null outer values and default parameters. root is the
    // weak reference of the root table the closure sees (may be null).
    static SQClosure *Create(SQSharedState *ss, SQFunctionProto *func, SQWeakRef *root);
    void Release() override;
    // A copy sharing prototype, outer values, default parameters, environment,
    // root and base.
    SQClosure *Clone();
    void SetRoot(SQWeakRef *r);
    void SetEnv(SQWeakRef *env);
    void SetBase(SQClass *base);
    void Mark(SQCollectable **chain) override;
    void Finalize() override;
    SQObjectType GetType() override { return SQT_CLOSURE; }

    SQWeakRef *_env = nullptr;
    SQWeakRef *_root = nullptr;
    SQClass *_base = nullptr;
    SQFunctionProto *_function = nullptr;
    SQObjectPtr *_outervalues = nullptr;
    SQObjectPtr *_defaultparams = nullptr;
};

struct SQOuter : SQCollectable {
private:
    SQOuter(SQSharedState *ss, SQObjectPtr *outer);

public:
    ~SQOuter() override;
    static SQOuter *Create(SQSharedState *ss, SQObjectPtr *outer);
    void Release() override;
    void Mark(SQCollectable **chain) override;
    void Finalize() override { _value.Null(); }
    SQObjectType GetType() override { return SQT_OUTER; }
    bool IsClosed() const { return _valptr == &_value; }

    SQObjectPtr *_valptr;  // the VM stack slot while open, &_value once closed
    SQInteger _idx;        // the slot's stack index while open
    SQObjectPtr _value;    // the value once closed
    SQOuter *_next = nullptr;  // next open outer of the owning VM
};

struct SQNativeClosure : SQCollectable {
private:
    SQNativeClosure(SQSharedState *ss, SQFUNCTION func);

public:
    ~SQNativeClosure() override;
    static SQNativeClosure *Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters);
    SQNativeClosure *Clone();
    void Release() override;
    void SetEnv(SQWeakRef *env);
    void Mark(SQCollectable **chain) override;
    void Finalize() override;
    SQObjectType GetType() override { return SQT_NATIVECLOSURE; }

    // 0: no check; n > 0: exactly n arguments (with this); n < 0: at least -n.
    SQInteger _nparamscheck = 0;
    sqvector<SQInteger> _typecheck;
    SQObjectPtr *_outervalues = nullptr;
    SQUnsignedInteger _noutervalues = 0;
    SQWeakRef *_env = nullptr;
    SQFUNCTION _function;
    SQObjectPtr _name;
};
