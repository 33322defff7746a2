// The embedding API, part two: creating values, reading them, writing
// slots and members, classes and instances, arrays and iteration.
#include <cstring>

#include "sqapi_internal.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstate.h"
#include "sqtable.h"
#include "squserdata.h"
#include "sqvm.h"

// --- Pushing and creating ---

void sq_pushroottable(HSQUIRRELVM v)
{
    // The root table belongs to this thread. The registry and const tables live in the shared
    // state, so all threads see the same ones.
    v->Push(v->_roottable);
}

void sq_pushregistrytable(HSQUIRRELVM v)
{
    v->Push(_ss(v)->_registry);
}

void sq_pushconsttable(HSQUIRRELVM v)
{
    v->Push(_ss(v)->_consts);
}

SQRESULT sq_setroottable(HSQUIRRELVM v)
{
    SQObject o = stack_get(v, -1);
    // Only a table or null (which clears the root) is accepted. Any other value stays on the
    // stack.
    if (sq_istable(o) || sq_isnull(o)) {
        v->_roottable = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "invalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v)
{
    SQObject o = stack_get(v, -1);
    // Null is refused here, unlike in sq_setroottable.
    if (sq_istable(o)) {
        _ss(v)->_consts = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "invalid type, expected table");
}

void sq_pushnull(HSQUIRRELVM v)
{
    v->PushNull();
}

void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len)
{
    // A null s pushes null instead of a string. len is passed on to SQString::Create unchanged.
    if (s)
        v->Push(SQObjectPtr(SQString::Create(_ss(v), s, len)));
    else
        v->PushNull();
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n)
{
    v->Push(SQObjectPtr(n));
}

void sq_pushbool(HSQUIRRELVM v, SQBool b)
{
    // Any nonzero SQBool becomes true.
    v->Push(SQObjectPtr(b != 0));
}

void sq_pushfloat(HSQUIRRELVM v, SQFloat n)
{
    v->Push(SQObjectPtr(n));
}

void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p)
{
    v->Push(SQObjectPtr(p));
}

void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread)
{
    v->Push(SQObjectPtr(thread));
}

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size)
{
    // The size is checked against SQ_USERDATA_MAX_SIZE while still unsigned, before the cast to
    // SQInteger.
    if (size > (SQUnsignedInteger)SQ_USERDATA_MAX_SIZE) {
        v->Raise_Error("userdata size too large");
        return nullptr;
    }
    SQUserData *ud = SQUserData::Create(_ss(v), (SQInteger)size);
    // On either failure an error is raised, nothing is pushed and nullptr is returned.
    if (!ud) {
        v->Raise_Error("out of memory");
        return nullptr;
    }
    v->Push(SQObjectPtr(ud));
    // The userdata stays on the stack and the caller gets its payload pointer.
    return ud->Payload();
}

void sq_newtable(HSQUIRRELVM v)
{
    v->Push(SQObjectPtr(SQTable::Create(_ss(v), 0)));
}

void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity)
{
    v->Push(SQObjectPtr(SQTable::Create(_ss(v), initialcapacity)));
}

void sq_newarray(HSQUIRRELVM v, SQInteger size)
{
    v->Push(SQObjectPtr(SQArray::Create(_ss(v), size)));
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase)
{
    SQClass *baseclass = nullptr;
    if (hasbase) {
        // With hasbase, the base class must be on top. A base that is not a class gives an error
        // with the stack unchanged.
        SQObjectPtr &base = stack_get(v, -1);
        if (sq_type(base) != SQT_CLASS)
            return sq_throwerror(v, "invalid base type");
        baseclass = _class(base);
    }
    SQObjectPtr newclass(SQClass::Create(_ss(v), baseclass));
    // The base is popped only when there was one, so the new class takes its place on top.
    if (baseclass)
        v->Pop();
    v->Push(newclass);
    return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v)
{
    SQObjectPtr &inst = stack_get(v, -1);
    SQObjectPtr &cl = stack_get(v, -2);
    // The class is expected at -2 and the instance at -1. Neither is popped.
    if (sq_type(inst) != SQT_INSTANCE || sq_type(cl) != SQT_CLASS)
        return sq_throwerror(v, "invalid param type");
    return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
    SQNativeClosure *nc = SQNativeClosure::Create(_ss(v), func, (SQInteger)nfreevars);
    SQObjectPtr hold(nc);
    // Free variables are taken from the top down, so the top goes to slot 0. After pushing a, b, c
    // with nfreevars 3, slot 0 holds c and slot 2 holds a. hold keeps the closure alive during the
    // pops.
    for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
        nc->_outervalues[i] = v->Top();
        v->Pop();
    }
    v->Push(hold);
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask)
{
    SQObject o = stack_get(v, -1);
    if (!sq_isnativeclosure(o))
        return sq_throwerror(v, "native closure expected");
    SQNativeClosure *nc = _nativeclosure(o);
    nc->_nparamscheck = nparamscheck;
    if (typemask) {
        // The typemask is compiled into a vector first and copied into the closure only if it is
        // valid. A null typemask removes all type checks.
        sqvector<SQInteger> res;
        if (!SQSharedState::CompileTypemask(res, typemask))
            return sq_throwerror(v, "invalid typemask");
        nc->_typecheck.copy(res);
    } else {
        nc->_typecheck.resize(0);
    }
    // SQ_MATCHTYPEMASKSTRING replaces the count with the number of compiled mask entries, so the
    // mask decides the expected parameter count.
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
        nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
    return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx)
{
    // The closure is taken from idx and the environment from the top. Only tables, arrays, classes
    // and instances can be environments.
    SQObjectPtr &o = stack_get(v, idx);
    if (!sq_isnativeclosure(o) && !sq_isclosure(o))
        return sq_throwerror(v, "the target is not a closure");
    SQObjectPtr &env = stack_get(v, -1);
    if (!sq_istable(env) && !sq_isarray(env) && !sq_isclass(env) && !sq_isinstance(env))
        return sq_throwerror(v, "invalid environment");
    SQWeakRef *w = _refcounted(env)->GetWeakRef(sq_type(env));
    SQObjectPtr ret;
    // The environment is bound to a clone, held as a weak reference, and the original closure is
    // left as it was.
    if (sq_isclosure(o)) {
        SQClosure *c = _closure(o)->Clone();
        ret = SQObjectPtr(c);
        c->SetEnv(w);
    } else {
        SQNativeClosure *c = _nativeclosure(o)->Clone();
        ret = SQObjectPtr(c);
        c->SetEnv(w);
    }
    // The environment is popped and the bound clone pushed, so the clone takes the environment's
    // place.
    v->Pop();
    v->Push(ret);
    return SQ_OK;
}

SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &c = stack_get(v, idx);
    SQObject o = stack_get(v, -1);
    if (!sq_isclosure(c))
        return sq_throwerror(v, "closure expected");
    if (sq_istable(o)) {
        // The root is changed on the closure itself, not on a copy, and stored as a weak
        // reference. A value that is not a table stays on the stack.
        _closure(c)->SetRoot(_table(o)->GetWeakRef(SQT_TABLE));
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "invalid type");
}

SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &c = stack_get(v, idx);
    if (!sq_isclosure(c))
        return sq_throwerror(v, "closure expected");
    SQWeakRef *root = _closure(c)->_root;
    // Pushes the object the weak root refers to, or null when the closure has no root.
    if (root)
        v->Push(root->_obj);
    else
        v->PushNull();
    return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_CLASS, o);
    // The class stays at idx and the new instance is pushed above it.
    v->Push(SQObjectPtr(_class(*o)->CreateInstance()));
    return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx)
{
    SQObject &o = stack_get(v, idx);
    // Reference-counted values give a weak reference. Any other value is pushed as it is, so the
    // weak reference of an integer is the integer.
    if (ISREFCOUNTED(sq_type(o))) {
        v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(sq_type(o))));
        return;
    }
    v->Push(o);
}

// --- Reading ---

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx)
{
    return sq_type(stack_get(v, idx));
}

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &o = stack_get(v, idx);
    SQObjectPtr res;
    // The result is pushed only on success.
    if (!v->TypeOf(o, res))
        return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &o = stack_get(v, idx);
    SQObjectPtr res;
    if (!v->ToString(o, res))
        return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b)
{
    *b = sq_isfalse(stack_get(v, idx)) ? SQFalse : SQTrue;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i)
{
    SQObjectPtr &o = stack_get(v, idx);
    // Floats are converted with tointeger, and bools are accepted as 1 or 0. A wrong type returns
    // SQ_ERROR without setting an error message.
    if (sq_isnumeric(o)) {
        *i = tointeger(o);
        return SQ_OK;
    }
    if (sq_isbool(o)) {
        *i = _integer(o) ? 1 : 0;
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f)
{
    SQObjectPtr &o = stack_get(v, idx);
    // Unlike sq_getinteger, bools are refused here.
    if (sq_isnumeric(o)) {
        *f = tofloat(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (sq_isbool(o)) {
        *b = _integer(o) ? SQTrue : SQFalse;
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar **c, SQInteger *size)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_STRING, o);
    *c = _stringval(*o);
    *size = _string(*o)->_len;
    return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_STRING, o);
    *c = _stringval(*o);
    return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_THREAD, o);
    *thread = _thread(*o);
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &o = stack_get(v, idx);
    SQObjectPtr res;
    if (!v->Clone(o, res))
        return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &o = stack_get(v, idx);
    SQObjectType type = sq_type(o);
    switch (type) {
    case SQT_STRING:
        // A table gives its used slot count. Instances and classes give the class's _udsize, not a
        // member count. Any other type raises an error and returns SQ_ERROR as the size.
        return _string(o)->_len;
    case SQT_TABLE:
        return _table(o)->CountUsed();
    case SQT_ARRAY:
        return _array(o)->Size();
    case SQT_USERDATA:
        return _userdata(o)->_size;
    case SQT_INSTANCE:
        return _instance(o)->_class->_udsize;
    case SQT_CLASS:
        return _class(o)->_udsize;
    default:
        return sq_aux_invalidtype(v, type);
    }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx)
{
    return HashObj(stack_get(v, idx));
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_USERDATA, o);
    // p and typetag may each be null when the caller does not need them.
    if (p)
        *p = _userdata(*o)->Payload();
    if (typetag)
        *typetag = _userdata(*o)->_typetag;
    return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag)
{
    SQObjectPtr &o = stack_get(v, idx);
    // Only userdata and classes carry a tag of their own. An instance reads its class's tag
    // through sq_getobjtypetag.
    switch (sq_type(o)) {
    case SQT_USERDATA:
        _userdata(o)->_typetag = typetag;
        break;
    case SQT_CLASS:
        _class(o)->_typetag = typetag;
        break;
    default:
        return sq_throwerror(v, "invalid object type");
    }
    return SQ_OK;
}

SQRESULT sq_getobjtypetag(const SQObject *o, SQUserPointer *typetag)
{
    switch (sq_type(*o)) {
    case SQT_INSTANCE:
        *typetag = _instance(*o)->_class->_typetag;
        break;
    case SQT_USERDATA:
        *typetag = _userdata(*o)->_typetag;
        break;
    case SQT_CLASS:
        *typetag = _class(*o)->_typetag;
        break;
    default:
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (SQ_FAILED(sq_getobjtypetag(&o, typetag)))
        return sq_throwerror(v, "invalid object type");
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_USERPOINTER, o);
    *p = _userpointer(*o);
    return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (sq_type(o) != SQT_INSTANCE)
        return sq_throwerror(v, "the object is not a class instance");
    _instance(o)->_userpointer = p;
    return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (sq_type(o) != SQT_CLASS)
        return sq_throwerror(v, "the object is not a class");
    // Once the class is locked its _udsize can no longer change.
    if (_class(o)->_locked)
        return sq_throwerror(v, "the class is locked");
    _class(o)->_udsize = udsize;
    return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p,
                          SQUserPointer typetag, SQBool throwerror)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (sq_type(o) != SQT_INSTANCE) {
        // When throwerror is false, failures return SQ_ERROR without setting an error.
        if (throwerror)
            return sq_throwerror(v, "the object is not a class instance");
        return SQ_ERROR;
    }
    // A null typetag skips the check. Otherwise the class chain is walked: for an instance of C
    // derived from B, with the tag on B, C does not match, B does, and the pointer is returned.
    if (typetag != nullptr) {
        SQClass *cl = _instance(o)->_class;
        while (cl && cl->_typetag != typetag)
            cl = cl->_base;
        if (!cl) {
            if (throwerror)
                return sq_throwerror(v, "invalid type tag");
            return SQ_ERROR;
        }
    }
    *p = _instance(o)->_userpointer;
    return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook)
{
    SQObjectPtr &ud = stack_get(v, idx);
    // Types other than userdata, instance and class are ignored with no error.
    switch (sq_type(ud)) {
    case SQT_USERDATA:
        _userdata(ud)->_hook = hook;
        break;
    case SQT_INSTANCE:
        _instance(ud)->_hook = hook;
        break;
    case SQT_CLASS:
        _class(ud)->_hook = hook;
        break;
    default:
        break;
    }
}

SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &ud = stack_get(v, idx);
    switch (sq_type(ud)) {
    case SQT_USERDATA:
        return _userdata(ud)->_hook;
    case SQT_INSTANCE:
        return _instance(ud)->_hook;
    case SQT_CLASS:
        return _class(ud)->_hook;
    default:
        return nullptr;
    }
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger *nparams,
                           SQInteger *nfreevars)
{
    SQObject o = stack_get(v, idx);
    if (sq_type(o) == SQT_CLOSURE) {
        SQFunctionProto *proto = _closure(o)->_function;
        *nparams = proto->parameter_count;
        *nfreevars = proto->outer_count;
        return SQ_OK;
    }
    if (sq_type(o) == SQT_NATIVECLOSURE) {
        *nparams = _nativeclosure(o)->_nparamscheck;
        *nfreevars = (SQInteger)_nativeclosure(o)->_noutervalues;
        return SQ_OK;
    }
    return sq_throwerror(v, "the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name)
{
    SQObject o = stack_get(v, idx);
    if (sq_isnativeclosure(o)) {
        // The name is replaced in place and the closure stays on the stack.
        _nativeclosure(o)->_name = SQString::Create(_ss(v), name);
        return SQ_OK;
    }
    return sq_throwerror(v, "the object is not a nativeclosure");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx)
{
    SQObject o = stack_get(v, idx);
    if (sq_isnativeclosure(o)) {
        // The stored name is pushed as it is, which may not be a string.
        v->Push(_nativeclosure(o)->_name);
        return SQ_OK;
    }
    if (sq_isclosure(o)) {
        v->Push(_closure(o)->_function->name);
        return SQ_OK;
    }
    return sq_throwerror(v, "the target is not a closure");
}

const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval)
{
    SQObjectPtr &self = stack_get(v, idx);
    switch (sq_type(self)) {
    case SQT_CLOSURE: {
        SQClosure *clo = _closure(self);
        SQFunctionProto *fp = clo->_function;
        // When nval is in range the value is always pushed, with a live outer unwrapped to its
        // current value. A script outer whose name is not a string still pushes the value but
        // returns nullptr. Out of range, nothing is pushed.
        if ((SQUnsignedInteger)fp->outer_count > nval) {
            SQObjectPtr &ov = clo->_outervalues[nval];
            v->Push(sq_type(ov) == SQT_OUTER ? *_outer(ov)->_valptr : ov);
            SQOuterVar &ovar = fp->outers[nval];
            return sq_type(ovar.name) == SQT_STRING ? _stringval(ovar.name) : nullptr;
        }
        break;
    }
    case SQT_NATIVECLOSURE: {
        SQNativeClosure *clo = _nativeclosure(self);
        if (clo->_noutervalues > nval) {
            v->Push(clo->_outervalues[nval]);
            return "@NATIVE";
        }
        break;
    }
    default:
        break;
    }
    return nullptr;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval)
{
    SQObjectPtr &self = stack_get(v, idx);
    switch (sq_type(self)) {
    case SQT_CLOSURE: {
        SQFunctionProto *fp = _closure(self)->_function;
        if ((SQUnsignedInteger)fp->outer_count <= nval)
            return sq_throwerror(v, "invalid free var index");
        SQObjectPtr &ov = _closure(self)->_outervalues[nval];
        // A captured live variable is written through its outer, so every sharer sees the change.
        // Otherwise the slot itself is replaced.
        if (sq_type(ov) == SQT_OUTER)
            *_outer(ov)->_valptr = stack_get(v, -1);
        else
            ov = stack_get(v, -1);
        break;
    }
    case SQT_NATIVECLOSURE:
        if (_nativeclosure(self)->_noutervalues <= nval)
            return sq_throwerror(v, "invalid free var index");
        _nativeclosure(self)->_outervalues[nval] = stack_get(v, -1);
        break;
    default:
        return sq_aux_invalidtype(v, sq_type(self));
    }
    // The new value is popped only on success. On a bad index or a bad type it stays on the stack.
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &self = stack_get(v, idx);
    switch (sq_type(self)) {
    case SQT_TABLE:
    case SQT_USERDATA:
        // Only tables and userdata are handled. Null is pushed when there is no delegate.
        if (!_delegable(self)->_delegate) {
            v->PushNull();
            break;
        }
        v->Push(SQObjectPtr(_delegable(self)->_delegate));
        break;
    default:
        return sq_throwerror(v, "wrong type");
    }
    return SQ_OK;
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t)
{
    SQSharedState *ss = _ss(v);
    switch (t) {
    case SQT_TABLE: v->Push(ss->_table_default_delegate); break;
    case SQT_ARRAY: v->Push(ss->_array_default_delegate); break;
    case SQT_STRING: v->Push(ss->_string_default_delegate); break;
    // Integers and floats share the number delegate, and script and native closures share the
    // closure delegate.
    case SQT_INTEGER:
    case SQT_FLOAT: v->Push(ss->_number_default_delegate); break;
    case SQT_GENERATOR: v->Push(ss->_generator_default_delegate); break;
    case SQT_CLOSURE:
    case SQT_NATIVECLOSURE: v->Push(ss->_closure_default_delegate); break;
    case SQT_THREAD: v->Push(ss->_thread_default_delegate); break;
    case SQT_CLASS: v->Push(ss->_class_default_delegate); break;
    case SQT_INSTANCE: v->Push(ss->_instance_default_delegate); break;
    case SQT_WEAKREF: v->Push(ss->_weakref_default_delegate); break;
    default: return sq_throwerror(v, "the type doesn't have a default delegate");
    }
    return SQ_OK;
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_CLASS, o);
    // A class with no base pushes null.
    if (_class(*o)->_base)
        v->Push(SQObjectPtr(_class(*o)->_base));
    else
        v->PushNull();
    return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_INSTANCE, o);
    v->Push(SQObjectPtr(_instance(*o)->_class));
    return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr &o = stack_get(v, idx);
    if (sq_type(o) != SQT_WEAKREF)
        return sq_throwerror(v, "the object must be a weakref");
    // Pushes whatever _obj holds, with no check of what it refers to.
    v->Push(_weakref(o)->_obj);
    return SQ_OK;
}

// --- Slots and members ---

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
    // The stack needs at least the object, a key at -2 and a value at -1. Both are popped only
    // when the object is a table or class.
    sq_aux_paramscheck(v, 3);
    SQObjectPtr &self = stack_get(v, idx);
    if (sq_type(self) == SQT_TABLE || sq_type(self) == SQT_CLASS) {
        SQObjectPtr &key = v->GetUp(-2);
        if (sq_type(key) == SQT_NULL)
            return sq_throwerror(v, "null is not a valid key");
        SQObjectPtr s = self;  // the stack may move while NewSlot runs
        v->NewSlot(s, key, v->GetUp(-1), bstatic != 0);
        v->Pop(2);
    }
    return SQ_OK;
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
    // The key is on top. With pushval the removed value replaces the key; otherwise the key is
    // popped. On an error the key stays.
    sq_aux_paramscheck(v, 2);
    SQObjectPtr *self = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_TABLE, self);
    SQObjectPtr &key = v->GetUp(-1);
    if (sq_type(key) == SQT_NULL)
        return sq_throwerror(v, "null is not a valid key");
    SQObjectPtr res;
    // Copies are made for the same reason as in sq_newslot.
    SQObjectPtr s = *self, k = key;
    if (!v->DeleteSlot(s, k, res))
        return SQ_ERROR;
    if (pushval)
        v->GetUp(-1) = res;
    else
        v->Pop();
    return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
    sq_aux_paramscheck(v, 2);
    SQObjectPtr *self = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_TABLE, self);
    SQObjectPtr &key = v->GetUp(-1);
    if (sq_type(key) == SQT_NULL)
        return sq_throwerror(v, "null is not a valid key");
    SQObjectPtr t;
    // The table is read and changed directly. A missing key leaves t null, so pushval pushes null
    // and no error is raised.
    _table(*self)->Get(key, t);
    _table(*self)->Remove(key);
    if (pushval)
        v->GetUp(-1) = t;
    else
        v->Pop();
    return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr self = stack_get(v, idx);
    // The key is at -2 and the value at -1. Copies are taken before Set; on failure both stay on
    // the stack.
    SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
    if (v->Set(self, key, val, SQ_SELF_NONE)) {
        v->Pop(2);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
    // A null key pops the key and value before the error, unlike the failures further down.
    if (sq_type(key) == SQT_NULL) {
        v->Pop(2);
        return sq_throwerror(v, "null key");
    }
    switch (sq_type(self)) {
    case SQT_TABLE:
        // Tables take the slot directly, creating it or overwriting it.
        _table(self)->NewSlot(key, val);
        v->Pop(2);
        return SQ_OK;
    case SQT_CLASS:
        // A locked class keeps its fields: the refusal is an error, not a
        // silent no-op (key and value stay, as for the index errors below).
        if (_class(self)->NewSlot(_ss(v), key, val, false)) {
            v->Pop(2);
            return SQ_OK;
        }
        if (_class(self)->_locked)
            return sq_throwerror(v, "trying to modify a class that has already been instantiated");
        return sq_throwerror(v, "too many members in the class");
    case SQT_INSTANCE:
        // An instance accepts only members it already has. Otherwise an index error is raised and
        // the key and value stay.
        if (_instance(self)->Set(key, val)) {
            v->Pop(2);
            return SQ_OK;
        }
        break;
    case SQT_ARRAY:
        if (v->Set(self, key, val, SQ_SELF_NONE)) {
            v->Pop(2);
            return SQ_OK;
        }
        break;
    default:
        v->Pop(2);
        return sq_throwerror(v, "rawset works only on array/table/class and instance");
    }
    v->Raise_IdxError(key);
    return SQ_ERROR;
}

static SQRESULT new_member(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw)
{
    SQObjectPtr self = stack_get(v, idx);
    if (sq_type(self) != SQT_CLASS)
        return sq_throwerror(v, "new member only works with classes");
    // The key is at -3, the value at -2 and the attributes at -1. All three are popped whether
    // NewSlotA succeeds or fails, but the type and null-key errors above leave them. The raw flag
    // is passed straight to NewSlotA.
    SQObjectPtr key = v->GetUp(-3), val = v->GetUp(-2), attrs = v->GetUp(-1);
    if (sq_type(key) == SQT_NULL)
        return sq_throwerror(v, "null key");
    if (!v->NewSlotA(self, key, val, attrs, bstatic != 0, raw)) {
        v->Pop(3);
        return SQ_ERROR;
    }
    v->Pop(3);
    return SQ_OK;
}

SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
    return new_member(v, idx, bstatic, false);
}

SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
    return new_member(v, idx, bstatic, true);
}

// A refused delegate value is named by its own type ("unexpected type
// integer"), an object that cannot have a delegate by the object's.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx)
{
    // The delegate is taken from the top and popped only on success. A delegate cycle is refused
    // with the delegate left in place.
    SQObjectPtr &self = stack_get(v, idx);
    SQObjectPtr &mt = v->GetUp(-1);
    SQObjectType type = sq_type(self);
    switch (type) {
    case SQT_TABLE:
        if (sq_type(mt) == SQT_TABLE) {
            if (!_table(self)->SetDelegate(_table(mt)))
                return sq_throwerror(v, "delegate cycle");
            v->Pop();
        } else if (sq_type(mt) == SQT_NULL) {
            _table(self)->SetDelegate(nullptr);
            v->Pop();
        } else {
            return sq_aux_invalidtype(v, sq_type(mt));
        }
        break;
    case SQT_USERDATA:
        if (sq_type(mt) == SQT_TABLE) {
            _userdata(self)->SetDelegate(_table(mt));
            v->Pop();
        } else if (sq_type(mt) == SQT_NULL) {
            _userdata(self)->SetDelegate(nullptr);
            v->Pop();
        } else {
            return sq_aux_invalidtype(v, sq_type(mt));
        }
        break;
    default:
        return sq_aux_invalidtype(v, type);
    }
    return SQ_OK;
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = v->GetUp(-1), res;
    // The lookup goes through v->Get, while sq_rawget reads the containers directly. On success
    // the value replaces the key; on failure the key is popped.
    if (v->Get(self, key, res, 0, SQ_SELF_NONE)) {
        v->GetUp(-1) = res;
        return SQ_OK;
    }
    v->Pop();
    return SQ_ERROR;
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr obj = v->GetUp(-1), res;
    // The key is popped on every failure, each with its own message.
    switch (sq_type(self)) {
    case SQT_TABLE:
        if (_table(self)->Get(obj, res)) {
            v->GetUp(-1) = res;
            return SQ_OK;
        }
        break;
    case SQT_CLASS:
        if (_class(self)->Get(obj, res)) {
            v->GetUp(-1) = res;
            return SQ_OK;
        }
        break;
    case SQT_INSTANCE:
        if (_instance(self)->Get(obj, res)) {
            v->GetUp(-1) = res;
            return SQ_OK;
        }
        break;
    case SQT_ARRAY:
        if (sq_isnumeric(obj)) {
            // Numeric keys are converted with tointeger, so 2.7 reads element 2.
            if (_array(self)->Get(tointeger(obj), res)) {
                v->GetUp(-1) = res;
                return SQ_OK;
            }
        } else {
            v->Pop();
            return sq_throwerror(v, "invalid index type for an array");
        }
        break;
    default:
        v->Pop();
        return sq_throwerror(v, "rawget works only on array/table/instance and class");
    }
    v->Pop();
    return sq_throwerror(v, "the index doesn't exist");
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_CLASS, o);
    SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1), attrs;
    // A null key means the class's own attributes. In both cases the new value is stored and the
    // old attributes are pushed in place of the key and value.
    if (sq_type(key) == SQT_NULL) {
        attrs = _class(*o)->_attributes;
        _class(*o)->_attributes = val;
        v->Pop(2);
        v->Push(attrs);
        return SQ_OK;
    }
    if (_class(*o)->GetAttributes(key, attrs)) {
        _class(*o)->SetAttributes(key, val);
        v->Pop(2);
        v->Push(attrs);
        return SQ_OK;
    }
    // An unknown member leaves the key and value on the stack.
    return sq_throwerror(v, "wrong index");
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_CLASS, o);
    SQObjectPtr key = v->GetUp(-1), attrs;
    if (sq_type(key) == SQT_NULL) {
        // The attributes replace the key on top.
        v->GetUp(-1) = _class(*o)->_attributes;
        return SQ_OK;
    }
    if (_class(*o)->GetAttributes(key, attrs)) {
        v->GetUp(-1) = attrs;
        return SQ_OK;
    }
    return sq_throwerror(v, "wrong index");
}

SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, SQMemberHandle *handle)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_CLASS, o);
    SQObjectPtr &key = v->GetUp(-1);
    SQObjectPtr val;
    if (_class(*o)->_members->Get(key, val)) {
        // Members that are not fields (methods) get a static handle. The index is then used by
        // member_by_handle. The key is popped only on success.
        handle->_static = _isfield(val) ? SQFalse : SQTrue;
        handle->_index = _member_idx(val);
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "wrong index");
}

// The slot a member handle designates in a class or instance.
static SQRESULT member_by_handle(HSQUIRRELVM v, SQObjectPtr &self, const SQMemberHandle *handle,
                                 SQObjectPtr **val)
{
    switch (sq_type(self)) {
    case SQT_INSTANCE: {
        SQInstance *i = _instance(self);
        // A static handle indexes the class's _methods even on an instance. A field handle indexes
        // the instance's _values, or the class's _defaultvalues. Each index is range-checked
        // first.
        if (handle->_static) {
            SQClass *c = i->_class;
            if (handle->_index < 0 || (SQUnsignedInteger)handle->_index >= c->_methods.size())
                return sq_throwerror(v, "wrong index");
            *val = &c->_methods[(SQUnsignedInteger)handle->_index].val;
        } else {
            if (handle->_index < 0 || handle->_index >= i->ValueCount())
                return sq_throwerror(v, "wrong index");
            *val = &i->_values[handle->_index];
        }
        break;
    }
    case SQT_CLASS: {
        SQClass *c = _class(self);
        if (handle->_static) {
            if (handle->_index < 0 || (SQUnsignedInteger)handle->_index >= c->_methods.size())
                return sq_throwerror(v, "wrong index");
            *val = &c->_methods[(SQUnsignedInteger)handle->_index].val;
        } else {
            if (handle->_index < 0 ||
                (SQUnsignedInteger)handle->_index >= c->_defaultvalues.size())
                return sq_throwerror(v, "wrong index");
            *val = &c->_defaultvalues[(SQUnsignedInteger)handle->_index].val;
        }
        break;
    }
    default:
        return sq_throwerror(v, "wrong type(expected class or instance)");
    }
    return SQ_OK;
}

SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle *handle)
{
    SQObjectPtr &self = stack_get(v, idx);
    SQObjectPtr *val = nullptr;
    if (SQ_FAILED(member_by_handle(v, self, handle, &val)))
        return SQ_ERROR;
    v->Push(_realval(*val));
    return SQ_OK;
}

SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle *handle)
{
    SQObjectPtr &self = stack_get(v, idx);
    SQObjectPtr &newval = stack_get(v, -1);
    SQObjectPtr *val = nullptr;
    if (SQ_FAILED(member_by_handle(v, self, handle, &val)))
        return SQ_ERROR;
    *val = newval;
    v->Pop();
    return SQ_OK;
}

// --- Arrays and iteration ---

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx)
{
    sq_aux_paramscheck(v, 2);
    SQObjectPtr *arr = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, arr);
    // The value on top is appended and then popped.
    _array(*arr)->Append(v->GetUp(-1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval)
{
    sq_aux_paramscheck(v, 1);
    SQObjectPtr *arr = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, arr);
    if (_array(*arr)->Size() > 0) {
        // With pushval the removed last element is pushed. An empty array is an error.
        if (pushval) {
            SQObjectPtr last = _array(*arr)->Top();
            _array(*arr)->Pop();
            v->Push(last);
        } else {
            _array(*arr)->Pop();
        }
        return SQ_OK;
    }
    return sq_throwerror(v, "empty array");
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize)
{
    sq_aux_paramscheck(v, 1);
    SQObjectPtr *arr = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, arr);
    // A negative size is refused. Any other size grows or shrinks the array in place.
    if (newsize >= 0) {
        _array(*arr)->Resize(newsize);
        return SQ_OK;
    }
    return sq_throwerror(v, "negative size");
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx)
{
    sq_aux_paramscheck(v, 1);
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, o);
    _array(*o)->Reverse();
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx)
{
    sq_aux_paramscheck(v, 1);
    SQObjectPtr *arr = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, arr);
    // Remove reports false for an index out of range, which becomes the error.
    return _array(*arr)->Remove(itemidx) ? SQ_OK : sq_throwerror(v, "index out of range");
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos)
{
    sq_aux_paramscheck(v, 1);
    SQObjectPtr *arr = nullptr;
    _GETSAFE_OBJ(v, idx, SQT_ARRAY, arr);
    // The value on top is popped whether the insert succeeds or fails.
    SQRESULT ret = _array(*arr)->Insert(destpos, v->GetUp(-1))
                       ? SQ_OK
                       : sq_throwerror(v, "index out of range");
    v->Pop();
    return ret;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx)
{
    SQObject &o = stack_get(v, idx);
    switch (sq_type(o)) {
    case SQT_TABLE:
        _table(o)->Clear();
        break;
    case SQT_ARRAY:
        // Arrays are cleared by resizing to 0.
        _array(o)->Resize(0);
        break;
    default:
        return sq_throwerror(v, "clear only works on table and array");
    }
    return SQ_OK;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx)
{
    // The object is at idx and the iterator state is on top; null starts the walk. Generators are
    // refused.
    SQObjectPtr o = stack_get(v, idx), realkey, val;
    if (sq_type(o) == SQT_GENERATOR)
        return sq_throwerror(v, "cannot iterate a generator");
    SQObjectPtr refpos = stack_get(v, -1);
    int faketojump = 0;
    if (!v->FOREACH_OP(o, realkey, val, refpos, 0, 666, faketojump))
        return SQ_ERROR;
    // The new position replaces the state on top, and the key and value go above it. So [t, null]
    // becomes [t, pos, k, v], and the caller must pop the pair before the next call reads -1.
    stack_get(v, -1) = refpos;
    // After the call, a faketojump equal to 666 ends the walk. No key or value is pushed and
    // SQ_ERROR is returned, though refpos is already stored.
    if (faketojump != 666) {
        v->Push(realkey);
        v->Push(val);
        return SQ_OK;
    }
    return SQ_ERROR;
}
