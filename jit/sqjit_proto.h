// The JIT's per-prototype record (SQJitProto, hung off
// SQFunctionProto::jit_state) and the compiled-function record (SQJitNative)
// it owns, together with the entry-function types every piece of generated
// code and every fixed shape routine follows. The interpreter's filters
// (below) read the prototype's entry budget, the record's state and the
// back-edge countdown before they call into the JIT.
#pragma once

#include <cstdint>

#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqopcodes.h"
#include "sqjit.h"

struct SQClosure;
struct SQObjectPtr;

// Native entry: (frame base, result slot set to null by the caller, closure).
// Returns 1 = ran, the result slot holds the return value; 0 = a guard
// failed and nothing visible remains done; anything else = an error was
// raised through the VM.
using SQJitNativeEntry = int64_t(SQJIT_ABI *)(SQObjectPtr *base, SQObjectPtr *result,
                                              SQClosure *closure);
// Loop entry: (frame base, in: loop-head index / out: resume index, closure).
// Returns 1 = ran, resume at *ip; 2 = ran up to a guard that failed (a side
// exit), the VM stack holds the state there, resume at *ip; 0 = a guard
// failed and nothing visible remains done, interpret the loop from its
// head; anything else = not run.
using SQJitLoopEntry = int64_t(SQJIT_ABI *)(SQObjectPtr *base, int64_t *ip, SQClosure *closure);

constexpr int SQJIT_MAX_SHAPE_STORES = 4;
constexpr int SQJIT_MAX_REJECTED_LOOPS = 8;
// Compiled loops one prototype may hold; heads beyond are interpreted.
constexpr int SQJIT_MAX_LOOPS = 16;
// Values of SQJitProto::loop_map: nothing known yet, never offer again, a
// loop whose region was found and that is being counted, or
// SQJIT_LOOP_MAP_COMPILED + k for the compiled loop loops[k].
constexpr uint8_t SQJIT_LOOP_MAP_SKIP = 1;
constexpr uint8_t SQJIT_LOOP_MAP_COUNTING = 2;
constexpr uint8_t SQJIT_LOOP_MAP_COMPILED = 3;

// One compiled function: generated code, or a fixed routine driven by the
// shape descriptor (kinds 1 to 9).
struct SQJitNative {
    int64_t instruction_count = 0; // the prototype's count when compiled
    SQJitNativeEntry entry = nullptr;
    int64_t code_size = 0; // executable bytes behind entry; 0 for a fixed routine
    int32_t kind = 0;      // 0 = generated code, 1..9 = a recognised shape
    // Shape descriptor.
    int64_t object_register = -1;
    int64_t member_literal = -1;
    int64_t constant_index = -1;
    int64_t index_register = -1;
    int64_t store_count = 0;
    int64_t store_object_register[SQJIT_MAX_SHAPE_STORES] = {-1, -1, -1, -1};
    int64_t store_member_literal[SQJIT_MAX_SHAPE_STORES] = {-1, -1, -1, -1};
    int64_t store_constant_index[SQJIT_MAX_SHAPE_STORES] = {-1, -1, -1, -1};
    int64_t store_index_register[SQJIT_MAX_SHAPE_STORES] = {-1, -1, -1, -1};
    int64_t store_value_register[SQJIT_MAX_SHAPE_STORES] = {-1, -1, -1, -1};
    int64_t return_register = -1;
    bool trace_done = false;
    // Running it again after a run whose result was dropped changes nothing
    // (sqjit_proto_replayable): function code may call it.
    bool replayable = false;
    // For calls from generated code: the argument count a call must pass
    // (-1: never called so, e.g. not generated code or variable arguments),
    // and the callee's frame size in values.
    int64_t call_nargs = -1;
    int64_t call_frame_size = 0;
};

// One compiled loop of a prototype, with its own guard accounting.
struct SQJitLoop {
    int64_t ip = -1;      // the loop head (its conditional jump)
    int64_t exit_ip = -1; // where the interpreter resumes after the loop
    SQJitLoopEntry entry = nullptr;
    int64_t code_size = 0; // executable bytes behind entry
    int64_t guard_churn = 0;
    int64_t backoff_until = 0; // skipped while sqjit_loop_runtime_tick is below
    int64_t backoff_length = 0;
    bool trace_done = false;
};

// Tiering state of one prototype. Created on demand, freed with the
// prototype (sqjit_release_proto).
struct SQJitProto {
    SQFunctionProto *proto = nullptr; // the owner
    // The entry budget lives in the prototype (SQFunctionProto::
    // jit_enter_budget) so that the interpreter's call filter is one
    // decrement and one test: the entries the filter may still count by
    // itself before the JIT has to see one. Kept by sqjit_refresh_budgets
    // whenever what it derives from changes; the entries it stands for are
    // folded into enter_count from the budget given at the last refresh.
    int64_t enter_budget_given = 0;
    SQJitNative *native = nullptr; // owned
    // The compiled loops (SQJIT_MAX_LOOPS entries, loop_count in use), null
    // until the first loop compiles. Owned.
    SQJitLoop *loops = nullptr;
    int32_t loop_count = 0;
    // Head and exit of the last loop compiled or rejected by the compiler.
    int64_t loop_ip = -1;
    int64_t loop_exit_ip = -1;
    int64_t loop_hot_count = 0;
    int64_t loop_compile_failures = 0;
    int64_t rejected_loop_count = 0;
    int64_t rejected_loop_cursor = 0;
    int64_t rejected_loops[SQJIT_MAX_REJECTED_LOOPS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // One byte per instruction, indexed by the backward jump that closes a
    // loop (SQJIT_LOOP_MAP_*): back edges never to offer again (no loop
    // there, or its loop rejected), loops being counted and compiled loops.
    // Made with the record. Owned.
    uint8_t *loop_map = nullptr;
    int64_t loop_map_size = 0;
    int64_t enter_count = 0;
    int64_t compile_failures = 0;
    int64_t guard_churn = 0;
    int64_t backoff_until = 0;
    int64_t backoff_length = 0;
    int64_t compile_count = 0;
    int32_t state = 0; // 0 not yet compiled, 1 not eligible, 2 compiled
    // Every live record is on one list, so that a change of configuration
    // can refresh the budgets.
    SQJitProto *next_record = nullptr;
    SQJitProto *prev_record = nullptr;
};

// The record's loop map, made with the record (sqjit_ensure_proto) so that
// the loop filter need not test for it; null only when memory is out.
uint8_t *sqjit_loop_map_of(SQFunctionProto *proto, SQJitProto *jp);

// Folds what the call filter counted into the entry count, then recomputes
// the budget from the count, the state and the configuration; called before
// the count is read and after anything the budget derives from changed.
void sqjit_refresh_budgets(SQJitProto *jp);

// The entry count including what the call filter counted since the last
// refresh.
inline int64_t sqjit_enter_count(const SQJitProto *jp)
{
    int64_t budget = jp->proto ? jp->proto->jit_enter_budget : 0;
    return jp->enter_count + jp->enter_budget_given - (budget > 0 ? budget : 0);
}
inline int64_t sqjit_loop_hot_count(const SQJitProto *jp)
{
    return jp->loop_hot_count;
}
// The same for every live record (after a change of configuration).
void sqjit_refresh_all_budgets();

// The interpreter's cheap filters before it calls into the JIT.

// A call of a script function is offered (direct native call, or counting,
// compiling when hot and running natively once its frame is pushed) once
// the prototype's entry budget is spent. While the function is not yet hot
// the budget counts its entries (statistics off); a function found not
// eligible gets a budget that never runs out, as nothing but counting would
// happen for it; a compiled function has none, so every call is offered.
inline bool sqjit_frame_offer_wanted(SQFunctionProto *proto)
{
    if (--proto->jit_enter_budget >= 0)
        return false;
    return !proto->jit_state || proto->jit_state->state != 1;
}

// Loops are offered at their back edge, the backward jump that closes them,
// which goes to the region start where compiled loop code begins. Back edges
// of compiled loops carry SQJIT_BACK_EDGE_MARK in the jump's unused D
// operand (the top bit of the instruction word, one sign test) and are
// offered every time; every other back edge counts down one process-wide
// budget, and the JIT sees the one that spends it (and credits the back
// edges counted to that loop). With the JIT off the budget never runs out.
constexpr unsigned char SQJIT_BACK_EDGE_MARK = 0x80;
extern int64_t sqjit_back_edge_countdown;

// `operand_d` is the backward jump's D operand.
inline bool sqjit_back_edge_wanted(int64_t operand_d)
{
    return (operand_d & SQJIT_BACK_EDGE_MARK) != 0 || --sqjit_back_edge_countdown < 0;
}
