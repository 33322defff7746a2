// The code generator shared by the function compiler and the loop
// compiler: one forward pass over a range of bytecode that produces a single
// block of x86-64 code. Function code follows the native entry contract (1 =
// returned, result written; 0 = a guard failed, every logged store rolled
// back, the interpreter runs the call instead). Loop code covers one loop
// region of a running frame: it unboxes the numbers the loop reads, runs
// every iteration natively, and at the loop exit writes back the registers
// that the code after the loop may read, commits its stores and reports the
// index at which the interpreter resumes (see sqjit_compile_loop.cpp).
//
// Every script register carries an abstract state while the pass runs: an
// integer, float or bool unboxed in the register's native slot (or a known
// integer not yet written there), the boxed VM stack value at a recorded
// index (parameters start so), a literal usable as a member key, or unknown
// (any read rejects the function). Types come from what the code itself
// establishes and, for stack values, from the values of the call that made
// the function hot; every such assumption is re-checked at run time by a
// tag guard or a helper result.
//
// Join points. Before the pass, a walk from the first instruction finds the
// reachable instructions and the jump targets; unreachable code is skipped
// whatever it holds. Known constants are written to their slots before every
// jump and before falling into a jump target, and forgotten at the target.
// The state at a target is the merge of its forward incoming paths (a
// register on which they disagree becomes unknown); a backward jump is
// accepted only when its state provides everything the target's code was
// compiled to assume, otherwise the function is rejected. So generated code
// never acts on a type assumption that one of its paths does not satisfy.
//
// Comparison results are bools: they may be tested, moved and returned (as
// bools, as the interpreter gives them); any other use rejects.
//
// Rejections never leave anything behind: the buffer lives on the stack and
// executable memory is allocated only for a complete, patched body.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../squirrel/sqarray.h"
#include "../squirrel/sqclosure.h"
#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqopcodes.h"
#include "sqjit_backend.h"
#include "sqjit_emit.h"
#include "sqjit_helpers.h"
#include "sqjit_proto.h"

struct SQClass;
struct SQInstance;

namespace sqjit_codegen
{

constexpr SQInteger kMaxInstructions = 512;
constexpr size_t kMaxJumps = 512;
constexpr size_t kMaxGuards = 767;
constexpr size_t kMaxExitJumps = 128;
// Loop code: log entries beyond which the back edge makes a checkpoint, and
// the frame slot (inside the 16 bytes a store log adds to the frame) that
// records one.
constexpr int32_t kCheckpointEntries = 256;
constexpr int kCheckpointSlot = SQJIT_CHECKPOINT_SLOT;

enum JitKind : uint8_t {
    JitUnknown,
    JitInteger,
    JitFloat,
    JitStackValue,
    JitLiteral,
    JitBool,
};

struct JitReg {
    uint8_t kind = JitUnknown;
    // Integer or bool with a value known at compile time.
    bool has_const = false;
    // The native location holds the value (false only for a known constant
    // not yet written).
    bool materialised = true;
    // Stack value: an array that this run created (NEW_OBJECT).
    bool fresh_array = false;
    // Stack value: checked to be an array on every path here since the last
    // helper call (helpers may run code that changes the VM stack), so its
    // element accesses skip the type check.
    bool array_known = false;
    // Stack value: the VM stack value that is the register's value. Integer
    // or float: a VM stack value that holds the same number boxed, or -1.
    int32_t stack_index = -1;
    int32_t literal = -1;
    int64_t const_value = 0;
    // Loop code: the value derives from numbers unboxed from the VM stack
    // (the interpreter's values at loop entry) or from outers, so it may be
    // written back at the loop exit.
    bool synced = false;
};

using JitState = std::vector<JitReg>;
using RegSet = std::bitset<256>;

inline bool fits_i32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

inline bool is_numeric_kind(uint8_t k)
{
    return k == JitInteger || k == JitFloat || k == JitBool;
}

// An integer operand: an immediate (a known constant that fits 32 bits) or
// the register's native location.
struct IntOperand {
    bool imm = false;
    int64_t value = 0;
    int reg = -1;
};

// Registers an instruction reads and writes; false when it is not
// classified (liveness then takes it to read every register). Registers at
// or above nregs count for CLOSE_OUTERS only up to nregs.
inline bool instruction_registers(const SQInstruction &ins, int nregs, RegSet &reads,
                                  RegSet &writes)
{
    auto r = [&](SQInteger x) {
        if (x >= 0 && x < 255)
            reads.set((size_t)x);
    };
    auto w = [&](SQInteger x) {
        if (x >= 0 && x < 255)
            writes.set((size_t)x);
    };
    SQInteger a = ins._arg0, b = ins._arg1, c = ins._arg2, d = ins._arg3;
    switch (ins.op) {
    case SQOP_LINE:
    case SQOP_JUMP: return true;
    case SQOP_LOAD_INT:
    case SQOP_LOAD_FLOAT:
    case SQOP_LOAD_LITERAL:
    case SQOP_LOAD_BOOL:
    case SQOP_LOAD_ROOT:
    case SQOP_GET_OUTER: w(a); return true;
    case SQOP_NEW_OBJECT:
        if (d != SQNEWOBJ_TABLE && d != SQNEWOBJ_ARRAY)
            return false;
        w(a);
        return true;
    case SQOP_LOAD_LITERAL2:
        w(a);
        w(c);
        return true;
    case SQOP_LOAD_NULLS:
        if (b < 0)
            return false;
        for (SQInteger x = a; x < a + b; x++)
            w(x);
        return true;
    case SQOP_MOVE:
    case SQOP_NEGATE:
    case SQOP_NOT:
    case SQOP_BITWISE_NOT:
    case SQOP_TYPEOF:
        r(b);
        w(a);
        return true;
    case SQOP_MOVE2:
        r(b);
        r(d);
        w(a);
        w(c);
        return true;
    case SQOP_ADD:
    case SQOP_SUB:
    case SQOP_MUL:
    case SQOP_DIV:
    case SQOP_MOD:
    case SQOP_BITWISE:
    case SQOP_COMPARE:
    case SQOP_GET:
        r(b);
        r(c);
        w(a);
        return true;
    case SQOP_GET_LITERAL:
        r(c);
        w(a);
        return true;
    case SQOP_EQUAL:
    case SQOP_NOT_EQUAL:
        r(c);
        if (d == 0)
            r(b);
        w(a);
        return true;
    case SQOP_SET:
    case SQOP_NEW_SLOT:
        r(b);
        r(c);
        r(d);
        if (a != SQ_NO_REGISTER)
            w(a);
        return true;
    case SQOP_PREPARE_CALL:
        r(b);
        r(c);
        w(a);
        w(d);
        return true;
    case SQOP_PREPARE_CALL_LITERAL:
        r(c);
        w(a);
        w(d);
        return true;
    case SQOP_CALL:
        // The callee and the argument range are read.
        if (d < 0)
            return false;
        r(b);
        for (SQInteger x = c; x < c + d; x++)
            r(x);
        if (a != SQ_NO_REGISTER)
            w(a);
        return true;
    case SQOP_RETURN:
        if (a != SQ_NO_REGISTER)
            r(b);
        return true;
    case SQOP_COMPARE_JUMP:
        r(a);
        r(c);
        return true;
    case SQOP_JUMP_IF_FALSE: r(a); return true;
    case SQOP_AND:
    case SQOP_OR:
        r(c);
        w(a);
        return true;
    case SQOP_INCREMENT_LOCAL:
        r(b);
        w(b);
        return true;
    case SQOP_POST_INCREMENT_LOCAL:
        r(b);
        w(a);
        w(b);
        return true;
    case SQOP_APPEND_ARRAY:
        r(a);
        if (c == SQAPPEND_STACK)
            r(b);
        return true;
    case SQOP_SET_OUTER:
        r(c);
        if (a != SQ_NO_REGISTER)
            w(a);
        return true;
    case SQOP_CLOSE_OUTERS:
        for (SQInteger x = b; x < nregs; x++)
            r(x);
        return true;
    default: return false;
    }
}

struct Compiler;
// Calls and their argument set-up (sqjit_compile_call.cpp), with what they
// note about registers during one compilation.
struct CallNotes;
bool compile_call_instruction(Compiler &c, const SQInstruction &ins);
// Whether loop code may leave register r, which holds no number at loop
// entry, boxed: the region only passes it to calls.
bool loop_register_only_called(const Compiler &c, int r);
// An element read whose element is seen to be an object (a callee, a
// receiver) rather than a number: read boxed into the target's VM stack
// value. -1: not such a read; else whether it compiled.
int compile_object_element_read(Compiler &c, const SQInstruction &ins);

struct Compiler {
    SQFunctionProto *proto;
    SQObjectPtr *base;
    SQClosure *closure;
    SQInteger ninstr;
    int nregs;

    SQJitNativeCodeBuffer buf;
    std::vector<int64_t> offsets;
    struct Jump {
        int64_t field;
        SQInteger target;
    };
    std::vector<Jump> jumps;
    std::vector<int64_t> guards;
    bool has_log = false;
    mutable std::shared_ptr<CallNotes> call_notes; // made by the first call instruction

    // Loop code with side exits (instead of a store log): stores are not
    // logged, and a guard that fails in the body leaves through its own
    // exit, which writes the registers live at the failing instruction back
    // into the VM stack and has the interpreter resume at that instruction.
    // Each exit records the registers to write back: those whose VM stack
    // value does not already hold their value.
    bool side_exits = false;
    bool in_body = false;  // guards from here on are side exits
    SQInteger cur_ip = -1; // the instruction being compiled
    struct SideExit {
        int64_t field;
        SQInteger ip;
        std::vector<std::pair<int, JitReg>> writes;
    };
    std::vector<SideExit> side_exit_list;

    // Helper calls of inline element accesses, emitted after the body: the
    // jumps to them, where they return to, what they call and the state
    // their guard sees.
    struct SlowPath {
        int64_t fields[3] = {0, 0, 0};
        int64_t resume = 0;
        const void *helper = nullptr;
        int32_t k = 0;
        bool write = false;
        int target = -1;
        // Operands the inline access used where they were.
        bool load_index = false, load_value = false;
        // Stores: the stack values to check again after the helper, as
        // arrays, with the state (and the instruction) where the interpreter
        // continues after the store.
        std::vector<int32_t> recheck;
        JitState after_state;
        SQInteger after_ip = -1;
        IntOperand index, value;
        JitState state;
        SQInteger ip = -1;
        bool in_body = false;
    };
    std::vector<SlowPath> slow_paths;

    // Loop mode: the region [lo, hi] (hi = the back edge), the exit index,
    // the registers the code after the loop may read, and the merged state
    // of the jumps to the exit.
    bool loop_mode = false;
    // Why and where the compilation was given up (statistics).
    const char *reject_reason = nullptr;
    SQInteger reject_ip = -1;
    SQInteger lo = 0, hi = -1, loop_exit = -1;
    std::vector<int64_t> exit_fields;
    bool has_exit_state = false;

    std::vector<uint8_t> reachable;
    std::vector<uint8_t> is_target;
    std::vector<SQInteger> loop_end; // per target: the last backward jump to it, or -1
    bool rotate = false;             // loop code: back edges repeat their loop's test
    bool hoist_arrays = false;       // loop code: arrays indexed in a loop are checked before it
    bool fused_next = false;         // the instruction compiled also the next one
    SQInteger skip_to = -1;          // a select compiled the instructions before this one
    std::vector<RegSet> live_in;     // registers read before written from each instruction on
    std::vector<JitState> pending;   // merged forward incoming states, per target
    std::vector<uint8_t> has_pending;
    std::vector<JitState> entry; // the state a target was compiled with
    JitState cur;
    JitState exit_state;
    RegSet exit_live;

    // Instance members, outer writes, logical operators and value-less
    // returns (sqjit_compile_member.cpp): the classes the code's guards
    // test, and the undo area of stores into fields and outer cells.
    std::vector<SQObjectPtr> held;
    int undo_slot = -1;
    int undo_capacity = 0; // entries; 0: no undo area
    int undo_sites = 0;    // store sites compiled so far
    // Per VM stack value: the code offset after its last class check.
    std::vector<int64_t> class_checked_at;
    bool needs_store_log() const;
    bool instance_object(SQInteger obj) const;
    bool instance_field(SQInteger obj, SQInteger key_literal, SQClass *&cls, int32_t &disp);
    bool guard_instance(int32_t k, SQInstance *seen);
    bool instance_read(SQInteger a, SQInteger obj, SQInteger key_literal);
    bool prepare_stored_value(int val, IntOperand &value, uint32_t &tag);
    bool store_at_r10(int val, const IntOperand &value, uint32_t tag);
    bool instance_store(const SQInstruction &ins);
    bool outer_cell(SQInteger outer, int reg);
    bool outer_read(const SQInstruction &ins);
    bool set_outer(const SQInstruction &ins);
    bool logical_jump(const SQInstruction &ins, SQInteger i);
    bool return_nothing();
    bool member_entry();
    int32_t undo_begin() const;
    bool member_failure_exit();
    bool member_keep(void *code);

    Compiler(SQFunctionProto *p, SQObjectPtr *b, SQClosure *c)
        : proto(p), base(b), closure(c), ninstr(p->instruction_count), nregs((int)p->stack_size),
          hi(p->instruction_count - 1)
    {
    }

    const SQObjectPtr &literal(SQInteger i) const { return proto->literals[i]; }

    // Notes the first reason for giving up; always false.
    bool reject(SQInteger ip, const char *reason)
    {
        if (!reject_reason)
            reject_reason = reason;
        if (reject_ip < 0)
            reject_ip = ip;
        return false;
    }

    static const char *unsupported_reason(unsigned op)
    {
        switch (op) {
        case SQOP_CALL:
        case SQOP_TAIL_CALL:
        case SQOP_PREPARE_CALL:
        case SQOP_PREPARE_CALL_LITERAL: return "call in compiled code";
        case SQOP_APPEND_ARRAY: return "array append in a loop";
        case SQOP_NEW_OBJECT: return "new object in a loop";
        case SQOP_RETURN: return "return in a loop";
        case SQOP_NEW_SLOT: return "new slot write";
        case SQOP_CLOSURE: return "closure creation";
        default: return "unsupported opcode";
        }
    }
    bool reg_ok(SQInteger r) const { return r >= 0 && r < nregs && r < SQJIT_CLOSURE_SLOT; }

    // --- Guards and helper calls ---

    // Whether the VM stack value of register r still holds the value the
    // register has in state s (write-backs skip such registers).
    static bool stack_holds(const JitReg &s, int r)
    {
        return (s.kind == JitStackValue || is_numeric_kind(s.kind)) && s.stack_index == r;
    }

    bool guard(uint8_t cc)
    {
        int64_t field;
        if (side_exits && in_body) {
            SideExit e{0, cur_ip, {}};
            for (int r = 0; r < nregs; r++) {
                if (!live_in[cur_ip].test((size_t)r))
                    continue;
                const JitReg &s = cur[r];
                if (stack_holds(s, r))
                    continue;
                if (!is_numeric_kind(s.kind))
                    return reject(cur_ip, "side exit cannot write back a register");
                e.writes.emplace_back(r, s);
            }
            if (side_exit_list.size() >= kMaxGuards || !sqjit_native_emit_jcc(&buf, cc, &e.field))
                return false;
            side_exit_list.push_back(std::move(e));
            return true;
        }
        if (guards.size() >= kMaxGuards || !sqjit_native_emit_jcc(&buf, cc, &field))
            return false;
        guards.push_back(field);
        return true;
    }

    // The side exits' code, after the body: each writes its registers back
    // and reports its instruction as the place to resume (result 2).
    bool emit_side_exits()
    {
        for (const SideExit &e : side_exit_list) {
            if (!sqjit_native_patch_rel32(&buf, e.field, buf.length))
                return false;
            for (const auto &[r, st] : e.writes) {
                const void *helper =
                    st.kind == JitFloat  ? (const void *)sqjit_helper_store_stack_float
                    : st.kind == JitBool ? (const void *)sqjit_helper_store_stack_bool
                                         : (const void *)sqjit_helper_store_stack_integer;
                bool ok = mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RSI, r);
                if (st.kind == JitFloat)
                    ok = ok && sqjit_native_spill_float_home(&buf, r) &&
                         sqjit_native_emit_lea_rdx_mem(&buf, r);
                else if (st.has_const && !st.materialised)
                    ok = ok && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDX, st.const_value);
                else
                    ok = ok && sqjit_native_emit_mov_rdx_mem(&buf, r);
                if (!(ok &&
                      sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, (int64_t)(intptr_t)helper) &&
                      sqjit_native_emit_call_rax(&buf)))
                    return false;
            }
            if (!(sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, e.ip) &&
                  sqjit_native_emit_store_r12_rax(&buf) &&
                  sqjit_native_emit_exit(&buf, nullptr, 2)))
                return false;
        }
        return true;
    }

    // After a helper call, no stack value is known to be an array.
    void forget_arrays()
    {
        for (JitReg &s : cur)
            s.array_known = false;
    }

    // Stack value k has been checked to be an array.
    void know_array(int32_t k)
    {
        for (JitReg &s : cur)
            if (s.kind == JitStackValue && s.stack_index == k)
                s.array_known = true;
    }

    bool array_known(int32_t k) const
    {
        for (const JitReg &s : cur)
            if (s.kind == JitStackValue && s.stack_index == k && s.array_known)
                return true;
        return false;
    }

    // Checks that stack value k is an array (a guard).
    bool check_array(int32_t k)
    {
        if (!(sqjit_native_emit_cmp_stack_tag(&buf, k, SQT_ARRAY) && guard(SQJIT_CC_NE)))
            return false;
        know_array(k);
        return true;
    }

    // Calls a helper (arguments already loaded) and fails the run when it
    // returns 0.
    bool call_checked(const void *helper)
    {
        forget_arrays();
        return sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, (int64_t)(intptr_t)helper) &&
               sqjit_native_emit_call_rax(&buf) && sqjit_native_emit_test_rax(&buf) &&
               guard(SQJIT_CC_E);
    }

    bool mov_rdi_base() { return sqjit_native_emit_mov_reg_reg(&buf, SQJIT_RDI, SQJIT_R13); }

    // The byte offsets of the element pointer and of the size inside an
    // array object, for inline element access. The vector's own layout is
    // found once on a vector of known size and capacity (its size is not
    // public); false when it is not the expected one.
    static bool array_layout(const SQArray *a, int32_t &values, int32_t &size)
    {
        static int known = 0; // 0 not yet looked at, 1 found, -1 unexpected
        static int32_t vals_at, size_at;
        if (known == 0) {
            known = -1;
            sqvector<SQObjectPtr> v;
            v.push_back(SQObjectPtr());
            const char *p = reinterpret_cast<const char *>(&v);
            SQObjectPtr *vals;
            SQUnsignedInteger words[2];
            std::memcpy(&vals, p, sizeof vals);
            std::memcpy(words, p + sizeof vals, sizeof words);
            if (sizeof v == sizeof vals + sizeof words && vals == v._vals && words[0] == 1 &&
                words[1] == v.capacity() && v.capacity() != 1) {
                vals_at = 0;
                size_at = (int32_t)sizeof vals;
                known = 1;
            }
        }
        if (known != 1)
            return false;
        auto within = (int32_t)(reinterpret_cast<const char *>(&a->_values) -
                                reinterpret_cast<const char *>(a));
        values = within + vals_at;
        size = within + size_at;
        return true;
    }

    // An array element access through a helper, preceded by the inline
    // access of an element tagged `tag` (0: the helper alone). The helper
    // takes a read's index in rdx and writes register `target`; a store's
    // index in rcx and its value in r8. `index` and `value` are those
    // operands when the caller has not loaded them itself (null: loaded).
    // The inline access works on the index and the value where they are (a
    // machine home, a small constant) and falls through to the next
    // instruction; the helper call it leaves for (an element of another
    // type, an index out of range, an element that holds a counted
    // reference) is placed out of line after the body (emit_slow_paths),
    // loads what the inline access did not, and jumps back.
    bool element_access(const void *helper, int32_t k, uint32_t tag, bool write, int target,
                        const IntOperand *index, const IntOperand *value)
    {
        const int arg = write ? SQJIT_RCX : SQJIT_RDX;
        int32_t values, size;
        if (tag == 0 || !index || (write && !value) || type(base[k]) != SQT_ARRAY ||
            !array_layout(_array(base[k]), values, size))
            return (!index || load_reg(arg, *index)) && (!value || load_reg(SQJIT_R8, *value)) &&
                   element_call(helper, k, write, target);
        SlowPath p;
        int index_reg = index->imm ? -1 : gpr_home(index->reg);
        if (index_reg < 0) {
            if (!load_reg(arg, *index))
                return false;
            index_reg = arg;
        } else {
            p.load_index = true;
            p.index = *index;
        }
        int value_reg = -1;
        if (write) {
            p.load_value = true;
            p.value = *value;
            if (!value->imm)
                value_reg = gpr_home(value->reg);
            if (value_reg < 0 && !(value->imm && fits_i32(value->value))) {
                if (!load_reg(SQJIT_R8, *value))
                    return false;
                value_reg = SQJIT_R8;
                p.load_value = false;
            }
        }
        bool known = array_known(k);
        if (!sqjit_native_emit_array_element_address(&buf, k, index_reg, values, size, !known,
                                                     p.fields))
            return false;
        if (known)
            p.fields[0] = -1;
        bool ok;
        if (!write)
            ok = sqjit_native_emit_read_element(&buf, tag, &p.fields[2]) &&
                 sqjit_native_emit_mov_slot_reg(&buf, target, SQJIT_RAX);
        else if (value_reg < 0)
            ok =
                sqjit_native_emit_write_element_imm(&buf, tag, (int32_t)value->value, &p.fields[2]);
        else
            ok = sqjit_native_emit_write_element(&buf, tag, value_reg, &p.fields[2]);
        if (!ok)
            return false;
        p.resume = buf.length;
        sqjit_native_mark_label(&buf);
        know_array(k);
        // A store's helper may release the old element, and with it run
        // code that changes the VM stack: its slow path checks again the
        // stack values known to be arrays where it returns.
        if (write)
            for (int r = 0; r < nregs; r++)
                if (cur[r].kind == JitStackValue && cur[r].array_known &&
                    std::find(p.recheck.begin(), p.recheck.end(), cur[r].stack_index) ==
                        p.recheck.end())
                    p.recheck.push_back(cur[r].stack_index);
        p.helper = helper;
        p.k = k;
        p.write = write;
        p.target = target;
        p.state = cur;
        p.ip = cur_ip;
        p.in_body = in_body;
        slow_paths.push_back(std::move(p));
        return true;
    }

    // The helper call of an element access with the arguments that depend
    // on no register; after a read, the target's machine homes are
    // reloaded from the memory cell the helper wrote. (Stores with side
    // exits pass a null log head: they store without recording.)
    bool element_call(const void *helper, int32_t k, bool write, int target)
    {
        bool ok = write ? (side_exits ? sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDI, 0)
                                      : sqjit_native_emit_lea_rdi_mem(&buf)) &&
                              sqjit_native_emit_mov_reg_reg(&buf, SQJIT_RSI, SQJIT_R13) &&
                              sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDX, k)
                        : sqjit_native_emit_lea_rcx_mem(&buf, target) && mov_rdi_base() &&
                              sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RSI, k);
        return ok && call_checked(helper) &&
               (write || sqjit_native_sync_pinned_slot_from_local(&buf, target));
    }

    // The out-of-line helper calls of inline element accesses, each
    // compiled with the register state of its access (its guard fails as
    // the access would) and jumping back behind it.
    bool emit_slow_paths()
    {
        const bool body = in_body;
        for (SlowPath &p : slow_paths) {
            for (int64_t f : p.fields)
                if (f >= 0 && !sqjit_native_patch_rel32(&buf, f, buf.length))
                    return false;
            cur = std::move(p.state);
            cur_ip = p.ip;
            in_body = p.in_body;
            int64_t back;
            if (!((!p.load_index || load_reg(p.write ? SQJIT_RCX : SQJIT_RDX, p.index)) &&
                  (!p.load_value || load_reg(SQJIT_R8, p.value)) &&
                  element_call(p.helper, p.k, p.write, p.target)))
                return false;
            if (!p.recheck.empty()) {
                cur = std::move(p.after_state);
                cur_ip = p.after_ip;
                for (int32_t k : p.recheck)
                    if (!check_array(k))
                        return false;
            }
            if (!(sqjit_native_emit_jmp(&buf, &back) &&
                  sqjit_native_patch_rel32(&buf, back, p.resume)))
                return false;
        }
        slow_paths.clear();
        in_body = body;
        return true;
    }

    // --- Register states ---

    void set_integer(int r, int32_t alias = -1)
    {
        cur[r] = JitReg();
        cur[r].kind = JitInteger;
        cur[r].stack_index = alias;
    }
    void set_const(int r, uint8_t kind, int64_t v)
    {
        cur[r] = JitReg();
        cur[r].kind = kind;
        cur[r].has_const = true;
        cur[r].materialised = false;
        cur[r].const_value = v;
    }
    void set_float(int r, int32_t alias = -1)
    {
        cur[r] = JitReg();
        cur[r].kind = JitFloat;
        cur[r].stack_index = alias;
    }
    void set_bool(int r)
    {
        cur[r] = JitReg();
        cur[r].kind = JitBool;
    }
    // The result of an operation, synced when an operand was.
    void set_result(int r, uint8_t kind, bool from_synced)
    {
        cur[r] = JitReg();
        cur[r].kind = kind;
        cur[r].synced = from_synced;
    }

    // The type a register is seen to hold: its own kind, or for a stack
    // value the tag of that value in the call being compiled.
    SQObjectType observed(int r) const
    {
        const JitReg &s = cur[r];
        switch (s.kind) {
        case JitInteger: return SQT_INTEGER;
        case JitFloat: return SQT_FLOAT;
        case JitBool: return SQT_BOOL;
        case JitStackValue: return type(base[s.stack_index]);
        default: return SQT_NULL;
        }
    }

    bool synced(int r) const { return r >= 0 && cur[r].synced; }

    // Writes a pending constant into its native location.
    bool materialise(int r)
    {
        JitReg &s = cur[r];
        if (!s.has_const || s.materialised)
            return true;
        bool ok;
        if (fits_i32(s.const_value))
            ok = sqjit_native_emit_mov_mem_imm32(&buf, r, (int32_t)s.const_value);
        else
            ok = sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, s.const_value) &&
                 sqjit_native_emit_mov_mem_rax(&buf, r);
        s.materialised = true;
        return ok;
    }

    bool materialise_all()
    {
        for (int r = 0; r < nregs; r++)
            if (!materialise(r))
                return false;
        return true;
    }

    // The registers that code from instruction t on may read (for a loop's
    // exit, those the code after the loop may read).
    RegSet live_at_target(SQInteger t) const
    {
        if (loop_mode && t == loop_exit)
            return exit_live;
        return t >= lo && t <= hi && t < (SQInteger)live_in.size() ? live_in[t] : RegSet();
    }

    // Before a jump to t: writes the pending constants that t may read. The
    // others are forgotten at t (every target forgets its dead registers),
    // and stay pending on a path that falls through.
    bool materialise_for(SQInteger t)
    {
        RegSet live = live_at_target(t);
        for (int r = 0; r < nregs; r++)
            if (live.test((size_t)r) && !materialise(r))
                return false;
        return true;
    }

    // Makes register r an integer in its native location or a usable
    // constant: a stack value is tag-guarded and unboxed into the slot.
    bool prepare_int(int r, IntOperand &op)
    {
        if (!reg_ok(r))
            return false;
        JitReg &s = cur[r];
        if (s.kind == JitStackValue) {
            int32_t k = s.stack_index;
            if (!(sqjit_native_emit_cmp_stack_tag(&buf, k, SQT_INTEGER) && guard(SQJIT_CC_NE) &&
                  sqjit_native_emit_mov_rax_stack_payload(&buf, k) &&
                  sqjit_native_emit_mov_mem_rax(&buf, r)))
                return false;
            set_integer(r, k);
            cur[r].synced = true;
        } else if (s.kind != JitInteger) {
            return false;
        }
        op = IntOperand();
        op.reg = r;
        if (cur[r].has_const && fits_i32(cur[r].const_value)) {
            op.imm = true;
            op.value = cur[r].const_value;
        } else if (!materialise(r)) {
            return false;
        }
        return true;
    }

    // Makes register r a float in its native slot.
    bool prepare_float(int r)
    {
        if (!reg_ok(r))
            return false;
        JitReg &s = cur[r];
        if (s.kind == JitFloat)
            return true;
        if (s.kind != JitStackValue)
            return false;
        int32_t k = s.stack_index;
        if (!(sqjit_native_emit_cmp_stack_tag(&buf, k, SQT_FLOAT) && guard(SQJIT_CC_NE) &&
              sqjit_native_emit_mov_xmm0_stack_float_value(&buf, k) &&
              sqjit_native_emit_mov_local_float_xmm0(&buf, r)))
            return false;
        set_float(r, k);
        cur[r].synced = true;
        return true;
    }

    // Bool or integer in the native location, for a truth test.
    bool prepare_truth(int r, IntOperand &op)
    {
        if (!reg_ok(r))
            return false;
        JitReg &s = cur[r];
        if (s.kind == JitStackValue && observed(r) == SQT_BOOL) {
            int32_t k = s.stack_index;
            if (!(sqjit_native_emit_cmp_stack_tag(&buf, k, SQT_BOOL) && guard(SQJIT_CC_NE) &&
                  sqjit_native_emit_mov_rax_stack_payload(&buf, k) &&
                  sqjit_native_emit_mov_mem_rax(&buf, r)))
                return false;
            set_bool(r);
            cur[r].synced = true;
        }
        if (cur[r].kind == JitBool) {
            op = IntOperand();
            op.reg = r;
            if (cur[r].has_const) {
                op.imm = true;
                op.value = cur[r].const_value;
                return true;
            }
            return true;
        }
        return prepare_int(r, op);
    }

    bool load_reg(int machine, const IntOperand &op)
    {
        if (op.imm)
            return sqjit_native_emit_mov_reg_imm(&buf, machine, op.value);
        switch (machine) {
        case SQJIT_RAX: return sqjit_native_emit_mov_rax_mem(&buf, op.reg);
        case SQJIT_RCX: return sqjit_native_emit_mov_rcx_mem(&buf, op.reg);
        case SQJIT_RDX: return sqjit_native_emit_mov_rdx_mem(&buf, op.reg);
        case SQJIT_RSI: return sqjit_native_emit_mov_rsi_mem(&buf, op.reg);
        case SQJIT_R8: return sqjit_native_emit_mov_r8_mem(&buf, op.reg);
        default: return false;
        }
    }

    // cmp rax, operand.
    bool cmp_rax(const IntOperand &op)
    {
        if (op.imm)
            return sqjit_native_emit_cmp_rax_i32(&buf, (int32_t)op.value);
        return sqjit_native_emit_cmp_rax_mem(&buf, op.reg);
    }

    // A NEW_OBJECT target's VM stack value is replaced: whatever referred to
    // the old one no longer does.
    void invalidate_stack_value(int k)
    {
        for (int r = 0; r < nregs; r++) {
            JitReg &s = cur[r];
            if (s.stack_index != k)
                continue;
            if (s.kind == JitStackValue)
                cur[r] = JitReg();
            else
                s.stack_index = -1;
        }
    }

    // --- Joins ---

    static void merge_into(JitState &dst, const JitState &src)
    {
        for (size_t r = 0; r < dst.size(); r++) {
            JitReg &a = dst[r];
            const JitReg &b = src[r];
            JitReg m;
            if (a.kind == b.kind) {
                switch (a.kind) {
                case JitStackValue:
                    if (a.stack_index == b.stack_index) {
                        m = a;
                        m.fresh_array = a.fresh_array && b.fresh_array;
                        m.array_known = a.array_known && b.array_known;
                    }
                    break;
                case JitLiteral:
                    if (a.literal == b.literal)
                        m = a;
                    break;
                case JitInteger:
                case JitFloat:
                case JitBool:
                    m.kind = a.kind;
                    m.stack_index = a.stack_index == b.stack_index ? a.stack_index : -1;
                    m.synced = a.synced && b.synced;
                    break;
                default: break;
                }
            } else if (a.kind == JitStackValue && !a.fresh_array && is_numeric_kind(b.kind) &&
                       b.stack_index == a.stack_index) {
                m = a;
                m.array_known = false;
            } else if (b.kind == JitStackValue && !b.fresh_array && is_numeric_kind(a.kind) &&
                       a.stack_index == b.stack_index) {
                m = b;
                m.array_known = false;
            }
            a = m;
        }
    }

    // Whether a path with state s may jump to code compiled for state t.
    static bool compatible(const JitState &s, const JitState &t)
    {
        for (size_t r = 0; r < t.size(); r++) {
            const JitReg &want = t[r];
            const JitReg &have = s[r];

            switch (want.kind) {
            case JitUnknown: break;
            case JitStackValue:
                if (have.kind == JitStackValue) {
                    if (have.stack_index != want.stack_index ||
                        (want.fresh_array && !have.fresh_array) ||
                        (want.array_known && !have.array_known))
                        return false;
                } else if (!(is_numeric_kind(have.kind) && !want.fresh_array && !want.array_known &&
                             have.stack_index == want.stack_index)) {
                    return false;
                }
                break;
            case JitLiteral:
                if (have.kind != JitLiteral || have.literal != want.literal)
                    return false;
                break;
            default:
                if (have.kind != want.kind || !have.materialised || (want.synced && !have.synced) ||
                    (want.stack_index >= 0 && have.stack_index != want.stack_index))
                    return false;
                break;
            }
        }
        return true;
    }

    // Records a jump from the current state to instruction t (constants
    // already written).
    bool record_jump(int64_t field, SQInteger from, SQInteger t)
    {
        if (loop_mode && t == loop_exit) {
            if (exit_fields.size() >= kMaxExitJumps)
                return false;
            exit_fields.push_back(field);
            if (has_exit_state)
                merge_into(exit_state, cur);
            else
                exit_state = cur;
            has_exit_state = true;
            return true;
        }
        if (jumps.size() >= kMaxJumps)
            return false;
        jumps.push_back({field, t});
        if (t > from) {
            if (!has_pending[t]) {
                pending[t] = cur;
                has_pending[t] = 1;
            } else {
                merge_into(pending[t], cur);
            }
            return true;
        }
        if (!compatible(cur, entry[t]))
            return reject(from, "loop state differs on the back edge");
        return true;
    }

    // --- Pre-scan ---

    static bool jump_target(const SQInstruction &ins, SQInteger i, SQInteger &t)
    {
        switch (ins.op) {
        case SQOP_JUMP:
        case SQOP_COMPARE_JUMP:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_AND:
        case SQOP_OR: t = i + 1 + ins._arg1; return true;
        default: return false;
        }
    }

    static bool supported(unsigned op)
    {
        switch (op) {
        case SQOP_LINE:
        case SQOP_LOAD_LITERAL:
        case SQOP_LOAD_INT:
        case SQOP_LOAD_FLOAT:
        case SQOP_LOAD_LITERAL2:
        case SQOP_LOAD_BOOL:
        case SQOP_MOVE:
        case SQOP_GET_LITERAL:
        case SQOP_GET:
        case SQOP_SET:
        case SQOP_EQUAL:
        case SQOP_NOT_EQUAL:
        case SQOP_ADD:
        case SQOP_SUB:
        case SQOP_MUL:
        case SQOP_DIV:
        case SQOP_MOD:
        case SQOP_BITWISE:
        case SQOP_COMPARE:
        case SQOP_RETURN:
        case SQOP_JUMP:
        case SQOP_COMPARE_JUMP:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_GET_OUTER:
        case SQOP_NEW_OBJECT:
        case SQOP_APPEND_ARRAY:
        case SQOP_INCREMENT_LOCAL:
        case SQOP_POST_INCREMENT_LOCAL:
        case SQOP_NEGATE:
        case SQOP_SET_OUTER:
        case SQOP_AND:
        case SQOP_OR:
        case SQOP_PREPARE_CALL:
        case SQOP_PREPARE_CALL_LITERAL:
        case SQOP_CALL:
        case SQOP_MOVE2: return true;
        default: return false;
        }
    }

    // Loop code never allocates, calls or leaves the frame: nothing it does
    // may be impossible to undo.
    bool supported_here(unsigned op) const
    {
        if (!supported(op))
            return false;
        if (loop_mode)
            return op != SQOP_RETURN && op != SQOP_NEW_OBJECT && op != SQOP_APPEND_ARRAY;
        return true;
    }

    // Finds the reachable instructions of [lo, hi] and the jump targets
    // among them; false when a reachable instruction is not supported or a
    // jump leaves the range (other than to a loop's exit).
    bool prescan()
    {
        reachable.assign((size_t)ninstr, 0);
        is_target.assign((size_t)ninstr, 0);
        loop_end.assign((size_t)ninstr, -1);
        std::vector<SQInteger> work;
        work.push_back(lo);
        reachable[lo] = 1;
        auto reach = [&](SQInteger t) {
            if (loop_mode && t == loop_exit)
                return true;
            if (t < lo || t > hi)
                return false;
            if (!reachable[t]) {
                reachable[t] = 1;
                work.push_back(t);
            }
            return true;
        };
        while (!work.empty()) {
            SQInteger i = work.back();
            work.pop_back();
            const SQInstruction &ins = proto->instructions[i];
            if (!supported_here(ins.op))
                return reject(i, unsupported_reason(ins.op));
            if (ins.op == SQOP_RETURN)
                continue;
            SQInteger t;
            if (jump_target(ins, i, t)) {
                if (!reach(t))
                    return reject(i, loop_mode ? "jump out of the loop region" : "invalid jump");
                is_target[t] = 1;
                if (t <= i && i > loop_end[t])
                    loop_end[t] = i;
                // A rotated back edge jumps past its loop's test.
                if (rotatable(i, t)) {
                    is_target[t + 1] = 1;
                    loop_end[t + 1] = std::max(loop_end[t + 1], i);
                }
                if (ins.op == SQOP_JUMP)
                    continue;
            }
            if (!reach(i + 1))
                return reject(i, "falls off the compiled range");
        }
        return true;
    }

    // Before a loop head that is entered only by falling into it: the
    // registers that the loop mentions and that hold numbers still boxed in
    // the VM stack are unboxed here, once, so that the loop body works on
    // them unboxed and its back edge (where they are unboxed numbers) agrees
    // with the head.
    bool unbox_for_loop(SQInteger head)
    {
        std::vector<uint8_t> mentioned((size_t)nregs, 0), indexed((size_t)nregs, 0);
        for (SQInteger i = head; i <= loop_end[head]; i++) {
            const SQInstruction &ins = proto->instructions[i];
            SQInteger object = ins.op == SQOP_GET || ins.op == SQOP_SET ? ins._arg1
                               : ins.op == SQOP_GET_LITERAL             ? ins._arg2
                                                                        : -1;
            if (object >= 0 && object < nregs)
                indexed[object] = 1;
            for (SQInteger r : {(SQInteger)ins._arg0, (SQInteger)ins._arg1, (SQInteger)ins._arg2,
                                (SQInteger)ins._arg3})
                if (r >= 0 && r < nregs)
                    mentioned[r] = 1;
        }
        for (int r = 0; r < nregs; r++) {
            if (!mentioned[r] || !live_in[head].test((size_t)r) || cur[r].kind != JitStackValue ||
                cur[r].fresh_array)
                continue;
            IntOperand unused;
            SQObjectType seen = observed(r);
            if (seen == SQT_INTEGER && !prepare_int(r, unused))
                return false;
            if (seen == SQT_FLOAT && !prepare_float(r))
                return false;
            // An array that the loop indexes is checked once, here.
            if (seen == SQT_ARRAY && hoist_arrays && indexed[r] &&
                !array_known(cur[r].stack_index) && !check_array(cur[r].stack_index))
                return false;
        }
        return true;
    }

    // Registers an instruction reads and writes (for the supported ones).
    static void uses(const SQInstruction &ins, RegSet &reads, RegSet &writes)
    {
        instruction_registers(ins, 255, reads, writes);
    }

    // Backward liveness over the reachable instructions, to a fixed point.
    // (Loop code: the exit's registers are those the code after the loop
    // may read.)
    void compute_liveness()
    {
        live_in.assign((size_t)ninstr, RegSet());
        std::vector<RegSet> reads((size_t)ninstr), writes((size_t)ninstr);
        for (SQInteger i = lo; i <= hi; i++)
            if (reachable[i])
                uses(proto->instructions[i], reads[i], writes[i]);
        auto live_at = [&](SQInteger t) {
            if (loop_mode && t == loop_exit)
                return exit_live;
            return t >= lo && t <= hi ? live_in[t] : RegSet();
        };
        bool changed = true;
        while (changed) {
            changed = false;
            for (SQInteger i = hi; i >= lo; i--) {
                if (!reachable[i])
                    continue;
                const SQInstruction &ins = proto->instructions[i];
                RegSet out;
                SQInteger t;
                bool jump = jump_target(ins, i, t);
                if (jump)
                    out |= live_at(t);
                if (ins.op != SQOP_RETURN && ins.op != SQOP_JUMP)
                    out |= live_at(i + 1);
                RegSet in = reads[i] | (out & ~writes[i]);
                if (in != live_in[i]) {
                    live_in[i] = in;
                    changed = true;
                }
            }
        }
    }

    // --- Instructions ---

    bool load_literal(SQInteger a, SQInteger lit)
    {
        if (!reg_ok(a) || lit < 0 || lit >= proto->literal_count)
            return false;
        const SQObjectPtr &v = literal(lit);
        switch (type(v)) {
        case SQT_INTEGER: set_const((int)a, JitInteger, _integer(v)); return true;
        case SQT_FLOAT:
            set_float((int)a);
            return sqjit_native_emit_mov_local_float_const(&buf, (int)a, _float(v));
        case SQT_BOOL: set_const((int)a, JitBool, _integer(v) ? 1 : 0); return true;
        default:
            cur[a] = JitReg();
            cur[a].kind = JitLiteral;
            cur[a].literal = (int32_t)lit;
            return true;
        }
    }

    bool move(SQInteger a, SQInteger b)
    {
        if (!reg_ok(a) || !reg_ok(b))
            return false;
        if (a == b)
            return cur[b].kind != JitUnknown;
        JitReg s = cur[b];
        switch (s.kind) {
        case JitInteger:
        case JitBool:
            if (!(s.has_const && !s.materialised) &&
                !(sqjit_native_emit_mov_rax_mem(&buf, (int)b) &&
                  sqjit_native_emit_mov_mem_rax(&buf, (int)a)))
                return false;
            break;
        case JitFloat:
            if (!(sqjit_native_emit_mov_xmm0_local_float(&buf, (int)b) &&
                  sqjit_native_emit_mov_local_float_xmm0(&buf, (int)a)))
                return false;
            break;
        case JitStackValue:
        case JitLiteral: break;
        default: return false;
        }
        cur[a] = s;
        return true;
    }

    // Member or element read into register a from the stack value held by
    // register obj. key_literal >= 0: that literal is the key (an integer
    // literal is an element index); else const_index is the element index;
    // index_reg >= 0: the index is that integer register.
    bool member_read(SQInteger a, SQInteger obj, SQInteger key_literal, int64_t const_index,
                     int index_reg)
    {
        if (key_literal >= 0 && instance_object(obj))
            return instance_read(a, obj, key_literal);
        if (!reg_ok(a) || !reg_ok(obj) || cur[obj].kind != JitStackValue)
            return false;
        int32_t k = cur[obj].stack_index;
        // Code whose guard would fail on the values seen now (an element
        // read from something that is not an array, an index that is not
        // an integer) is not worth making.
        if (index_reg >= 0 &&
            (type(base[k]) != SQT_ARRAY ||
             (observed(index_reg) != SQT_INTEGER && type(base[index_reg]) != SQT_INTEGER)))
            return reject(-1, "array read with a key that is not an integer");
        IntOperand idx;
        if (index_reg >= 0 && !prepare_int(index_reg, idx))
            return false;
        bool is_table = false;
        if (key_literal >= 0) {
            if (key_literal >= proto->literal_count)
                return false;
            const SQObjectPtr &key = literal(key_literal);
            if (type(key) == SQT_INTEGER)
                const_index = _integer(key);
            else
                is_table = true;
        }
        bool as_float, as_bool = false;
        const void *helper;
        if (is_table) {
            as_float = sqjit_observed_table_value_type(base, k, literal(key_literal)) == SQT_FLOAT;
            helper = as_float ? (const void *)sqjit_helper_table_get_float
                              : (const void *)sqjit_helper_table_get_integer;
        } else {
            // The element type seen now decides the helper; with an index
            // register, at the index the register holds now (a hint only:
            // the helper checks the type on every read).
            int64_t seen_index = const_index;
            if (index_reg >= 0) {
                int32_t from = cur[index_reg].stack_index >= 0 ? cur[index_reg].stack_index
                                                               : (int32_t)index_reg;
                seen_index = type(base[from]) == SQT_INTEGER ? _integer(base[from]) : -1;
            }
            SQObjectType seen = sqjit_observed_array_value_type(base, k, seen_index);
            // An element seen holding something else than a number or a
            // bool (a row of an array of arrays, a string) would fail the
            // read's guard every time.
            if (seen != SQT_NULL && seen != SQT_INTEGER && seen != SQT_FLOAT && seen != SQT_BOOL)
                return reject(-1, "array element that is not a number");
            as_float = seen == SQT_FLOAT;
            as_bool = seen == SQT_BOOL;
            helper = as_float  ? (const void *)sqjit_helper_array_get_float
                     : as_bool ? (const void *)sqjit_helper_array_get_bool
                               : (const void *)sqjit_helper_array_get_integer;
        }
        if (index_reg < 0) {
            idx.imm = true;
            idx.value = const_index;
        }
        if (is_table && !sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDX,
                                                       (int64_t)(intptr_t)&literal(key_literal)))
            return false;
        uint32_t inline_tag = is_table || as_float ? 0u
                              : as_bool            ? (uint32_t)SQT_BOOL
                                                   : (uint32_t)SQT_INTEGER;
        if (!element_access(helper, k, inline_tag, false, (int)a, is_table ? nullptr : &idx,
                            nullptr))
            return false;
        if (as_float)
            set_float((int)a);
        else if (as_bool)
            set_bool((int)a);
        else
            set_integer((int)a);
        return true;
    }

    bool op_get(const SQInstruction &ins)
    {
        SQInteger a = ins._arg0, obj = ins._arg1, key = ins._arg2;
        if (!reg_ok(key))
            return false;
        if (int done = compile_object_element_read(*this, ins); done >= 0)
            return done == 1;
        const JitReg &ks = cur[key];
        if (ks.kind == JitLiteral)
            return member_read(a, obj, ks.literal, 0, -1);
        if (ks.kind == JitInteger && ks.has_const)
            return member_read(a, obj, -1, ks.const_value, -1);
        return member_read(a, obj, -1, 0, (int)key);
    }

    bool op_set(const SQInstruction &ins)
    {
        SQInteger a = ins._arg0, obj = ins._arg1, key = ins._arg2, val = ins._arg3;
        if (instance_object(obj))
            return instance_store(ins);
        if (!reg_ok(obj) || !reg_ok(key) || !reg_ok(val) || cur[obj].kind != JitStackValue ||
            (a != SQ_NO_REGISTER && !reg_ok(a)) || (!has_log && !side_exits))
            return false;
        int32_t k = cur[obj].stack_index;
        bool as_float = cur[val].kind == JitFloat ||
                        (cur[val].kind == JitStackValue && observed((int)val) == SQT_FLOAT);
        bool as_bool = cur[val].kind == JitBool ||
                       (cur[val].kind == JitStackValue && observed((int)val) == SQT_BOOL);
        IntOperand value;
        if (as_float  ? !prepare_float((int)val)
            : as_bool ? !prepare_truth((int)val, value) || cur[val].kind != JitBool
                      : !prepare_int((int)val, value))
            return false;
        // The key: a table key literal, a constant index or an index register.
        const JitReg ks = cur[key];
        const SQObjectPtr *table_key = nullptr;
        IntOperand idx;
        if (ks.kind == JitLiteral) {
            if (type(literal(ks.literal)) == SQT_INTEGER) {
                idx.imm = true;
                idx.value = _integer(literal(ks.literal));
            } else {
                table_key = &literal(ks.literal);
            }
        } else if (!prepare_int((int)key, idx)) {
            return false;
        }
        const void *helper;
        if (as_bool && table_key)
            return false; // bools are stored into array elements only
        if (table_key)
            helper = as_float ? (const void *)sqjit_helper_table_set_float_logged
                              : (const void *)sqjit_helper_table_set_integer_logged;
        else
            helper = as_float  ? (const void *)sqjit_helper_array_set_float_logged
                     : as_bool ? (const void *)sqjit_helper_array_set_bool_logged
                               : (const void *)sqjit_helper_array_set_integer_logged;
        bool ok = true;
        if (table_key)
            ok = sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RCX, (int64_t)(intptr_t)table_key);
        if (as_float)
            ok = ok && sqjit_native_spill_float_home(&buf, (int)val) &&
                 sqjit_native_emit_lea_r8_mem(&buf, (int)val);
        // Unlogged array stores may replace an element inline.
        uint32_t inline_tag = !side_exits || table_key || as_float ? 0u
                              : as_bool                            ? (uint32_t)SQT_BOOL
                                                                   : (uint32_t)SQT_INTEGER;
        size_t slow_before = slow_paths.size();
        if (!ok || !element_access(helper, k, inline_tag, true, -1, table_key ? nullptr : &idx,
                                   as_float ? nullptr : &value))
            return false;
        if (a != SQ_NO_REGISTER && a != val && !move(a, val))
            return false;
        if (slow_paths.size() > slow_before) {
            slow_paths.back().after_state = cur;
            slow_paths.back().after_ip = cur_ip + 1;
        }
        return true;
    }

    // Whether an arithmetic instruction works on floats: either operand is
    // a float or a stack value seen holding one.
    bool float_form(int l, int r) const
    {
        return observed(l) == SQT_FLOAT || observed(r) == SQT_FLOAT;
    }

    // Makes register r an operand of float arithmetic: a float in its
    // native slot, or an integer (*is_float false) that the code converts,
    // as the interpreter does when the other operand is a float.
    bool prepare_number(int r, bool &is_float, IntOperand &iop)
    {
        is_float = observed(r) == SQT_FLOAT;
        return is_float ? prepare_float(r) : prepare_int(r, iop);
    }

    // xmm0 = left operand, then `op` (an arithmetic opcode, or 0 for
    // ucomiss) with the right operand, both prepared by prepare_number.
    bool float_pair(unsigned op, int l, bool lf, const IntOperand &li, int r, bool rf,
                    const IntOperand &ri)
    {
        bool ok = lf ? sqjit_native_emit_mov_xmm0_local_float(&buf, l)
                     : load_reg(SQJIT_RAX, li) && sqjit_native_emit_cvt_xmm_rax(&buf, 0);
        if (rf)
            return ok && (op ? sqjit_native_emit_float_op_xmm0_local(&buf, (int)op, r)
                             : sqjit_native_emit_ucomi_xmm0_local_float(&buf, r));
        return ok && load_reg(SQJIT_RAX, ri) && sqjit_native_emit_cvt_xmm_rax(&buf, 1) &&
               (op ? sqjit_native_emit_float_op_xmm0_xmm1(&buf, (int)op)
                   : sqjit_native_emit_ucomi_xmm0_xmm1(&buf));
    }

    bool float_arith(unsigned op, int a, int l, int r)
    {
        bool lf, rf;
        IntOperand li, ri;
        if (!prepare_number(l, lf, li) || !prepare_number(r, rf, ri) ||
            !float_pair(op, l, lf, li, r, rf, ri) ||
            !sqjit_native_emit_mov_local_float_xmm0(&buf, a))
            return false;
        set_result(a, JitFloat, synced(l) || synced(r));
        return true;
    }

    bool arith(const SQInstruction &ins)
    {
        int a = ins._arg0, r = ins._arg1, l = ins._arg2;
        if (!reg_ok(a) || !reg_ok(l) || !reg_ok(r) || ins._arg1 < 0)
            return false;
        unsigned op = ins.op;
        if (float_form(l, r))
            return op != SQOP_MOD && float_arith(op, a, l, r);
        if (op == SQOP_DIV)
            return false; // integer division stays interpreted
        IntOperand lo, ro;
        if (!prepare_int(l, lo) || !prepare_int(r, ro))
            return false;
        if (op == SQOP_MOD)
            return modulo(a, lo, ro);
        if (lo.imm && ro.imm) {
            uint64_t x = (uint64_t)lo.value, y = (uint64_t)ro.value;
            uint64_t v = op == SQOP_ADD ? x + y : op == SQOP_SUB ? x - y : x * y;
            set_const(a, JitInteger, (int64_t)v);
            return true;
        }
        // a += b or a -= b on a register with a machine home: one
        // instruction on the home.
        bool from_synced = synced(lo.reg) || synced(ro.reg);
        if (a == lo.reg && !lo.imm && (op == SQOP_ADD || op == SQOP_SUB) && gpr_home(a) >= 0 &&
            !(ro.imm && ro.value == INT32_MIN)) {
            const uint8_t opcode = op == SQOP_ADD ? 0x01 : 0x29;
            bool ok =
                ro.imm ? sqjit_native_emit_add_mem_i32(
                             &buf, a, (int32_t)(op == SQOP_ADD ? ro.value : -ro.value))
                : gpr_home(ro.reg) >= 0
                    ? sqjit_native_emit_alu_reg_slot(&buf, opcode, gpr_home(ro.reg), a)
                    : load_reg(SQJIT_RAX, ro) && sqjit_native_emit_alu_mem_rax(&buf, opcode, a);
            if (!ok)
                return false;
            set_result(a, JitInteger, from_synced);
            return true;
        }
        bool ok;
        if (ro.imm) {
            ok = load_reg(SQJIT_RAX, lo) &&
                 (op == SQOP_ADD   ? sqjit_native_emit_add_rax_i32(&buf, (int32_t)ro.value)
                  : op == SQOP_SUB ? sqjit_native_emit_sub_rax_i32(&buf, (int32_t)ro.value)
                                   : sqjit_native_emit_imul_rax_i32(&buf, (int32_t)ro.value));
        } else if (lo.imm && op != SQOP_SUB) {
            ok = load_reg(SQJIT_RAX, ro) &&
                 (op == SQOP_ADD ? sqjit_native_emit_add_rax_i32(&buf, (int32_t)lo.value)
                                 : sqjit_native_emit_imul_rax_i32(&buf, (int32_t)lo.value));
        } else {
            ok = load_reg(SQJIT_RAX, lo) &&
                 (op == SQOP_ADD   ? sqjit_native_emit_add_rax_mem(&buf, ro.reg)
                  : op == SQOP_SUB ? sqjit_native_emit_sub_rax_mem(&buf, ro.reg)
                                   : sqjit_native_emit_imul_rax_mem(&buf, ro.reg));
        }
        if (!ok || !sqjit_native_emit_mov_mem_rax(&buf, a))
            return false;
        set_result(a, JitInteger, synced(lo.reg) || synced(ro.reg));
        return true;
    }

    // Integer remainder; a divisor that is not a positive constant is
    // checked at run time, and zero or negative divisors leave through the
    // failure exit (the interpreter then raises or computes the result).
    bool modulo(int a, const IntOperand &lo, const IntOperand &ro)
    {
        int64_t magic;
        int shift;
        if (ro.imm && sqjit_native_signed_magic(ro.value, &magic, &shift)) {
            // A constant divisor: multiply by its reciprocal instead of idiv.
            if (!(load_reg(SQJIT_RAX, lo) && sqjit_native_emit_mod_rax_const(&buf, ro.value) &&
                  sqjit_native_emit_mov_mem_rax(&buf, a)))
                return false;
            set_result(a, JitInteger, synced(lo.reg) || synced(ro.reg));
            return true;
        }
        bool ok = load_reg(SQJIT_RCX, ro);
        if (!(ro.imm && ro.value > 0))
            ok = ok && sqjit_native_emit_cmp_rcx_i32(&buf) && guard(SQJIT_CC_LE);
        ok = ok && load_reg(SQJIT_RAX, lo) && sqjit_native_emit_idiv_rcx(&buf) &&
             sqjit_native_emit_mov_reg_reg(&buf, SQJIT_RAX, SQJIT_RDX) &&
             sqjit_native_emit_mov_mem_rax(&buf, a);
        if (!ok)
            return false;
        set_result(a, JitInteger, synced(lo.reg) || synced(ro.reg));
        return true;
    }

    bool bitwise(const SQInstruction &ins)
    {
        int a = ins._arg0, r = ins._arg1, l = ins._arg2;
        if (!reg_ok(a) || !reg_ok(l) || !reg_ok(r) || ins._arg1 < 0)
            return false;
        IntOperand lo, ro;
        if (!prepare_int(l, lo) || !prepare_int(r, ro))
            return false;
        bool ok = load_reg(SQJIT_RAX, lo) && load_reg(SQJIT_RCX, ro);
        switch (ins._arg3) {
        case SQBW_AND: ok = ok && sqjit_native_emit_alu_rax_rcx(&buf, 0x21); break;
        case SQBW_OR: ok = ok && sqjit_native_emit_alu_rax_rcx(&buf, 0x09); break;
        case SQBW_XOR: ok = ok && sqjit_native_emit_alu_rax_rcx(&buf, 0x31); break;
        // 64-bit shifts take the count modulo 64, as the language does.
        case SQBW_SHIFT_LEFT: ok = ok && sqjit_native_emit_shift_rax_cl(&buf, 4); break;
        case SQBW_SHIFT_RIGHT: ok = ok && sqjit_native_emit_shift_rax_cl(&buf, 7); break;
        case SQBW_USHIFT_RIGHT: ok = ok && sqjit_native_emit_shift_rax_cl(&buf, 5); break;
        default: return false;
        }
        if (!ok || !sqjit_native_emit_mov_mem_rax(&buf, a))
            return false;
        set_result(a, JitInteger, synced(l) || synced(r));
        return true;
    }

    bool negate(const SQInstruction &ins)
    {
        int a = ins._arg0, b = ins._arg1;
        if (!reg_ok(a) || !reg_ok(b) || ins._arg1 < 0)
            return false;
        IntOperand o;
        if (!prepare_int(b, o))
            return false;
        if (o.imm) {
            set_const(a, JitInteger, (int64_t)(0 - (uint64_t)o.value));
            return true;
        }
        if (!(load_reg(SQJIT_RAX, o) && sqjit_native_emit_neg_rax(&buf) &&
              sqjit_native_emit_mov_mem_rax(&buf, a)))
            return false;
        set_result(a, JitInteger, synced(b));
        return true;
    }

    // Flags for an EQUAL / NOT_EQUAL of integers (left register, right
    // register or integer literal).
    bool equality_flags(const SQInstruction &ins)
    {
        int l = ins._arg2;
        if (!reg_ok(l))
            return false;
        IntOperand lo, ro;
        if (!prepare_int(l, lo))
            return false;
        bool right_imm64 = false;
        if (ins._arg3 != 0) {
            if (ins._arg1 < 0 || ins._arg1 >= proto->literal_count ||
                type(literal(ins._arg1)) != SQT_INTEGER)
                return false;
            ro.imm = true;
            ro.value = _integer(literal(ins._arg1));
            right_imm64 = !fits_i32(ro.value);
        } else if (!reg_ok(ins._arg1) || !prepare_int(ins._arg1, ro)) {
            return false;
        }
        bool ok = load_reg(SQJIT_RAX, lo);
        if (right_imm64)
            return ok && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RCX, ro.value) &&
                   sqjit_native_emit_cmp_rax_rcx(&buf);
        return ok && cmp_rax(ro);
    }

    bool equality(const SQInstruction &ins)
    {
        int a = ins._arg0;
        if (!reg_ok(a) || !equality_flags(ins) ||
            !sqjit_native_emit_setcc_rax(&buf, ins.op == SQOP_EQUAL ? 0x94 : 0x95) ||
            !sqjit_native_emit_mov_mem_rax(&buf, a))
            return false;
        set_result(a, JitBool, synced(ins._arg2) || (ins._arg3 == 0 && synced(ins._arg1)));
        return true;
    }

    // A comparison at i whose bool only a JUMP_IF_FALSE right after it
    // tests, and that nothing reads later: the two compile to a compare and
    // a conditional jump, without the bool. Sets fused_next.
    bool fused_compare_jump(const SQInstruction &ins, SQInteger i)
    {
        int a = ins._arg0;
        const SQInstruction &next = proto->instructions[i + 1];
        SQInteger t = i + 2 + next._arg1;
        uint8_t cc = 0;
        bool is_float = false;
        if (ins.op == SQOP_COMPARE && !holds_cc(ins._arg3, false, cc))
            return false;
        if (!materialise_for(t))
            return false;
        if (ins.op == SQOP_COMPARE) {
            if (!compare_flags(ins._arg2, ins._arg1, is_float))
                return false;
            holds_cc(ins._arg3, is_float, cc);
            cc ^= 1; // jump when it does not hold
        } else {
            if (!equality_flags(ins))
                return false;
            cc = ins.op == SQOP_EQUAL ? SQJIT_CC_NE : SQJIT_CC_E;
        }
        cur[a] = JitReg(); // never read
        int64_t field;
        fused_next = true;
        return sqjit_native_emit_jcc(&buf, cc, &field) && record_jump(field, i + 1, t);
    }

    bool fusable_with_next(const SQInstruction &ins, SQInteger i) const
    {
        if (i + 1 > hi || !reachable[i + 1] || is_target[i + 1] || !reg_ok(ins._arg0))
            return false;
        const SQInstruction &next = proto->instructions[i + 1];
        if (next.op != SQOP_JUMP_IF_FALSE || next._arg0 != ins._arg0)
            return false;
        auto a = (size_t)ins._arg0;
        return !live_at_target(i + 2).test(a) && !live_at_target(i + 2 + next._arg1).test(a);
    }

    // An if/else (or if without else) on an integer comparison (ins at i)
    // whose arms are short integer arithmetic, compiled without a branch:
    // both arms run and conditional moves pick the registers they write
    // (see sqjit_compile_select.cpp). False, with nothing emitted, when the
    // shape does not fit.
    bool select_diamond(const SQInstruction &ins, SQInteger i);

    // Flags for stk[l] (op) stk[r]: integer compare, or a float compare whose
    // unordered outcome (a NaN operand) fails the run, since the
    // interpreter's ordering of NaNs is not the processor's. *is_float tells
    // which condition codes apply.
    bool compare_flags(int l, int r, bool &is_float)
    {
        if (!reg_ok(l) || !reg_ok(r))
            return false;
        is_float = float_form(l, r);
        if (is_float) {
            bool lf, rf;
            IntOperand li, ri;
            return prepare_number(l, lf, li) && prepare_number(r, rf, ri) &&
                   float_pair(0, l, lf, li, r, rf, ri) && guard(SQJIT_CC_P);
        }
        IntOperand lo, ro;
        if (!prepare_int(l, lo) || !prepare_int(r, ro))
            return false;
        if (!lo.imm && gpr_home(l) >= 0) // cmp home, operand
            return ro.imm ? sqjit_native_emit_cmp_slot_i32(&buf, l, (int32_t)ro.value)
                          : sqjit_native_emit_alu_reg_slot(&buf, 0x3B, gpr_home(l), r);
        return load_reg(SQJIT_RAX, lo) && cmp_rax(ro);
    }

    // The machine register that holds register r's integer, or -1.
    int gpr_home(int r) const { return r >= 0 && r < SQJIT_HOMED_SLOTS ? buf.gpr_home[r] : -1; }

    // The condition code under which (left op right) holds.
    static bool holds_cc(unsigned op, bool is_float, uint8_t &cc)
    {
        switch (op) {
        case SQCMP_GREATER: cc = is_float ? SQJIT_CC_A : SQJIT_CC_G; return true;
        case SQCMP_GREATER_EQUAL: cc = is_float ? SQJIT_CC_AE : SQJIT_CC_GE; return true;
        case SQCMP_LESS: cc = is_float ? SQJIT_CC_B : SQJIT_CC_L; return true;
        case SQCMP_LESS_EQUAL: cc = is_float ? SQJIT_CC_BE : SQJIT_CC_LE; return true;
        default: return false;
        }
    }

    bool compare(const SQInstruction &ins)
    {
        int a = ins._arg0;
        bool is_float;
        uint8_t cc;
        if (!reg_ok(a) || ins._arg1 < 0 || !holds_cc(ins._arg3, false, cc) ||
            !compare_flags(ins._arg2, ins._arg1, is_float))
            return false;
        holds_cc(ins._arg3, is_float, cc);
        if (!(sqjit_native_emit_setcc_rax(&buf, (uint8_t)(0x90 | cc)) &&
              sqjit_native_emit_mov_mem_rax(&buf, a)))
            return false;
        set_result(a, JitBool, synced(ins._arg2) || synced(ins._arg1));
        return true;
    }

    bool compare_jump(const SQInstruction &ins, SQInteger i)
    {
        bool is_float;
        uint8_t cc;
        if (!holds_cc(ins._arg3, false, cc) || !materialise_for(i + 1 + ins._arg1) ||
            !compare_flags(ins._arg2, ins._arg0, is_float))
            return false;
        holds_cc(ins._arg3, is_float, cc);
        // Jump when the comparison does not hold: the inverse condition
        // (condition codes come in pairs differing in the low bit).
        int64_t field;
        return sqjit_native_emit_jcc(&buf, (uint8_t)(cc ^ 1), &field) &&
               record_jump(field, i, i + 1 + ins._arg1);
    }

    // Loop rotation: a back edge (the JUMP at i) to a loop whose first
    // instruction t is a COMPARE_JUMP that leaves the loop (to beyond i)
    // repeats that test instead of jumping to it: while the comparison
    // holds it jumps straight to t + 1, else it jumps to where t leaves to.
    // An iteration then takes one branch instead of two.
    bool rotatable(SQInteger i, SQInteger t) const
    {
        if (!rotate || t >= i || t + 1 > hi || proto->instructions[i].op != SQOP_JUMP)
            return false;
        const SQInstruction &test = proto->instructions[t];
        return test.op == SQOP_COMPARE_JUMP && t + 1 + test._arg1 > i;
    }

    // (Leaving to the next instruction falls into it.)
    bool rotated_back_edge(SQInteger i, SQInteger t, bool &falls_through)
    {
        const SQInstruction &test = proto->instructions[t];
        SQInteger out = t + 1 + test._arg1;
        bool is_float;
        uint8_t cc;
        int64_t again, leave;
        if (!holds_cc(test._arg3, false, cc) || !compare_flags(test._arg2, test._arg0, is_float))
            return false;
        holds_cc(test._arg3, is_float, cc);
        if (!(sqjit_native_emit_jcc(&buf, cc, &again) && record_jump(again, i, t + 1)))
            return false;
        if (out == i + 1 && out <= hi) {
            falls_through = true;
            return true;
        }
        return sqjit_native_emit_jmp(&buf, &leave) && record_jump(leave, i, out);
    }

    bool jump_if_false(const SQInstruction &ins, SQInteger i)
    {
        IntOperand o;
        int64_t field;
        if (!(materialise_for(i + 1 + ins._arg1) && prepare_truth(ins._arg0, o)))
            return false;
        int home = o.imm ? -1 : gpr_home(o.reg);
        return (home >= 0 ? sqjit_native_emit_test_reg(&buf, home)
                          : load_reg(SQJIT_RAX, o) && sqjit_native_emit_test_rax(&buf)) &&
               sqjit_native_emit_jcc(&buf, SQJIT_CC_E, &field) &&
               record_jump(field, i, i + 1 + ins._arg1);
    }

    bool new_object(const SQInstruction &ins)
    {
        int a = ins._arg0;
        // Only arrays, and never into a parameter: the interpreter may have
        // to run the call again from its arguments.
        if (ins._arg3 != SQNEWOBJ_ARRAY || !reg_ok(a) || a < proto->parameter_count ||
            ins._arg1 < 0)
            return false;
        if (!(mov_rdi_base() && sqjit_native_emit_mov_rsi_mem(&buf, SQJIT_CLOSURE_SLOT) &&
              sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDX, a) &&
              sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RCX, ins._arg1) &&
              call_checked((const void *)sqjit_helper_new_array)))
            return false;
        invalidate_stack_value(a);
        cur[a] = JitReg();
        cur[a].kind = JitStackValue;
        cur[a].stack_index = a;
        cur[a].fresh_array = true;
        return true;
    }

    // Appends only to arrays this run created: appends are not logged, so
    // an array from outside must not see one from a run that then fails.
    bool append(const SQInstruction &ins)
    {
        int a = ins._arg0;
        if (!reg_ok(a) || cur[a].kind != JitStackValue || !cur[a].fresh_array)
            return false;
        int32_t k = cur[a].stack_index;
        const void *helper;
        bool ok;
        if (ins._arg2 == SQAPPEND_STACK) {
            int b = ins._arg1;
            if (!reg_ok(b) || ins._arg1 < 0)
                return false;
            if (observed(b) == SQT_FLOAT) {
                if (!prepare_float(b))
                    return false;
                helper = (const void *)sqjit_helper_array_append_float_local;
                ok = sqjit_native_spill_float_home(&buf, b) &&
                     sqjit_native_emit_lea_rdx_mem(&buf, b);
            } else {
                IntOperand v;
                if (!prepare_int(b, v))
                    return false;
                helper = (const void *)sqjit_helper_array_append_integer_local;
                ok = load_reg(SQJIT_RDX, v);
            }
        } else if (ins._arg2 == SQAPPEND_INT) {
            helper = (const void *)sqjit_helper_array_append_integer_local;
            ok = sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RDX, ins._arg1);
        } else {
            return false;
        }
        return ok && mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RSI, k) &&
               call_checked(helper);
    }

    bool ret(const SQInstruction &ins)
    {
        int b = ins._arg1;
        if (!reg_ok(b) || ins._arg1 < 0)
            return false;
        const JitReg &s = cur[b];
        bool ok;
        switch (s.kind) {
        case JitFloat:
            ok = sqjit_native_emit_mov_xmm0_local_float(&buf, b) &&
                 sqjit_native_emit_store_result_xmm0(&buf, SQT_FLOAT);
            break;
        case JitStackValue:
            ok = mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RSI, s.stack_index) &&
                 sqjit_native_emit_mov_reg_reg(&buf, SQJIT_RDX, SQJIT_R12) &&
                 call_checked((const void *)sqjit_helper_return_stack_object);
            break;
        case JitInteger:
        case JitBool: {
            IntOperand o;
            o.reg = b;
            o.imm = s.has_const;
            o.value = s.const_value;
            ok = (o.imm ? sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, o.value)
                        : sqjit_native_emit_mov_rax_mem(&buf, b)) &&
                 sqjit_native_emit_store_result_rax(&buf,
                                                    s.kind == JitBool ? SQT_BOOL : SQT_INTEGER);
            break;
        }
        default: return false;
        }
        return ok && sqjit_native_emit_exit(
                         &buf, has_log ? (const void *)sqjit_helper_write_log_commit : nullptr, 1);
    }

    bool increment_local(const SQInstruction &ins, bool post)
    {
        int a = ins._arg0, b = ins._arg1;
        int32_t incr = (int8_t)ins._arg3;
        if (!reg_ok(a) || !reg_ok(b) || ins._arg1 < 0)
            return false;
        IntOperand o;
        if (!prepare_int(b, o))
            return false;
        JitReg old = cur[b];
        if (old.has_const) {
            // A known value stays known: no code.
            if (post && a != b) {
                cur[a] = old;
                cur[a].materialised = false; // a's own slot is not written yet
            }
            set_const(b, JitInteger, (int64_t)((uint64_t)old.const_value + (uint64_t)incr));
            return true;
        }
        // A copy that nothing reads (a for loop's i++) is not made.
        bool copy_dead = post && a != b && !live_at_target(cur_ip + 1).test((size_t)a);
        if (post && a != b && !copy_dead &&
            !(sqjit_native_emit_mov_rax_mem(&buf, b) && sqjit_native_emit_mov_mem_rax(&buf, a)))
            return false;
        if (!sqjit_native_emit_add_mem_i32(&buf, b, incr))
            return false;
        if (post && a != b)
            cur[a] = copy_dead ? JitReg() : old;
        set_integer(b);
        cur[b].synced = old.synced;
        return true;
    }

    bool compile_instruction(const SQInstruction &ins, SQInteger i, bool &falls_through)
    {
        falls_through = true;
        switch (ins.op) {
        case SQOP_LINE: return true;
        case SQOP_LOAD_INT:
            if (!reg_ok(ins._arg0))
                return false;
            set_const(ins._arg0, JitInteger, ins._arg1);
            return true;
        case SQOP_LOAD_BOOL:
            if (!reg_ok(ins._arg0))
                return false;
            set_const(ins._arg0, JitBool, ins._arg1 != 0);
            return true;
        case SQOP_LOAD_FLOAT: {
            if (!reg_ok(ins._arg0))
                return false;
            float f;
            int32_t bits = ins._arg1;
            __builtin_memcpy(&f, &bits, 4);
            set_float(ins._arg0);
            return sqjit_native_emit_mov_local_float_const(&buf, ins._arg0, f);
        }
        case SQOP_LOAD_LITERAL: return load_literal(ins._arg0, ins._arg1);
        case SQOP_LOAD_LITERAL2:
            return load_literal(ins._arg0, ins._arg1) && load_literal(ins._arg2, ins._arg3);
        case SQOP_MOVE: return move(ins._arg0, ins._arg1);
        case SQOP_GET_LITERAL: return member_read(ins._arg0, ins._arg2, ins._arg1, 0, -1);
        case SQOP_GET: return op_get(ins);
        case SQOP_SET: return op_set(ins);
        case SQOP_EQUAL:
        case SQOP_NOT_EQUAL:
            if (fusable_with_next(ins, i))
                return select_diamond(ins, i) || fused_compare_jump(ins, i);
            return equality(ins);
        case SQOP_ADD:
        case SQOP_SUB:
        case SQOP_MUL:
        case SQOP_DIV:
        case SQOP_MOD: return arith(ins);
        case SQOP_BITWISE: return bitwise(ins);
        case SQOP_NEGATE: return negate(ins);
        case SQOP_COMPARE:
            if (fusable_with_next(ins, i))
                return select_diamond(ins, i) || fused_compare_jump(ins, i);
            return compare(ins);
        case SQOP_COMPARE_JUMP: return select_diamond(ins, i) || compare_jump(ins, i);
        case SQOP_JUMP_IF_FALSE: return jump_if_false(ins, i);
        case SQOP_JUMP: {
            int64_t field;
            falls_through = false;
            SQInteger t = i + 1 + ins._arg1;
            if (!(materialise_for(t) &&
                  (!(loop_mode && has_log && t <= i) || emit_checkpoint(i, t))))
                return false;
            if (rotatable(i, t))
                return rotated_back_edge(i, t, falls_through);
            return sqjit_native_emit_jmp(&buf, &field) && record_jump(field, i, t);
        }
        case SQOP_GET_OUTER: return outer_read(ins);
        case SQOP_NEW_OBJECT: return new_object(ins);
        case SQOP_APPEND_ARRAY: return append(ins);
        case SQOP_INCREMENT_LOCAL: return increment_local(ins, false);
        case SQOP_POST_INCREMENT_LOCAL: return increment_local(ins, true);
        case SQOP_RETURN:
            falls_through = false;
            return ins._arg0 == SQ_NO_REGISTER ? return_nothing() : ret(ins);
        case SQOP_SET_OUTER: return set_outer(ins);
        case SQOP_AND:
        case SQOP_OR: return logical_jump(ins, i);
        case SQOP_PREPARE_CALL:
        case SQOP_PREPARE_CALL_LITERAL:
        case SQOP_CALL:
        case SQOP_MOVE2: return compile_call_instruction(*this, ins);
        default: return false;
        }
    }

    // Whether [lo, hi] contains a store (the code then keeps a store log).
    bool range_has_store() const
    {
        for (SQInteger i = lo; i <= hi; i++)
            if (proto->instructions[i].op == SQOP_SET)
                return true;
        return false;
    }

    // Analyses [lo, hi] and sets up the per-instruction tables.
    bool prepare_range()
    {
        if (!prescan())
            return false;
        has_log = range_has_store() && !side_exits && needs_store_log();
        compute_liveness();
        size_t n = (size_t)ninstr;
        offsets.assign(n + 1, -1);
        pending.assign(n, JitState());
        has_pending.assign(n, 0);
        entry.assign(n, JitState());
        return true;
    }

    // Compiles the instructions of [lo, hi] in order, starting with the
    // state in cur.
    bool compile_range()
    {
        bool flowing = true;
        for (SQInteger i = lo; i <= hi; i++) {
            if (!reachable[i]) {
                flowing = false;
                continue;
            }
            cur_ip = i;
            if (is_target[i]) {
                if (flowing && !has_pending[i] && loop_end[i] >= i && !unbox_for_loop(i))
                    return false;
                if (flowing) {
                    if (!materialise_for(i))
                        return false;
                    if (has_pending[i])
                        merge_into(pending[i], cur);
                    else
                        pending[i] = cur;
                    has_pending[i] = 1;
                }
                if (has_pending[i])
                    cur = pending[i];
                else
                    cur.assign((size_t)nregs, JitReg());
                // Constants are forgotten at every target; at a loop head so
                // are the stack values numbers were unboxed from, since the
                // back edge may bring other numbers.
                // Registers not read from here on are forgotten.
                for (int r = 0; r < nregs; r++) {
                    JitReg &s = cur[r];
                    s.has_const = false;
                    if (loop_end[i] >= i && is_numeric_kind(s.kind))
                        s.stack_index = -1;
                    if (!live_in[i].test((size_t)r))
                        s = JitReg();
                }
                entry[i] = cur;
            } else if (!flowing) {
                return false;
            }
            offsets[i] = buf.length;
            if (is_target[i])
                sqjit_native_mark_label(&buf);
            fused_next = false;
            if (!compile_instruction(proto->instructions[i], i, flowing))
                return reject(i, "operand kind not supported");
            if (fused_next) // the JUMP_IF_FALSE compiled with i
                offsets[++i] = buf.length;
            // An if/else compiled as a select: its arms are done, and
            // nothing jumps into them.
            for (; i + 1 < skip_to; i++)
                offsets[i + 1] = buf.length;
        }
        // The last reachable instruction must not fall off the range.
        return !flowing;
    }

    // Appends the guard-failure exit and patches every jump and guard;
    // fail_offset receives the exit's offset.
    bool finish_failure_exit_and_patch(int64_t &fail_offset)
    {
        fail_offset = buf.length;
        sqjit_native_mark_label(&buf);
        offsets[(size_t)ninstr] = fail_offset;
        if (!member_failure_exit())
            return false;
        const void *rollback = has_log ? (const void *)sqjit_helper_write_log_rollback : nullptr;
        if (loop_mode && has_log) {
            // After a checkpoint the VM stack holds the state at the
            // checkpoint's target: the run counts as done up to there.
            int64_t none;
            if (!(sqjit_native_emit_lea_rdi_mem(&buf) &&
                  sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, (int64_t)(intptr_t)rollback) &&
                  sqjit_native_emit_call_rax(&buf) &&
                  sqjit_native_emit_mov_rax_mem(&buf, kCheckpointSlot) &&
                  sqjit_native_emit_test_rax(&buf) &&
                  sqjit_native_emit_jcc(&buf, SQJIT_CC_E, &none) &&
                  sqjit_native_emit_sub_rax_i32(&buf, 1) && sqjit_native_emit_store_r12_rax(&buf) &&
                  sqjit_native_emit_exit(&buf, nullptr, 1) &&
                  sqjit_native_patch_rel32(&buf, none, buf.length)))
                return false;
            rollback = nullptr;
        }
        if (!sqjit_native_emit_exit(&buf, rollback, 0))
            return false;
        for (const Jump &j : jumps)
            if (j.target < lo || j.target > hi || offsets[j.target] < 0 ||
                !sqjit_native_patch_rel32(&buf, j.field, offsets[j.target]))
                return false;
        for (int64_t g : guards)
            if (!sqjit_native_patch_rel32(&buf, g, fail_offset))
                return false;
        return true;
    }

    bool compile_function(SQJitNative *native)
    {
        if (!prepare_range())
            return false;
        cur.assign((size_t)nregs, JitReg());
        for (SQInteger r = 0; r < proto->parameter_count && r < nregs; r++) {
            cur[r].kind = JitStackValue;
            cur[r].stack_index = (int32_t)r;
        }
        int64_t fail_offset;
        if (!sqjit_native_emit_entry(&buf, has_log) || !member_entry() || !compile_range() ||
            !emit_slow_paths() ||
            !finish_failure_exit_and_patch(fail_offset))
            return false;
        int64_t size = 0;
        void *code = sqjit_native_alloc(buf.bytes, buf.length, &size);
        if (!code)
            return false;
        if (!member_keep(code)) {
            sqjit_backend_native_free(code, size);
            return false;
        }
        native->entry = reinterpret_cast<SQJitNativeEntry>(code);
        native->code_size = size;
        native->kind = 0;
        return true;
    }

    // A checkpoint on a back edge (to t) of loop code whose store log has
    // grown past kCheckpointEntries: the registers live at t are written
    // back, so that the VM stack holds the state at t as the interpreter
    // would have it, and the log is committed. The log thus stays small, and
    // a later guard failure undoes only the stores made since: the failure
    // exit then reports t as the place where the interpreter resumes (slot
    // kCheckpointSlot holds t + 1 once a checkpoint happened). Inner loops
    // get checkpoints too, so that a long inner loop does not grow the log
    // without bound; an inner back edge whose registers cannot be written
    // back simply has none, while the region's own back edge must have one.
    bool emit_checkpoint(SQInteger at, SQInteger t)
    {
        const JitState &want = entry[t];
        std::vector<int> stores;
        for (int r = 0; r < nregs; r++) {
            if (!live_in[t].test((size_t)r))
                continue;
            const JitReg &s = cur[r];
            if (stack_holds(s, r))
                continue;
            if (!is_numeric_kind(s.kind) || !s.materialised || want[r].kind != s.kind)
                return t != lo || reject(at, "loop checkpoint cannot write back a register");
            stores.push_back(r);
        }
        int64_t no_log, small;
        // mov rax, log head; test rax, rax; jz; mov rax, [rax + 8] (count)
        if (!(sqjit_native_emit_mov_rax_mem(&buf, SQJIT_LOG_SLOT) &&
              sqjit_native_emit_test_rax(&buf) &&
              sqjit_native_emit_jcc(&buf, SQJIT_CC_E, &no_log) &&
              sqjit_native_emit_mov_rax_field(&buf, (int32_t)offsetof(SQJitWriteLog, count)) &&
              sqjit_native_emit_cmp_rax_i32(&buf, kCheckpointEntries) &&
              sqjit_native_emit_jcc(&buf, SQJIT_CC_B, &small)))
            return false;
        // The stores release the values they replace: the arrays known
        // before are checked again after them (a failure resumes at t).
        std::vector<int32_t> arrays;
        for (const JitReg &s : cur)
            if (s.kind == JitStackValue && s.array_known)
                arrays.push_back(s.stack_index);
        for (int r : stores)
            if (!emit_store_stack(r, cur[r].kind))
                return false;
        if (!(sqjit_native_emit_lea_rdi_mem(&buf) &&
              sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX,
                                            (int64_t)(intptr_t)sqjit_helper_write_log_checkpoint) &&
              sqjit_native_emit_call_rax(&buf) &&
              sqjit_native_emit_mov_mem_imm32(&buf, kCheckpointSlot, (int32_t)(t + 1))))
            return false;
        for (int32_t k : arrays)
            if (!check_array(k))
                return false;
        return sqjit_native_patch_rel32(&buf, no_log, buf.length) &&
               sqjit_native_patch_rel32(&buf, small, buf.length);
    }

    // Boxes register r (of the given numeric kind) into its VM stack value.
    bool emit_store_stack(int r, uint8_t kind)
    {
        bool ok = mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RSI, r);
        const void *helper;
        if (kind == JitFloat) {
            helper = (const void *)sqjit_helper_store_stack_float;
            ok = ok && sqjit_native_spill_float_home(&buf, r) &&
                 sqjit_native_emit_lea_rdx_mem(&buf, r);
        } else {
            helper = kind == JitBool ? (const void *)sqjit_helper_store_stack_bool
                                     : (const void *)sqjit_helper_store_stack_integer;
            ok = ok && sqjit_native_emit_mov_rdx_mem(&buf, r);
        }
        return ok && call_checked(helper);
    }

    // Entry loads of loop code: every register the region reads before
    // writing it must hold a number now; it is tag-guarded and unboxed once.
    bool loop_entry_loads(const RegSet &live_in_region)
    {
        for (int r = 0; r < nregs; r++) {
            if (!live_in_region.test((size_t)r))
                continue;
            IntOperand unused;
            if (type(base[r]) != SQT_INTEGER && type(base[r]) != SQT_FLOAT) {
                if (loop_register_only_called(*this, r))
                    continue;
                return reject(lo, "loop reads a register that is not a number");
            }
            switch (type(base[r])) {
            case SQT_INTEGER:
                if (!prepare_int(r, unused))
                    return false;
                break;
            case SQT_FLOAT:
                if (!prepare_float(r))
                    return false;
                break;
            default: return false;
            }
        }
        return true;
    }

    // The loop exit: writes back every register that the region writes
    // and the code after the loop may read (it must hold a number derived
    // from the loop's entry values on every path to the exit), stores the
    // resume index, commits the log.
    bool emit_loop_exit(const RegSet &written)
    {
        for (int r = 0; r < nregs; r++) {
            if (!written.test((size_t)r) || !exit_live.test((size_t)r))
                continue;
            const JitReg &s = exit_state[r];
            if (s.kind == JitStackValue && s.stack_index == r)
                continue; // the VM stack value is still the register's value
            if (!is_numeric_kind(s.kind) || !s.materialised || !s.synced)
                return reject(loop_exit, "loop exit cannot write back a register read later");
            if (!emit_store_stack(r, s.kind))
                return false;
        }
        return sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX, loop_exit) &&
               sqjit_native_emit_store_r12_rax(&buf) &&
               sqjit_native_emit_exit(
                   &buf, has_log ? (const void *)sqjit_helper_write_log_commit : nullptr, 1);
    }

    // Machine homes for the loop's hottest registers. Each register is
    // scored by its uses, weighted by the depth of the loops around them in
    // the region, and guessed to hold integers, floats or both (from the
    // values at entry and the instructions that write it). The three best
    // integer registers live in rbx, r14 and r15, the best float registers
    // in xmm6 and up. A wrong guess costs speed only: a register's kind
    // says which home holds its value.
    void choose_loop_homes(const RegSet &live_in_region)
    {
        std::vector<int64_t> score((size_t)nregs, 0);
        std::vector<uint8_t> depth((size_t)(hi - lo + 1), 0);
        for (SQInteger i = lo; i <= hi; i++) {
            SQInteger t;
            if (reachable[i] && jump_target(proto->instructions[i], i, t) && t >= lo && t <= i)
                for (SQInteger k = t; k <= i; k++)
                    depth[k - lo]++;
        }
        enum : uint8_t { kInt = 1, kFloat = 2 };
        std::vector<uint8_t> kinds((size_t)nregs, 0);
        for (int r = 0; r < nregs; r++)
            if (live_in_region.test((size_t)r))
                kinds[r] = type(base[r]) == SQT_FLOAT ? kFloat : kInt;
        for (int pass = 0; pass < 2; pass++)
            for (SQInteger i = lo; i <= hi; i++) {
                if (!reachable[i])
                    continue;
                const SQInstruction &ins = proto->instructions[i];
                RegSet reads, writes;
                uses(ins, reads, writes);
                if (pass == 0) {
                    int64_t weight = (int64_t)1 << (3 * std::min<int>(depth[i - lo], 6));
                    for (int r = 0; r < nregs; r++)
                        if (reads.test((size_t)r) || writes.test((size_t)r))
                            score[r] += weight;
                }
                auto operand = [&](SQInteger r) -> uint8_t {
                    return r >= 0 && r < nregs ? kinds[r] : 0;
                };
                int a = ins._arg0;
                if (a < 0 || a >= nregs)
                    continue;
                switch (ins.op) {
                case SQOP_LOAD_FLOAT: kinds[a] |= kFloat; break;
                case SQOP_LOAD_LITERAL:
                    if (ins._arg1 >= 0 && ins._arg1 < proto->literal_count)
                        kinds[a] |= type(literal(ins._arg1)) == SQT_FLOAT ? kFloat : kInt;
                    break;
                case SQOP_MOVE: kinds[a] |= operand(ins._arg1); break;
                case SQOP_ADD:
                case SQOP_SUB:
                case SQOP_MUL:
                case SQOP_DIV: {
                    uint8_t k = operand(ins._arg1) | operand(ins._arg2);
                    kinds[a] |= (k & kFloat) ? kFloat : kInt;
                    break;
                }
                case SQOP_GET:
                case SQOP_GET_LITERAL:
                case SQOP_GET_OUTER: kinds[a] |= kInt | kFloat; break;
                default:
                    for (int r = 0; r < nregs; r++)
                        if (writes.test((size_t)r))
                            kinds[r] |= kInt;
                    break;
                }
            }
        // Variables carried around a loop of the region (live at its head
        // and written in the region) matter more than temporaries, which
        // pass through rax anyway, and than values the loops only read,
        // which serve well as memory operands.
        RegSet carried, written_here;
        for (SQInteger i = lo; i <= hi; i++) {
            if (!reachable[i])
                continue;
            if (loop_end[i] >= i)
                carried |= live_in[i];
            RegSet reads, writes;
            uses(proto->instructions[i], reads, writes);
            written_here |= writes;
        }
        carried &= written_here;
        for (int r = 0; r < nregs; r++)
            if (carried.test((size_t)r))
                score[r] *= 16;
        // Integer constants stay pending in the register state and are
        // rarely written: a register that only receives them needs no home.
        RegSet non_constant;
        for (SQInteger i = lo; i <= hi; i++) {
            const SQInstruction &ins = proto->instructions[i];
            if (!reachable[i] || ins.op == SQOP_LOAD_INT || ins.op == SQOP_LOAD_BOOL)
                continue;
            RegSet reads, writes;
            uses(ins, reads, writes);
            non_constant |= writes;
        }
        non_constant |= live_in_region;
        auto best = [&](uint8_t kind, size_t count) {
            std::vector<int> regs;
            for (int r = 0; r < nregs; r++)
                if ((kinds[r] & kind) && score[r] > 0 &&
                    (kind != kInt || non_constant.test((size_t)r)))
                    regs.push_back(r);
            std::stable_sort(regs.begin(), regs.end(),
                             [&](int x, int y) { return score[x] > score[y]; });
            if (regs.size() > count)
                regs.resize(count);
            return regs;
        };
        for (int r = 0; r < SQJIT_HOMED_SLOTS; r++)
            sqjit_native_set_gpr_home(&buf, r, -1);
        const int gprs[] = {SQJIT_RBX, SQJIT_R14, SQJIT_R15};
        std::vector<int> ints = best(kInt, 3);
        for (size_t k = 0; k < ints.size(); k++)
            sqjit_native_set_gpr_home(&buf, ints[k], gprs[k]);
        // Two frame slots per saved XMM register, above the script's own.
        size_t room = (size_t)(SQJIT_HOMED_SLOTS - nregs) / 2;
        std::vector<int> floats = best(kFloat, std::min<size_t>(SQJIT_HOME_XMM_COUNT, room));
        for (size_t k = 0; k < floats.size(); k++)
            sqjit_native_set_xmm_home(&buf, floats[k], SQJIT_FIRST_HOME_XMM + (int)k, nregs);
    }

    // live_in_region: the registers the region reads before writing them
    // (in textual order); written: those it writes.
    bool compile_loop(const RegSet &live_in_region, const RegSet &written, SQJitLoop *loop)
    {
        if (!prepare_range())
            return false;
        choose_loop_homes(live_in_region);
        cur.assign((size_t)nregs, JitReg());
        for (int r = 0; r < nregs; r++) {
            cur[r].kind = JitStackValue;
            cur[r].stack_index = r;
        }
        if (!sqjit_native_emit_entry(&buf, has_log) ||
            (has_log && !sqjit_native_emit_mov_mem_imm32(&buf, kCheckpointSlot, 0)) ||
            !loop_entry_loads(live_in_region))
            return false;
        in_body = true;
        if (!compile_range() || !has_exit_state || !emit_slow_paths())
            return false;
        in_body = false;
        int64_t exit_offset = buf.length;
        sqjit_native_mark_label(&buf);
        if (!emit_loop_exit(written) || !emit_side_exits())
            return false;
        int64_t fail_offset;
        if (!finish_failure_exit_and_patch(fail_offset))
            return false;
        for (int64_t f : exit_fields)
            if (!sqjit_native_patch_rel32(&buf, f, exit_offset))
                return false;
        int64_t size = 0;
        void *code = sqjit_native_alloc(buf.bytes, buf.length, &size);
        if (!code)
            return false;
        if (!member_keep(code)) {
            sqjit_backend_native_free(code, size);
            return false;
        }
        loop->entry = reinterpret_cast<SQJitLoopEntry>(code);
        loop->code_size = size;
        return true;
    }
};

} // namespace sqjit_codegen
