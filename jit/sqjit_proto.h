// The JIT's per-prototype record (SQJitProto, hung off
// SQFunctionProto::jit_state) and the compiled-function record (SQJitNative)
// it owns, together with the entry-function types every piece of generated
// code and every fixed shape routine follows. The interpreter reads a few of
// these fields to pre-filter its loop offers, so the layout is shared.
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
    // Entries and loop-head iterations the interpreter's filters may still
    // count by themselves before the JIT has to see one: positive only while
    // counting is all that would happen (statistics off, not yet hot; for
    // entries also not yet compiled or rejected; for loops, loops not
    // switched off). Kept by sqjit_refresh_budgets whenever what they derive
    // from changes, so that the filters test one field instead of the state,
    // the count, the threshold and the statistics flag.
    // The filters only decrement a budget (it goes below 0 when spent); the
    // counts they stand for are folded into enter_count and loop_hot_count
    // by sqjit_refresh_budgets, from the budget given at the last refresh.
    int64_t enter_budget = 0;
    int64_t loop_budget = 0;
    int64_t enter_budget_given = 0;
    int64_t loop_budget_given = 0;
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
    // None of the prototype's conditional jumps is to be offered as a loop
    // head: it has no backward jump (set at the first offer), or every head
    // it has was rejected.
    bool no_loops = false;
    // Loop heads (as the interpreter's first filter sees them) that are
    // neither rejected nor compiled; counted when the loop map is created.
    int64_t loop_heads_open = 0;
    // One byte per instruction for loop heads (SQJIT_LOOP_MAP_*): heads never
    // to offer again (rejected by the region finder or the compiler) and
    // heads with a compiled loop; made with the record. Owned.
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

// Folds what the filters counted into the counts, then recomputes the
// budgets from the counts, the state and the configuration; called before
// the counts are read and after anything the budgets derive from changed.
void sqjit_refresh_budgets(SQJitProto *jp);

// The counts including what the filters counted since the last refresh.
inline int64_t sqjit_counted_since_refresh(int64_t given, int64_t budget)
{
    return given - (budget > 0 ? budget : 0);
}
inline int64_t sqjit_enter_count(const SQJitProto *jp)
{
    return jp->enter_count + sqjit_counted_since_refresh(jp->enter_budget_given, jp->enter_budget);
}
inline int64_t sqjit_loop_hot_count(const SQJitProto *jp)
{
    return jp->loop_hot_count + sqjit_counted_since_refresh(jp->loop_budget_given, jp->loop_budget);
}
// The same for every live record (after a change of configuration).
void sqjit_refresh_all_budgets();

// The interpreter's cheap filters before it calls into the JIT.

// A call of a script function is offered (direct native call, or counting,
// compiling when hot and running natively once its frame is pushed) unless
// the function was found not eligible: then nothing would happen but
// counting, and the calls into the JIT would tax every call of it. An entry
// that would only be counted (the function is not yet hot) is counted here,
// with the attempt it makes on the clock, and not offered: while the budget
// lasts that is one decrement, one test and one increment per call. (With statistics
// on the budget is 0, so that the statistics see every entry.)
inline bool sqjit_frame_offer_wanted(SQFunctionProto *proto)
{
    SQJitProto *jp = proto->jit_state;
    if (!jp)
        return true;
    if (--jp->enter_budget >= 0) {
        sqjit_proto_runtime_tick++;
        return false;
    }
    return jp->state != 1;
}

// The first, cheapest filter of loop offers, on the instruction stream
// alone: a conditional jump heads a loop only when the instruction before
// its target (the loop's exit) is the backward jump that closes the loop.
// `next` points just past the conditional jump, `offset` is its jump
// offset. Conditional jumps of if statements are thus never offered.
inline bool sqjit_loop_head_candidate(const SQInstruction *next, int64_t offset)
{
    if (offset <= 0)
        return false;
    const SQInstruction &last = next[offset - 1];
    return last.op == SQOP_JUMP && last._arg1 < 0;
}

// The loop filter beyond a head that is being counted within its budget.
inline bool sqjit_loop_offer_wanted_rest(const SQJitProto *jp, int64_t ipidx)
{
    // A rejected head, the common case once loops are rejected, first.
    uint8_t m = jp->loop_map[ipidx];
    if (m == SQJIT_LOOP_MAP_SKIP)
        return false;
    if (m == SQJIT_LOOP_MAP_COUNTING)
        return true; // the budget is spent: the JIT counts (and compiles)
    if (m < SQJIT_LOOP_MAP_COMPILED)
        return m == 0;
    // Inside a back-off window the offer would only be skipped: the
    // attempt is counted here (statistics count skips themselves).
    if (sqjit_loop_runtime_tick + 1 < jp->loops[m - SQJIT_LOOP_MAP_COMPILED].backoff_until &&
        !sqjit_trace_stats_enabled) {
        sqjit_loop_runtime_tick++;
        return false;
    }
    return true;
}

// A loop head is offered when the prototype has no JIT record; when it has
// one, unless the prototype has no loops at all, the head was rejected, or
// the head's compiled loop is inside a back-off window. A head that is not
// yet hot is counted here while the loop budget lasts, as the frame filter
// counts entries.
inline bool sqjit_loop_offer_wanted(const SQFunctionProto *func, int64_t ipidx)
{
    SQJitProto *jp = func->jit_state;
    if (!jp)
        return true;
    // A prototype whose heads are all rejected: one test.
    if (jp->no_loops)
        return false;
    if (jp->loop_map[ipidx] == SQJIT_LOOP_MAP_COUNTING && --jp->loop_budget >= 0) {
        sqjit_loop_runtime_tick++;
        return false;
    }
    return sqjit_loop_offer_wanted_rest(jp, ipidx);
}
