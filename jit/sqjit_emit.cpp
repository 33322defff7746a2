// The x86-64 emitters of the JIT and the transfer of finished code into
// executable memory (see sqjit_emit.h for the frame layout and register
// roles). Slot operands are [rbp + disp32] (ModRM mod 10, rm 101) or, for
// the pinned script registers 1..3, the register form (mod 11) with REX.B
// set for r14 and r15.
#include "sqjit_emit.h"

#include <cstring>
#include <initializer_list>

#include "../platform/tazu_platform_exec.h"
#include "../squirrel/squirrel.h"
#include "sqjit_helpers_member.h"

namespace
{

// Slot 257 is the second word of the 16 bytes a store log adds to the frame.
constexpr int kMaxSlot = SQJIT_CHECKPOINT_SLOT;

int32_t slot_disp(int a)
{
    return -8 * (a + 1);
}

bool valid_slot(int a)
{
    return a >= 0 && a <= kMaxSlot;
}

bool fits_i32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// An instruction whose ModRM.reg field is `reg` (a register number or an
// opcode extension) and whose ModRM.rm operand is slot a, in its pinned
// register form when allow_pinned and the slot is pinned. `wide` adds
// REX.W; `prefix` (0 for none) is written before the REX byte.
bool slot_form(SQJitNativeCodeBuffer *b, uint8_t prefix, bool wide, const uint8_t *opcode,
               int nopcode, int reg, int a, bool allow_pinned)
{
    if (!valid_slot(a))
        return false;
    int pinned = allow_pinned && a < SQJIT_HOMED_SLOTS ? b->gpr_home[a] : -1;
    uint8_t rex = 0x40 | (wide ? 0x08 : 0) | ((reg & 8) ? 0x04 : 0) | (pinned >= 8 ? 0x01 : 0);
    if (prefix && !sqjit_native_put8(b, prefix))
        return false;
    if (rex != 0x40 && !sqjit_native_put8(b, rex))
        return false;
    for (int i = 0; i < nopcode; i++)
        if (!sqjit_native_put8(b, opcode[i]))
            return false;
    if (pinned >= 0)
        return sqjit_native_put8(b, (uint8_t)(0xC0 | ((reg & 7) << 3) | (pinned & 7)));
    return sqjit_native_put8(b, (uint8_t)(0x80 | ((reg & 7) << 3) | 5)) &&
           sqjit_native_put32(b, slot_disp(a));
}

bool slot_op1(SQJitNativeCodeBuffer *b, uint8_t opcode, int reg, int a, bool allow_pinned = true)
{
    return slot_form(b, 0, true, &opcode, 1, reg, a, allow_pinned);
}

bool put_bytes(SQJitNativeCodeBuffer *b, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t v : bytes)
        if (!sqjit_native_put8(b, v))
            return false;
    return true;
}

int xmm_home_of(const SQJitNativeCodeBuffer *b, int a)
{
    return a >= 0 && a < SQJIT_HOMED_SLOTS ? b->xmm_home[a] : -1;
}

// An SSE instruction [prefix] 0F op on xmm0 and the float of slot a: the
// memory slot, or the slot's XMM home. Between registers, the single-float
// moves (movss 10 load, 11 store) become movaps, which copies the whole
// register instead of merging into the destination (no dependency on its
// old value).
bool sse_slot(SQJitNativeCodeBuffer *b, uint8_t op, int a, uint8_t prefix = 0xF3)
{
    int home = xmm_home_of(b, a);
    if (home < 0) {
        const uint8_t opc[2] = {0x0F, op};
        return slot_form(b, prefix, false, opc, 2, 0, a, false);
    }
    const auto low = (uint8_t)(home & 7);
    if (prefix == 0xF3 && op == 0x10) // movaps xmm0, home
        return (home < 8 || sqjit_native_put8(b, 0x41)) &&
               put_bytes(b, {0x0F, 0x28, (uint8_t)(0xC0 | low)});
    if (prefix == 0xF3 && op == 0x11) // movaps home, xmm0
        return (home < 8 || sqjit_native_put8(b, 0x44)) &&
               put_bytes(b, {0x0F, 0x28, (uint8_t)(0xC0 | (low << 3))});
    return (!prefix || sqjit_native_put8(b, prefix)) && (home < 8 || sqjit_native_put8(b, 0x41)) &&
           put_bytes(b, {0x0F, op, (uint8_t)(0xC0 | low)});
}

// [prefix] [REX.R] 0F op between XMM register x and the memory of slot a.
bool xmm_mem(SQJitNativeCodeBuffer *b, uint8_t prefix, uint8_t op, int x, int a)
{
    return (!prefix || sqjit_native_put8(b, prefix)) && (x < 8 || sqjit_native_put8(b, 0x44)) &&
           put_bytes(b, {0x0F, op, (uint8_t)(0x85 | ((x & 7) << 3))}) &&
           sqjit_native_put32(b, slot_disp(a));
}

} // namespace

SQJitNativeCodeBuffer::SQJitNativeCodeBuffer()
{
    for (int a = 0; a < SQJIT_HOMED_SLOTS; a++) {
        gpr_home[a] = (int8_t)sqjit_native_pinned_reg(a);
        xmm_home[a] = -1;
    }
}

void sqjit_native_set_gpr_home(SQJitNativeCodeBuffer *b, int a, int reg)
{
    if (a >= 0 && a < SQJIT_HOMED_SLOTS)
        b->gpr_home[a] = (int8_t)reg;
}

void sqjit_native_set_xmm_home(SQJitNativeCodeBuffer *b, int a, int xmm, int save_slot)
{
    if (a < 0 || a >= SQJIT_HOMED_SLOTS)
        return;
    b->xmm_home[a] = (int8_t)xmm;
    if (xmm >= SQJIT_FIRST_HOME_XMM && xmm < SQJIT_FIRST_HOME_XMM + SQJIT_HOME_XMM_COUNT) {
        b->saved_xmm = (uint16_t)(b->saved_xmm | (1u << xmm));
        b->xmm_save_slot = save_slot;
    }
}

bool sqjit_native_spill_float_home(SQJitNativeCodeBuffer *b, int a)
{
    int home = xmm_home_of(b, a);
    return home < 0 || xmm_mem(b, 0xF3, 0x11, home, a);
}

int sqjit_native_pinned_reg(int slot)
{
    switch (slot) {
    case 1: return SQJIT_R14;
    case 2: return SQJIT_R15;
    case 3: return SQJIT_RBX;
    default: return -1;
    }
}

bool sqjit_native_put8(SQJitNativeCodeBuffer *b, uint8_t v)
{
    if (b->length < 0 || b->length >= SQJIT_CODE_BUFFER_SIZE)
        return false;
    b->bytes[b->length++] = v;
    return true;
}

bool sqjit_native_put32(SQJitNativeCodeBuffer *b, int32_t v)
{
    if (b->length < 0 || b->length > SQJIT_CODE_BUFFER_SIZE - 4)
        return false;
    std::memcpy(b->bytes + b->length, &v, 4);
    b->length += 4;
    return true;
}

bool sqjit_native_put64(SQJitNativeCodeBuffer *b, int64_t v)
{
    if (b->length < 0 || b->length > SQJIT_CODE_BUFFER_SIZE - 8)
        return false;
    std::memcpy(b->bytes + b->length, &v, 8);
    b->length += 8;
    return true;
}

bool sqjit_native_emit_mov_rax_mem(SQJitNativeCodeBuffer *b, int a)
{
    if (b->rax_store_end == b->length && b->rax_store_slot == a && b->label != b->length)
        return true; // rax holds the value just stored
    return slot_op1(b, 0x8B, SQJIT_RAX, a);
}

bool sqjit_native_emit_mov_mem_rax(SQJitNativeCodeBuffer *b, int a)
{
    if (!slot_op1(b, 0x89, SQJIT_RAX, a))
        return false;
    b->rax_store_end = b->length;
    b->rax_store_slot = a;
    return true;
}

bool sqjit_native_emit_mov_rcx_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8B, SQJIT_RCX, a);
}

bool sqjit_native_emit_mov_rdx_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8B, SQJIT_RDX, a);
}

bool sqjit_native_emit_mov_rsi_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8B, SQJIT_RSI, a);
}

bool sqjit_native_emit_mov_r8_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8B, SQJIT_R8, a);
}

bool sqjit_native_emit_lea_rcx_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8D, SQJIT_RCX, a, false);
}

bool sqjit_native_emit_lea_rdx_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8D, SQJIT_RDX, a, false);
}

bool sqjit_native_emit_lea_r8_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x8D, SQJIT_R8, a, false);
}

bool sqjit_native_emit_lea_rdi_mem(SQJitNativeCodeBuffer *b)
{
    return slot_op1(b, 0x8D, SQJIT_RDI, SQJIT_LOG_SLOT, false);
}

bool sqjit_native_emit_mov_local_mem_rax(SQJitNativeCodeBuffer *b)
{
    return slot_op1(b, 0x89, SQJIT_RAX, SQJIT_CLOSURE_SLOT, false);
}

bool sqjit_native_emit_mov_mem_imm32(SQJitNativeCodeBuffer *b, int a, int32_t v)
{
    return slot_op1(b, 0xC7, 0, a) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_add_mem_i32(SQJitNativeCodeBuffer *b, int a, int32_t v)
{
    return slot_op1(b, 0x81, 0, a) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_add_rax_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x03, SQJIT_RAX, a);
}

bool sqjit_native_emit_alu_mem_rax(SQJitNativeCodeBuffer *b, uint8_t opcode, int a)
{
    return sqjit_native_emit_alu_reg_slot(b, opcode, SQJIT_RAX, a);
}

bool sqjit_native_emit_alu_reg_slot(SQJitNativeCodeBuffer *b, uint8_t opcode, int reg, int a)
{
    return (opcode == 0x01 || opcode == 0x29 || opcode == 0x3B) && reg >= 0 && reg < 16 &&
           slot_op1(b, opcode, reg, a);
}

bool sqjit_native_emit_cmp_slot_i32(SQJitNativeCodeBuffer *b, int a, int32_t v)
{
    return slot_op1(b, 0x81, 7, a) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_sub_rax_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x2B, SQJIT_RAX, a);
}

bool sqjit_native_emit_imul_rax_mem(SQJitNativeCodeBuffer *b, int a)
{
    const uint8_t opc[2] = {0x0F, 0xAF};
    return slot_form(b, 0, true, opc, 2, SQJIT_RAX, a, true);
}

bool sqjit_native_emit_cmp_rax_mem(SQJitNativeCodeBuffer *b, int a)
{
    return slot_op1(b, 0x3B, SQJIT_RAX, a);
}

bool sqjit_native_emit_add_rax_i32(SQJitNativeCodeBuffer *b, int32_t v)
{
    return put_bytes(b, {0x48, 0x05}) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_sub_rax_i32(SQJitNativeCodeBuffer *b, int32_t v)
{
    return put_bytes(b, {0x48, 0x2D}) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_imul_rax_i32(SQJitNativeCodeBuffer *b, int32_t v)
{
    return put_bytes(b, {0x48, 0x69, 0xC0}) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_cmp_rcx_i32(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x48, 0x81, 0xF9, 0, 0, 0, 0});
}

bool sqjit_native_emit_idiv_rcx(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x48, 0x99, 0x48, 0xF7, 0xF9});
}

bool sqjit_native_emit_array_element_address(SQJitNativeCodeBuffer *b, int stack_index,
                                             int index_reg, int32_t values, int32_t size,
                                             bool check_type, int64_t slow[2])
{
    const int r = index_reg;
    if (r < 0 || r > 15 || r == SQJIT_RAX || r == SQJIT_RSP || r == SQJIT_RBP || r == 10)
        return false;
    const auto high = (uint8_t)(r >= 8 ? 0x04 : 0x00); // REX.R
    const auto field = (uint8_t)((r & 7) << 3);
    // (cmp dword [r13 + 16i], SQT_ARRAY; jne slow); mov rax, [r13 + 16i + 8]
    // cmp index, [rax + size]; jae slow (unsigned: a negative index too)
    // mov r10, index; shl r10, 4; add r10, [rax + values]
    return (!check_type || (sqjit_native_emit_cmp_stack_tag(b, stack_index, SQT_ARRAY) &&
                            sqjit_native_emit_jcc(b, SQJIT_CC_NE, &slow[0]))) &&
           sqjit_native_emit_mov_rax_stack_payload(b, stack_index) &&
           put_bytes(b, {(uint8_t)(0x48 | high), 0x3B, (uint8_t)(0x80 | field)}) &&
           sqjit_native_put32(b, size) && sqjit_native_emit_jcc(b, SQJIT_CC_AE, &slow[1]) &&
           put_bytes(b, {(uint8_t)(0x49 | high), 0x89, (uint8_t)(0xC2 | field), 0x49, 0xC1, 0xE2,
                         0x04, 0x4C, 0x03, 0x90}) &&
           sqjit_native_put32(b, values);
}

bool sqjit_native_emit_read_element(SQJitNativeCodeBuffer *b, uint32_t tag, int64_t *slow)
{
    // cmp dword [r10], tag; jne slow; mov rax, [r10 + 8]
    if (!(put_bytes(b, {0x41, 0x81, 0x3A}) && sqjit_native_put32(b, (int32_t)tag) &&
          sqjit_native_emit_jcc(b, SQJIT_CC_NE, slow) && put_bytes(b, {0x49, 0x8B, 0x42, 0x08})))
        return false;
    // test rax, rax; setne al; movzx eax, al
    return tag != SQT_BOOL || put_bytes(b, {0x48, 0x85, 0xC0, 0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0});
}

bool sqjit_native_emit_write_element(SQJitNativeCodeBuffer *b, uint32_t tag, int value_reg,
                                     int64_t *slow)
{
    // test dword [r10], SQT_REFCOUNTED; jnz slow
    // mov dword [r10], tag; mov [r10 + 8], value
    const int r = value_reg;
    return r >= 0 && r <= 15 && r != SQJIT_RSP && r != SQJIT_RBP && r != 10 &&
           put_bytes(b, {0x41, 0xF7, 0x02}) && sqjit_native_put32(b, (int32_t)SQT_REFCOUNTED) &&
           sqjit_native_emit_jcc(b, SQJIT_CC_NE, slow) && put_bytes(b, {0x41, 0xC7, 0x02}) &&
           sqjit_native_put32(b, (int32_t)tag) &&
           put_bytes(b, {(uint8_t)(0x49 | (r >= 8 ? 0x04 : 0x00)), 0x89,
                         (uint8_t)(0x42 | ((r & 7) << 3)), 0x08});
}

bool sqjit_native_emit_write_element_imm(SQJitNativeCodeBuffer *b, uint32_t tag, int32_t value,
                                         int64_t *slow)
{
    // test dword [r10], SQT_REFCOUNTED; jnz slow
    // mov dword [r10], tag; mov qword [r10 + 8], value (sign-extended)
    return put_bytes(b, {0x41, 0xF7, 0x02}) && sqjit_native_put32(b, (int32_t)SQT_REFCOUNTED) &&
           sqjit_native_emit_jcc(b, SQJIT_CC_NE, slow) && put_bytes(b, {0x41, 0xC7, 0x02}) &&
           sqjit_native_put32(b, (int32_t)tag) && put_bytes(b, {0x49, 0xC7, 0x42, 0x08}) &&
           sqjit_native_put32(b, value);
}

namespace
{

// The quotient the emitted sequence computes for n.
int64_t magic_quotient(int64_t n, int64_t magic, int shift)
{
    auto q = (int64_t)(((__int128)magic * n) >> 64);
    if (magic < 0)
        q = (int64_t)((uint64_t)q + (uint64_t)n);
    q >>= shift;
    return (int64_t)((uint64_t)q + ((uint64_t)n >> 63));
}

} // namespace

// The signed magic-number search for 64-bit words: the smallest p >= 64 for
// which 2^p / d rounded up is exact enough for every 64-bit dividend.
bool sqjit_native_signed_magic(int64_t d, int64_t *magic, int *shift)
{
    if (d < 2 || d > INT32_MAX)
        return false;
    const uint64_t two63 = 1ull << 63;
    const auto ad = (uint64_t)d;
    const uint64_t anc = two63 - 1 - two63 % ad;
    uint64_t q1 = two63 / anc, r1 = two63 - q1 * anc;
    uint64_t q2 = two63 / ad, r2 = two63 - q2 * ad;
    int p = 63;
    uint64_t delta;
    do {
        p++;
        q1 *= 2;
        r1 *= 2;
        if (r1 >= anc) {
            q1++;
            r1 -= anc;
        }
        q2 *= 2;
        r2 *= 2;
        if (r2 >= ad) {
            q2++;
            r2 -= ad;
        }
        delta = ad - r2;
    } while (p < 128 && (q1 < delta || (q1 == delta && r1 == 0)));
    *magic = (int64_t)(q2 + 1);
    *shift = p - 64;
    if (*shift < 0 || *shift > 63)
        return false;
    const int64_t probes[] = {0,
                              1,
                              -1,
                              d,
                              -d,
                              d - 1,
                              1 - d,
                              d + 1,
                              -d - 1,
                              INT64_MAX,
                              INT64_MIN,
                              INT64_MIN + 1,
                              INT64_MAX - 1,
                              1000003 * (int64_t)d,
                              -7 * d + 3};
    for (int64_t n : probes)
        if (magic_quotient(n, *magic, *shift) != n / d)
            return false;
    return true;
}

bool sqjit_native_emit_mod_rax_const(SQJitNativeCodeBuffer *b, int64_t d)
{
    int64_t magic;
    int shift;
    if (!sqjit_native_signed_magic(d, &magic, &shift))
        return false;
    // mov rcx, rax; mov rax, magic; imul rcx (rdx:rax = magic * n)
    if (!(put_bytes(b, {0x48, 0x89, 0xC1}) && sqjit_native_emit_mov_reg_imm(b, SQJIT_RAX, magic) &&
          put_bytes(b, {0x48, 0xF7, 0xE9})))
        return false;
    if (magic < 0 && !put_bytes(b, {0x48, 0x01, 0xCA})) // add rdx, rcx
        return false;
    // sar rdx, shift (none for 0); mov rax, rcx; shr rax, 63; add rdx, rax
    // (the quotient); imul rdx, rdx, d; mov rax, rcx; sub rax, rdx
    if (shift && !put_bytes(b, {0x48, 0xC1, 0xFA, (uint8_t)shift}))
        return false;
    return put_bytes(
               b, {0x48, 0x89, 0xC8, 0x48, 0xC1, 0xE8, 0x3F, 0x48, 0x01, 0xC2, 0x48, 0x69, 0xD2}) &&
           sqjit_native_put32(b, (int32_t)d) && put_bytes(b, {0x48, 0x89, 0xC8, 0x48, 0x29, 0xD0});
}

bool sqjit_native_emit_setcc_rax(SQJitNativeCodeBuffer *b, uint8_t cc)
{
    return put_bytes(b, {0x0F, cc, 0xC0, 0x48, 0x0F, 0xB6, 0xC0});
}

bool sqjit_native_emit_mov_local_float_const(SQJitNativeCodeBuffer *b, int a, float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint8_t opc = 0x89;
    if (!(sqjit_native_put8(b, 0xB8) && sqjit_native_put32(b, bits)))
        return false;
    int home = xmm_home_of(b, a);
    if (home >= 0) // movd home, eax
        return sqjit_native_put8(b, 0x66) && (home < 8 || sqjit_native_put8(b, 0x44)) &&
               put_bytes(b, {0x0F, 0x6E, (uint8_t)(0xC0 | ((home & 7) << 3))});
    return slot_form(b, 0, false, &opc, 1, SQJIT_RAX, a, false);
}

bool sqjit_native_emit_mov_xmm0_local_float(SQJitNativeCodeBuffer *b, int a)
{
    if (b->xmm0_store_end == b->length && b->xmm0_store_slot == a && b->label != b->length)
        return true; // xmm0 holds the value just stored
    return sse_slot(b, 0x10, a);
}

bool sqjit_native_emit_mov_local_float_xmm0(SQJitNativeCodeBuffer *b, int a)
{
    if (!sse_slot(b, 0x11, a))
        return false;
    b->xmm0_store_end = b->length;
    b->xmm0_store_slot = a;
    return true;
}

bool sqjit_native_emit_mov_xmm0_stack_float_value(SQJitNativeCodeBuffer *b, int i)
{
    int64_t disp = 16 * (int64_t)i + 8;
    if (i < 0 || !fits_i32(disp))
        return false;
    return put_bytes(b, {0xF3, 0x41, 0x0F, 0x10, 0x85}) && sqjit_native_put32(b, (int32_t)disp);
}

namespace
{

// The second opcode byte of addss / subss / mulss / divss for SQOP_ADD 17,
// SQOP_SUB 18, SQOP_MUL 19, SQOP_DIV 20; 0 for any other operation.
uint8_t float_op_byte(int op)
{
    switch (op) {
    case 17: return 0x58;
    case 18: return 0x5C;
    case 19: return 0x59;
    case 20: return 0x5E;
    default: return 0;
    }
}

} // namespace

bool sqjit_native_emit_float_op_xmm0_local(SQJitNativeCodeBuffer *b, int op, int a)
{
    uint8_t x = float_op_byte(op);
    return x && sse_slot(b, x, a);
}

bool sqjit_native_emit_cvt_xmm_rax(SQJitNativeCodeBuffer *b, int x)
{
    if (x != 0 && x != 1)
        return false;
    // xorps xmmx, xmmx (no dependency on the register's old value), then
    // cvtsi2ss xmmx, rax.
    const auto m = (uint8_t)(0xC0 | (x << 3) | x);
    return put_bytes(b, {0x0F, 0x57, m, 0xF3, 0x48, 0x0F, 0x2A, (uint8_t)(0xC0 | (x << 3))});
}

bool sqjit_native_emit_float_op_xmm0_xmm1(SQJitNativeCodeBuffer *b, int op)
{
    uint8_t x = float_op_byte(op);
    return x && put_bytes(b, {0xF3, 0x0F, x, 0xC1});
}

bool sqjit_native_emit_ucomi_xmm0_xmm1(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x0F, 0x2E, 0xC1});
}

bool sqjit_native_emit_ucomi_xmm0_local_float(SQJitNativeCodeBuffer *b, int a)
{
    return sse_slot(b, 0x2E, a, 0);
}

bool sqjit_native_sync_pinned_slot_from_local(SQJitNativeCodeBuffer *b, int a)
{
    int home = xmm_home_of(b, a);
    if (home >= 0 && !xmm_mem(b, 0xF3, 0x10, home, a))
        return false;
    int pinned = a >= 0 && a < SQJIT_HOMED_SLOTS ? b->gpr_home[a] : -1;
    if (pinned < 0)
        return true;
    return slot_op1(b, 0x8B, SQJIT_RAX, a, false) &&
           sqjit_native_emit_mov_reg_reg(b, pinned, SQJIT_RAX);
}

bool sqjit_native_emit_call_rax(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {
                            0x49, 0x89, 0xC3,             // mov r11, rax
                            0x48, 0x83, 0xEC, 0x30,       // sub rsp, 0x30
                            0x4C, 0x89, 0x44, 0x24, 0x20, // mov [rsp+0x20], r8
                            0x49, 0x89, 0xC9,             // mov r9, rcx
                            0x49, 0x89, 0xD0,             // mov r8, rdx
                            0x48, 0x89, 0xF2,             // mov rdx, rsi
                            0x48, 0x89, 0xF9,             // mov rcx, rdi
                            0x41, 0xFF, 0xD3,             // call r11
                            0x48, 0x83, 0xC4, 0x30,       // add rsp, 0x30
                        });
}

bool sqjit_native_emit_mov_reg_imm(SQJitNativeCodeBuffer *b, int reg, int64_t v)
{
    uint8_t rex = 0x48 | ((reg & 8) ? 0x01 : 0);
    if (fits_i32(v))
        return put_bytes(b, {rex, 0xC7, (uint8_t)(0xC0 | (reg & 7))}) &&
               sqjit_native_put32(b, (int32_t)v);
    return put_bytes(b, {rex, (uint8_t)(0xB8 | (reg & 7))}) && sqjit_native_put64(b, v);
}

bool sqjit_native_emit_mov_reg_reg(SQJitNativeCodeBuffer *b, int dst, int src)
{
    uint8_t rex = 0x48 | ((src & 8) ? 0x04 : 0) | ((dst & 8) ? 0x01 : 0);
    return put_bytes(b, {rex, 0x89, (uint8_t)(0xC0 | ((src & 7) << 3) | (dst & 7))});
}

bool sqjit_native_emit_test_rax(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x48, 0x85, 0xC0});
}

bool sqjit_native_emit_cmp_rax_i32(SQJitNativeCodeBuffer *b, int32_t v)
{
    return put_bytes(b, {0x48, 0x3D}) && sqjit_native_put32(b, v);
}

bool sqjit_native_emit_cmp_rax_rcx(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x48, 0x39, 0xC8});
}

bool sqjit_native_emit_alu_rax_rcx(SQJitNativeCodeBuffer *b, uint8_t opcode)
{
    return put_bytes(b, {0x48, opcode, 0xC8});
}

bool sqjit_native_emit_shift_rax_cl(SQJitNativeCodeBuffer *b, int ext)
{
    return put_bytes(b, {0x48, 0xD3, (uint8_t)(0xC0 | ((ext & 7) << 3))});
}

bool sqjit_native_emit_neg_rax(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x48, 0xF7, 0xD8});
}

bool sqjit_native_emit_cmp_stack_tag(SQJitNativeCodeBuffer *b, int i, uint32_t tag)
{
    int64_t disp = 16 * (int64_t)i;
    if (i < 0 || !fits_i32(disp))
        return false;
    return put_bytes(b, {0x41, 0x81, 0xBD}) && sqjit_native_put32(b, (int32_t)disp) &&
           sqjit_native_put32(b, (int32_t)tag);
}

bool sqjit_native_emit_mov_rax_stack_payload(SQJitNativeCodeBuffer *b, int i)
{
    int64_t disp = 16 * (int64_t)i + 8;
    if (i < 0 || !fits_i32(disp))
        return false;
    return put_bytes(b, {0x49, 0x8B, 0x85}) && sqjit_native_put32(b, (int32_t)disp);
}

bool sqjit_native_emit_store_result_rax(SQJitNativeCodeBuffer *b, uint32_t tag)
{
    return put_bytes(b, {0x49, 0x89, 0x44, 0x24, 0x08, // mov [r12+8], rax
                         0x41, 0xC7, 0x04, 0x24}) &&   // mov dword [r12], tag
           sqjit_native_put32(b, (int32_t)tag);
}

bool sqjit_native_emit_mov_rax_field(SQJitNativeCodeBuffer *b, int32_t offset)
{
    return put_bytes(b, {0x48, 0x8B, 0x80}) && sqjit_native_put32(b, offset); // mov rax, [rax+d32]
}

bool sqjit_native_emit_store_r12_rax(SQJitNativeCodeBuffer *b)
{
    return put_bytes(b, {0x49, 0x89, 0x04, 0x24}); // mov [r12], rax
}

bool sqjit_native_emit_store_result_xmm0(SQJitNativeCodeBuffer *b, uint32_t tag)
{
    return put_bytes(b, {0x49, 0xC7, 0x44, 0x24, 0x08, 0,    0,    0, 0, // mov qword [r12+8], 0
                         0xF3, 0x41, 0x0F, 0x11, 0x44, 0x24, 0x08,       // movss [r12+8], xmm0
                         0x41, 0xC7, 0x04, 0x24}) &&                     // mov dword [r12], tag
           sqjit_native_put32(b, (int32_t)tag);
}

bool sqjit_native_emit_jmp(SQJitNativeCodeBuffer *b, int64_t *field)
{
    if (!sqjit_native_put8(b, 0xE9))
        return false;
    *field = b->length;
    return sqjit_native_put32(b, 0);
}

bool sqjit_native_emit_jcc(SQJitNativeCodeBuffer *b, uint8_t cc, int64_t *field)
{
    if (!put_bytes(b, {0x0F, (uint8_t)(0x80 | (cc & 0xF))}))
        return false;
    *field = b->length;
    return sqjit_native_put32(b, 0);
}

bool sqjit_native_patch_rel32(SQJitNativeCodeBuffer *b, int64_t field, int64_t target)
{
    if (field < 0 || field + 4 > b->length || target < 0 || target > b->length)
        return false;
    if (target == b->length)
        sqjit_native_mark_label(b);
    int64_t rel = target - (field + 4);
    if (!fits_i32(rel))
        return false;
    int32_t r = (int32_t)rel;
    std::memcpy(b->bytes + field, &r, 4);
    return true;
}

namespace
{

// movups (11: store, 10: load) between each saved XMM home and its place in
// the frame.
bool save_xmm_homes(SQJitNativeCodeBuffer *b, uint8_t op)
{
    for (int x = SQJIT_FIRST_HOME_XMM; x < SQJIT_FIRST_HOME_XMM + SQJIT_HOME_XMM_COUNT; x++)
        if ((b->saved_xmm >> x) & 1) {
            int pair = b->xmm_save_slot + 2 * (x - SQJIT_FIRST_HOME_XMM);
            if (b->xmm_save_slot < 0 || pair + 1 >= SQJIT_HOMED_SLOTS ||
                !xmm_mem(b, 0, op, x, pair + 1))
                return false;
        }
    return true;
}

} // namespace

bool sqjit_native_emit_entry(SQJitNativeCodeBuffer *b, bool with_log)
{
    // Eight pushes and the return address leave rsp at 8 mod 16; both frame
    // sizes are 8 mod 16, so rsp is 16-byte aligned in the body.
    return put_bytes(b, {0x55, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x53, 0x41, 0x56, 0x41, 0x57,
                         0x48, 0x89, 0xE5,     // mov rbp, rsp
                         0x48, 0x81, 0xEC}) && // sub rsp, imm32
           sqjit_native_put32(b, with_log ? 0x818 : 0x808) &&
           put_bytes(b, {0x49, 0x89, 0xD4,     // mov r12, rdx
                         0x49, 0x89, 0xCD,     // mov r13, rcx
                         0x4C, 0x89, 0xC0}) && // mov rax, r8
           sqjit_native_emit_mov_local_mem_rax(b) &&
           (!with_log || sqjit_native_emit_mov_mem_imm32(b, SQJIT_LOG_SLOT, 0)) &&
           save_xmm_homes(b, 0x11);
}

bool sqjit_native_emit_exit(SQJitNativeCodeBuffer *b, const void *log_helper, int32_t result)
{
    if (log_helper &&
        !(sqjit_native_emit_lea_rdi_mem(b) &&
          sqjit_native_emit_mov_reg_imm(b, SQJIT_RAX, (int64_t)(intptr_t)log_helper) &&
          sqjit_native_emit_call_rax(b)))
        return false;
    if (!save_xmm_homes(b, 0x10))
        return false;
    return put_bytes(b, {0x48, 0x89, 0xEC, // mov rsp, rbp
                         0x41, 0x5F, 0x41, 0x5E, 0x5B, 0x41, 0x5D, 0x41, 0x5C, 0x5E, 0x5F, 0x5D,
                         0xB8}) &&
           sqjit_native_put32(b, result) && sqjit_native_put8(b, 0xC3);
}

void *sqjit_native_alloc(const uint8_t *bytes, int64_t length, int64_t *size)
{
    *size = 0;
    if (!bytes || length <= 0)
        return nullptr;
    size_t rounded = 0;
    void *block = tazu_platform_exec_alloc(bytes, (size_t)length, &rounded);
    if (!block)
        return nullptr;
    *size = (int64_t)rounded;
    return block;
}

void sqjit_backend_native_free(void *address, int64_t size)
{
    sqjit_member_release(address);
    if (address && size > 0)
        tazu_platform_exec_free(address, (size_t)size);
}

// Branch-free selects.

bool sqjit_native_emit_mov_reg_slot(SQJitNativeCodeBuffer *b, int reg, int a)
{
    return reg >= 0 && reg < 16 && slot_op1(b, 0x8B, reg, a);
}

bool sqjit_native_emit_mov_slot_reg(SQJitNativeCodeBuffer *b, int a, int reg)
{
    return reg >= 0 && reg < 16 && slot_op1(b, 0x89, reg, a);
}

bool sqjit_native_emit_cmov_reg_slot(SQJitNativeCodeBuffer *b, uint8_t cc, int reg, int a)
{
    const uint8_t opcode[2] = {0x0F, (uint8_t)(0x40 | (cc & 0x0F))};
    return reg >= 0 && reg < 16 && slot_form(b, 0, true, opcode, 2, reg, a, true);
}

bool sqjit_native_emit_test_reg(SQJitNativeCodeBuffer *b, int reg)
{
    const auto r = (uint8_t)(reg & 7);
    return reg >= 0 && reg < 16 &&
           put_bytes(b, {(uint8_t)(reg >= 8 ? 0x4D : 0x48), 0x85, (uint8_t)(0xC0 | (r << 3) | r)});
}

// --- Memory operands on any base register (instance fields, outer cells and
// the undo area of member stores) ---

namespace
{

// REX prefix when one is needed (64-bit operand or an extended register).
bool rex_for(SQJitNativeCodeBuffer *b, bool wide, int reg, int base)
{
    uint8_t rex = (uint8_t)(0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((base >> 3) & 1));
    return rex == 0x40 || sqjit_native_put8(b, rex);
}

// ModRM with a 32-bit displacement (and the SIB byte that rsp and r12 as a
// base need).
bool mem_operand(SQJitNativeCodeBuffer *b, int reg, int base, int32_t disp)
{
    if (!sqjit_native_put8(b, (uint8_t)(0x80 | (reg & 7) << 3 | (base & 7))))
        return false;
    if ((base & 7) == 4 && !sqjit_native_put8(b, 0x24))
        return false;
    return sqjit_native_put32(b, disp);
}

} // namespace

bool sqjit_native_emit_mem_reg(SQJitNativeCodeBuffer *b, uint8_t opcode, bool wide, int reg,
                               int base, int32_t disp)
{
    return rex_for(b, wide, reg, base) && sqjit_native_put8(b, opcode) &&
           mem_operand(b, reg, base, disp);
}

bool sqjit_native_emit_mem32_imm(SQJitNativeCodeBuffer *b, uint8_t opcode, int ext, int base,
                                 int32_t disp, int32_t imm)
{
    return rex_for(b, false, 0, base) && sqjit_native_put8(b, opcode) &&
           mem_operand(b, ext, base, disp) && sqjit_native_put32(b, imm);
}

bool sqjit_native_emit_movss_mem(SQJitNativeCodeBuffer *b, uint8_t opcode, int base, int32_t disp)
{
    return sqjit_native_put8(b, 0xF3) && rex_for(b, false, 0, base) && sqjit_native_put8(b, 0x0F) &&
           sqjit_native_put8(b, opcode) && mem_operand(b, 0, base, disp);
}

bool sqjit_native_emit_cmp_reg_reg(SQJitNativeCodeBuffer *b, int left, int right)
{
    // 39 /r: cmp r/m64 (left), r64 (right).
    uint8_t rex = (uint8_t)(0x48 | ((right >> 3) & 1) << 2 | ((left >> 3) & 1));
    return sqjit_native_put8(b, rex) && sqjit_native_put8(b, 0x39) &&
           sqjit_native_put8(b, (uint8_t)(0xC0 | (right & 7) << 3 | (left & 7)));
}

// For calls from generated code: boxing an integer argument in place.

bool sqjit_native_emit_box_integer_fast(SQJitNativeCodeBuffer *b, int i, int64_t *slow)
{
    int32_t at = 16 * i;
    // test dword [r13 + at], SQT_REFCOUNTED; jnz slow
    return put_bytes(b, {0x41, 0xF7, 0x85}) && sqjit_native_put32(b, at) &&
           sqjit_native_put32(b, (int32_t)SQT_REFCOUNTED) &&
           sqjit_native_emit_jcc(b, SQJIT_CC_NE, slow) &&
           // mov dword [r13 + at], SQT_INTEGER
           put_bytes(b, {0x41, 0xC7, 0x85}) && sqjit_native_put32(b, at) &&
           sqjit_native_put32(b, (int32_t)SQT_INTEGER) &&
           // mov [r13 + at + 8], rdx
           put_bytes(b, {0x49, 0x89, 0x95}) && sqjit_native_put32(b, at + 8);
}
