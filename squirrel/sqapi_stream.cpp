// The embedding API, part three: writing and reading compiled closure
// streams. The API writes and checks the 2-byte bytecode tag; the closure's
// own save and load do the rest.
#include "sqapi_internal.h"
#include "sqserialize.h"
#include "sqstate.h"

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up)
{
    SQObjectPtr *o = nullptr;
    _GETSAFE_OBJ(v, -1, SQT_CLOSURE, o);
    if (_closure(*o)->_function->outer_count)
        return sq_throwerror(v, "a closure with free variables bound cannot be serialized");
    unsigned short tag = SQ_BYTECODE_STREAM_TAG;
    if (w(up, &tag, 2) != 2)
        return sq_throwerror(v, "io error");
    SQObjectPtr closure = *o;
    if (!sq_save_closure(v, _closure(closure), up, w))
        return SQ_ERROR;
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up)
{
    unsigned short tag = 0;
    if (r(up, &tag, 2) != 2)
        return sq_throwerror(v, "io error");
    if (tag != SQ_BYTECODE_STREAM_TAG)
        return sq_throwerror(v, "invalid stream");
    SQObjectPtr closure;
    if (!sq_load_closure(v, up, r, closure))
        return SQ_ERROR;
    v->Push(closure);
    return SQ_OK;
}
