// The machine-code layer of the JIT: the fixed-size code buffer, the x86-64
// emitters that each append one instruction (or one short fixed sequence),
// the standard entry and exit sequences, the helper-call sequence that
// adapts generated code to the Windows x64 convention of the helpers, jump
// patching, and the transfer of a finished buffer into executable memory.
//
// Frame layout of generated code: script register i (0..254) is kept
// unboxed in the 64-bit slot [rbp - 8*(i+1)]; slot 255 holds the closure and
// slot 256 the head of the store log. Script registers 1, 2 and 3 are pinned
// to r14, r15 and rbx for integer values: the emitters below pick the
// register form for them, and their memory slots serve only as transfer
// cells (floats, helpers that write through a pointer). r13 holds the frame
// base (VM stack value i at [r13 + 16*i], payload at +8), r12 the second
// entry argument (the result value of function code).
//
// Every emitter returns false when the instruction does not fit in the
// buffer or an operand does not fit its field; the caller then abandons the
// whole compilation, so a partial instruction is never run.
#pragma once

#include <cstdint>

constexpr int64_t SQJIT_CODE_BUFFER_SIZE = 8192;
constexpr int SQJIT_CLOSURE_SLOT = 255;
constexpr int SQJIT_LOG_SLOT = 256;
// Loop code with a store log: set when a checkpoint committed the log.
constexpr int SQJIT_CHECKPOINT_SLOT = 257;

// Script registers that may have a machine register as their home.
constexpr int SQJIT_HOMED_SLOTS = 255;
// The callee-saved XMM registers (xmm6..xmm15) that loop code may use as
// homes of float registers.
constexpr int SQJIT_FIRST_HOME_XMM = 6;
constexpr int SQJIT_HOME_XMM_COUNT = 10;

struct SQJitNativeCodeBuffer {
    SQJitNativeCodeBuffer();

    uint8_t bytes[SQJIT_CODE_BUFFER_SIZE];
    int64_t length = 0;
    // Machine homes of script registers. gpr_home[a] is the general register
    // that holds slot a's integer or bool (one of the callee-saved rbx, r14,
    // r15; -1: the memory slot), xmm_home[a] the XMM register that holds its
    // float (-1: the memory slot). A register may have both homes: its kind
    // says which one holds its value, and the memory slot is then only a
    // transfer cell for helpers that take or fill a value through a pointer
    // (sqjit_native_spill_float_home before, sqjit_native_sync_pinned_slot_
    // from_local after). By default registers 1, 2, 3 live in r14, r15, rbx
    // and no float has a register.
    int8_t gpr_home[SQJIT_HOMED_SLOTS];
    int8_t xmm_home[SQJIT_HOMED_SLOTS];
    // XMM homes are callee-saved in the helpers' convention and in the one
    // of generated code: the entry saves the ones in use into the frame
    // (16 bytes each, from slot xmm_save_slot upwards, a pair of slots per
    // register) and every exit restores them.
    uint16_t saved_xmm = 0; // bit n: xmm n
    int xmm_save_slot = -1;
    // Store-to-load forwarding: where the last `mov slot, rax` (or `movss
    // slot, xmm0`) ended and its slot. A load of the same slot into the same
    // register that follows at once is dropped, since the register still
    // holds the value, unless a jump may land between the two: `label` is
    // the last position marked as a jump target.
    int64_t rax_store_end = -1;
    int rax_store_slot = -1;
    int64_t xmm0_store_end = -1;
    int xmm0_store_slot = -1;
    int64_t label = -1;
};

// Marks the current position as one that jumps may land on.
inline void sqjit_native_mark_label(SQJitNativeCodeBuffer *b)
{
    b->label = b->length;
}

// Machine register numbers as the instruction encoding uses them.
enum SQJitReg : uint8_t {
    SQJIT_RAX = 0,
    SQJIT_RCX = 1,
    SQJIT_RDX = 2,
    SQJIT_RBX = 3,
    SQJIT_RSP = 4,
    SQJIT_RBP = 5,
    SQJIT_RSI = 6,
    SQJIT_RDI = 7,
    SQJIT_R8 = 8,
    SQJIT_R9 = 9,
    SQJIT_R10 = 10,
    SQJIT_R11 = 11,
    SQJIT_R12 = 12,
    SQJIT_R13 = 13,
    SQJIT_R14 = 14,
    SQJIT_R15 = 15,
};

// Condition codes (low nibble of Jcc / SETcc).
enum SQJitCond : uint8_t {
    SQJIT_CC_P = 0xA, // parity: an unordered float comparison
    SQJIT_CC_B = 0x2,
    SQJIT_CC_AE = 0x3,
    SQJIT_CC_E = 0x4,
    SQJIT_CC_NE = 0x5,
    SQJIT_CC_BE = 0x6,
    SQJIT_CC_A = 0x7,
    SQJIT_CC_L = 0xC,
    SQJIT_CC_GE = 0xD,
    SQJIT_CC_LE = 0xE,
    SQJIT_CC_G = 0xF,
};

// The machine register a script register is pinned to, or -1.
int sqjit_native_pinned_reg(int slot);

// Raw appends.
bool sqjit_native_put8(SQJitNativeCodeBuffer *b, uint8_t v);
bool sqjit_native_put32(SQJitNativeCodeBuffer *b, int32_t v);
bool sqjit_native_put64(SQJitNativeCodeBuffer *b, int64_t v);

// Slot moves and arithmetic (register form for pinned slots 1..3).
bool sqjit_native_emit_mov_rax_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_mem_rax(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_rcx_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_rdx_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_rsi_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_r8_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_lea_rcx_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_lea_rdx_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_lea_r8_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_lea_rdi_mem(SQJitNativeCodeBuffer *b);
bool sqjit_native_emit_mov_local_mem_rax(SQJitNativeCodeBuffer *b);
bool sqjit_native_emit_mov_mem_imm32(SQJitNativeCodeBuffer *b, int a, int32_t v);
bool sqjit_native_emit_add_mem_i32(SQJitNativeCodeBuffer *b, int a, int32_t v);
bool sqjit_native_emit_add_rax_mem(SQJitNativeCodeBuffer *b, int a);
// slot a op= rax for add (01) and sub (29).
bool sqjit_native_emit_alu_mem_rax(SQJitNativeCodeBuffer *b, uint8_t opcode, int a);
// Between a machine register and slot a: add (01) or sub (29) slot a, reg,
// or cmp reg, slot a (3B).
bool sqjit_native_emit_alu_reg_slot(SQJitNativeCodeBuffer *b, uint8_t opcode, int reg, int a);
// cmp qword slot a, imm32.
bool sqjit_native_emit_cmp_slot_i32(SQJitNativeCodeBuffer *b, int a, int32_t v);
bool sqjit_native_emit_sub_rax_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_imul_rax_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_cmp_rax_mem(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_add_rax_i32(SQJitNativeCodeBuffer *b, int32_t v);
bool sqjit_native_emit_sub_rax_i32(SQJitNativeCodeBuffer *b, int32_t v);
bool sqjit_native_emit_imul_rax_i32(SQJitNativeCodeBuffer *b, int32_t v);
bool sqjit_native_emit_cmp_rcx_i32(SQJitNativeCodeBuffer *b);
bool sqjit_native_emit_idiv_rcx(SQJitNativeCodeBuffer *b);
// Inline array element access (the fast path before a helper call). The
// first sequence checks that VM stack value `stack_index` is an array
// (unless check_type is false: known to be one) and that the index in
// `index_reg` (any general register but rax, r10, rsp and rbp) is within
// its size, and leaves the element's address in r10; `values` and `size`
// are the byte offsets of the element pointer and the size inside the array
// object. The jumps to the slow path are returned in slow[0] (the type
// check) and slow[1].
bool sqjit_native_emit_array_element_address(SQJitNativeCodeBuffer *b, int stack_index,
                                             int index_reg, int32_t values, int32_t size,
                                             bool check_type, int64_t slow[2]);
// Reads the element at r10 when its tag is `tag` into rax (a bool as 0 or
// 1); otherwise jumps to the slow path (*slow).
bool sqjit_native_emit_read_element(SQJitNativeCodeBuffer *b, uint32_t tag, int64_t *slow);
// Replaces the element at r10 by the value in `value_reg` (not r10, rsp or
// rbp), or by the constant `value`, with tag `tag`, when the old element
// holds no counted reference (nothing to release); otherwise jumps to the
// slow path (*slow).
bool sqjit_native_emit_write_element(SQJitNativeCodeBuffer *b, uint32_t tag, int value_reg,
                                     int64_t *slow);
bool sqjit_native_emit_write_element_imm(SQJitNativeCodeBuffer *b, uint32_t tag, int32_t value,
                                         int64_t *slow);

// Remainder of a signed division by a constant d >= 2 without idiv: the
// quotient comes from a multiplication by a magic number (a fixed-point
// reciprocal of d) and a shift, the remainder is rax - quotient * d.
// sqjit_native_signed_magic finds the magic number and shift, and checks
// them on boundary values; false means the divisor must use idiv.
bool sqjit_native_signed_magic(int64_t d, int64_t *magic, int *shift);
// rax = rax % d (truncating, as idiv); clobbers rcx and rdx. d must be a
// divisor for which sqjit_native_signed_magic succeeded, and fit 32 bits.
bool sqjit_native_emit_mod_rax_const(SQJitNativeCodeBuffer *b, int64_t d);
bool sqjit_native_emit_setcc_rax(SQJitNativeCodeBuffer *b, uint8_t cc);

// Homes: gives slot a the general register `reg` (rbx, r14 or r15; -1
// none) or the XMM register `xmm` (6..15; -1 none). The XMM homes must be
// set before the entry sequence is written; save_slot is the first of the
// free frame slots (two per XMM home) where the entry saves them.
void sqjit_native_set_gpr_home(SQJitNativeCodeBuffer *b, int a, int reg);
void sqjit_native_set_xmm_home(SQJitNativeCodeBuffer *b, int a, int xmm, int save_slot);
// movss slot a, xmm home: the memory cell gets the float before a helper
// reads it through a pointer. Nothing when the slot has no XMM home.
bool sqjit_native_spill_float_home(SQJitNativeCodeBuffer *b, int a);

// Floats: in the memory slot or in the slot's XMM home.
bool sqjit_native_emit_mov_local_float_const(SQJitNativeCodeBuffer *b, int a, float f);
bool sqjit_native_emit_mov_xmm0_local_float(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_local_float_xmm0(SQJitNativeCodeBuffer *b, int a);
bool sqjit_native_emit_mov_xmm0_stack_float_value(SQJitNativeCodeBuffer *b, int i);
bool sqjit_native_emit_float_op_xmm0_local(SQJitNativeCodeBuffer *b, int op, int a);
bool sqjit_native_emit_ucomi_xmm0_local_float(SQJitNativeCodeBuffer *b, int a);
// Mixed operands: cvtsi2ss xmm<x>, rax (x = 0 or 1; the integer in rax
// rounded to the nearest float, as a C conversion does), the arithmetic of
// `op` on xmm0 and xmm1, and ucomiss xmm0, xmm1.
bool sqjit_native_emit_cvt_xmm_rax(SQJitNativeCodeBuffer *b, int x);
bool sqjit_native_emit_float_op_xmm0_xmm1(SQJitNativeCodeBuffer *b, int op);
bool sqjit_native_emit_ucomi_xmm0_xmm1(SQJitNativeCodeBuffer *b);

// For a slot with homes: reload the machine registers from its memory cell
// (after a helper wrote through the cell's address). Otherwise nothing.
bool sqjit_native_sync_pinned_slot_from_local(SQJitNativeCodeBuffer *b, int a);

// The helper-call sequence: arguments in rdi, rsi, rdx, rcx, r8 and the
// helper's address in rax; the result comes back in rax.
bool sqjit_native_emit_call_rax(SQJitNativeCodeBuffer *b);

// Inline forms shared by the compilers.
bool sqjit_native_emit_mov_reg_imm(SQJitNativeCodeBuffer *b, int reg, int64_t v);
bool sqjit_native_emit_mov_reg_reg(SQJitNativeCodeBuffer *b, int dst, int src);
bool sqjit_native_emit_test_rax(SQJitNativeCodeBuffer *b);
bool sqjit_native_emit_cmp_rax_i32(SQJitNativeCodeBuffer *b, int32_t v);
bool sqjit_native_emit_cmp_rax_rcx(SQJitNativeCodeBuffer *b);
// ALU op (add 01, or 09, and 21, sub 29, xor 31) of rax with rcx: rax op= rcx.
bool sqjit_native_emit_alu_rax_rcx(SQJitNativeCodeBuffer *b, uint8_t opcode);
// Shift of rax by cl: /4 shl, /5 shr, /7 sar.
bool sqjit_native_emit_shift_rax_cl(SQJitNativeCodeBuffer *b, int ext);
bool sqjit_native_emit_neg_rax(SQJitNativeCodeBuffer *b);
// Tag guard of VM stack value i: cmp dword [r13 + 16*i], tag; the caller
// follows it with a jne to the failure exit.
bool sqjit_native_emit_cmp_stack_tag(SQJitNativeCodeBuffer *b, int i, uint32_t tag);
// mov rax, payload of VM stack value i.
bool sqjit_native_emit_mov_rax_stack_payload(SQJitNativeCodeBuffer *b, int i);
// Writes of the result value through r12.
bool sqjit_native_emit_store_result_rax(SQJitNativeCodeBuffer *b, uint32_t tag);
// mov rax, [rax + offset].
bool sqjit_native_emit_mov_rax_field(SQJitNativeCodeBuffer *b, int32_t offset);
// mov [r12], rax: the resume index of loop code.
bool sqjit_native_emit_store_r12_rax(SQJitNativeCodeBuffer *b);
bool sqjit_native_emit_store_result_xmm0(SQJitNativeCodeBuffer *b, uint32_t tag);
// jmp rel32 / jcc rel32 with a zero field; *field receives the offset of the
// rel32 field for patching.
bool sqjit_native_emit_jmp(SQJitNativeCodeBuffer *b, int64_t *field);
bool sqjit_native_emit_jcc(SQJitNativeCodeBuffer *b, uint8_t cc, int64_t *field);
// Writes rel32 = target - (field + 4) into a recorded field.
bool sqjit_native_patch_rel32(SQJitNativeCodeBuffer *b, int64_t field, int64_t target);

// Standard entry (pushes, frame, argument registers, closure saved in slot
// 255, empty store log when with_log) and exit (store-log completion
// through `log_helper` when non-null, epilogue, mov eax, result; ret).
bool sqjit_native_emit_entry(SQJitNativeCodeBuffer *b, bool with_log);
bool sqjit_native_emit_exit(SQJitNativeCodeBuffer *b, const void *log_helper, int32_t result);

// Executable memory: the buffer's first `length` bytes copied into whole
// pages made read-execute; null on failure. Released with
// sqjit_backend_native_free.
void *sqjit_native_alloc(const uint8_t *bytes, int64_t length, int64_t *size);
void sqjit_backend_native_free(void *address, int64_t size);

// Integer moves between any general register and slot a (its home register
// or its memory cell), and cmovcc reg, slot a: the branch-free selects of
// if/else diamonds in compiled code.
bool sqjit_native_emit_mov_reg_slot(SQJitNativeCodeBuffer *b, int reg, int a);
bool sqjit_native_emit_mov_slot_reg(SQJitNativeCodeBuffer *b, int a, int reg);
bool sqjit_native_emit_cmov_reg_slot(SQJitNativeCodeBuffer *b, uint8_t cc, int reg, int a);
// test reg, reg.
bool sqjit_native_emit_test_reg(SQJitNativeCodeBuffer *b, int reg);

// --- Memory operands on any base register (instance fields, outer cells and
// the undo area of member stores) ---

// The rbp-relative displacement of frame slot a.
constexpr int32_t sqjit_native_slot_disp(int a)
{
    return -8 * (a + 1);
}
// `opcode` reg, [base + disp] with a 64-bit operand (wide) or a 32-bit one:
// 0x8B load, 0x89 store, 0x8D lea, 0x3B cmp reg with memory.
bool sqjit_native_emit_mem_reg(SQJitNativeCodeBuffer *b, uint8_t opcode, bool wide, int reg,
                               int base, int32_t disp);
// A dword operation with an immediate on [base + disp]: cmp (0x81, ext 7),
// mov (0xC7, ext 0), test (0xF7, ext 0).
bool sqjit_native_emit_mem32_imm(SQJitNativeCodeBuffer *b, uint8_t opcode, int ext, int base,
                                 int32_t disp, int32_t imm);
// movss xmm0, [base + disp] (0x10) or movss [base + disp], xmm0 (0x11).
bool sqjit_native_emit_movss_mem(SQJitNativeCodeBuffer *b, uint8_t opcode, int base, int32_t disp);
// cmp left, right on two 64-bit registers.
bool sqjit_native_emit_cmp_reg_reg(SQJitNativeCodeBuffer *b, int left, int right);

// For calls from generated code: boxing an integer argument in place.
// Writes the integer in rdx into VM stack value i ([r13 + 16*i]) when the
// value there holds no counted reference; otherwise jumps to the slow path
// (*slow), leaving rdx as it was.
bool sqjit_native_emit_box_integer_fast(SQJitNativeCodeBuffer *b, int i, int64_t *slow);
