// The base library: the global functions and version constants every
// runtime has in its root table (error handler and debug hook, stack
// information, root and constant tables, assert, print, compilestring,
// threads, array, type, garbage collection). sq_base_register installs them
// once per runtime, from sq_open; threads share the root VM's root table.
#include "sqarray.h"
#include "sqclosure.h"
#include "sqdelegates_internal.h"
#include "sqstate.h"
#include "sqtable.h"

namespace
{

// The embedding API ignores a handler or hook that is not a function or
// null; a script passing one gets the parameter type error instead of a
// call that silently does nothing.
bool check_handler_arg(HSQUIRRELVM v)
{
    const SQObjectPtr &f = stack_get(v, 2);
    if (sq_isclosure(f) || sq_isnativeclosure(f) || sq_isnull(f))
        return true;
    v->Raise_ParamTypeError(1, _RT_CLOSURE | _RT_NATIVECLOSURE | _RT_NULL, type(f));
    return false;
}

SQInteger base_seterrorhandler(HSQUIRRELVM v)
{
    if (!check_handler_arg(v))
        return SQ_ERROR;
    sq_seterrorhandler(v);
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v)
{
    if (!check_handler_arg(v))
        return SQ_ERROR;
    sq_setdebughook(v);
    return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v)
{
    SQBool on;
    sq_tobool(v, 2, &on);
    sq_enabledebuginfo(v, on);
    return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v)
{
    SQInteger level;
    sq_getinteger(v, 2, &level);
    sq_aux_pushstackinfos(v, v, level);
    return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v)
{
    sq_pushroottable(v);
    return 1;
}

SQInteger base_setroottable(HSQUIRRELVM v)
{
    SQObjectPtr previous = v->_roottable;
    if (SQ_FAILED(sq_setroottable(v)))
        return SQ_ERROR;
    v->Push(previous);
    return 1;
}

SQInteger base_getconsttable(HSQUIRRELVM v)
{
    sq_pushconsttable(v);
    return 1;
}

SQInteger base_setconsttable(HSQUIRRELVM v)
{
    SQObjectPtr previous = _ss(v)->_consts;
    if (SQ_FAILED(sq_setconsttable(v)))
        return SQ_ERROR;
    v->Push(previous);
    return 1;
}

SQInteger base_assert(HSQUIRRELVM v)
{
    SQBool ok;
    sq_tobool(v, 2, &ok);
    if (ok)
        return 0;
    if (sq_gettop(v) < 3)
        return sq_throwerror(v, "assertion failed");
    if (SQ_FAILED(sq_tostring(v, 3)))
        return SQ_ERROR;
    return sq_throwobject(v);
}

// print and error: the argument as text through a host output function,
// always with the format "%s" (the text is never a format).
SQInteger output(HSQUIRRELVM v, SQPRINTFUNCTION f)
{
    if (SQ_FAILED(sq_tostring(v, 2)))
        return SQ_ERROR;
    const SQChar *text;
    SQInteger len;
    sq_getstringandsize(v, -1, &text, &len);
    if (f)
        f(v, "%s", text);
    return 0;
}

SQInteger base_print(HSQUIRRELVM v)
{
    return output(v, _ss(v)->_printfunc);
}

SQInteger base_error(HSQUIRRELVM v)
{
    return output(v, _ss(v)->_errorfunc);
}

SQInteger base_compilestring(HSQUIRRELVM v)
{
    const SQChar *src, *name = "unnamedbuffer";
    SQInteger size;
    sq_getstringandsize(v, 2, &src, &size);
    if (sq_gettop(v) > 2)
        sq_getstring(v, 3, &name);
    if (SQ_FAILED(sq_compilebuffer(v, src, size, name, SQFalse)))
        return SQ_ERROR;
    return 1;
}

SQInteger base_newthread(HSQUIRRELVM v)
{
    const SQObjectPtr &fn = stack_get(v, 2);
    // A script function's thread starts with room for its frame twice over;
    // a native function needs little beyond its arguments.
    SQInteger stacksize = 17;
    if (type(fn) == SQT_CLOSURE) {
        SQInteger wanted = _closure(fn)->_function->stack_size * 2 + 2;
        if (wanted > stacksize)
            stacksize = wanted;
    }
    HSQUIRRELVM t = sq_newthread(v, stacksize);
    if (!t)
        return SQ_ERROR;
    sq_move(t, v, 2);
    return 1;
}

SQInteger base_suspend(HSQUIRRELVM v)
{
    // The value on top is what the waiting call or wakeup receives: the
    // argument when there is one, else null (not the implicit `this`).
    if (sq_gettop(v) < 2)
        sq_pushnull(v);
    return sq_suspendvm(v);
}

SQInteger base_array(HSQUIRRELVM v)
{
    SQInteger size;
    sq_getinteger(v, 2, &size);
    if (size < 0)
        return sq_throwerror(v, "negative size");
    if (size > SQ_MAX_ARRAY_SIZE)
        return sq_throwerror(v, "array size too large");
    SQObjectPtr fill;
    if (sq_gettop(v) > 2)
        fill = stack_get(v, 3);
    SQObjectPtr a(SQArray::Create(_ss(v), 0));
    _array(a)->Resize(size, fill);
    v->Push(a);
    return 1;
}

SQInteger base_type(HSQUIRRELVM v)
{
    sq_pushstring(v, GetTypeName(stack_get(v, 2)), -1);
    return 1;
}

SQInteger base_callee(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getcallee(v)) ? 1 : SQ_ERROR;
}

SQInteger base_dummy(HSQUIRRELVM)
{
    return 0;
}

SQInteger base_collectgarbage(HSQUIRRELVM v)
{
    sq_pushinteger(v, sq_collectgarbage(v));
    return 1;
}

SQInteger base_resurrectunreachable(HSQUIRRELVM v)
{
    if (SQ_FAILED(sq_resurrectunreachable(v)))
        return SQ_ERROR;
    return 1;
}

// clang-format off
const SQRegFunction base_functions[] = {
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"assert", base_assert, -2, nullptr},
    {"print", base_print, 2, nullptr},
    {"error", base_error, 2, nullptr},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {"array", base_array, -2, ".n"},
    {"type", base_type, 2, nullptr},
    {"callee", base_callee, 0, nullptr},
    {"dummy", base_dummy, 0, nullptr},
    {"collectgarbage", base_collectgarbage, 0, nullptr},
    {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

} // namespace

void sq_base_register(HSQUIRRELVM v)
{
    sq_pushroottable(v);
    for (const SQRegFunction *f = base_functions; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setnativeclosurename(v, -1, f->name);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_newslot(v, -3, SQFalse);
    }
    sq_pushstring(v, "_versionnumber_", -1);
    sq_pushinteger(v, sq_getversion());
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_version_", -1);
    sq_pushstring(v, "Squirrel 3.2 stable", -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_charsize_", -1);
    sq_pushinteger(v, sizeof(SQChar));
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_intsize_", -1);
    sq_pushinteger(v, sizeof(SQInteger));
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_floatsize_", -1);
    sq_pushinteger(v, sizeof(SQFloat));
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}
