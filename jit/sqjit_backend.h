// The compilers behind the JIT runtime: what sqjit_on_function_enter calls to
// turn a hot prototype into native code, and the per-kind check run before
// each native call.
#pragma once

#include <cstdint>

struct SQFunctionProto;
struct SQClosure;
struct SQObjectPtr;
struct SQJitNative;
struct SQJitLoop;

// Compiles a whole function into generated code. `base` is the frame of the
// call that made the function hot: its parameter values are the type
// feedback. On success fills native->entry and native->code_size (kind 0);
// on failure leaves the record untouched and keeps nothing.
bool sqjit_backend_compile_proto(SQFunctionProto *proto, SQObjectPtr *base, SQClosure *closure,
                                 SQJitNative *native);

// The region of the loop whose head (a conditional jump forward to the
// loop's exit) is at ip: its start (the target of the first backward jump
// found in the body), the back edge and the exit index.
bool sqjit_backend_loop_find_region(const SQFunctionProto *proto, int64_t ip, int64_t *start,
                                    int64_t *back_edge, int64_t *exit);
// Compiles the loop region [start, back_edge] headed at `head` of a frame
// running in the interpreter (`base`: its current values are the type
// feedback). On success sets loop->entry and loop->code_size.
bool sqjit_backend_compile_loop(SQFunctionProto *proto, SQObjectPtr *base, SQClosure *closure,
                                int64_t start, int64_t head, int64_t back_edge, int64_t exit,
                                SQJitLoop *loop);

// A prototype's name for trace and statistics lines.
const char *sqjit_proto_name(const SQFunctionProto *proto);

// Recognises the fixed function shapes (accessors, setters, abs, min, max,
// clamp) and fills the record with a shape descriptor; false when none
// matches.
bool sqjit_compile_shape(SQFunctionProto *proto, SQJitNative *native);

// The cheap check that must hold before a native record's entry is called
// with this frame base. Generated code checks everything itself.
bool sqjit_native_precheck(const SQJitNative *native, const SQObjectPtr *base);

// Frees a compiled-function record and the executable block it owns.
void sqjit_free_native(SQJitNative *native);
