// Entry points of the JIT that the engine calls. The compiler's per-prototype
// record hangs off SQFunctionProto::jit_state.
#pragma once

struct SQFunctionProto;
struct SQJitProto;

// Drops the JIT's state for a prototype that is being released.
void sqjit_release_proto(SQFunctionProto *proto);
