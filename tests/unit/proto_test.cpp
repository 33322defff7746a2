// Instruction layout and function prototypes: allocation, line lookup and
// local-variable lookup.
#include <cstring>

#include "runtime_fixture.h"
#include "sqfuncproto.h"

using Protos = RuntimeTest;

// Pins the 8-byte instruction record that the stream tests also write by hand. B comes first as a
// 32-bit little-endian field, then one byte each for op, A, C and D.
TEST(Instruction, ByteLayout)
{
    // B is -2, so bytes 0-3 are FE FF FF FF in two's complement, while 0x11 and 0x33 land
    // unchanged in A and C.
    SQInstruction i(SQOP_COMPARE_JUMP, 0x11, -2, 0x33, SQCMP_LESS);
    unsigned char bytes[8];
    std::memcpy(bytes, &i, 8);
    // B little-endian in bytes 0-3, then op, A, C, D.
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    // These checks fix SQOP_COMPARE_JUMP at 29 and SQCMP_LESS at 3. Reordering either enumeration
    // fails here and changes the bytes that streams carry.
    EXPECT_EQ(bytes[4], 29);
    EXPECT_EQ(bytes[5], 0x11);
    EXPECT_EQ(bytes[6], 0x33);
    EXPECT_EQ(bytes[7], 3);
    EXPECT_STREQ(sq_opcode_names[SQOP_CLOSE_OUTERS], "SQOP_CLOSE_OUTERS");
    EXPECT_STREQ(sq_opcode_names[SQOP_LINE], "SQOP_LINE");
    // The verifier cases of the stream tests rely on opcodes past SQOP_LAST (61, 255) being out of
    // range.
    EXPECT_EQ(SQOP_LAST, 60);
}

TEST_F(Protos, OneAllocationWithArraysInOrder)
{
    // The counts follow Create's argument order: 5 instructions, 3 literals, 2 parameters, 1
    // function, 2 outers, 4 line marks, 3 locals and 1 default. All of these arrays lie in the
    // order checked below.
    SQObjectPtr p(SQFunctionProto::Create(ss(), 5, 3, 2, 1, 2, 4, 3, 1));
    SQFunctionProto *f = _funcproto(p);
    EXPECT_EQ(type(p), SQT_FUNCPROTO);
    EXPECT_EQ(f->instruction_count, 5);
    char *end_of_code = (char *)(f->instructions + 5);
    EXPECT_GE((char *)f->literals, end_of_code);
    EXPECT_LT((char *)f->literals, (char *)f->parameters);
    EXPECT_LT((char *)f->parameters, (char *)f->functions);
    EXPECT_LT((char *)f->functions, (char *)f->outers);
    EXPECT_LT((char *)f->outers, (char *)f->lines);
    EXPECT_LT((char *)f->lines, (char *)f->local_vars);
    EXPECT_LT((char *)f->local_vars, (char *)f->default_params);
    for (SQInteger i = 0; i < 3; i++)
        EXPECT_EQ(type(f->literals[i]), SQT_NULL);
    EXPECT_EQ(f->jit_state, nullptr);
    EXPECT_TRUE(f->member_caches.empty());
    // Values stored in the arrays are released with the prototype.
    f->literals[0] = str("a literal");
    f->functions[0] = SQObjectPtr(SQFunctionProto::Create(ss(), 1, 0, 0, 0, 0, 0, 0, 0));
    f->outers[1] = SQOuterVar(str("x"), SQObjectPtr(SQInteger(4)), SQOUTER_LOCAL);
}

TEST_F(Protos, GetLine)
{
    // Lines 10 (ops 0-2), 12 (ops 3-6), 15 (op 7 on).
    SQObjectPtr p(SQFunctionProto::Create(ss(), 10, 0, 0, 0, 0, 3, 0, 0));
    SQFunctionProto *f = _funcproto(p);
    // Each mark is (line, first op) and covers ops up to the next mark's first op.
    SQInteger marks[3][2] = {{10, 0}, {12, 3}, {15, 7}};
    for (int i = 0; i < 3; i++) {
        f->lines[i].line = marks[i][0];
        f->lines[i].first_op = marks[i][1];
    }
    // The VM passes the pointer past the executing instruction.
    SQInteger expected[10] = {10, 10, 10, 12, 12, 12, 12, 15, 15, 15};
    for (SQInteger op = 0; op < 10; op++)
        EXPECT_EQ(f->GetLine(f->instructions + op + 1), expected[op]) << "op " << op;
    EXPECT_EQ(f->GetLine(f->instructions), 10);  // first instruction, before advance
}

TEST_F(Protos, GetLocal)
{
    SQObjectPtr p(SQFunctionProto::Create(ss(), 10, 0, 0, 0, 0, 1, 3, 0));
    SQFunctionProto *f = _funcproto(p);
    struct {
        const char *name;
        SQUnsignedInteger first, last, slot;
    } vars[] = {{"this", 0, 9, 0}, {"a", 2, 5, 1}, {"b", 4, 9, 2}};
    for (int i = 0; i < 3; i++) {
        f->local_vars[i].name = str(vars[i].name);
        f->local_vars[i].first_op = vars[i].first;
        f->local_vars[i].last_op = vars[i].last;
        f->local_vars[i].slot = vars[i].slot;
    }
    // Slot n holds 100 + n, so each pushed value shows which slot it came from.
    v->_top = 3;
    v->_stack[0] = SQInteger(100);
    v->_stack[1] = SQInteger(101);
    v->_stack[2] = SQInteger(102);
    // At op 4 all three are live; at op 7 only this and b.
    EXPECT_STREQ(f->GetLocal(v, 0, 1, 4), "a");
    EXPECT_EQ(_integer(v->Top()), 101);
    v->Pop();
    // At op 7 "a" is dead, since its last op is 5. Index 1 therefore lands on "b" and pushes slot
    // 2's value, 102.
    EXPECT_STREQ(f->GetLocal(v, 0, 1, 7), "b");
    EXPECT_EQ(_integer(v->Top()), 102);
    v->Pop();
    // Only two locals are live at op 7, so index 2 finds none, returns null and pushes nothing.
    EXPECT_EQ(f->GetLocal(v, 0, 2, 7), nullptr);
    EXPECT_EQ(v->_top, 3);
    v->Pop(3);
}
