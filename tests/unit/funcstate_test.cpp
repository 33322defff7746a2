// The function state on its own: every peephole rule of AddInstruction, the
// optimization switch, register limits, captured variables, line marks and
// the final pass of BuildProto (jump threading, trailing-return removal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqdisasm.h"
#include "sqfuncstate.h"
#include "sqstate.h"
#include "sqvm.h"

namespace
{

struct StateFailure {
    std::string message;
};

void throw_failure(void *, const SQChar *message)
{
    throw StateFailure{message};
}

class FuncStateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        v = sq_open(1024);
        fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
        fs->AddParameter(fs->CreateString("this"));
    }
    void TearDown() override
    {
        delete fs;
        sq_close(v);
    }

    std::vector<std::string> code()
    {
        SQObjectPtr proto(fs->BuildProto());
        std::vector<std::string> lines;
        for (SQInteger i = 0; i < _funcproto(proto)->instruction_count; i++)
            lines.push_back(sq_disassemble_instruction(_funcproto(proto), i));
        return lines;
    }

    const SQInstruction &at(SQInteger i) { return fs->GetInstruction(i); }

    HSQUIRRELVM v = nullptr;
    SQFuncState *fs = nullptr;
};

// Each rule: the previous instruction, the new one, and what is left.
TEST_F(FuncStateTest, PeepholeRules)
{
    struct Case {
        const char *name;
        SQInstruction p, i;
        std::vector<SQInstruction> expect;
    };
    using I = SQInstruction;
    // Register 0 is the named local `this`; 5 and up are temporaries.
    std::vector<Case> cases = {
        {"literal pair",
         I(SQOP_LOAD_LITERAL, 5, 7),
         I(SQOP_LOAD_LITERAL, 6, 9),
         {I(SQOP_LOAD_LITERAL2, 5, 7, 6, 9)}},
        {"literal pair needs a small second index",
         I(SQOP_LOAD_LITERAL, 5, 7),
         I(SQOP_LOAD_LITERAL, 6, 300),
         {I(SQOP_LOAD_LITERAL, 5, 7), I(SQOP_LOAD_LITERAL, 6, 300)}},
        {"prepare call by literal",
         I(SQOP_LOAD_LITERAL, 6, 3),
         I(SQOP_PREPARE_CALL, 6, 6, 0, 7),
         {I(SQOP_PREPARE_CALL_LITERAL, 6, 3, 0, 7)}},
        {"get by literal",
         I(SQOP_LOAD_LITERAL, 6, 3),
         I(SQOP_GET, 6, 0, 6),
         {I(SQOP_GET_LITERAL, 6, 3, 0)}},
        {"get from another register stays",
         I(SQOP_LOAD_LITERAL, 6, 3),
         I(SQOP_GET, 6, 0, 7),
         {I(SQOP_LOAD_LITERAL, 6, 3), I(SQOP_GET, 6, 0, 7)}},
        {"get with a literal in a named local stays",
         I(SQOP_LOAD_LITERAL, 0, 3),
         I(SQOP_GET, 6, 5, 0),
         {I(SQOP_LOAD_LITERAL, 0, 3), I(SQOP_GET, 6, 5, 0)}},
        {"equal to literal",
         I(SQOP_LOAD_LITERAL, 6, 2),
         I(SQOP_EQUAL, 6, 6, 5),
         {I(SQOP_EQUAL, 6, 2, 5, 255)}},
        {"not equal to literal",
         I(SQOP_LOAD_LITERAL, 6, 2),
         I(SQOP_NOT_EQUAL, 7, 6, 5),
         {I(SQOP_NOT_EQUAL, 7, 2, 5, 255)}},
        {"append literal",
         I(SQOP_LOAD_LITERAL, 6, 4),
         I(SQOP_APPEND_ARRAY, 5, 6, 0),
         {I(SQOP_APPEND_ARRAY, 5, 4, SQAPPEND_LITERAL, 255)}},
        {"append int",
         I(SQOP_LOAD_INT, 6, -3),
         I(SQOP_APPEND_ARRAY, 5, 6, 0),
         {I(SQOP_APPEND_ARRAY, 5, -3, SQAPPEND_INT, 255)}},
        {"append float",
         I(SQOP_LOAD_FLOAT, 6, 0x40200000),
         I(SQOP_APPEND_ARRAY, 5, 6, 0),
         {I(SQOP_APPEND_ARRAY, 5, 0x40200000, SQAPPEND_FLOAT, 255)}},
        {"append bool",
         I(SQOP_LOAD_BOOL, 6, 1),
         I(SQOP_APPEND_ARRAY, 5, 6, 0),
         {I(SQOP_APPEND_ARRAY, 5, 1, SQAPPEND_BOOL, 255)}},
        {"append from stack stays",
         I(SQOP_LOAD_NULLS, 6, 1),
         I(SQOP_APPEND_ARRAY, 5, 6, 0),
         {I(SQOP_LOAD_NULLS, 6, 1), I(SQOP_APPEND_ARRAY, 5, 6, 0)}},
        {"move folded into producer",
         I(SQOP_ADD, 6, 7, 8),
         I(SQOP_MOVE, 5, 6),
         {I(SQOP_ADD, 5, 7, 8)}},
        {"move of a named local is not folded",
         I(SQOP_LOAD_INT, 0, 1),
         I(SQOP_MOVE, 6, 0),
         {I(SQOP_LOAD_INT, 0, 1), I(SQOP_MOVE, 6, 0)}},
        {"two moves", I(SQOP_MOVE, 6, 0), I(SQOP_MOVE, 7, 5), {I(SQOP_MOVE2, 6, 0, 7, 5)}},
        {"move onto itself vanishes",
         I(SQOP_LOAD_INT, 6, 1),
         I(SQOP_MOVE, 5, 5),
         {I(SQOP_LOAD_INT, 6, 1)}},
        {"set keeps no copy of its own value",
         I(SQOP_LOAD_INT, 6, 1),
         I(SQOP_SET, 7, 5, 6, 7),
         {I(SQOP_LOAD_INT, 6, 1), I(SQOP_SET, 255, 5, 6, 7)}},
        {"new slot likewise",
         I(SQOP_LOAD_INT, 6, 1),
         I(SQOP_NEW_SLOT, 7, 5, 6, 7),
         {I(SQOP_LOAD_INT, 6, 1), I(SQOP_NEW_SLOT, 255, 5, 6, 7)}},
        {"set outer likewise",
         I(SQOP_LOAD_INT, 6, 1),
         I(SQOP_SET_OUTER, 6, 0, 6),
         {I(SQOP_LOAD_INT, 6, 1), I(SQOP_SET_OUTER, 255, 0, 6)}},
        {"return replaces close",
         I(SQOP_CLOSE_OUTERS, 0, 3),
         I(SQOP_RETURN, 1, 5),
         {I(SQOP_RETURN, 1, 5)}},
        {"nulls merge",
         I(SQOP_LOAD_NULLS, 5, 2),
         I(SQOP_LOAD_NULLS, 7, 1),
         {I(SQOP_LOAD_NULLS, 5, 3)}},
        {"nulls not adjacent",
         I(SQOP_LOAD_NULLS, 5, 2),
         I(SQOP_LOAD_NULLS, 8, 1),
         {I(SQOP_LOAD_NULLS, 5, 2), I(SQOP_LOAD_NULLS, 8, 1)}},
        {"compare and jump",
         I(SQOP_COMPARE, 6, 7, 5, SQCMP_LESS),
         I(SQOP_JUMP_IF_FALSE, 6, 4),
         {I(SQOP_COMPARE_JUMP, 7, 4, 5, SQCMP_LESS)}},
        {"jump on another register stays",
         I(SQOP_COMPARE, 6, 7, 5, SQCMP_LESS),
         I(SQOP_JUMP_IF_FALSE, 8, 4),
         {I(SQOP_COMPARE, 6, 7, 5, SQCMP_LESS), I(SQOP_JUMP_IF_FALSE, 8, 4)}},
    };
    for (const Case &c : cases) {
        delete fs;
        fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
        fs->AddParameter(fs->CreateString("this"));
        for (int r = 1; r < 9; r++)
            fs->PushTarget(); // temporaries 1..8
        SQInstruction p = c.p, i = c.i;
        fs->AddInstruction(p);
        fs->AddInstruction(i);
        ASSERT_EQ(fs->InstructionCount(), (SQInteger)c.expect.size()) << c.name;
        for (size_t k = 0; k < c.expect.size(); k++) {
            const SQInstruction &got = at((SQInteger)k), &want = c.expect[k];
            EXPECT_EQ(got.op, want.op) << c.name;
            EXPECT_EQ(got._arg0, want._arg0) << c.name;
            EXPECT_EQ(got._arg1, want._arg1) << c.name;
            EXPECT_EQ(got._arg2, want._arg2) << c.name;
            EXPECT_EQ(got._arg3, want._arg3) << c.name;
        }
    }
}

TEST_F(FuncStateTest, SwitchOffPreventsMerging)
{
    fs->AddInstruction(SQOP_LOAD_LITERAL, 1, 0);
    fs->SnoozeOpt();
    fs->AddInstruction(SQOP_LOAD_LITERAL, 2, 1);
    EXPECT_EQ(fs->InstructionCount(), 2);
    // A folded move switches merging off for the next instruction: the
    // folded register must not be folded a second time.
    fs->AddInstruction(SQOP_ADD, 3, 1, 2);
    fs->AddInstruction(SQOP_MOVE, 4, 3);
    fs->AddInstruction(SQOP_MOVE, 5, 4);
    EXPECT_EQ(fs->InstructionCount(), 4);
    EXPECT_EQ(at(2).op, SQOP_ADD);
    EXPECT_EQ(at(2)._arg0, 4);
    EXPECT_EQ(at(3).op, SQOP_MOVE);
    // A move onto itself is dropped even with the switch off.
    fs->SnoozeOpt();
    fs->AddInstruction(SQOP_MOVE, 6, 6);
    EXPECT_EQ(fs->InstructionCount(), 4);
}

TEST_F(FuncStateTest, TailCallOnlyWithParentAndReturnedCall)
{
    SQFuncState *child = fs->PushChildState(_ss(v));
    child->AddParameter(child->CreateString("this"));
    child->_returnexp = 0;
    child->AddInstruction(SQOP_MOVE, 2, 0);
    child->AddInstruction(SQOP_CALL, 1, 1, 2, 1);
    child->AddInstruction(SQOP_RETURN, 1, 1);
    EXPECT_EQ(child->GetInstruction(1).op, SQOP_TAIL_CALL);

    // The call is not the returned value: no tail call.
    SQFuncState *other = fs->PushChildState(_ss(v));
    other->_returnexp = 0;
    other->AddInstruction(SQOP_MOVE, 2, 0);
    other->AddInstruction(SQOP_CALL, 1, 1, 2, 1);
    other->AddInstruction(SQOP_RETURN, 1, 3);
    EXPECT_EQ(other->GetInstruction(1).op, SQOP_CALL);

    // Without a parent (a compilation unit) calls are never tail calls.
    fs->_returnexp = 0;
    fs->AddInstruction(SQOP_MOVE, 2, 0);
    fs->AddInstruction(SQOP_CALL, 1, 1, 2, 1);
    fs->AddInstruction(SQOP_RETURN, 1, 1);
    EXPECT_EQ(at(1).op, SQOP_CALL);
}

TEST_F(FuncStateTest, DiscardTargetDropsResultRegister)
{
    SQInteger t = fs->PushTarget();
    fs->AddInstruction(SQOP_CALL, t, 1, 2, 1);
    fs->DiscardTarget();
    EXPECT_EQ(at(0)._arg0, 255);
    t = fs->PushTarget();
    fs->AddInstruction(SQOP_ADD, t, 1, 2);
    fs->DiscardTarget();
    EXPECT_EQ(at(1)._arg0, t); // not a call or store: kept
}

TEST_F(FuncStateTest, RegisterLimit)
{
    // `this` holds register 0; 254 more fit, the 256th register does not.
    for (int i = 1; i < 255; i++)
        fs->PushTarget();
    EXPECT_EQ(fs->GetStackSize(), 255);
    std::string message;
    try {
        fs->PushTarget();
    } catch (const StateFailure &f) {
        message = f.message;
    }
    EXPECT_EQ(message, "internal compiler error: too many locals");
    message.clear();
    try {
        fs->PushLocalVariable(fs->CreateString("x"));
    } catch (const StateFailure &f) {
        message = f.message;
    }
    EXPECT_EQ(message, "internal compiler error: too many locals");
}

TEST_F(FuncStateTest, LiteralsAreDistinctByType)
{
    EXPECT_EQ(fs->GetNumericConstant((SQInteger)1), 0);
    EXPECT_EQ(fs->GetNumericConstant((SQFloat)1.0f), 1);
    EXPECT_EQ(fs->GetNumericConstant((SQFloat)-0.0f), 2);
    EXPECT_EQ(fs->GetNumericConstant((SQFloat)0.0f), 3);
    EXPECT_EQ(fs->GetConstant(fs->CreateString("1")), 4);
    EXPECT_EQ(fs->GetNumericConstant((SQInteger)1), 0);
    fs->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr proto(fs->BuildProto());
    SQFunctionProto *f = _funcproto(proto);
    ASSERT_EQ(f->literal_count, 5);
    EXPECT_EQ(type(f->literals[0]), SQT_INTEGER);
    EXPECT_EQ(type(f->literals[1]), SQT_FLOAT);
    EXPECT_EQ(type(f->literals[4]), SQT_STRING);
}

TEST_F(FuncStateTest, OuterVariablesThroughTwoLevels)
{
    SQObject x = fs->CreateString("x");
    SQInteger reg = fs->PushLocalVariable(x);
    SQFuncState *mid = fs->PushChildState(_ss(v));
    SQFuncState *inner = mid->PushChildState(_ss(v));
    EXPECT_EQ(inner->GetOuterVariable(x), 0);
    EXPECT_EQ(inner->GetOuterVariable(x), 0); // found again, not added twice
    EXPECT_EQ(mid->GetOuterVariable(x), 0);
    EXPECT_EQ(fs->CountOuters(0), 1); // marked captured once
    EXPECT_EQ(fs->_outers, 1);
    EXPECT_EQ(inner->GetOuterVariable(fs->CreateString("nope")), -1);

    inner->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr ip(inner->BuildProto());
    ASSERT_EQ(_funcproto(ip)->outer_count, 1);
    EXPECT_EQ(_funcproto(ip)->outers[0].kind, SQOUTER_OUTER);
    EXPECT_EQ(_integer(_funcproto(ip)->outers[0].source), 0);
    mid->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr mp(mid->BuildProto());
    EXPECT_EQ(_funcproto(mp)->outers[0].kind, SQOUTER_LOCAL);
    EXPECT_EQ(_integer(_funcproto(mp)->outers[0].source), reg);

    // Closing the captured local counts it down and records its range.
    fs->AddInstruction(SQOP_LOAD_NULLS, reg, 1);
    fs->SetStackSize(1);
    EXPECT_EQ(fs->_outers, 0);
}

TEST_F(FuncStateTest, LineMarks)
{
    fs->AddLineInfos(1, true);
    fs->AddLineInfos(2, true); // replaces the line instruction of line 1
    fs->AddInstruction(SQOP_LOAD_INT, 1, 5);
    fs->AddLineInfos(2, true); // same line: nothing
    fs->AddLineInfos(3, false);
    fs->AddInstruction(SQOP_LOAD_INT, 1, 6);
    fs->AddLineInfos(3, true, true); // forced: a line instruction, no new mark
    fs->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr proto(fs->BuildProto());
    SQFunctionProto *f = _funcproto(proto);
    ASSERT_EQ(f->instruction_count, 5);
    EXPECT_EQ(f->instructions[0].op, SQOP_LINE);
    EXPECT_EQ(f->instructions[0]._arg1, 2);
    ASSERT_EQ(f->line_count, 2);
    EXPECT_EQ(f->lines[0].line, 2);
    EXPECT_EQ(f->lines[1].line, 3);
    EXPECT_EQ(f->lines[1].first_op, 2);
    // The VM asks with the instruction pointer already advanced.
    EXPECT_EQ(f->GetLine(&f->instructions[2]), 2);
    EXPECT_EQ(f->GetLine(&f->instructions[3]), 3);
}

// A forced line instruction right after the line instruction of the same
// line keeps the line's mark: a function never loses its only mark.
TEST_F(FuncStateTest, ForcedLineKeepsMark)
{
    fs->AddLineInfos(4, true);
    fs->AddLineInfos(4, true, true);
    fs->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr proto(fs->BuildProto());
    SQFunctionProto *f = _funcproto(proto);
    ASSERT_EQ(f->line_count, 1);
    EXPECT_EQ(f->lines[0].line, 4);
    EXPECT_EQ(f->GetLine(&f->instructions[1]), 4);
}

TEST_F(FuncStateTest, JumpThreading)
{
    // 0: jump-if-false to 2, which jumps to 4, which jumps to 6.
    fs->AddInstruction(SQOP_JUMP_IF_FALSE, 1, 1);
    fs->AddInstruction(SQOP_LOAD_INT, 1, 1);
    fs->AddInstruction(SQOP_JUMP, 0, 1);
    fs->AddInstruction(SQOP_LOAD_INT, 1, 2);
    fs->AddInstruction(SQOP_JUMP, 0, 1);
    fs->AddInstruction(SQOP_LOAD_INT, 1, 3);
    fs->AddInstruction(SQOP_JUMP, 0, -1); // 6: jumps to itself
    fs->AddInstruction(SQOP_RETURN, 255);
    std::vector<std::string> c = code();
    EXPECT_EQ(c[0], "SQOP_JUMP_IF_FALSE A=1 B=5 C=0 D=0 ; -> 6");
    EXPECT_EQ(c[2], "SQOP_JUMP A=0 B=3 C=0 D=0 ; -> 6");
    EXPECT_EQ(c[6], "SQOP_JUMP A=0 B=-1 C=0 D=0 ; -> 6");
}

TEST_F(FuncStateTest, JumpThreadingStopsAfterSixteenHops)
{
    // 0: jump to 1; 1..20: each jumps to the next; 21: return.
    fs->AddInstruction(SQOP_JUMP, 0, 0);
    for (int k = 1; k <= 20; k++)
        fs->AddInstruction(SQOP_JUMP, 0, 0);
    fs->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr proto(fs->BuildProto());
    SQFunctionProto *f = _funcproto(proto);
    // From 0 the target 1 is followed 16 hops: 1 -> 17.
    EXPECT_EQ(0 + 1 + f->instructions[0]._arg1, 17);
    // From 5 the chain 6 -> 21 is short enough to reach the end.
    EXPECT_EQ(5 + 1 + f->instructions[5]._arg1, 21);

    // A loop of jumps is followed no further than the bound either, and a
    // jump is never sent back onto itself.
    delete fs;
    fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
    fs->AddInstruction(SQOP_JUMP, 0, 0);  // 0 -> 1
    fs->AddInstruction(SQOP_JUMP, 0, 0);  // 1 -> 2
    fs->AddInstruction(SQOP_JUMP, 0, -3); // 2 -> 0
    fs->AddInstruction(SQOP_RETURN, 255);
    SQObjectPtr p2(fs->BuildProto());
    f = _funcproto(p2);
    EXPECT_EQ(0 + 1 + f->instructions[0]._arg1, 2); // stops before coming back to 0
}

TEST_F(FuncStateTest, TrailingReturnRemoval)
{
    fs->AddInstruction(SQOP_RETURN, 1, 0);
    fs->SnoozeOpt();
    fs->AddInstruction(SQOP_RETURN, 255);
    fs->SnoozeOpt();
    fs->AddInstruction(SQOP_RETURN, 255);
    EXPECT_EQ(code().size(), 1u);

    // Kept when a jump lands on it.
    delete fs;
    fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
    fs->AddInstruction(SQOP_JUMP_IF_FALSE, 1, 1);
    fs->AddInstruction(SQOP_THROW, 1);
    fs->AddInstruction(SQOP_RETURN, 255);
    EXPECT_EQ(code().size(), 3u);

    // Kept when a line starts at it.
    delete fs;
    fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
    fs->AddLineInfos(1, false);
    fs->AddInstruction(SQOP_THROW, 1);
    fs->AddLineInfos(2, false);
    fs->AddInstruction(SQOP_RETURN, 255);
    EXPECT_EQ(code().size(), 2u);

    // Kept when a local's range ends on it (the `this` of every function).
    delete fs;
    fs = new SQFuncState(_ss(v), nullptr, throw_failure, nullptr);
    fs->AddParameter(fs->CreateString("this"));
    fs->AddInstruction(SQOP_RETURN, 1, 0);
    fs->SnoozeOpt();
    fs->AddInstruction(SQOP_RETURN, 255);
    fs->SetStackSize(0);
    EXPECT_EQ(code().size(), 2u);
}

} // namespace
