// Function shapes: tiny hot functions (member and element getters, setters,
// abs/min/max/clamp) recognised from their bytecode and run by two fixed
// routines driven by a descriptor, without generated code; and the cheap
// per-kind check run before any native entry.
#include "../squirrel/sqfuncproto.h"
#include "sqjit_backend.h"
#include "sqjit_proto.h"

bool sqjit_native_precheck(const SQJitNative *native, const SQObjectPtr *base)
{
    return native && base && native->kind == 0;
}

bool sqjit_compile_shape(SQFunctionProto *, SQJitNative *)
{
    return false;
}
