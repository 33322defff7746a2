// Branch-free if/else in compiled code. A comparison of integers that
// chooses between two short arms of integer arithmetic
//
//     cmp ...; jump-if-false E; <arm T>; jump END; E: <arm E>; END:
//
// (or an if without else, where E is END) is compiled as: both arms run one
// after the other, and conditional moves keep, for every register that an
// arm writes and the code at END reads, the value of the arm the comparison
// picks. A branch that goes either way at random costs a misprediction on
// about every other run of it; the arms here cost a few cycles.
//
// Soundness rests on what the arms may do: they run whatever the comparison
// says, so they must have no effect beyond their registers. An arm is made
// only of register arithmetic, and its code is checked to contain no guard
// and no helper call (every guard and checked helper call is counted); when
// it does, everything emitted is taken back and the comparison compiles to
// a jump as usual. The comparison is made first and its outcome kept in a
// register. The arm T runs before E, so what it writes must not be needed
// by E: a register that E reads is saved before T and put back after it,
// and a shape where T overwrites anything else that E reads is not
// converted. Each register kept by a select must hold an integer at the
// end of both arms.
#include <iterator>

#include "sqjit_compiler.h"

namespace sqjit_codegen
{

namespace
{

// Arm instructions: register arithmetic only (anything that emits a guard
// is caught when its code is generated).
bool arm_instruction(unsigned op)
{
    switch (op) {
    case SQOP_LINE:
    case SQOP_LOAD_INT:
    case SQOP_MOVE:
    case SQOP_ADD:
    case SQOP_SUB:
    case SQOP_MUL:
    case SQOP_MOD:
    case SQOP_BITWISE:
    case SQOP_NEGATE:
    case SQOP_INCREMENT_LOCAL:
    case SQOP_POST_INCREMENT_LOCAL: return true;
    default: return false;
    }
}

// Longer arms cost more when run for nothing than a branch saves.
constexpr int kMaxArmLength = 6;

// Scratch register pairs (the saved value, the value of arm T) for the
// registers a select keeps, and the register that holds the comparison's
// outcome; arm code uses rax, rcx and rdx only.
constexpr int kScratch[][2] = {{SQJIT_R9, SQJIT_R10}, {SQJIT_R8, SQJIT_RSI}};
constexpr int kCondition = SQJIT_R11;

} // namespace

bool Compiler::select_diamond(const SQInstruction &ins, SQInteger i)
{
    // The comparison: a COMPARE_JUMP, or a COMPARE / EQUAL / NOT_EQUAL
    // whose bool only the JUMP_IF_FALSE after it tests.
    bool fused = ins.op != SQOP_COMPARE_JUMP;
    SQInteger jump_at = fused ? i + 1 : i;
    SQInteger then_at = jump_at + 1;
    SQInteger else_at = then_at + proto->instructions[jump_at]._arg1;
    bool right_literal = fused && ins.op != SQOP_COMPARE && ins._arg3 != 0;
    int left = ins._arg2;
    SQInteger right = right_literal ? -1 : fused ? ins._arg1 : ins._arg0;
    if (else_at <= then_at || else_at > hi)
        return false;
    // The arm T ends with a forward jump over the arm E, or falls into END.
    SQInteger end = else_at, then_end = else_at;
    const SQInstruction &last = proto->instructions[else_at - 1];
    if (last.op == SQOP_JUMP) {
        end = else_at + last._arg1;
        then_end = else_at - 1;
        if (end < else_at || end > hi || (loop_mode && end == loop_exit))
            return false;
    }
    if (then_end <= then_at)
        return false;
    // Only the comparison enters E and only the arms reach END from
    // inside; nothing else jumps into the arms.
    for (SQInteger k = lo; k <= hi; k++) {
        SQInteger t;
        if (k == jump_at || k == then_end || !reachable[k] ||
            !jump_target(proto->instructions[k], k, t))
            continue;
        if (t > jump_at && t < end)
            return false;
    }
    RegSet written_then, written_else;
    int then_length = 0, else_length = 0;
    for (SQInteger k = then_at; k < end; k++) {
        if (k == then_end)
            continue;
        const SQInstruction &a = proto->instructions[k];
        if (!arm_instruction(a.op))
            return false;
        RegSet r, w;
        uses(a, r, w);
        bool in_then = k < then_end;
        (in_then ? written_then : written_else) |= w;
        if (a.op != SQOP_LINE)
            (in_then ? then_length : else_length)++;
    }
    if (then_length > kMaxArmLength || else_length > kMaxArmLength)
        return false;
    const RegSet &live_end = live_in[end];
    const RegSet &live_else = live_in[else_at];
    RegSet kept = (written_then | written_else) & live_end;
    // Registers whose value before the arms must survive arm T: what E
    // reads, and what the path through E leaves alone.
    RegSet restore = kept & (live_else | ~written_else);
    if (((written_then & live_else) & ~kept).any() || kept.count() > std::size(kScratch))
        return false;
    std::vector<int> regs;
    for (int r = 0; r < nregs; r++)
        if (kept.test((size_t)r))
            regs.push_back(r);
    if (regs.empty())
        return false;
    // Integer comparisons only (a float one has its own guard).
    if (!reg_ok(left) || observed(left) != SQT_INTEGER ||
        (right >= 0 && (!reg_ok(right) || observed(right) != SQT_INTEGER)))
        return false;

    // Everything below is taken back when the arms do not fit after all.
    const SQJitNativeCodeBuffer saved_buf = buf;
    const size_t saved_guards = guards.size(), saved_exits = side_exit_list.size(),
                 saved_jumps = jumps.size(), saved_exit_jumps = exit_fields.size();
    const JitState saved_state = cur;
    const char *saved_reason = reject_reason;
    const SQInteger saved_reject_ip = reject_ip, saved_ip = cur_ip;
    auto give_up = [&] {
        buf = saved_buf;
        guards.resize(saved_guards);
        side_exit_list.resize(saved_exits);
        jumps.resize(saved_jumps);
        exit_fields.resize(saved_exit_jumps);
        cur = saved_state;
        reject_reason = saved_reason;
        reject_ip = saved_reject_ip;
        cur_ip = saved_ip;
        return false;
    };
    // The comparison runs first, where the interpreter makes it (its
    // operands unboxed and guarded there); its outcome waits in a scratch
    // register while the arms run.
    uint8_t cc;
    if (ins.op == SQOP_COMPARE || ins.op == SQOP_COMPARE_JUMP) {
        bool is_float;
        if (!holds_cc(ins._arg3, false, cc) || !compare_flags(left, (int)right, is_float) ||
            is_float)
            return give_up();
    } else {
        if (!equality_flags(ins))
            return give_up();
        cc = ins.op == SQOP_EQUAL ? SQJIT_CC_E : SQJIT_CC_NE;
    }
    if (!sqjit_native_emit_setcc_rax(&buf, (uint8_t)(0x90 | cc)) ||
        !sqjit_native_emit_mov_reg_reg(&buf, kCondition, SQJIT_RAX))
        return give_up();
    if (fused)
        cur[ins._arg0] = JitReg(); // the comparison's bool is never made
    const size_t guards_before_arms = guards.size(), exits_before_arms = side_exit_list.size();
    for (size_t k = 0; k < regs.size(); k++) {
        if (!restore.test((size_t)regs[k]))
            continue;
        const JitReg &s = cur[regs[k]];
        if (s.kind != JitInteger || !materialise(regs[k]) ||
            !sqjit_native_emit_mov_reg_slot(&buf, kScratch[k][0], regs[k]))
            return give_up();
    }
    const JitState at_start = cur;
    auto run_arm = [&](SQInteger from, SQInteger to) {
        for (SQInteger k = from; k < to; k++) {
            cur_ip = k;
            bool flows;
            if (!compile_instruction(proto->instructions[k], k, flows) || !flows)
                return false;
        }
        if (!materialise_for(end))
            return false;
        for (int reg : regs)
            if (cur[reg].kind != JitInteger || !materialise(reg))
                return false;
        return guards.size() == guards_before_arms && side_exit_list.size() == exits_before_arms &&
               jumps.size() == saved_jumps && exit_fields.size() == saved_exit_jumps;
    };
    if (!run_arm(then_at, then_end))
        return give_up();
    JitState then_state = cur;
    for (size_t k = 0; k < regs.size(); k++) {
        if (!sqjit_native_emit_mov_reg_slot(&buf, kScratch[k][1], regs[k]) ||
            (restore.test((size_t)regs[k]) &&
             !sqjit_native_emit_mov_slot_reg(&buf, regs[k], kScratch[k][0])))
            return give_up();
    }
    cur = at_start;
    if (!run_arm(else_at, end))
        return give_up();
    JitState else_state = cur;
    // For each kept register: the value of T when the comparison held,
    // else the value of E.
    if (!sqjit_native_emit_test_reg(&buf, kCondition))
        return give_up();
    for (size_t k = 0; k < regs.size(); k++)
        if (!sqjit_native_emit_cmov_reg_slot(&buf, SQJIT_CC_E, kScratch[k][1], regs[k]) ||
            !sqjit_native_emit_mov_slot_reg(&buf, regs[k], kScratch[k][1]))
            return give_up();
    merge_into(else_state, then_state);
    for (int reg : regs) {
        JitReg s;
        s.kind = JitInteger;
        s.synced = then_state[reg].synced && else_state[reg].synced;
        else_state[reg] = s;
    }
    if (fused && !kept.test((size_t)ins._arg0))
        else_state[ins._arg0] = JitReg();
    cur = std::move(else_state);
    skip_to = end;
    fused_next = false;
    return true;
}

} // namespace sqjit_codegen
