// Closure methods of the default delegate (script and native closures):
// calling with explicit `this` (call, pcall, acall, pacall), binding an
// environment, introspection (getinfos) and the root table. `begin` and
// `end`, with the queue that closure `call` feeds, are in
// sqdelegates_async.cpp.
#include "sqarray.h"
#include "sqclosure.h"
#include "sqdelegates.h"
#include "sqdelegates_internal.h"
#include "sqstate.h"
#include "sqtable.h"

namespace
{

constexpr SQInteger SELF_CLOSURE = _RT_CLOSURE | _RT_NATIVECLOSURE;

bool is_generator_function(const SQObjectPtr &fn)
{
    return type(fn) == SQT_CLOSURE && _closure(fn)->_function->is_generator;
}

// Calls `this` with the frame's remaining slots as arguments (the first is
// the callee's `this`; null when none was given).
SQInteger call_with_stack_args(HSQUIRRELVM v, bool raiseerror, bool mayrecord)
{
    if (!sq_aux_checkself(v, SELF_CLOSURE))
        return SQ_ERROR;
    if (sq_gettop(v) < 2)
        sq_pushnull(v);
    SQObjectPtr fn = stack_get(v, 1);
    if (SQ_FAILED(sq_call(v, sq_gettop(v) - 1, SQTrue, raiseerror ? SQTrue : SQFalse)))
        return SQ_ERROR;
    if (mayrecord && is_generator_function(fn) && type(v->Top()) == SQT_GENERATOR) {
        SQObjectPtr gen = v->Top();
        if (!sq_async_record_call(v, fn, gen))
            return SQ_ERROR;
    }
    return 1;
}

SQInteger closure_call(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, SELF_CLOSURE))
        return SQ_ERROR;
    const SQObjectPtr &fn = stack_get(v, 1);
    // A plain script function replaces this method's frame. A frame entered
    // from native code (not from the interpreter) cannot be replaced, so
    // such a call is an ordinary one.
    if (type(fn) == SQT_CLOSURE && !is_generator_function(fn) && sq_cantailcall(v)) {
        if (sq_gettop(v) < 2)
            sq_pushnull(v);
        return sq_tailcall(v, sq_gettop(v) - 1);
    }
    return call_with_stack_args(v, true, true);
}

SQInteger closure_pcall(HSQUIRRELVM v)
{
    return call_with_stack_args(v, false, false);
}

// Calls `this` with the elements of the array argument (element 0 is the
// callee's `this`; null when the array is empty).
SQInteger call_with_array_args(HSQUIRRELVM v, bool raiseerror)
{
    if (!sq_aux_checkself(v, SELF_CLOSURE))
        return SQ_ERROR;
    SQObjectPtr args = stack_get(v, 2);
    SQInteger n = _array(args)->Size();
    sq_settop(v, 1);
    if (SQ_FAILED(sq_reservestack(v, n + 1)))
        return SQ_ERROR;
    SQObjectPtr val;
    for (SQInteger i = 0; i < n; i++) {
        _array(args)->Get(i, val);
        v->Push(val);
    }
    if (n == 0) {
        sq_pushnull(v);
        n = 1;
    }
    return SQ_SUCCEEDED(sq_call(v, n, SQTrue, raiseerror ? SQTrue : SQFalse)) ? 1 : SQ_ERROR;
}

SQInteger closure_acall(HSQUIRRELVM v)
{
    return call_with_array_args(v, true);
}

SQInteger closure_pacall(HSQUIRRELVM v)
{
    return call_with_array_args(v, false);
}

SQInteger closure_bindenv(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    return SQ_SUCCEEDED(sq_bindenv(v, 1)) ? 1 : SQ_ERROR;
}

void set_field(SQSharedState *ss, SQTable *t, const SQChar *key, const SQObject &val)
{
    t->NewSlot(SQObjectPtr(SQString::Create(ss, key)), val);
}

SQInteger closure_getinfos(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, SELF_CLOSURE))
        return SQ_ERROR;
    SQSharedState *ss = _ss(v);
    const SQObjectPtr &fn = stack_get(v, 1);
    SQObjectPtr res(SQTable::Create(ss, 0));
    SQTable *t = _table(res);
    if (type(fn) == SQT_CLOSURE) {
        SQClosure *c = _closure(fn);
        SQFunctionProto *f = c->_function;
        SQObjectPtr params(SQArray::Create(ss, f->parameter_count));
        for (SQInteger n = 0; n < f->parameter_count; n++)
            _array(params)->Set(n, f->parameters[n]);
        if (f->has_varargs && f->parameter_count > 0)
            _array(params)->Set(f->parameter_count - 1, SQObjectPtr(SQString::Create(ss, "...")));
        SQObjectPtr defparams(SQArray::Create(ss, f->default_param_count));
        for (SQInteger n = 0; n < f->default_param_count; n++)
            _array(defparams)->Set(n, c->_defaultparams[n]);
        set_field(ss, t, "native", SQObjectPtr(false));
        set_field(ss, t, "name", f->name);
        set_field(ss, t, "src", f->source_name);
        set_field(ss, t, "parameters", params);
        set_field(ss, t, "varargs", SQObjectPtr(f->has_varargs));
        set_field(ss, t, "defparams", defparams);
    } else {
        SQNativeClosure *nc = _nativeclosure(fn);
        SQObjectPtr typecheck;
        SQUnsignedInteger nmasks = nc->_typecheck.size();
        if (nmasks > 0) {
            typecheck = SQArray::Create(ss, (SQInteger)nmasks);
            for (SQUnsignedInteger n = 0; n < nmasks; n++)
                _array(typecheck)->Set((SQInteger)n, SQObjectPtr(nc->_typecheck[n]));
        }
        set_field(ss, t, "native", SQObjectPtr(true));
        set_field(ss, t, "name", nc->_name);
        set_field(ss, t, "paramscheck", SQObjectPtr(nc->_nparamscheck));
        set_field(ss, t, "typecheck", typecheck);
    }
    v->Push(res);
    return 1;
}

SQInteger closure_getroot(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getclosureroot(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger closure_setroot(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    if (SQ_FAILED(sq_setclosureroot(v, 1)))
        return SQ_ERROR;
    sq_settop(v, 1);
    return 1;
}

} // namespace

// clang-format off
const SQRegFunction sq_closure_delegate_functions[] = {
    {"call", closure_call, -1, "c"},
    {"begin", sq_closure_begin, -1, "c"},
    {"end", sq_closure_end, 1, "c"},
    {"pcall", closure_pcall, -1, "c"},
    {"acall", closure_acall, 2, "ca"},
    {"pacall", closure_pacall, 2, "ca"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {"bindenv", closure_bindenv, 2, "c x|y|t"},
    {"getinfos", closure_getinfos, 1, "c"},
    {"getroot", closure_getroot, 1, "c"},
    {"setroot", closure_setroot, 2, "ct"},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
