// Calls in generated code: the method-call preparation (PREPARE_CALL and
// PREPARE_CALL_LITERAL), the register pair moves that set up arguments
// (MOVE2), and CALL itself, which boxes the arguments into the VM stack,
// where the callee's frame begins, and runs the callee's own generated code
// through sqjit_helper_call. The callee's result lands boxed in the target's
// VM stack value, so the register becomes a stack value there and later uses
// guard its type.
//
// What a failed call means differs by kind of code:
// - Function code leaves through its failure exit and the interpreter runs
//   the whole call again, including the calls made so far. Those must
//   therefore have changed nothing outside their frames: function code calls
//   only replayable functions (sqjit_proto_replayable), which the call helper
//   checks on every call, and it never writes the parameters or `this` that
//   the interpreter will run the call again from.
// - Loop code must run with side exits: a failed call leaves at the CALL
//   with the arguments already in the VM stack, and the interpreter makes
//   the call; a call that succeeded is never made again, so loop code may
//   call functions with side effects.
//
// A call is compiled only when the callee seen now (through the lookup's
// object, a parameter, or the register's current VM stack value in a loop)
// is a closure whose generated code the call could run; otherwise every run
// would fail at the call.
#include <bitset>
#include <memory>

#include "../squirrel/sqclass.h"
#include "../squirrel/sqtable.h"
#include "sqjit_compiler.h"
#include "sqjit_diag.h"
#include "sqjit_helpers_call.h"

namespace sqjit_codegen
{

// What the call instructions of one compilation note about registers.
struct CallNotes {
    // Registers whose value a preparation saw to be a usable callee.
    std::bitset<256> usable_callee;
    // Registers that an element read saw holding an object (the value seen,
    // not counted: nothing runs during the compilation).
    std::bitset<256> has_seen_object;
    SQObject seen_object[256];
    // A preparation left to the CALL that uses it (function code): at the
    // CALL at `call_ip`, look `key_literal` up on VM stack value
    // `object_slot`.
    SQInteger call_ip = -1;
    SQInteger key_literal = -1;
    int object_slot = -1;
};

namespace
{

CallNotes &notes_of(const Compiler &c)
{
    if (!c.call_notes)
        c.call_notes = std::make_shared<CallNotes>();
    return *c.call_notes;
}

// True when no instruction of the function may write register 0, so that
// the VM stack value 0 is `this` all through a function's run.
bool this_register_unwritten(const Compiler &c)
{
    for (SQInteger i = 0; i < c.ninstr; i++) {
        RegSet reads, writes;
        if (!instruction_registers(c.proto->instructions[i], c.nregs, reads, writes) ||
            writes.test(0))
            return false;
    }
    return true;
}

// The VM stack value that holds the object in register r, or -1.
int object_slot(const Compiler &c, SQInteger r)
{
    if (!c.reg_ok(r))
        return -1;
    const JitReg &s = c.cur[r];
    if (s.kind == JitStackValue)
        return s.stack_index;
    if (r == 0 && !c.loop_mode && s.kind == JitUnknown && this_register_unwritten(c))
        return 0;
    return -1;
}

// Call code writes these VM stack values; function code never writes a
// parameter or `this`, which the interpreter may run the call again from.
bool writable_slot(const Compiler &c, SQInteger r)
{
    return c.reg_ok(r) && (c.loop_mode || r >= c.proto->parameter_count);
}

// VM stack value k now holds register k's value: whatever referred to the
// old value forgets it.
void became_stack_value(Compiler &c, int k)
{
    notes_of(c).usable_callee.reset((size_t)k);
    notes_of(c).has_seen_object.reset((size_t)k);
    c.invalidate_stack_value(k);
    c.cur[k] = JitReg();
    c.cur[k].kind = JitStackValue;
    c.cur[k].stack_index = k;
}

bool own_member(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &out)
{
    switch (type(self)) {
    case SQT_TABLE: return _table(self)->Get(key, out);
    case SQT_INSTANCE: return _instance(self)->Get(key, out);
    case SQT_CLASS: return _class(self)->Get(key, out);
    default: return false;
    }
}

// Whether a call with nargs arguments could run `value` natively from this
// code (nargs < 0: any count).
bool usable_callee(const Compiler &c, const SQObjectPtr &value, SQInteger nargs)
{
    if (type(value) != SQT_CLOSURE)
        return false;
    SQClosure *closure = _closure(value);
    SQFunctionProto *p = closure->_function;
    if (!p || closure->_env || p->has_varargs || p->default_param_count != 0 || p->is_generator ||
        (nargs >= 0 && p->parameter_count != nargs))
        return false;
    // The function being compiled calling itself.
    if (p == c.proto && !c.loop_mode)
        return sqjit_proto_replayable(p);
    const SQJitNative *native = p->jit_state ? p->jit_state->native : nullptr;
    return native && native->kind == 0 && native->entry && (c.loop_mode || native->replayable);
}

// Function code: the CALL that the preparation at c.cur_ip may be left to,
// or -1. The preparation's registers are the CALL's callee and first
// argument, and the instructions in between run straight through, touch
// neither register nor the VM stack (so the object is still there), and
// the callee register is not read after the CALL unless it is its target.
SQInteger fusable_call(const Compiler &c, const SQInstruction &prep, int object)
{
    if (c.loop_mode)
        return -1;
    SQInteger callee = prep._arg0, self = prep._arg3;
    if (callee == self || object == callee || object == self)
        return -1;
    for (SQInteger i = c.cur_ip + 1; i < c.ninstr && i <= c.hi; i++) {
        const SQInstruction &ins = c.proto->instructions[i];
        if (c.is_target[i])
            return -1;
        if (ins.op == SQOP_CALL) {
            // The object must survive the boxing of the arguments.
            if (ins._arg1 != callee || ins._arg2 != self || ins._arg3 < 1 ||
                (object > self && object < self + ins._arg3))
                return -1;
            if (ins._arg0 != callee && i + 1 < c.ninstr &&
                c.live_at_target(i + 1).test((size_t)callee))
                return -1;
            return i;
        }
        switch (ins.op) {
        case SQOP_LINE:
        case SQOP_LOAD_INT:
        case SQOP_LOAD_FLOAT:
        case SQOP_LOAD_LITERAL:
        case SQOP_LOAD_BOOL:
        case SQOP_MOVE:
        case SQOP_ADD:
        case SQOP_SUB:
        case SQOP_MUL:
        case SQOP_DIV:
        case SQOP_MOD:
        case SQOP_BITWISE:
        case SQOP_NEGATE:
        case SQOP_GET:
        case SQOP_GET_LITERAL: break;
        default: return -1;
        }
        RegSet reads, writes;
        if (!instruction_registers(ins, c.nregs, reads, writes) || reads.test((size_t)callee) ||
            reads.test((size_t)self) || writes.test((size_t)callee) || writes.test((size_t)self) ||
            writes.test((size_t)object))
            return -1;
    }
    return -1;
}

// Rejects a call whose callee (seen as `value`) has no usable code. When
// that is only because the callee has not been compiled yet (it becomes hot
// at about the time its caller does), the caller is compiled again once it
// is hot again.
bool callee_rejected(Compiler &c, const SQObjectPtr &value)
{
    if (type(value) == SQT_CLOSURE) {
        SQFunctionProto *p = _closure(value)->_function;
        if (p && (!p->jit_state || p->jit_state->state == 0))
            sqjit_diag_mark_transient_reject();
    }
    return c.reject(c.cur_ip, "callee without native code");
}

bool prepare_call(Compiler &c, const SQInstruction &ins, SQInteger key_literal)
{
    SQInteger callee = ins._arg0, object = ins._arg2, self = ins._arg3;
    int slot = object_slot(c, object);
    if (slot < 0 || !writable_slot(c, callee) || !writable_slot(c, self) || key_literal < 0 ||
        key_literal >= c.proto->literal_count)
        return c.reject(c.cur_ip, "call on an object not held in the VM stack");
    const SQObjectPtr &key = c.literal(key_literal);
    // The object seen now: what an element read in this code found, else
    // the VM stack value.
    CallNotes &n = notes_of(c);
    SQObjectPtr object_seen = c.base[slot];
    if (slot == object && n.has_seen_object.test((size_t)slot))
        object_seen = n.seen_object[slot];
    SQObjectPtr seen;
    if (!own_member(object_seen, key, seen) || !usable_callee(c, seen, -1))
        return callee_rejected(c, seen);
    SQInteger call_ip = fusable_call(c, ins, slot);
    if (call_ip >= 0) {
        // Nothing to do before the CALL, which reads neither register.
        n.call_ip = call_ip;
        n.key_literal = key_literal;
        n.object_slot = slot;
        c.invalidate_stack_value((int)self);
        c.invalidate_stack_value((int)callee);
        c.cur[self] = JitReg();
        c.cur[callee] = JitReg();
        return true;
    }
    int64_t slots = slot | self << 8 | callee << 16;
    if (!(c.mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, slots) &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RDX, (int64_t)(intptr_t)&key) &&
          c.call_checked((const void *)sqjit_helper_prepare_call)))
        return false;
    became_stack_value(c, (int)self);
    became_stack_value(c, (int)callee);
    notes_of(c).usable_callee.set((size_t)callee);
    return true;
}

// Calls a helper that cannot fail (arguments loaded): no guard, so that
// no side exit has to write back a register in the middle of boxing.
bool call_helper(Compiler &c, const void *helper)
{
    return sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RAX, (int64_t)(intptr_t)helper) &&
           sqjit_native_emit_call_rax(&c.buf);
}

// Writes register r's value into its own VM stack value.
bool box_argument(Compiler &c, int r)
{
    JitReg s = c.cur[r];
    switch (s.kind) {
    case JitStackValue:
        if (s.stack_index == r)
            return true;
        if (s.fresh_array ||
            !(c.mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, s.stack_index) &&
              sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RDX, r) &&
              call_helper(c, (const void *)sqjit_helper_copy_stack)))
            return false;
        became_stack_value(c, r);
        return true;
    case JitInteger:
    case JitBool: {
        if (s.stack_index == r)
            return true;
        IntOperand v;
        if (s.kind == JitBool) {
            if (!c.prepare_truth(r, v))
                return false;
        } else if (!c.prepare_int(r, v)) {
            return false;
        }
        if (!c.load_reg(SQJIT_RDX, v))
            return false;
        // An integer replacing a value without a counted reference is
        // written in place; anything else through the helper.
        int64_t slow = -1, done = -1;
        if (s.kind == JitInteger && !(sqjit_native_emit_box_integer_fast(&c.buf, r, &slow) &&
                                      sqjit_native_emit_jmp(&c.buf, &done) &&
                                      sqjit_native_patch_rel32(&c.buf, slow, c.buf.length)))
            return false;
        const void *helper = s.kind == JitBool ? (const void *)sqjit_helper_store_stack_bool
                                               : (const void *)sqjit_helper_store_stack_integer;
        if (!(c.mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, r) &&
              call_helper(c, helper)))
            return false;
        if (done >= 0 && !sqjit_native_patch_rel32(&c.buf, done, c.buf.length))
            return false;
        break;
    }
    case JitFloat:
        if (s.stack_index == r)
            return true;
        if (!(sqjit_native_spill_float_home(&c.buf, r) &&
              sqjit_native_emit_lea_rdx_mem(&c.buf, r) && c.mov_rdi_base() &&
              sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, r) &&
              call_helper(c, (const void *)sqjit_helper_store_stack_float)))
            return false;
        break;
    default: return false;
    }
    // A number now also held boxed in its own VM stack value.
    c.invalidate_stack_value(r);
    c.cur[r].stack_index = r;
    return true;
}

// Whether the next use of a call's result, in the code that follows the
// CALL straight, stores it into a container: generated code stores only
// numbers there, so a callee returning an object (a tree node, a row) would
// fail that guard on every run, after the whole call was made.
bool result_stored(const Compiler &c, SQInteger target)
{
    for (SQInteger i = c.cur_ip + 1; i < c.ninstr; i++) {
        const SQInstruction &ins = c.proto->instructions[i];
        if ((ins.op == SQOP_APPEND_ARRAY && ins._arg2 == SQAPPEND_STACK && ins._arg1 == target) ||
            (ins.op == SQOP_SET && ins._arg3 == target))
            return true;
        RegSet reads, writes;
        if (c.is_target[i] || !instruction_registers(ins, c.nregs, reads, writes) ||
            reads.test((size_t)target) || writes.test((size_t)target) || ins.op == SQOP_JUMP ||
            ins.op == SQOP_COMPARE_JUMP || ins.op == SQOP_JUMP_IF_FALSE)
            return false;
    }
    return false;
}

// The callee's frame covered the VM stack from the first argument up to a
// size known only at run time: what referred to values there is gone. In
// loop code the call helper cleared the frame as the interpreter does, so a
// register that the VM stack held before the call (the arguments, values
// above them it held) is what the interpreter would see there now, null
// or the value it had; function code just forgets those registers.
void after_call(Compiler &c, SQInteger first, SQInteger target)
{
    std::bitset<256> held;
    for (int r = (int)first; r < c.nregs; r++)
        held[(size_t)r] = c.loop_mode && c.cur[r].stack_index == r &&
                          (c.cur[r].kind == JitStackValue || is_numeric_kind(c.cur[r].kind));
    for (int r = (int)first; r < c.nregs; r++) {
        c.invalidate_stack_value(r);
        c.cur[r] = JitReg();
    }
    for (int r = (int)first; r < c.nregs; r++)
        if (held[(size_t)r])
            became_stack_value(c, r);
    if (target != SQ_NO_REGISTER)
        became_stack_value(c, (int)target);
}

// A CALL whose preparation was left to it: one helper looks the callee up,
// puts the object in place as `this` and runs the callee.
bool fused_call(Compiler &c, const SQInstruction &ins, CallNotes &n)
{
    SQInteger target = ins._arg0, callee = ins._arg1, first = ins._arg2, nargs = ins._arg3;
    n.call_ip = -1;
    for (SQInteger r = first + 1; r < first + nargs; r++)
        if (!box_argument(c, (int)r))
            return c.reject(c.cur_ip, "call argument that cannot be boxed");
    int64_t slots = callee | first << 8 | nargs << 16 | (target & 0xFF) << 24;
    if (!(c.mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, slots) &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RDX,
                                        (int64_t)(intptr_t)&c.literal(n.key_literal)) &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RCX, n.object_slot) &&
          c.call_checked((const void *)sqjit_helper_call_member)))
        return false;
    after_call(c, first, target);
    if (target != callee && callee < first)
        c.cur[callee] = JitReg(); // not read again (fusable_call)
    return true;
}

bool call(Compiler &c, const SQInstruction &ins)
{
    SQInteger target = ins._arg0, callee = ins._arg1, first = ins._arg2, nargs = ins._arg3;
    if (target != SQ_NO_REGISTER && result_stored(c, target))
        return c.reject(c.cur_ip, "call result stored into a container");
    if (c.loop_mode && !c.side_exits)
        return c.reject(c.cur_ip, "call without side exits to resume at");
    // The callee's frame starts at the first argument: the callee register
    // and the target lie below it, and the arguments are all written here.
    if (!c.reg_ok(callee) || callee >= first || nargs < 1 || first + nargs > c.nregs ||
        (target != SQ_NO_REGISTER && !writable_slot(c, target)))
        return c.reject(c.cur_ip, "call with an unusual register layout");
    for (SQInteger r = first; r < first + nargs; r++)
        if (!writable_slot(c, r))
            return c.reject(c.cur_ip, "call with an unusual register layout");
    CallNotes &n = notes_of(c);
    if (n.call_ip == c.cur_ip)
        return fused_call(c, ins, n);
    const JitReg &cs = c.cur[callee];
    if (cs.kind != JitStackValue || cs.fresh_array || cs.stack_index >= first)
        return c.reject(c.cur_ip, "callee not held in the VM stack");
    int callee_slot = cs.stack_index;
    // The callee seen now: what a preparation found or an element read
    // saw, else in loop code the register's current value and in function
    // code a parameter's.
    bool seen_ok = callee_slot == callee && n.usable_callee.test((size_t)callee);
    SQObjectPtr callee_seen = c.base[callee_slot];
    if (n.has_seen_object.test((size_t)callee_slot))
        callee_seen = n.seen_object[callee_slot];
    if (!seen_ok && (c.loop_mode || callee_slot < c.proto->parameter_count ||
                     n.has_seen_object.test((size_t)callee_slot)))
        seen_ok = usable_callee(c, callee_seen, nargs);
    if (!seen_ok)
        return callee_rejected(c, callee_seen);
    for (SQInteger r = first; r < first + nargs; r++)
        if (!box_argument(c, (int)r))
            return c.reject(c.cur_ip, "call argument that cannot be boxed");
    int64_t slots = callee_slot | first << 8 | nargs << 16 | (target & 0xFF) << 24;
    int64_t flags = c.loop_mode ? SQJIT_CALL_CLEAR_FRAME : SQJIT_CALL_NEEDS_REPLAYABLE;
    if (!(c.mov_rdi_base() && sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, slots) &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RDX, flags) &&
          c.call_checked((const void *)sqjit_helper_call)))
        return false;
    after_call(c, first, target);
    return true;
}

} // namespace

bool loop_register_only_called(const Compiler &c, int r)
{
    for (SQInteger i = c.lo; i <= c.hi; i++) {
        const SQInstruction &ins = c.proto->instructions[i];
        RegSet reads, writes;
        if (!instruction_registers(ins, c.nregs, reads, writes) || writes.test((size_t)r))
            return false;
        if (!reads.test((size_t)r))
            continue;
        bool passed = false;
        switch (ins.op) {
        case SQOP_MOVE: passed = true; break;
        case SQOP_MOVE2: passed = ins._arg1 == r || ins._arg3 == r; break;
        case SQOP_PREPARE_CALL_LITERAL: passed = ins._arg2 == r; break;
        case SQOP_PREPARE_CALL: passed = ins._arg2 == r && ins._arg1 != r; break;
        case SQOP_CALL: passed = true; break;
        default: break;
        }
        if (!passed)
            return false;
    }
    return true;
}

int compile_object_element_read(Compiler &c, const SQInstruction &ins)
{
    SQInteger target = ins._arg0, obj = ins._arg1, key = ins._arg2;
    if (!c.reg_ok(obj) || !c.reg_ok(key) || c.cur[obj].kind != JitStackValue)
        return -1;
    int32_t k = c.cur[obj].stack_index;
    if (type(c.base[k]) != SQT_ARRAY)
        return -1;
    // The index seen now: a known constant, the stack value it was unboxed
    // from or is, or the register's own value in the VM stack.
    const JitReg &ks = c.cur[key];
    int64_t seen_index = -1;
    if (ks.kind == JitInteger && ks.has_const) {
        seen_index = ks.const_value;
    } else if (ks.kind == JitInteger || ks.kind == JitStackValue) {
        // An index computed in this code has no value yet: the first
        // element stands for the others.
        int32_t from = ks.stack_index >= 0 ? ks.stack_index : (int32_t)key;
        seen_index = type(c.base[from]) == SQT_INTEGER ? _integer(c.base[from]) : 0;
    } else {
        return -1;
    }
    if (sqjit_observed_array_value_type(c.base, k, seen_index) == SQT_NULL)
        seen_index = 0; // an index left from other code
    switch (sqjit_observed_array_value_type(c.base, k, seen_index)) {
    case SQT_CLOSURE:
    case SQT_NATIVECLOSURE:
    case SQT_INSTANCE:
    case SQT_TABLE:
    case SQT_CLASS:
    case SQT_ARRAY: break;
    default: return -1;
    }
    IntOperand index;
    if (!writable_slot(c, target) || !c.prepare_int((int)key, index)) {
        c.reject(c.cur_ip, "array read of an object into a parameter");
        return 0;
    }
    if (!(c.load_reg(SQJIT_RDX, index) && c.mov_rdi_base() &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RSI, k) &&
          sqjit_native_emit_mov_reg_imm(&c.buf, SQJIT_RCX, target) &&
          c.call_checked((const void *)sqjit_helper_array_get_boxed)))
        return 0;
    became_stack_value(c, (int)target);
    CallNotes &n = notes_of(c);
    n.has_seen_object.set((size_t)target);
    n.seen_object[target] = _array(c.base[k])->_values[(SQUnsignedInteger)seen_index];
    return 1;
}

bool compile_call_instruction(Compiler &c, const SQInstruction &ins)
{
    switch (ins.op) {
    case SQOP_PREPARE_CALL_LITERAL: return prepare_call(c, ins, ins._arg1);
    case SQOP_PREPARE_CALL: {
        // A key register that holds a literal.
        SQInteger key = ins._arg1;
        if (!c.reg_ok(key) || c.cur[key].kind != JitLiteral)
            return c.reject(c.cur_ip, "call with a computed method name");
        return prepare_call(c, ins, c.cur[key].literal);
    }
    case SQOP_MOVE2: return c.move(ins._arg0, ins._arg1) && c.move(ins._arg2, ins._arg3);
    case SQOP_CALL: return call(c, ins);
    default: return false;
    }
}

} // namespace sqjit_codegen
