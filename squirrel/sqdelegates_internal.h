// Shared pieces of the base library and the default delegates: the native
// functions used by more than one type's method table, argument helpers,
// and the stack-information table of `getstackinfos`.
#pragma once

#include "sqapi_internal.h"

// Methods shared by several types' tables.
SQInteger sq_default_len(HSQUIRRELVM v);
SQInteger sq_default_tostring(HSQUIRRELVM v);
SQInteger sq_default_weakref(HSQUIRRELVM v);
SQInteger sq_default_clear(HSQUIRRELVM v);
SQInteger sq_default_rawget(HSQUIRRELVM v);
SQInteger sq_default_rawset(HSQUIRRELVM v);
SQInteger sq_default_rawin(HSQUIRRELVM v);
SQInteger sq_default_tointeger(HSQUIRRELVM v);
SQInteger sq_default_tofloat(HSQUIRRELVM v);

// Closure methods kept with the pending-invocation map.
SQInteger sq_closure_begin(HSQUIRRELVM v);
SQInteger sq_closure_end(HSQUIRRELVM v);
// Records a generator produced by closure `call` of the generator function
// `fn`: the run is queued unstarted. Returns false (error set) on failure.
bool sq_async_record_call(HSQUIRRELVM v, const SQObjectPtr &fn, const SQObjectPtr &generator);

// Checks that `this` (stack slot 1) has one of the raw types of rawmask and
// raises the parameter type error for position 0 otherwise. Type masks are
// checked before a native runs, but a method bound to another object with
// bindenv receives that object (or null once it died) as `this` unchecked.
bool sq_aux_checkself(HSQUIRRELVM v, SQInteger rawmask);

// Reads an integer argument (floats truncated, bools 0 or 1); false when the
// slot holds no number.
bool sq_aux_getint(HSQUIRRELVM v, SQInteger idx, SQInteger &out);

// Resolves slice bounds against a length: negative indices count from the
// end, a missing end is the length. Raises "wrong indexes" or "slice out of
// range" and returns false when the range is not inside [0, length].
bool sq_aux_slicebounds(HSQUIRRELVM v, SQInteger length, SQInteger startidx, SQInteger endidx,
                        SQInteger &start, SQInteger &end);

// Calls fn with `this` = self and nargs further arguments, leaving the
// result in res. A failure is not reported to the error handler here: it
// propagates out of the calling method, whose caller decides. Returns false
// with the VM's last error set.
bool sq_aux_callback(HSQUIRRELVM v, const SQObjectPtr &fn, const SQObject &self, SQInteger nargs,
                     const SQObject *args, SQObjectPtr &res);

// Largest element count of an array made or grown by a built-in method
// (`array`, `resize`, `extend`): larger requests fail with an error instead
// of exhausting memory.
constexpr SQInteger SQ_MAX_ARRAY_SIZE = (SQInteger)1 << 27;

// Pushes on v the `getstackinfos` table of call level `level` of thread t (t
// may be v itself), or null when the level does not exist.
void sq_aux_pushstackinfos(HSQUIRRELVM v, HSQUIRRELVM t, SQInteger level);
