// The compilers behind the JIT runtime: what sqjit_on_function_enter calls to
// turn a hot prototype into native code, and the per-kind check run before
// each native call.
#pragma once

#include <cstdint>

struct SQFunctionProto;
struct SQClosure;
struct SQObjectPtr;
struct SQJitNative;

// Compiles a whole function into generated code. `base` is the frame of the
// call that made the function hot: its parameter values are the type
// feedback. On success fills native->entry and native->code_size (kind 0);
// on failure leaves the record untouched and keeps nothing.
bool sqjit_backend_compile_proto(SQFunctionProto *proto, SQObjectPtr *base, SQClosure *closure,
                                 SQJitNative *native);

// The cheap check that must hold before a native record's entry is called
// with this frame base. Generated code checks everything itself.
bool sqjit_native_precheck(const SQJitNative *native, const SQObjectPtr *base);

// Frees a compiled-function record and the executable block it owns.
void sqjit_free_native(SQJitNative *native);
