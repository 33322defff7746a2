// Helpers shared by the files of the embedding API: stack-index resolution
// and the typed-argument checks with their error messages.
#pragma once

#include "sqvm.h"

// The slot a stack index designates: i > 0 counts from the frame's first
// slot (1-based), i < 0 from the top.
inline SQObjectPtr &stack_get(HSQUIRRELVM v, SQInteger idx)
{
    return idx >= 0 ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

// Raises "unexpected type %s" with the type's name; returns SQ_ERROR.
SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type);

// Checks that the value at idx has exactly the given tag, raising
// "wrong argument type, expected '%s' got '%.50s'" otherwise.
bool sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQObjectPtr **o);

#define _GETSAFE_OBJ(v, idx, type, o)                    \
    do {                                                 \
        if (!sq_aux_gettypedarg(v, idx, type, &(o)))     \
            return SQ_ERROR;                             \
    } while (0)

#define sq_aux_paramscheck(v, count)                                  \
    do {                                                              \
        if (sq_gettop(v) < (count)) {                                 \
            (v)->Raise_Error("not enough params in the stack");       \
            return SQ_ERROR;                                          \
        }                                                             \
    } while (0)
