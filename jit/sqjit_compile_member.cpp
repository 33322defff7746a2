// The code generator's handling of members of class instances, of outer
// writes, of the logical operators and of value-less returns (the part of
// the Compiler in sqjit_compiler.h that works on objects the function did
// not make).
//
// Instance members. A member read or store on a register whose VM stack
// value is seen holding an instance is compiled for that instance's class:
// the key must name a field, whose position in every instance of the class
// never changes once the class has an instance (it is locked then). The
// code checks that the value is an instance of exactly that class (through
// the class's weak reference, held for as long as the code exists, so that
// no class made later at the same address passes), then reads or writes the field's value in place.
// Reads check the field's tag; stores replace only a value that holds no
// counted reference, so that nothing has to be released.
//
// Stores into fields and outer cells bypass the store log. Function code
// records each such store in an undo area of its frame (the address and the
// two words the value held); the failure exit restores them from the last to
// the first before the interpreter runs the call. Loop code with side exits
// keeps its stores, like its other stores; loop code with a store log does
// not compile them.
#include <algorithm>

#include "sqjit_compiler.h"
#include "../squirrel/sqclass.h"
#include "sqjit_helpers_member.h"

namespace sqjit_codegen
{

namespace
{

constexpr int kMaxUndoEntries = 32;

// Whether a SET stores into an instance held by a parameter now (the
// member store path will compile it, or the function is rejected).
bool member_set(const SQFunctionProto *proto, const SQObjectPtr *base, const SQInstruction &ins)
{
    return ins.op == SQOP_SET && ins._arg1 >= 0 && ins._arg1 < proto->parameter_count &&
           type(base[ins._arg1]) == SQT_INSTANCE;
}

bool store_makes_undo(const SQFunctionProto *proto, const SQObjectPtr *base)
{
    for (SQInteger i = 0; i < proto->instruction_count; i++) {
        const SQInstruction &ins = proto->instructions[i];
        if (ins.op == SQOP_SET_OUTER || member_set(proto, base, ins))
            return true;
    }
    return false;
}

int32_t byte_offset(const void *field, const void *object)
{
    return (int32_t)(static_cast<const char *>(field) - static_cast<const char *>(object));
}

} // namespace

// Function code whose stores all go to instance fields needs no store log:
// the undo area restores them.
bool Compiler::needs_store_log() const
{
    if (loop_mode)
        return true;
    for (SQInteger i = lo; i <= hi; i++) {
        const SQInstruction &ins = proto->instructions[i];
        if (ins.op == SQOP_SET && !member_set(proto, base, ins))
            return true;
    }
    return false;
}

bool Compiler::instance_object(SQInteger obj) const
{
    if (!reg_ok(obj) || cur[obj].kind != JitStackValue || cur[obj].fresh_array)
        return false;
    return type(base[cur[obj].stack_index]) == SQT_INSTANCE;
}

// Finds the field named by literal `key_literal` in the class of the
// instance held by register obj now; disp receives the byte offset of its
// value inside an instance.
bool Compiler::instance_field(SQInteger obj, SQInteger key_literal, SQClass *&cls, int32_t &disp)
{
    if (key_literal < 0 || key_literal >= proto->literal_count)
        return false;
    const SQObjectPtr &key = literal(key_literal);
    if (type(key) != SQT_STRING)
        return reject(-1, "instance member key that is not a string");
    SQInstance *inst = _instance(base[cur[obj].stack_index]);
    cls = inst->_class;
    SQObjectPtr idx;
    if (!cls->_members->Get(key, idx) || type(idx) != SQT_INTEGER || !_isfield(idx))
        return reject(-1, "instance member that is not a field");
    SQInteger pos = _member_idx(idx);
    if (pos < 0 || pos >= (SQInteger)cls->_defaultvalues.size())
        return false;
    disp = byte_offset(&inst->_values[pos], inst);
    return true;
}

// Checks that VM stack value k is an instance of the class of `seen` (an
// instance of it now); leaves the instance's address in rax. The class is
// reached through its weak reference, which the code holds: a class that
// has died reads as null, which no instance's class equals, so no class
// made later at the same address can pass. In function code the VM stack
// values of parameters never change, so a check made earlier in the same
// straight run of code (no jump target since) still holds.
bool Compiler::guard_instance(int32_t k, SQInstance *seen)
{
    if (class_checked_at.empty())
        class_checked_at.assign(SQJIT_CLOSURE_SLOT, -1);
    if (!loop_mode && k >= 0 && k < SQJIT_CLOSURE_SLOT && class_checked_at[k] > buf.label)
        return sqjit_native_emit_mov_rax_stack_payload(&buf, k);
    SQWeakRef *w = seen->_class->GetWeakRef(SQT_CLASS);
    if (!w)
        return false;
    if (std::none_of(held.begin(), held.end(),
                     [&](const SQObjectPtr &o) { return _weakref(o) == w; }))
        held.push_back(SQObjectPtr(w));
    if (!(sqjit_native_emit_cmp_stack_tag(&buf, k, SQT_INSTANCE) && guard(SQJIT_CC_NE) &&
          sqjit_native_emit_mov_rax_stack_payload(&buf, k) &&
          sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RCX, (int64_t)(intptr_t)w) &&
          sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RCX, SQJIT_RCX,
                                    byte_offset(&w->_obj._unVal, w)) &&
          sqjit_native_emit_mem_reg(&buf, 0x3B, true, SQJIT_RCX, SQJIT_RAX,
                                    byte_offset(&seen->_class, seen)) &&
          guard(SQJIT_CC_NE)))
        return false;
    if (k >= 0 && k < SQJIT_CLOSURE_SLOT)
        class_checked_at[k] = buf.length;
    return true;
}

bool Compiler::instance_read(SQInteger a, SQInteger obj, SQInteger key_literal)
{
    SQClass *cls;
    int32_t disp;
    if (!reg_ok(a) || !instance_field(obj, key_literal, cls, disp))
        return false;
    int32_t k = cur[obj].stack_index;
    SQInstance *inst = _instance(base[k]);
    SQObjectType seen =
        type(*reinterpret_cast<const SQObjectPtr *>(reinterpret_cast<const char *>(inst) + disp));
    if (seen != SQT_INTEGER && seen != SQT_FLOAT && seen != SQT_BOOL)
        return reject(-1, "instance field that is not a number");
    if (!(guard_instance(k, inst) &&
          sqjit_native_emit_mem32_imm(&buf, 0x81, 7, SQJIT_RAX, disp, (int32_t)seen) &&
          guard(SQJIT_CC_NE)))
        return false;
    if (seen == SQT_FLOAT) {
        if (!(sqjit_native_emit_movss_mem(&buf, 0x10, SQJIT_RAX, disp + 8) &&
              sqjit_native_emit_mov_local_float_xmm0(&buf, (int)a)))
            return false;
        set_float((int)a);
        return true;
    }
    if (!(sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RAX, SQJIT_RAX, disp + 8) &&
          sqjit_native_emit_mov_mem_rax(&buf, (int)a)))
        return false;
    if (seen == SQT_BOOL)
        set_bool((int)a);
    else
        set_integer((int)a);
    return true;
}

// Makes register val a number or bool ready to be stored; `tag` receives
// the tag the stored value will have.
bool Compiler::prepare_stored_value(int val, IntOperand &value, uint32_t &tag)
{
    if (!reg_ok(val))
        return false;
    bool as_float =
        cur[val].kind == JitFloat || (cur[val].kind == JitStackValue && observed(val) == SQT_FLOAT);
    bool as_bool =
        cur[val].kind == JitBool || (cur[val].kind == JitStackValue && observed(val) == SQT_BOOL);
    tag = as_float ? SQT_FLOAT : as_bool ? SQT_BOOL : SQT_INTEGER;
    if (as_float)
        return prepare_float(val);
    if (as_bool)
        return prepare_truth(val, value) && cur[val].kind == JitBool;
    return prepare_int(val, value);
}

// Replaces the value at r10 by register val (prepared by
// prepare_stored_value), when it holds no counted reference; function code
// first records the old value in the undo area. A store site records only
// its first store of a run: its address is the same every time (a field of
// a parameter's instance, an outer's cell), and the undo restores the
// entries from the last to the first, so the oldest record of a value wins.
// (Sites outside loops run once; sites beyond the first 31 in loops record
// every store; a full area fails the run before the store.)
bool Compiler::store_at_r10(int val, const IntOperand &value, uint32_t tag)
{
    if (!(sqjit_native_emit_mem32_imm(&buf, 0xF7, 0, SQJIT_R10, 0, (int32_t)SQT_REFCOUNTED) &&
          guard(SQJIT_CC_NE)))
        return false;
    if (!loop_mode) {
        if (undo_capacity <= 0)
            return reject(cur_ip, "no room to undo a member store");
        int32_t top = sqjit_native_slot_disp(undo_slot);
        int32_t mask = sqjit_native_slot_disp(undo_slot + 1);
        // Only a site inside a loop can store more than once.
        bool in_loop = false;
        for (SQInteger t = lo; t <= cur_ip && !in_loop; t++)
            in_loop = loop_end[t] >= cur_ip;
        int site = in_loop ? undo_sites++ : 31;
        int32_t bit = site < 31 ? (int32_t)1 << site : 0;
        int64_t recorded = -1;
        if (bit && !(sqjit_native_emit_mem32_imm(&buf, 0xF7, 0, SQJIT_RBP, mask, bit) &&
                     sqjit_native_emit_jcc(&buf, SQJIT_CC_NE, &recorded) &&
                     sqjit_native_emit_mem32_imm(&buf, 0x81, 1, SQJIT_RBP, mask, bit)))
            return false;
        // rcx = the next free entry; the area ends at the mask's slot.
        if (!(sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RCX, SQJIT_RBP, top) &&
              sqjit_native_emit_mem_reg(&buf, 0x8D, true, SQJIT_RDX, SQJIT_RBP, mask) &&
              sqjit_native_emit_cmp_reg_reg(&buf, SQJIT_RCX, SQJIT_RDX) && guard(SQJIT_CC_AE) &&
              sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_R10, SQJIT_RCX, 0) &&
              sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RDX, SQJIT_R10, 0) &&
              sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_RDX, SQJIT_RCX, 8) &&
              sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RDX, SQJIT_R10, 8) &&
              sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_RDX, SQJIT_RCX, 16) &&
              sqjit_native_emit_mem_reg(&buf, 0x8D, true, SQJIT_RCX, SQJIT_RCX, 24) &&
              sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_RCX, SQJIT_RBP, top)))
            return false;
        if (recorded >= 0) {
            if (!sqjit_native_patch_rel32(&buf, recorded, buf.length))
                return false;
            // A jump lands here (no load may be forwarded across it); the
            // class checks made before still hold, it comes from just above.
            int64_t before = buf.label;
            sqjit_native_mark_label(&buf);
            for (int64_t &at : class_checked_at)
                if (at > before)
                    at = buf.length + 1;
        }
    }
    bool ok;
    if (tag == SQT_FLOAT)
        // The payload of a float: its 32 bits, the upper half zero.
        ok = sqjit_native_spill_float_home(&buf, val) &&
             sqjit_native_emit_mem_reg(&buf, 0x8B, false, SQJIT_RDX, SQJIT_RBP,
                                       sqjit_native_slot_disp(val));
    else
        ok = load_reg(SQJIT_RDX, value);
    return ok && sqjit_native_emit_mem32_imm(&buf, 0xC7, 0, SQJIT_R10, 0, (int32_t)tag) &&
           sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_RDX, SQJIT_R10, 8);
}

bool Compiler::instance_store(const SQInstruction &ins)
{
    SQInteger a = ins._arg0, obj = ins._arg1, key = ins._arg2;
    int val = ins._arg3;
    if (!reg_ok(key) || (a != SQ_NO_REGISTER && !reg_ok(a)))
        return false;
    if (loop_mode && !side_exits)
        return reject(cur_ip, "instance store in a loop with a store log");
    if (cur[key].kind != JitLiteral)
        return reject(cur_ip, "instance member key that is not a string");
    SQClass *cls;
    int32_t disp;
    IntOperand value;
    uint32_t tag;
    if (!instance_field(obj, cur[key].literal, cls, disp) || !prepare_stored_value(val, value, tag))
        return false;
    int32_t k = cur[obj].stack_index;
    if (!(guard_instance(k, _instance(base[k])) &&
          sqjit_native_emit_mem_reg(&buf, 0x8D, true, SQJIT_R10, SQJIT_RAX, disp) &&
          store_at_r10(val, value, tag)))
        return false;
    if (a != SQ_NO_REGISTER && a != val)
        return move(a, val);
    return true;
}

// Loads into `reg` the address of the value of outer `outer`, which must be
// an outer cell now and is checked to be one at run time. Clobbers rax.
bool Compiler::outer_cell(SQInteger outer, int reg)
{
    if (outer < 0 || outer >= proto->outer_count || !closure)
        return false;
    const SQObjectPtr &cell = closure->_outervalues[outer];
    if (type(cell) != SQT_OUTER)
        return reject(cur_ip, "outer that is not a cell");
    SQOuter *o = _outer(cell);
    int32_t at = (int32_t)outer * (int32_t)sizeof(SQObjectPtr);
    return sqjit_native_emit_mov_rax_mem(&buf, SQJIT_CLOSURE_SLOT) &&
           sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RAX, SQJIT_RAX,
                                     byte_offset(&closure->_outervalues, closure)) &&
           sqjit_native_emit_mem32_imm(&buf, 0x81, 7, SQJIT_RAX, at, (int32_t)SQT_OUTER) &&
           guard(SQJIT_CC_NE) &&
           sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RAX, SQJIT_RAX, at + 8) &&
           sqjit_native_emit_mem_reg(&buf, 0x8B, true, reg, SQJIT_RAX, byte_offset(&o->_valptr, o));
}

// An outer's value as a number: its type now decides the form, and a tag
// guard checks it on every read.
bool Compiler::outer_read(const SQInstruction &ins)
{
    int a = ins._arg0;
    SQInteger outer = ins._arg1;
    if (!reg_ok(a) || outer < 0 || outer >= proto->outer_count)
        return false;
    SQObjectPtr *now = sqjit_outer_value_ptr(closure, outer);
    SQObjectType seen = now ? type(*now) : SQT_NULL;
    if (seen != SQT_FLOAT && seen != SQT_BOOL)
        seen = SQT_INTEGER; // what else it holds fails the guard
    if (!(outer_cell(outer, SQJIT_RAX) &&
          sqjit_native_emit_mem32_imm(&buf, 0x81, 7, SQJIT_RAX, 0, (int32_t)seen) &&
          guard(SQJIT_CC_NE)))
        return false;
    if (seen == SQT_FLOAT) {
        if (!(sqjit_native_emit_movss_mem(&buf, 0x10, SQJIT_RAX, 8) &&
              sqjit_native_emit_mov_local_float_xmm0(&buf, a)))
            return false;
        set_float(a);
    } else {
        if (!(sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RAX, SQJIT_RAX, 8) &&
              sqjit_native_emit_mov_mem_rax(&buf, a)))
            return false;
        if (seen == SQT_BOOL)
            set_bool(a);
        else
            set_integer(a);
    }
    cur[a].synced = true;
    return true;
}

bool Compiler::set_outer(const SQInstruction &ins)
{
    SQInteger a = ins._arg0, outer = ins._arg1;
    int val = ins._arg2;
    if (a != SQ_NO_REGISTER && !reg_ok(a))
        return false;
    if (loop_mode && !side_exits)
        return reject(cur_ip, "outer write in a loop with a store log");
    IntOperand value;
    uint32_t tag;
    if (!prepare_stored_value(val, value, tag) || !outer_cell(outer, SQJIT_R10) ||
        !store_at_r10(val, value, tag))
        return false;
    if (a != SQ_NO_REGISTER && a != val)
        return move(a, val);
    return true;
}

// AND / OR: when register c is false (AND) or true (OR), a = c and jump;
// otherwise go on, with a to be written by the code that follows.
bool Compiler::logical_jump(const SQInstruction &ins, SQInteger i)
{
    int a = ins._arg0, c = ins._arg2;
    SQInteger t = i + 1 + ins._arg1;
    if (!reg_ok(a) || !reg_ok(c))
        return false;
    // The copy is made on both paths: the path that goes on must not read a.
    if (a != c && live_at_target(i + 1).test((size_t)a))
        return reject(i, "logical operator whose target is read on both paths");
    IntOperand o;
    if (!prepare_truth(c, o) || (a != c && !move(a, c)) || !materialise_for(t))
        return false;
    int64_t field;
    return load_reg(SQJIT_RAX, o) && sqjit_native_emit_test_rax(&buf) &&
           sqjit_native_emit_jcc(&buf, ins.op == SQOP_OR ? SQJIT_CC_NE : SQJIT_CC_E, &field) &&
           record_jump(field, i, t);
}

// A return without a value: the result value stays null.
bool Compiler::return_nothing()
{
    return sqjit_native_emit_exit(
        &buf, has_log ? (const void *)sqjit_helper_write_log_commit : nullptr, 1);
}

// After the entry sequence: the empty undo area, when the function may
// store into instance fields or outer cells. It lies in the frame slots
// above the function's registers: the next free entry, the mask of the
// store sites that have recorded, then the entries.
bool Compiler::member_entry()
{
    if (loop_mode || !store_makes_undo(proto, base))
        return true;
    undo_slot = nregs;
    undo_capacity = std::min(kMaxUndoEntries, (SQJIT_CLOSURE_SLOT - 2 - undo_slot) / 3);
    if (undo_capacity <= 0) {
        undo_capacity = 0;
        return true;
    }
    return sqjit_native_emit_mem_reg(&buf, 0x8D, true, SQJIT_RAX, SQJIT_RBP, undo_begin()) &&
           sqjit_native_emit_mem_reg(&buf, 0x89, true, SQJIT_RAX, SQJIT_RBP,
                                     sqjit_native_slot_disp(undo_slot)) &&
           sqjit_native_emit_mem32_imm(&buf, 0xC7, 0, SQJIT_RBP,
                                       sqjit_native_slot_disp(undo_slot + 1), 0);
}

int32_t Compiler::undo_begin() const
{
    return sqjit_native_slot_disp(undo_slot + 1) - 24 * undo_capacity;
}

// In the failure exit: the recorded stores are undone.
bool Compiler::member_failure_exit()
{
    if (undo_capacity <= 0)
        return true;
    return sqjit_native_emit_mem_reg(&buf, 0x8D, true, SQJIT_RDI, SQJIT_RBP, undo_begin()) &&
           sqjit_native_emit_mem_reg(&buf, 0x8B, true, SQJIT_RSI, SQJIT_RBP,
                                     sqjit_native_slot_disp(undo_slot)) &&
           sqjit_native_emit_mov_reg_imm(&buf, SQJIT_RAX,
                                         (int64_t)(intptr_t)sqjit_helper_member_undo) &&
           sqjit_native_emit_call_rax(&buf);
}

bool Compiler::member_keep(void *code)
{
    return sqjit_member_hold(code, held);
}

} // namespace sqjit_codegen
