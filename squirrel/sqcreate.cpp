// Object-creating instructions: closures over a nested prototype (capturing
// outers and default parameter values, binding an environment), classes
// (inheritance, the _inherited metamethod, attributes) and class instances.
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

// Builds the closure inside hold, which keeps it referenced while its outers and defaults are
// filled. target is assigned only at the end, so a failed environment bind leaves target
// unchanged.
bool SQVM::CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func, SQInteger boundtarget)
{
    // The closure gets a weak reference to the root only when the root is a table; otherwise root
    // stays null.
    SQWeakRef *root = nullptr;
    if (type(_roottable) == SQT_TABLE)
        root = _table(_roottable)->GetWeakRef(SQT_TABLE);
    SQObjectPtr hold(SQClosure::Create(_ss(this), func, root));
    SQClosure *closure = _closure(hold);

    for (SQInteger i = 0; i < func->outer_count; i++) {
        const SQOuterVar &v = func->outers[i];
        // Local outers are captured from a register of the current frame through FindOuter. Any
        // other outer is copied from the running closure's own outer values, at index v.source.
        if (v.kind == SQOUTER_LOCAL) {
            FindOuter(closure->_outervalues[i],
                      &_stack._vals[_stackbase + _integer(v.source)]);
        } else {
            closure->_outervalues[i] = _closure(ci->_closure)->_outervalues[_integer(v.source)];
        }
    }
    // Default parameter values come from registers of the current frame, at the offsets listed in
    // default_params.
    for (SQInteger i = 0; i < func->default_param_count; i++)
        closure->_defaultparams[i] = _stack._vals[_stackbase + func->default_params[i]];

    // SQ_NO_REGISTER means no environment. A bound environment is held only as a weak reference.
    if (boundtarget != SQ_NO_REGISTER) {
        const SQObjectPtr &env = _stack._vals[_stackbase + boundtarget];
        switch (type(env)) {
        case SQT_TABLE:
        case SQT_CLASS:
        case SQT_INSTANCE:
        case SQT_ARRAY:
            closure->SetEnv(_refcounted(env)->GetWeakRef(type(env)));
            break;
        default:
            Raise_Error("cannot bind a %s as environment object", GetTypeName(env));
            return false;
        }
    }
    target = hold;
    return true;
}

bool SQVM::CLASS_OP(SQObjectPtr &target, SQInteger baseclass, SQInteger attributes)
{
    SQClass *base = nullptr;
    SQObjectPtr attrs;
    // A baseclass of -1 means no base class; without an attributes register, attrs stays null.
    if (baseclass != -1) {
        const SQObjectPtr &b = _stack._vals[_stackbase + baseclass];
        if (type(b) != SQT_CLASS) {
            Raise_Error("trying to inherit from a %s", GetTypeName(b));
            return false;
        }
        base = _class(b);
    }
    if (attributes != SQ_NO_REGISTER)
        attrs = _stack._vals[_stackbase + attributes];
    SQObjectPtr cls(SQClass::Create(_ss(this), base));
    // target is set before _inherited runs, so if that call fails, target already holds the new
    // class but its attributes are never stored.
    target = cls;
    SQClass *c = _class(cls);
    if (type(c->_metamethods[MT_INHERITED]) != SQT_NULL) {
        SQObjectPtr closure(c->_metamethods[MT_INHERITED]), ignored;
        Push(cls);
        Push(attrs);
        // The new class and attrs are pushed as the two arguments, and the metamethod's result is
        // discarded.
        if (!CallMetaMethod(closure, MT_INHERITED, 2, ignored))
            return false;
    }
    c->_attributes = attrs;
    return true;
}

bool SQVM::CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor)
{
    // inst may be the register that holds the class.
    SQObjectPtr hold(theclass);
    SQObjectPtr ctor;
    // A class without a constructor yields a null ctor.
    if (!theclass->GetConstructor(ctor))
        ctor.Null();
    inst = SQObjectPtr(theclass->CreateInstance());
    constructor = ctor;
    return true;
}
