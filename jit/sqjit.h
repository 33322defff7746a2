// Entry points of the JIT that the engine calls, and the process-wide JIT
// configuration read from the environment (TAZU_JIT, TAZU_JIT_TRACE,
// TAZU_JIT_THRESHOLD). With the JIT off every entry point returns at once
// with its "nothing done" value. The per-prototype record SQJitProto hangs
// off SQFunctionProto::jit_state (see sqjit_proto.h).
#pragma once

#include <cstdint>

struct SQVM;
struct SQClosure;
struct SQFunctionProto;
struct SQJitProto;
struct SQObjectPtr;

// Generated code and the helpers it calls use the Windows x64 convention on
// every platform.
#if defined(_WIN32)
#define SQJIT_ABI
#else
#define SQJIT_ABI __attribute__((ms_abi))
#endif

// Configuration and clocks (plain process-wide globals).
extern bool sqjit_env_checked;
extern bool sqjit_env_enabled;
extern bool sqjit_trace_enabled;
extern bool sqjit_trace_stats_enabled;
extern int64_t sqjit_threshold;
extern int64_t sqjit_proto_runtime_tick;
extern int64_t sqjit_loop_runtime_tick;

// Reads the environment the first time it is called; later calls do nothing.
void sqjit_read_env_once();
// Sets the configuration from the three variables' values (null = unset), as
// reading the environment does; tests call it directly.
void sqjit_configure(const char *jit, const char *trace, const char *threshold);

// The interpreter's cheap test before offering anything to the JIT: one byte
// test once the environment has been read.
inline bool sqjit_active()
{
    if (!sqjit_env_checked)
        sqjit_read_env_once();
    return sqjit_env_enabled;
}

bool sqjit_runtime_enabled();
int64_t sqjit_hot_threshold();

// Counts an entry of a just-pushed script frame and compiles when hot.
void sqjit_on_function_enter(SQVM *vm, SQFunctionProto *proto);
// Runs the native code of the frame just pushed: 0 = not run, 1 = ran and
// returned to the calling script frame, 2 = ran and was the root (result in
// `result`), 3 = raised an error in the new frame.
int32_t sqjit_try_execute_current(SQVM *vm, SQObjectPtr &result);
// Direct-call fast path before a frame is pushed; true = call complete.
bool sqjit_try_execute_closure(SQVM *vm, SQClosure *closure, SQObjectPtr *args, int64_t nargs,
                               SQObjectPtr &result);
// Loop offer at a loop-head jump with instruction index ip; true = the loop
// ran natively and the current frame's instruction pointer was moved.
bool sqjit_try_execute_current_loop(SQVM *vm, int64_t ip);
// A backward jump at which sqjit_back_edge_wanted held, with its offset;
// the current frame's instruction pointer is at the jump's target. Counts
// the loop it closes, compiles it when hot and runs it natively when
// compiled: true = it ran and the instruction pointer was moved.
bool sqjit_on_back_edge(SQVM *vm, int64_t offset);

// Drops the JIT's state for a prototype that is being released.
void sqjit_release_proto(SQFunctionProto *proto);
// The prototype's JIT record, created on demand; null when out of memory.
SQJitProto *sqjit_ensure_proto(SQFunctionProto *proto);
