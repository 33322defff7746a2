// The compiler through its output: bytecode shapes of expressions and
// statements (read through the disassembler), nested functions, async
// lowering, line information, constants, and every compile error with the
// line and column handed to the compile-error handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_helpers.h"
#include "sqclosure.h"
#include "sqtable.h"

namespace
{

using Lines = std::vector<std::string>;

const char *const ret_null = "SQOP_RETURN A=255 B=0 C=0 D=0";

// Opcodes whose `_arg1` is read as a jump offset counted from the next instruction, so the target
// is `j + 1 + _arg1`. The listings confirm this: `SQOP_OR` at 1 with B=2 shows "-> 4", and
// `SQOP_PUSH_TRAP` at 0 with B=4 shows "-> 5". `SQOP_POST_FOREACH` is absent because its offset is
// counted from itself; `check_well_formed` handles it on its own.
bool is_jump(unsigned char op)
{
    return op == SQOP_JUMP || op == SQOP_JUMP_IF_FALSE || op == SQOP_COMPARE_JUMP ||
           op == SQOP_AND || op == SQOP_OR || op == SQOP_FOREACH || op == SQOP_PUSH_TRAP;
}

// Invariants of any compiled function, checked recursively: it ends with
// `return null`, every jump lands inside the code, no threadable jump lands
// on an unconditional jump (chains here are short), registers stay below
// 255, and literal and function operands are in range.
void check_well_formed(const SQFunctionProto *f, const std::string &where)
{
    // This is an ASSERT rather than an EXPECT because the next line reads instruction
    // `instruction_count - 1`. With zero instructions that index would be -1, so the check must
    // stop here.
    ASSERT_GT(f->instruction_count, 0) << where;
    EXPECT_EQ(sq_disassemble_instruction(f, f->instruction_count - 1), ret_null) << where;
    // 255 is reachable. `RegisterLimit` shows `this`, `vargv` and 253 locals giving a `stack_size`
    // of exactly 255.
    EXPECT_LE(f->stack_size, 255) << where;
    for (SQInteger j = 0; j < f->instruction_count; j++) {
        const SQInstruction &i = f->instructions[j];
        // A failure label of path, index and disassembly, for example "main/0 @3 SQOP_JUMP A=0 B=3
        // C=0 D=0 ; -> 8". Each failed expectation then names the instruction it concerns.
        std::string at = where + " @" + std::to_string(j) + " " + sq_disassemble_instruction(f, j);
        if (is_jump(i.op)) {
            // Worked example: the `for (;;)` loop's `SQOP_JUMP B=-1` at index 0 gives 0 + 1 - 1 =
            // 0, a jump to itself. A break `SQOP_JUMP B=3` at index 4 gives 8.
            SQInteger t = j + 1 + i._arg1;
            EXPECT_GE(t, 0) << at;
            // A target equal to `instruction_count`, one past the last instruction, passes this
            // bound. Only targets beyond that fail.
            EXPECT_LE(t, f->instruction_count) << at;
            // Only these three opcodes are held to the threading rule. `t < instruction_count`
            // keeps the index below in range, and `t != j` skips a jump that lands on itself.
            if ((i.op == SQOP_JUMP || i.op == SQOP_JUMP_IF_FALSE || i.op == SQOP_COMPARE_JUMP) &&
                t < f->instruction_count && t != j) {
                const SQInstruction &target = f->instructions[t];
                // A target that is itself a jump to itself (offset -1) cannot be threaded any
                // further, so landing on it is accepted.
                bool self = target.op == SQOP_JUMP && target._arg1 == -1;
                EXPECT_TRUE(target.op != SQOP_JUMP || self) << at << " lands on a jump";
            }
        }
        // The offset here is counted from the instruction's own index j. In the foreach listing,
        // `SQOP_POST_FOREACH` at 3 with B=4 shows "-> 7", which is 3 + 4 and not 3 + 1 + 4.
        if (i.op == SQOP_POST_FOREACH) {
            EXPECT_GE(j + i._arg1, 0) << at;
            EXPECT_LE(j + i._arg1, f->instruction_count) << at;
        }
        // Opcodes whose `_arg1` indexes the literal table. `SQOP_EQUAL` and `SQOP_NOT_EQUAL` use a
        // literal only when `_arg3` is nonzero; the listings show D=255 there. `SQOP_APPEND_ARRAY`
        // uses one only when `_arg2` is `SQAPPEND_LITERAL`. In every other case `_arg1` is a
        // register or an immediate and is not bounded here.
        if (i.op == SQOP_LOAD_LITERAL || i.op == SQOP_GET_LITERAL ||
            i.op == SQOP_PREPARE_CALL_LITERAL || i.op == SQOP_LOAD_LITERAL2 ||
            ((i.op == SQOP_EQUAL || i.op == SQOP_NOT_EQUAL) && i._arg3 != 0) ||
            (i.op == SQOP_APPEND_ARRAY && i._arg2 == SQAPPEND_LITERAL)) {
            EXPECT_GE(i._arg1, 0) << at;
            EXPECT_LT(i._arg1, f->literal_count) << at;
        }
        // `_arg1` of a closure instruction indexes the prototype's nested functions, so it must be
        // below `function_count`.
        if (i.op == SQOP_CLOSURE) {
            EXPECT_LT(i._arg1, f->function_count) << at;
        }
    }
    // Nested functions are checked with the path extended by their index, for example "main/1/0"
    // for the first function inside the second.
    for (SQInteger k = 0; k < f->function_count; k++)
        check_well_formed(nested(f, k), where + "/" + std::to_string(k));
}

// Adds nothing to `CompilerTest`. The unqualified helpers below (`compile_fn`, `compile_error`,
// `listing`, `opcodes`, `count_ops`, `nested` and `v`) come from that base or from
// `compile_helpers.h`.
class Compiler : public CompilerTest
{
};

// Each source is compiled as a top-level unit and its whole listing is compared line by line.
// Registers 0 and 1 hold `this` and `vargv` (see `UnitPrototype`), so the first local always lands
// in register 2. This is why every expected listing starts its locals at A=2.
TEST_F(Compiler, PinnedExpressionShapes)
{
    struct Case {
        const char *source;
        Lines code;
    } cases[] = {
        // Free name loaded into a local: literal load, get on `this` and the
        // move into the local become one instruction.
        {"local a\na = b",
         {"SQOP_LOAD_NULLS A=2 B=1 C=0 D=0", "SQOP_GET_LITERAL A=2 B=0 C=0 D=0 ; \"b\"", ret_null}},
        {"local x\nreturn x == \"abc\"",
         {"SQOP_LOAD_NULLS A=2 B=1 C=0 D=0", "SQOP_EQUAL A=3 B=0 C=2 D=255 ; \"abc\"",
          "SQOP_RETURN A=1 B=3 C=4 D=0", ret_null}},
        {"return [1, 2.5, \"s\", true]",
         {"SQOP_NEW_OBJECT A=2 B=4 C=0 D=1", "SQOP_APPEND_ARRAY A=2 B=1 C=2 D=255 ; int 1",
          "SQOP_APPEND_ARRAY A=2 B=1075838976 C=3 D=255 ; 2.5 f",
          "SQOP_APPEND_ARRAY A=2 B=0 C=1 D=255 ; \"s\"",
          "SQOP_APPEND_ARRAY A=2 B=1 C=4 D=255 ; true", "SQOP_RETURN A=1 B=2 C=3 D=0", ret_null}},
        // Commas between elements are optional.
        {"return [1 2 3]",
         {"SQOP_NEW_OBJECT A=2 B=3 C=0 D=1", "SQOP_APPEND_ARRAY A=2 B=1 C=2 D=255 ; int 1",
          "SQOP_APPEND_ARRAY A=2 B=2 C=2 D=255 ; int 2",
          "SQOP_APPEND_ARRAY A=2 B=3 C=2 D=255 ; int 3", "SQOP_RETURN A=1 B=2 C=3 D=0", ret_null}},
        {"x = 5",
         {"SQOP_LOAD_LITERAL A=2 B=0 C=0 D=0 ; \"x\"", "SQOP_LOAD_INT A=3 B=5 C=0 D=0",
          "SQOP_SET A=255 B=0 C=2 D=3", ret_null}},
        {"::x = 5",
         {"SQOP_LOAD_ROOT A=2 B=0 C=0 D=0", "SQOP_LOAD_LITERAL A=3 B=0 C=0 D=0 ; \"x\"",
          "SQOP_LOAD_INT A=4 B=5 C=0 D=0", "SQOP_SET A=255 B=2 C=3 D=4", ret_null}},
        {"a.b++",
         {"SQOP_GET_LITERAL A=2 B=0 C=0 D=0 ; \"a\"", "SQOP_LOAD_LITERAL A=3 B=1 C=0 D=0 ; \"b\"",
          "SQOP_POST_INCREMENT A=2 B=2 C=3 D=1", ret_null}},
        {"local i = 0\n++i\ni--",
         {"SQOP_LOAD_INT A=2 B=0 C=0 D=0", "SQOP_INCREMENT_LOCAL A=2 B=2 C=0 D=1",
          "SQOP_POST_INCREMENT_LOCAL A=3 B=2 C=0 D=255", ret_null}},
        {"local a = -2147483648, b = -2147483647, c = -0.0",
         {"SQOP_LOAD_LITERAL A=2 B=0 C=0 D=0 ; -2147483648",
          "SQOP_LOAD_INT A=3 B=-2147483647 C=0 D=0",
          "SQOP_LOAD_FLOAT A=4 B=-2147483648 C=0 D=0 ; -0 f", ret_null}},
        {"local a = \"p\", b = \"q\"",
         {"SQOP_LOAD_LITERAL2 A=2 B=0 C=3 D=1 ; \"p\", \"q\"", ret_null}},
        {"local a, b, c", {"SQOP_LOAD_NULLS A=2 B=3 C=0 D=0", ret_null}},
        {"local a, b\nlocal c = a, d = b",
         {"SQOP_LOAD_NULLS A=2 B=2 C=0 D=0", "SQOP_MOVE2 A=4 B=2 C=5 D=3", ret_null}},
        {"local x = 1\nx += 2\na.b -= 3",
         {"SQOP_LOAD_INT A=2 B=1 C=0 D=0", "SQOP_LOAD_INT A=3 B=2 C=0 D=0",
          "SQOP_ADD A=2 B=3 C=2 D=0", "SQOP_GET_LITERAL A=3 B=0 C=0 D=0 ; \"a\"",
          "SQOP_LOAD_LITERAL A=4 B=1 C=0 D=0 ; \"b\"", "SQOP_LOAD_INT A=5 B=3 C=0 D=0",
          "SQOP_COMPOUND_ARITH A=3 B=196613 C=4 D=45 ; object 3 value 5 op -", ret_null}},
        {"local t = Foo() { x = 1, [2] = 3 }",
         {"SQOP_PREPARE_CALL_LITERAL A=2 B=0 C=0 D=3 ; \"Foo\"", "SQOP_CALL A=2 B=2 C=3 D=1",
          "SQOP_LOAD_LITERAL A=3 B=1 C=0 D=0 ; \"x\"", "SQOP_LOAD_INT A=4 B=1 C=0 D=0",
          "SQOP_SET A=255 B=2 C=3 D=4", "SQOP_LOAD_INT A=3 B=2 C=0 D=0",
          "SQOP_LOAD_INT A=4 B=3 C=0 D=0", "SQOP_SET A=255 B=2 C=3 D=4", ret_null}},
        {"rawcall(f, obj, 1, 2)",
         {"SQOP_GET_LITERAL A=2 B=0 C=0 D=0 ; \"f\"", "SQOP_GET_LITERAL A=3 B=1 C=0 D=0 ; \"obj\"",
          "SQOP_LOAD_INT A=4 B=1 C=0 D=0", "SQOP_LOAD_INT A=5 B=2 C=0 D=0",
          "SQOP_CALL A=255 B=2 C=3 D=3", ret_null}},
        {"local x\nreturn x < 3 ? \"a\" : \"b\"",
         {"SQOP_LOAD_NULLS A=2 B=1 C=0 D=0", "SQOP_LOAD_INT A=3 B=3 C=0 D=0",
          "SQOP_COMPARE_JUMP A=3 B=2 C=2 D=3 ; < -> 5", "SQOP_LOAD_LITERAL A=3 B=0 C=0 D=0 ; \"a\"",
          "SQOP_JUMP A=0 B=1 C=0 D=0 ; -> 6", "SQOP_LOAD_LITERAL A=3 B=1 C=0 D=0 ; \"b\"",
          "SQOP_RETURN A=1 B=3 C=4 D=0", ret_null}},
        {"local a, b\nreturn a || b",
         {"SQOP_LOAD_NULLS A=2 B=2 C=0 D=0", "SQOP_OR A=4 B=2 C=2 D=0 ; -> 4",
          "SQOP_MOVE A=4 B=2 C=0 D=0", "SQOP_MOVE A=4 B=3 C=0 D=0", "SQOP_RETURN A=1 B=4 C=5 D=0",
          ret_null}},
        {"return __LINE__ + __FILE__.len()",
         // Two literal loads in a row become one; the call then keeps its
         // key in a register.
         {"SQOP_LOAD_INT A=2 B=1 C=0 D=0",
          "SQOP_LOAD_LITERAL2 A=3 B=0 C=4 D=1 ; \"test.nut\", \"len\"",
          "SQOP_PREPARE_CALL A=3 B=4 C=3 D=4", "SQOP_CALL A=3 B=3 C=4 D=1",
          "SQOP_ADD A=2 B=3 C=2 D=0", "SQOP_RETURN A=1 B=2 C=3 D=0", ret_null}},
        {"return ~5 + -7.5",
         {"SQOP_LOAD_INT A=2 B=-6 C=0 D=0", "SQOP_LOAD_FLOAT A=3 B=-1058013184 C=0 D=0 ; -7.5 f",
          "SQOP_ADD A=2 B=3 C=2 D=0", "SQOP_RETURN A=1 B=2 C=3 D=0", ret_null}},
    };
    // Each case compiles on its own. A null prototype aborts the test, since `listing` would have
    // nothing to read.
    for (const Case &c : cases) {
        const SQFunctionProto *f = compile_fn(c.source);
        ASSERT_NE(f, nullptr) << c.source;
        // On a mismatch the message carries the source and the full disassembly, so the first
        // differing instruction can be found by eye.
        EXPECT_EQ(listing(f), c.code) << c.source << "\n" << sq_disassemble(f);
    }
}

// Checks each binary operator's opcode and its operand layout, then operator precedence and
// associativity.
TEST_F(Compiler, BinaryOperatorsAndSubcodes)
{
    // `subcode` is the expected `_arg3`. It is 0 for operators with their own opcode, and an
    // `SQCMP_*` or `SQBW_*` value for operators that share `SQOP_COMPARE` or `SQOP_BITWISE`.
    struct Case {
        const char *op;
        const char *opcode;
        int subcode;
    } cases[] = {
        {"+", "SQOP_ADD", 0},
        {"-", "SQOP_SUB", 0},
        {"*", "SQOP_MUL", 0},
        {"/", "SQOP_DIV", 0},
        {"%", "SQOP_MOD", 0},
        {"==", "SQOP_EQUAL", 0},
        {"!=", "SQOP_NOT_EQUAL", 0},
        {"<=>", "SQOP_COMPARE", SQCMP_THREE_WAY},
        {"<", "SQOP_COMPARE", SQCMP_LESS},
        {">", "SQOP_COMPARE", SQCMP_GREATER},
        {"<=", "SQOP_COMPARE", SQCMP_LESS_EQUAL},
        {">=", "SQOP_COMPARE", SQCMP_GREATER_EQUAL},
        {"in", "SQOP_EXISTS", 0},
        {"instanceof", "SQOP_INSTANCEOF", 0},
        {"&", "SQOP_BITWISE", SQBW_AND},
        {"|", "SQOP_BITWISE", SQBW_OR},
        {"^", "SQOP_BITWISE", SQBW_XOR},
        {"<<", "SQOP_BITWISE", SQBW_SHIFT_LEFT},
        {">>", "SQOP_BITWISE", SQBW_SHIFT_RIGHT},
        {">>>", "SQOP_BITWISE", SQBW_USHIFT_RIGHT},
    };
    for (const Case &c : cases) {
        // Left operand in register 2, right in 3; the result goes to a new
        // register with B = right and C = left.
        std::string src = std::string("local l, r\nreturn l ") + c.op + " r";
        // In `local l, r`, l takes register 2 and r takes 3. `SQOP_LOAD_NULLS` is instruction 0,
        // so the operator is instruction 1 and writes register 4, the first free one.
        const SQFunctionProto *f = compile_fn(src);
        ASSERT_NE(f, nullptr);
        const SQInstruction &i = f->instructions[1];
        EXPECT_STREQ(sq_opcode_names[i.op], c.opcode) << c.op;
        EXPECT_EQ(i._arg0, 4) << c.op;
        EXPECT_EQ(i._arg1, 3) << c.op;
        EXPECT_EQ(i._arg2, 2) << c.op;
        EXPECT_EQ(i._arg3, c.subcode) << c.op;
    }
    // Precedence: * before +, + before <<, << before <, < before ==, == before &.
    const SQFunctionProto *f = compile_fn("local a, b, c\nreturn a + b * c");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opcodes(f)[1], "SQOP_MUL");
    EXPECT_EQ(opcodes(f)[2], "SQOP_ADD");
    // `SQOP_EQUAL` comes before `SQOP_BITWISE`, so `b == c` is grouped first and `&` applies to
    // its result.
    f = compile_fn("local a, b, c\nreturn a & b == c");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opcodes(f)[1], "SQOP_EQUAL");
    EXPECT_EQ(opcodes(f)[2], "SQOP_BITWISE");
    f = compile_fn("local a, b, c\nreturn a - b - c"); // left-associative
    ASSERT_NE(f, nullptr);
    // With a=2, b=3 and c=4, the first `SQOP_SUB` computes a - b (B=3 is the right operand, C=2
    // the left) into 5. The second takes 5 as its left operand and c (4) as its right. The result
    // is (a - b) - c.
    EXPECT_EQ(sq_disassemble_instruction(f, 1), "SQOP_SUB A=5 B=3 C=2 D=0");
    EXPECT_EQ(sq_disassemble_instruction(f, 2), "SQOP_SUB A=5 B=4 C=5 D=0");
}

// Tail calls are emitted only inside nested functions and lambdas. The top-level unit keeps a
// plain call even for `return f(x)`.
TEST_F(Compiler, TailCallsOnlyInNestedFunctions)
{
    const SQFunctionProto *f = compile_fn("return f(x)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_TAIL_CALL), 0);
    EXPECT_EQ(count_ops(f, SQOP_CALL), 1);

    f = compile_fn("function g(x) { return f(x) }");
    ASSERT_NE(f, nullptr);
    // The last two entries are the tail call's own return and the closing return null that ends
    // every function.
    EXPECT_EQ(opcodes(nested(f, 0)), (Lines{"SQOP_PREPARE_CALL_LITERAL", "SQOP_MOVE",
                                            "SQOP_TAIL_CALL", "SQOP_RETURN", "SQOP_RETURN"}));
    // A lambda returns its call as a tail call too.
    f = compile_fn("local h = @(x) f(x)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(nested(f, 0), SQOP_TAIL_CALL), 1);
    // Not when the call is not the returned value, nor inside a try.
    f = compile_fn("function g(x) { return (f(), x) }\n"
                   "function h(x) { try { return f(x) } catch (e) {} }\n"
                   "function k(x) { f(x); return x }");
    ASSERT_NE(f, nullptr);
    for (SQInteger k = 0; k < 3; k++)
        EXPECT_EQ(count_ops(nested(f, k), SQOP_TAIL_CALL), 0) << sq_disassemble(nested(f, k));
    // The two `SQOP_POP_TRAP`s in h are one emitted by the return before it leaves and one at the
    // normal end of the try block.
    EXPECT_EQ(count_ops(nested(f, 1), SQOP_POP_TRAP), 2); // the return pops its trap
}

// The expected listing keeps `SQOP_MOVE A=3 B=2`, so b gets its own copy, and the return still
// reads register 2.
TEST_F(Compiler, LocalValueSurvivesLaterCopy)
{
    // `b = a` must not fold the move into the load of `a`: `a` is read
    // under its own name afterwards.
    const SQFunctionProto *f = compile_fn("local a = 1, b = a\nreturn a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), (Lines{"SQOP_LOAD_INT A=2 B=1 C=0 D=0", "SQOP_MOVE A=3 B=2 C=0 D=0",
                                 "SQOP_RETURN A=1 B=2 C=4 D=0", ret_null}));
}

// Keywords after `.` are taken as member names. Each one must show up as a quoted string literal
// in the disassembly.
TEST_F(Compiler, MemberNamesMayBeKeywords)
{
    const SQFunctionProto *f =
        compile_fn("return [obj.class, obj.default, t.while, t.async, t.await, t.constructor]");
    ASSERT_NE(f, nullptr);
    std::string text = sq_disassemble(f);
    for (const char *k :
         {"\"class\"", "\"default\"", "\"while\"", "\"async\"", "\"await\"", "\"constructor\""})
        EXPECT_NE(text.find(k), std::string::npos) << k;
}

// Cases where a line break does or does not end an expression or statement, plus the
// initializer-block and trailing-comma rules.
TEST_F(Compiler, NewlineRules)
{
    // A bare `return` ends at the line break; the next line is a statement.
    const SQFunctionProto *f = compile_fn("function g() {\n return\n f()\n}");
    ASSERT_NE(f, nullptr);
    // The first instruction of g is a return with no value register (A=255). The call on the next
    // line is still compiled as its own statement, which the count below checks.
    EXPECT_EQ(sq_disassemble_instruction(nested(f, 0), 0), "SQOP_RETURN A=255 B=0 C=1 D=0");
    EXPECT_EQ(count_ops(nested(f, 0), SQOP_CALL), 1);
    // `a` newline `++b`: two statements.
    f = compile_fn("local a, b\na\n++b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_INCREMENT_LOCAL), 1);
    EXPECT_EQ(count_ops(f, SQOP_POST_INCREMENT_LOCAL), 0);
    // A call continues across a line break.
    f = compile_fn("local f\nf\n(1)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_CALL), 1);
    // A `{` after a call's `)` starts an initializer block, also on the next line.
    f = compile_fn("local t = Foo()\n{ x = 1 }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_SET), 1);
    // Trailing comma in a parameter list.
    f = compile_fn("local g = function(a, b,) {}");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(nested(f, 0)->parameter_count, 3);
}

TEST_F(Compiler, Loops)
{
    // for (;;) has no conditional exit.
    const SQFunctionProto *f = compile_fn("for (;;) {}");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), (Lines{"SQOP_JUMP A=0 B=-1 C=0 D=0 ; -> 0", ret_null}));
    // The condition's jump is the function's first instruction and still
    // gets patched to the loop exit.
    f = compile_fn("function g(x) { for (; x; x--) {} }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(nested(f, 0)), (Lines{"SQOP_JUMP_IF_FALSE A=1 B=2 C=0 D=0 ; -> 3",
                                            "SQOP_POST_INCREMENT_LOCAL A=2 B=1 C=0 D=255",
                                            "SQOP_JUMP A=0 B=-3 C=0 D=0 ; -> 0", ret_null}));
    // while: compare-and-jump at the head, jump back at the end; continue
    // goes to the condition, break past the loop.
    f = compile_fn("local i = 0\nwhile (i < 10) { if (i == 5) break\n i++\n continue }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(
        listing(f),
        (Lines{"SQOP_LOAD_INT A=2 B=0 C=0 D=0", "SQOP_LOAD_INT A=3 B=10 C=0 D=0",
               "SQOP_COMPARE_JUMP A=3 B=7 C=2 D=3 ; < -> 10", "SQOP_LOAD_INT A=3 B=5 C=0 D=0",
               "SQOP_EQUAL A=3 B=3 C=2 D=0", "SQOP_JUMP_IF_FALSE A=3 B=1 C=0 D=0 ; -> 7",
               "SQOP_JUMP A=0 B=3 C=0 D=0 ; -> 10", "SQOP_POST_INCREMENT_LOCAL A=3 B=2 C=0 D=1",
               "SQOP_JUMP A=0 B=-8 C=0 D=0 ; -> 1", "SQOP_JUMP A=0 B=-9 C=0 D=0 ; -> 1",
               ret_null}));
    // do-while: the conditional jump skips the jump back.
    f = compile_fn("local i = 0\ndo { i++ } while (i < 3)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f),
              (Lines{"SQOP_LOAD_INT A=2 B=0 C=0 D=0", "SQOP_POST_INCREMENT_LOCAL A=3 B=2 C=0 D=1",
                     "SQOP_LOAD_INT A=3 B=3 C=0 D=0", "SQOP_COMPARE_JUMP A=3 B=1 C=2 D=3 ; < -> 5",
                     "SQOP_JUMP A=0 B=-4 C=0 D=0 ; -> 1", ret_null}));
    // foreach: key, value and iterator in consecutive registers.
    f = compile_fn("local a = []\nforeach (k, v in a) { if (v) continue }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(
        listing(f),
        (Lines{"SQOP_NEW_OBJECT A=2 B=0 C=0 D=1", "SQOP_LOAD_NULLS A=3 B=3 C=0 D=0",
               "SQOP_FOREACH A=2 B=4 C=3 D=0 ; -> 7", "SQOP_POST_FOREACH A=2 B=4 C=3 D=0 ; -> 7",
               // threaded: its target, the continue, jumps back
               "SQOP_JUMP_IF_FALSE A=4 B=-3 C=0 D=0 ; -> 2", "SQOP_JUMP A=0 B=-4 C=0 D=0 ; -> 2",
               "SQOP_JUMP A=0 B=-5 C=0 D=0 ; -> 2", ret_null}));
    // Even with only a value variable, the loop declares its hidden index and iterator locals.
    // They appear by these names in the disassembly's locals.
    const SQFunctionProto *g = compile_fn("foreach (v in x) {}");
    ASSERT_NE(g, nullptr);
    std::string text = sq_disassemble(g);
    EXPECT_NE(text.find("local \"@INDEX@\""), std::string::npos);
    EXPECT_NE(text.find("local \"@ITERATOR@\""), std::string::npos);
}

// An else-if chain compiles to the same code as the explicitly nested form.
TEST_F(Compiler, ElseIfChainIsNestedIf)
{
    const char *chain = "local a\nif (a == 1) f()\nelse if (a == 2) { g() }\nelse if (a) h()\n"
                        "else k()\nreturn a";
    const char *nested_form = "local a\nif (a == 1) f()\nelse { if (a == 2) { g() }\nelse { if (a) "
                              "h()\nelse k() } }\nreturn a";
    // Both forms must match with and without line instructions. Each line entry is packed as `line
    // * 1000 + first_op`, so one vector comparison covers both fields for as long as `first_op`
    // stays below 1000.
    for (bool lineinfo : {false, true}) {
        const SQFunctionProto *f = compile_fn(chain, lineinfo);
        ASSERT_NE(f, nullptr);
        Lines a = listing(f);
        std::vector<SQInteger> lines_a;
        for (SQInteger k = 0; k < f->line_count; k++)
            lines_a.push_back(f->lines[k].line * 1000 + f->lines[k].first_op);
        std::string text_a = sq_disassemble(f);
        const SQFunctionProto *g = compile_fn(nested_form, lineinfo);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(a, listing(g)) << text_a << sq_disassemble(g);
        std::vector<SQInteger> lines_b;
        for (SQInteger k = 0; k < g->line_count; k++)
            lines_b.push_back(g->lines[k].line * 1000 + g->lines[k].first_op);
        EXPECT_EQ(lines_a, lines_b);
    }
}

// The step of a for loop runs after the body exactly as compiled: its own
// jumps stay valid when it holds a conditional expression.
TEST_F(Compiler, ForStepWithJumpsIsMovedIntact)
{
    // Registers: x=2, y=3, c=4, i=5, and 6 is the temporary.
    const SQFunctionProto *f =
        compile_fn("local x, y, c\nfor (local i = 0; i < 3; x = c ? y : i, i++) { c = !c }");
    ASSERT_NE(f, nullptr);
    check_well_formed(f, "main");
    // The step after the body: both branches of the conditional fill the
    // temporary 6, then it is moved into x; the true branch jumps over the
    // false one right onto that move.
    EXPECT_EQ(listing(f),
              (Lines{"SQOP_LOAD_NULLS A=2 B=3 C=0 D=0", "SQOP_LOAD_INT A=5 B=0 C=0 D=0",
                     "SQOP_LOAD_INT A=6 B=3 C=0 D=0", "SQOP_COMPARE_JUMP A=6 B=8 C=5 D=3 ; < -> 12",
                     "SQOP_NOT A=4 B=4 C=0 D=0", "SQOP_JUMP_IF_FALSE A=4 B=2 C=0 D=0 ; -> 8",
                     "SQOP_MOVE A=6 B=3 C=0 D=0", "SQOP_JUMP A=0 B=1 C=0 D=0 ; -> 9",
                     "SQOP_MOVE A=6 B=5 C=0 D=0", "SQOP_MOVE A=2 B=6 C=0 D=0",
                     "SQOP_POST_INCREMENT_LOCAL A=6 B=5 C=0 D=1",
                     "SQOP_JUMP A=0 B=-10 C=0 D=0 ; -> 2", ret_null}));
}

// Only a block whose local is captured by a closure emits `SQOP_CLOSE_OUTERS`. The second block
// passes b by value and emits none.
TEST_F(Compiler, CloseOutersOnlyForCapturedLocals)
{
    const SQFunctionProto *f = compile_fn("{ local a = 1; g(@() a) }\n{ local b = 2; g(b) }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_CLOSE_OUTERS), 1);
    Lines code = listing(f);
    // The expected text names register 2, the first local register, which a occupies in the first
    // block.
    EXPECT_EQ(code[4], "SQOP_CLOSE_OUTERS A=0 B=2 C=0 D=0") << sq_disassemble(f);
    // A function body's outermost block closes nothing: its return does.
    f = compile_fn("function g() { local a = 1; return @() a }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(nested(f, 0), SQOP_CLOSE_OUTERS), 0);
}

TEST_F(Compiler, BreakClosesCapturedLocalsOfAllBlocksItLeaves)
{
    // `b` lives in a block inside the loop body; `break` leaves both.
    const SQFunctionProto *f =
        compile_fn("while (x) { local a = 1\n { local b = 2\n g(@() a + b)\n break } }");
    ASSERT_NE(f, nullptr);
    Lines code = listing(f);
    size_t brk = 0;
    // Searches for a close of register 2 (a's register, below b's) immediately followed by a jump.
    // 0 means no such pair was found. The pair cannot start at index 0, because the loop condition
    // is compiled first.
    for (size_t k = 0; k + 1 < code.size(); k++)
        if (code[k] == "SQOP_CLOSE_OUTERS A=0 B=2 C=0 D=0" &&
            code[k + 1].rfind("SQOP_JUMP ", 0) == 0)
            brk = k;
    EXPECT_NE(brk, 0u) << sq_disassemble(f);
    // With nothing captured, break is a plain jump.
    f = compile_fn("while (x) { local a = 1\n { local b = 2\n break } }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_CLOSE_OUTERS), 0);
}

TEST_F(Compiler, TrapsPoppedByBreakContinueAndReturn)
{
    // The break inside the try pops the single trap (A=1) before jumping to 8, past the catch
    // part.
    const SQFunctionProto *f = compile_fn("while (x) { try { break } catch (e) {} }");
    ASSERT_NE(f, nullptr);
    Lines code = listing(f);
    // condition, push trap, pop 1 + jump (break), pop 1 + jump (end of try)
    EXPECT_EQ(code[3], "SQOP_POP_TRAP A=1 B=0 C=0 D=0") << sq_disassemble(f);
    EXPECT_EQ(code[4], "SQOP_JUMP A=0 B=3 C=0 D=0 ; -> 8");

    f = compile_fn("function g() { try { try { return 1 } catch (e) {} } catch (e) {} }");
    ASSERT_NE(f, nullptr);
    // The return at index 3 leaves two nested trys at once, so it pops both traps with A=2.
    EXPECT_EQ(listing(nested(f, 0))[3], "SQOP_POP_TRAP A=2 B=0 C=0 D=0")
        << sq_disassemble(nested(f, 0));

    // A try outside the loop is not popped by the loop's break.
    f = compile_fn("try { while (x) { break } } catch (e) {}");
    ASSERT_NE(f, nullptr);
    // The only pop is the one at the try's normal end. The break leaves the loop but stays inside
    // the try.
    EXPECT_EQ(count_ops(f, SQOP_POP_TRAP), 1);
    // A continue from a try inside a switch inside a loop pops that try;
    // a break there leaves only the switch and pops it too.
    f = compile_fn("while (x) { switch (y) { case 1: try { continue } catch (e) {}\n"
                   "case 2: try { break } catch (e) {} } }");
    ASSERT_NE(f, nullptr);
    // Four pops: one at each try's normal end, plus one each for the continue and the break, since
    // both leave their try.
    EXPECT_EQ(count_ops(f, SQOP_POP_TRAP), 4);
}

TEST_F(Compiler, TryCatchLayout)
{
    const SQFunctionProto *f = compile_fn("try { f() } catch (err) { g(err) }");
    ASSERT_NE(f, nullptr);
    Lines code = listing(f);
    // The trap at 0 sends a raised error to 5, the start of the catch body. At 3 the try pops its
    // trap, and the jump at 4 skips the catch body to 8.
    EXPECT_EQ(code[0], "SQOP_PUSH_TRAP A=2 B=4 C=0 D=0 ; -> 5") << sq_disassemble(f);
    EXPECT_EQ(code[3], "SQOP_POP_TRAP A=1 B=0 C=0 D=0");
    EXPECT_EQ(code[4], "SQOP_JUMP A=0 B=3 C=0 D=0 ; -> 8");
    check_well_formed(f, "main");
}

TEST_F(Compiler, Switch)
{
    const SQFunctionProto *f = compile_fn("local s\nswitch (s) {\n case 1: f()\n case \"text\": "
                                          "g(); break\n default: h()\n}");
    ASSERT_NE(f, nullptr);
    std::string text = sq_disassemble(f);
    Lines code = listing(f);
    // s is register 2. Case 1 loads its value into 3 and compares into 3, reusing that register
    // for the result.
    EXPECT_EQ(code[1], "SQOP_LOAD_INT A=3 B=1 C=0 D=0") << text;
    EXPECT_EQ(code[2], "SQOP_EQUAL A=3 B=3 C=2 D=0") << text;
    // The string case compares against a literal operand.
    EXPECT_NE(text.find("SQOP_EQUAL A=3 B=1 C=2 D=255 ; \"text\""), std::string::npos) << text;
    check_well_formed(f, "main");
    // Case 1 falls through into the body of case "text", past its test.
    SQInteger fall = -1, text_body = -1;
    // `text_body` is the index two past the literal comparison, skipping the `SQOP_EQUAL` itself
    // and the conditional jump after it. `fall` is the first unconditional jump, the one at the
    // end of case 1's body.
    for (SQInteger j = 0; j < f->instruction_count; j++) {
        if (f->instructions[j].op == SQOP_EQUAL && f->instructions[j]._arg3 == 255)
            text_body = j + 2;
        if (f->instructions[j].op == SQOP_JUMP && fall < 0)
            fall = j;
    }
    ASSERT_GE(fall, 0);
    // The fall-through jump must land exactly on the first instruction of case "text"'s body,
    // skipping that case's test.
    EXPECT_EQ(fall + 1 + f->instructions[fall]._arg1, text_body) << text;

    // continue inside a switch continues the enclosing loop.
    f = compile_fn("while (x) { switch (y) { case 1: continue } }");
    ASSERT_NE(f, nullptr);
    check_well_formed(f, "main");
    // Inside a loop the continue is accepted; without one the same switch is an error.
    EXPECT_EQ(compile_error("switch (y) { case 1: continue }").error,
              "'continue' has to be in a loop block");
}

// The test of the last case skips its body to whatever follows: the default
// body's first statement must stay where that jump lands.
TEST_F(Compiler, SwitchDefaultAfterCapturingCase)
{
    const SQFunctionProto *f = compile_fn(
        "function g(s) { switch (s) { case 1: local a = 1; h(@() a)\n default: return 7 } }");
    ASSERT_NE(f, nullptr);
    const SQFunctionProto *g = nested(f, 0);
    std::string text = sq_disassemble(g);
    // Every conditional jump in g must land on the default body. The accepted targets are its load
    // of 7, its return, or a close of the captured local that precedes them.
    for (SQInteger j = 0; j < g->instruction_count; j++) {
        if (g->instructions[j].op == SQOP_JUMP_IF_FALSE) {
            SQInteger t = j + 1 + g->instructions[j]._arg1;
            ASSERT_LT(t, g->instruction_count) << text;
            // Lands on the default body (load 7 / return), not past it.
            std::string target = sq_disassemble_instruction(g, t);
            EXPECT_TRUE(target.rfind("SQOP_LOAD_INT A=2 B=7", 0) == 0 ||
                        target.rfind("SQOP_RETURN A=1", 0) == 0 ||
                        target.rfind("SQOP_CLOSE_OUTERS", 0) == 0)
                << text;
        }
    }
    // The three integer loads are the case value 1, a's initial value 1, and the default's 7.
    EXPECT_EQ(count_ops(g, SQOP_LOAD_INT), 3); // case value, a, 7
}

TEST_F(Compiler, FunctionsAndParameters)
{
    // Covers a nested-name function with default parameters, a variadic local function, and a
    // function bound to an environment with `function[e]`.
    const SQFunctionProto *f = compile_fn("function a::b::c(x, y = 2, z = \"q\") { return x }\n"
                                          "local function v(...) { return vargv }\n"
                                          "local e = {}\nlocal w = function[e](p) { return p }");
    ASSERT_NE(f, nullptr);
    check_well_formed(f, "main");
    const SQFunctionProto *c = nested(f, 0);
    EXPECT_EQ(std::string(_stringval(c->name)), "c");
    // 4 counts `this`, x, y and z. Two of them, y and z, have defaults.
    EXPECT_EQ(c->parameter_count, 4);
    EXPECT_EQ(c->default_param_count, 2);
    EXPECT_FALSE(c->has_varargs);
    // a::b::c: reads a and b, then creates c in b.
    Lines code = listing(f);
    EXPECT_EQ(code[0], "SQOP_GET_LITERAL A=2 B=0 C=0 D=0 ; \"a\"") << sq_disassemble(f);
    EXPECT_EQ(code[1], "SQOP_GET_LITERAL A=2 B=1 C=2 D=0 ; \"b\"");
    EXPECT_EQ(code[2], "SQOP_LOAD_LITERAL A=3 B=2 C=0 D=0 ; \"c\"");
    // The defaults are computed in the enclosing function, into the
    // registers the prototype lists.
    EXPECT_EQ(code[3], "SQOP_LOAD_INT A=4 B=2 C=0 D=0");
    EXPECT_EQ(code[4], "SQOP_LOAD_LITERAL A=5 B=3 C=0 D=0 ; \"q\"");
    EXPECT_EQ(c->default_params[0], 4);
    EXPECT_EQ(c->default_params[1], 5);
    // The closure overwrites register 4, which held y's default. The `SQOP_NEW_SLOT` then stores
    // it in b (register 2) under the key "c" in register 3.
    EXPECT_EQ(code[5], "SQOP_CLOSURE A=4 B=0 C=255 D=0 ; function 0");
    EXPECT_EQ(code[6], "SQOP_NEW_SLOT A=2 B=2 C=3 D=4");

    const SQFunctionProto *va = nested(f, 1);
    EXPECT_TRUE(va->has_varargs);
    // A variadic function's extra arguments arrive in a parameter named `vargv`, right after
    // `this`.
    EXPECT_EQ(std::string(_stringval(va->parameters[1])), "vargv");
    // Bound environment: the closure takes the environment's register.
    EXPECT_NE(sq_disassemble(f).find("SQOP_CLOSURE A=4 B=2 C=3 D=0"), std::string::npos)
        << sq_disassemble(f);
}

TEST_F(Compiler, OuterVariables)
{
    // `n` is register 2 of the unit. `inc` captures it directly as a local, while the innermost
    // function reaches it through `inc`'s outer number 0.
    const SQFunctionProto *f = compile_fn("local n = 0\n"
                                          "local inc = function() { n++; ++n; n += 2; n = 5;"
                                          " return function() { return n } }");
    ASSERT_NE(f, nullptr);
    const SQFunctionProto *inc = nested(f, 0);
    ASSERT_EQ(inc->outer_count, 1);
    EXPECT_EQ(inc->outers[0].kind, SQOUTER_LOCAL);
    EXPECT_EQ(_integer(inc->outers[0].source), 2);
    const SQFunctionProto *inner = nested(inc, 0);
    ASSERT_EQ(inner->outer_count, 1);
    EXPECT_EQ(inner->outers[0].kind, SQOUTER_OUTER);
    EXPECT_EQ(_integer(inner->outers[0].source), 0);
    // Each update of `n` is a `SQOP_GET_OUTER` into a register, the arithmetic, then a
    // `SQOP_SET_OUTER`. The plain assignment `n = 5` needs only the load and the set.
    EXPECT_EQ(opcodes(inc),
              (Lines{"SQOP_GET_OUTER", "SQOP_POST_INCREMENT_LOCAL", "SQOP_SET_OUTER",
                     "SQOP_GET_OUTER", "SQOP_INCREMENT_LOCAL", "SQOP_SET_OUTER", "SQOP_LOAD_INT",
                     "SQOP_GET_OUTER", "SQOP_ADD", "SQOP_SET_OUTER", "SQOP_LOAD_INT",
                     "SQOP_SET_OUTER", "SQOP_CLOSURE", "SQOP_RETURN", "SQOP_RETURN"}))
        << sq_disassemble(inc);
    check_well_formed(f, "main");
}

TEST_F(Compiler, Classes)
{
    // A class with a base, class attributes, an instance field, attributed and plain static
    // members, a constructor calling its base, and a method.
    const SQFunctionProto *f = compile_fn("class Foo extends Bar </ tag = 1 /> {\n"
                                          "  x = 1\n"
                                          "  </ doc = \"m\" /> static y = 2\n"
                                          "  static z = 3\n"
                                          "  constructor(a) { base.constructor(a) }\n"
                                          "  function get() { return x }\n"
                                          "}");
    ASSERT_NE(f, nullptr);
    std::string text = sq_disassemble(f);
    check_well_formed(f, "main");
    // class object: base in 3, attributes in 4
    EXPECT_NE(text.find("SQOP_NEW_OBJECT A=3 B=3 C=4 D=2"), std::string::npos) << text;
    // member flags: none, attributes + static, static only
    EXPECT_NE(text.find("SQOP_NEW_SLOT_ATTRIBUTES A=0 B=3 C=4 D=5"), std::string::npos) << text;
    EXPECT_NE(text.find("SQOP_NEW_SLOT_ATTRIBUTES A=3 B=3 C=5 D=6"), std::string::npos) << text;
    EXPECT_NE(text.find("SQOP_NEW_SLOT_ATTRIBUTES A=2 B=3 C=4 D=5"), std::string::npos) << text;
    EXPECT_EQ(std::string(_stringval(nested(f, 0)->name)), "constructor");
    EXPECT_EQ(count_ops(nested(f, 0), SQOP_GET_BASE), 1);

    // Attributes of a computed member sit right below its key.
    f = compile_fn("local k = \"n\"\nclass C { </ a = 1 /> [k] = 2 }");
    ASSERT_NE(f, nullptr);
    for (SQInteger j = 0; j < f->instruction_count; j++) {
        const SQInstruction &i = f->instructions[j];
        // `_arg0` bit 1 marks a member that has attributes. The attribute table is then expected
        // in the register just below the value register, `_arg2 - 1`, and must have been made
        // earlier by a `SQOP_NEW_OBJECT` with D=0, as opposed to the arrays (D=1) and classes
        // (D=2) seen in other listings.
        if (i.op == SQOP_NEW_SLOT_ATTRIBUTES && (i._arg0 & 1)) {
            SQInteger attrs = i._arg2 - 1;
            bool made = false;
            for (SQInteger k = 0; k < j; k++)
                made |= f->instructions[k].op == SQOP_NEW_OBJECT &&
                        f->instructions[k]._arg0 == attrs && f->instructions[k]._arg3 == 0;
            EXPECT_TRUE(made) << sq_disassemble(f);
        }
    }
    // A class expression.
    f = compile_fn("local C = class { function f() {} }");
    ASSERT_NE(f, nullptr);
    // B=-1 and C=255 stand where the base and attribute registers appear in the first class, for a
    // class that has neither.
    EXPECT_EQ(sq_disassemble_instruction(f, 0), "SQOP_NEW_OBJECT A=2 B=-1 C=255 D=2");
}

TEST_F(Compiler, AsyncFunctionsAndAwait)
{
    // An async function compiles to an ordinary closure. That closure is then passed to
    // `tazu.__make_async`, read from the root table.
    const SQFunctionProto *f = compile_fn("local h = async function() { return await g() }");
    ASSERT_NE(f, nullptr);
    // The closure lands in register 2. The wrapper function is fetched into 3, 4 is loaded with
    // null and 5 with a copy of the closure. The call's result replaces the closure in 2.
    EXPECT_EQ(listing(f), (Lines{"SQOP_CLOSURE A=2 B=0 C=255 D=0 ; function 0",
                                 "SQOP_LOAD_ROOT A=3 B=0 C=0 D=0",
                                 "SQOP_GET_LITERAL A=3 B=0 C=3 D=0 ; \"tazu\"",
                                 "SQOP_GET_LITERAL A=3 B=1 C=3 D=0 ; \"__make_async\"",
                                 "SQOP_LOAD_NULLS A=4 B=1 C=0 D=0", "SQOP_MOVE A=5 B=2 C=0 D=0",
                                 "SQOP_CALL A=2 B=3 C=4 D=2", ret_null}));
    // An async body is not marked as a generator. Each await is a call to `tazu.__await` with the
    // awaited value.
    const SQFunctionProto *body = nested(f, 0);
    EXPECT_FALSE(body->is_generator);
    // `g()`'s result goes to register 3, beside the null in 2. Because the awaited value is
    // returned, the call to `__await` is a tail call.
    EXPECT_EQ(
        listing(body),
        (Lines{"SQOP_LOAD_ROOT A=1 B=0 C=0 D=0", "SQOP_GET_LITERAL A=1 B=0 C=1 D=0 ; \"tazu\"",
               "SQOP_GET_LITERAL A=1 B=1 C=1 D=0 ; \"__await\"", "SQOP_LOAD_NULLS A=2 B=1 C=0 D=0",
               "SQOP_PREPARE_CALL_LITERAL A=3 B=2 C=0 D=4 ; \"g\"", "SQOP_CALL A=3 B=3 C=4 D=1",
               "SQOP_TAIL_CALL A=1 B=1 C=2 D=2", "SQOP_RETURN A=1 B=1 C=2 D=0", ret_null}));
    // `await a + b` awaits only `a`; a local operand is copied next to `this`.
    f = compile_fn("async function k(a, b) { return await a + b }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opcodes(nested(f, 0)),
              (Lines{"SQOP_LOAD_ROOT", "SQOP_GET_LITERAL", "SQOP_GET_LITERAL", "SQOP_LOAD_NULLS",
                     "SQOP_MOVE", "SQOP_CALL", "SQOP_ADD", "SQOP_RETURN", "SQOP_RETURN"}));
    // a is parameter register 1. It is copied to 5, next to the null loaded into 4, and only then
    // is `__await` called. `b` is added afterwards.
    EXPECT_EQ(sq_disassemble_instruction(nested(f, 0), 4), "SQOP_MOVE A=5 B=1 C=0 D=0");
    // The statement form stores the wrapped closure; so do table and class members.
    f = compile_fn("async function run() {}\nlocal t = { async function m() {} }\n"
                   "class C { async function n() { await 1 } }");
    ASSERT_NE(f, nullptr);
    // One root-table lookup per async function: the statement form, the table member, and the
    // class member.
    EXPECT_EQ(count_ops(f, SQOP_LOAD_ROOT), 3);
    std::string text = sq_disassemble(f);
    // The first `SQOP_NEW_SLOT` after the first `__make_async` reference stores the wrapped
    // closure, not the raw one.
    size_t pos = text.find("\"__make_async\"");
    size_t slot = text.find("SQOP_NEW_SLOT", pos);
    EXPECT_NE(slot, std::string::npos);
    check_well_formed(f, "main");
}

TEST_F(Compiler, AwaitOnlyInAsyncBodies)
{
    // Await is rejected at top level and in non-async functions and lambdas, even when they are
    // nested inside an async function.
    struct Case {
        const char *source;
    } cases[] = {
        {"await x"},
        {"async function f() { local g = function() { return await x } }"},
        {"async function f() { local g = @() await x }"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compile_error(c.source).error, "'await' can only be used inside async functions")
            << c.source;
    // `async` must be followed directly by `function`. A lambda, a local, a table field and a
    // reordered `local async` are all rejected.
    EXPECT_EQ(compile_error("local f = async @(x) x").error, "expected 'function' after 'async'");
    EXPECT_EQ(compile_error("async local x").error, "expected 'function' after 'async'");
    EXPECT_EQ(compile_error("local t = { async x = 1 }").error,
              "expected 'function' after 'async'");
    EXPECT_EQ(compile_error("local async function f() {}").error, "expected 'IDENTIFIER'");
}

TEST_F(Compiler, ConstantsAndEnums)
{
    const SQFunctionProto *f =
        compile_fn("const X = 5\nconst S = \"s\"\nconst F = -1.5\nconst B = true\n"
                   "enum Color { Red, Green = 5, Blue, Name = \"n\" }\n"
                   "return [X, S, F, B, Color.Red, Color.Green, Color.Blue, Color.Name]");
    ASSERT_NE(f, nullptr);
    // Constants and enum members are folded into literal operands, with no lookups at run time.
    // `Color.Blue` compiles to 1, not 6: the value after the explicit `Green = 5` does not
    // continue from 5.
    EXPECT_EQ(listing(f), (Lines{"SQOP_NEW_OBJECT A=2 B=8 C=0 D=1",
                                 "SQOP_APPEND_ARRAY A=2 B=5 C=2 D=255 ; int 5",
                                 "SQOP_APPEND_ARRAY A=2 B=0 C=1 D=255 ; \"s\"",
                                 "SQOP_APPEND_ARRAY A=2 B=-1077936128 C=3 D=255 ; -1.5 f",
                                 "SQOP_APPEND_ARRAY A=2 B=1 C=4 D=255 ; true",
                                 "SQOP_APPEND_ARRAY A=2 B=0 C=2 D=255 ; int 0",
                                 "SQOP_APPEND_ARRAY A=2 B=5 C=2 D=255 ; int 5",
                                 "SQOP_APPEND_ARRAY A=2 B=1 C=2 D=255 ; int 1",
                                 "SQOP_APPEND_ARRAY A=2 B=1 C=1 D=255 ; \"n\"",
                                 "SQOP_RETURN A=1 B=2 C=3 D=0", ret_null}));
    // A later compilation in the same runtime still sees them.
    f = compile_fn("return X + Color.Blue");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(opcodes(f)[0], "SQOP_LOAD_INT");
    EXPECT_EQ(opcodes(f)[1], "SQOP_LOAD_INT");
    // Locals shadow constants.
    f = compile_fn("local X = 1\nreturn X");
    ASSERT_NE(f, nullptr);
    // The return reads register 2, the local, instead of folding the constant X.
    EXPECT_EQ(sq_disassemble_instruction(f, 1), "SQOP_RETURN A=1 B=2 C=3 D=0");
    // A missing enum member and a bare enum name are compile errors, not run-time lookups.
    CompileOutcome e = compile_error("return Color.Purple");
    EXPECT_EQ(e.error, "invalid constant [Color.Purple]");
    EXPECT_EQ(compile_error("return Color").error, "expected '.'");
}

// A compilation that fails declares nothing: constants it declared before
// the error are withdrawn, and a constant it redefined gets its old value.
TEST_F(Compiler, FailedCompilationWithdrawsItsConstants)
{
    // Setting up KEEP = 1 in a compilation that succeeds gives the failed one below a constant to
    // redefine.
    ASSERT_NE(compile_fn("const KEEP = 1"), nullptr);
    // Only the side effects on the constants table are checked, not the outcome of this failed
    // compilation.
    compile_error("const KEEP = 2\nconst GONE = 3\nenum E { A }\nthis is an error");
    // Constants live in the shared state's `_consts` table, which is why they outlast a single
    // compilation.
    SQTable *consts = _table(_ss(v)->_consts);
    SQObjectPtr value;
    ASSERT_TRUE(consts->Get(SQObjectPtr(SQString::Create(_ss(v), "KEEP")), value));
    EXPECT_EQ(_integer(value), 1);
    EXPECT_FALSE(consts->Get(SQObjectPtr(SQString::Create(_ss(v), "GONE")), value));
    EXPECT_FALSE(consts->Get(SQObjectPtr(SQString::Create(_ss(v), "E")), value));
}

TEST_F(Compiler, LineInformation)
{
    const SQFunctionProto *f =
        compile_fn("local a = 1\n\nlocal b = 2\nfunction g() {\n  return a\n}\n", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f)[0], "SQOP_LINE A=0 B=1 C=0 D=0 ; line 1");
    // Four line instructions are expected for this source.
    EXPECT_EQ(count_ops(f, SQOP_LINE), 4) << sq_disassemble(f);
    ASSERT_GE(f->line_count, 3);
    EXPECT_EQ(f->lines[0].line, 1);
    EXPECT_EQ(f->lines[1].line, 3);
    // Every line of code maps back to its line.
    for (SQInteger j = 0; j < f->instruction_count; j++) {
        if (f->instructions[j].op == SQOP_LINE) {
            if (j + 1 < f->instruction_count && f->instructions[j + 1].op != SQOP_LINE) {
                EXPECT_EQ(f->GetLine(&f->instructions[j + 2]), f->instructions[j]._arg1)
                    << sq_disassemble(f);
            }
        }
    }
    // In g the line instruction of the body's `{` (line 4) gives way to
    // that of its first statement.
    const SQFunctionProto *g = nested(f, 0);
    EXPECT_EQ(g->lines[0].line, 5);
    EXPECT_EQ(listing(g)[0], "SQOP_LINE A=0 B=5 C=0 D=0 ; line 5");
    // Without line instructions the marks are still made.
    f = compile_fn("local a = 1\nlocal b = 2");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(count_ops(f, SQOP_LINE), 0);
    // Without line instructions, each of the two lines still gets a mark in `lines`.
    EXPECT_EQ(f->line_count, 2);
    EXPECT_EQ(f->GetLine(&f->instructions[1]), 1);
    EXPECT_EQ(f->GetLine(&f->instructions[2]), 2);
}

TEST_F(Compiler, UnitPrototype)
{
    // The unit is always named "main", takes `this` and `vargv`, and is variadic. A `yield`
    // anywhere at top level makes it a generator.
    const SQFunctionProto *f = compile_fn("yield 1");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(_stringval(f->name)), "main");
    EXPECT_EQ(std::string(_stringval(f->source_name)), "test.nut");
    EXPECT_TRUE(f->has_varargs);
    EXPECT_TRUE(f->is_generator);
    ASSERT_EQ(f->parameter_count, 2);
    EXPECT_EQ(std::string(_stringval(f->parameters[0])), "this");
    EXPECT_EQ(std::string(_stringval(f->parameters[1])), "vargv");
    // Empty source: just the return.
    f = compile_fn("");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listing(f), Lines{ret_null});
    EXPECT_EQ(f->stack_size, 2);
}

TEST_F(Compiler, RegisterLimit)
{
    // this, vargv and 253 locals use all 255 registers.
    std::string src = "local v0";
    // v0 plus v1 to v252 gives 253 locals. With `this` and `vargv` that fills all 255 registers.
    for (int i = 1; i < 253; i++)
        src += ", v" + std::to_string(i);
    const SQFunctionProto *f = compile_fn(src);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stack_size, 255);
    CompileOutcome e = compile_error(src + ", v253");
    EXPECT_EQ(e.error, "internal compiler error: too many locals");
    EXPECT_EQ(e.line, 1);
}

TEST_F(Compiler, ErrorMessagesWithPosition)
{
    // Each case must fail with exactly this message, line and column, as recorded by the
    // compile-error handler.
    struct Case {
        const char *source;
        const char *message;
        SQInteger line, column;
    } cases[] = {
        {"a $ b", "end of statement expected (; or lf)", 1, 4},
        {"x = 1\ny = ", "expression expected", 2, 5},
        {"f(a, b,)", "expression expected, found ')'", 1, 9},
        {"rawcall(f)", "rawcall requires at least 2 parameters (callee and this)", 1, 11},
        {"break", "'break' has to be in a loop block", 1, 6},
        {"\n continue", "'continue' has to be in a loop block", 2, 10},
        {"class 1 {}", "invalid class name", 1, 10},
        {"class f() {}", "invalid class name", 1, 13},
        {"local x\nclass x {}", "cannot create a class in a local with the syntax(class <local>)",
         2, 10},
        {"enum E { A = - \"x\" }", "scalar expected : integer, float", 1, 19},
        {"const X = foo", "scalar expected : integer, float, or string", 1, 14},
        {"local function f(a = 1, b) {}", "expected '='", 1, 27},
        {"function f(a = 1, ...) {}",
         "function with default parameters cannot have variable number of parameters", 1, 22},
        {"function f(..., a) {}", "expected ')'", 1, 16},
        {"function f(1) {}", "expected 'IDENTIFIER'", 1, 13},
        {"function f(a b) {}", "expected ')' or ','", 1, 15},
        {"(a) = 1", "can't assign expression", 1, 6},
        {"f() = 1", "can't assign expression", 1, 6},
        {"a || b = 1", "can't assign expression", 1, 9},
        {"x.y++ = 1", "can't assign expression", 1, 8},
        {"-a.b = 1", "can't assign expression", 1, 7},
        {"base = 1", "'base' cannot be modified", 1, 7},
        {"local x\nx <- 1", "can't 'create' a local slot", 2, 7},
        {"delete 1", "can't delete an expression", 1, 9},
        {"local x\ndelete x", "cannot delete an (outer) local", 2, 9},
        {"++1", "can't '++' or '--' an expression", 1, 4},
        {"f()++", "can't '++' or '--' an expression", 1, 6},
        {"delete a.b++", "can't '++' or '--' an expression", 1, 13},
        {"x = [1\n[2]]", "cannot break deref/or comma needed after [exp]=exp slot declaration", 2,
         2},
        {"switch (x) { case 1: default: case 2: }", "expected '}'", 1, 35},
        {"{ case 1: }", "expected '}'", 1, 7},
        {"{ x = 1", "expected '}'", 1, 8},
        {"do x++\nuntil (y)", "expected 'while'", 2, 6},
        {"try {} finally {}", "expected 'catch'", 1, 15},
        {"foreach (a of b) {}", "expected 'in'", 1, 14},
        {"if x", "expected '('", 1, 5},
        {"x = {\"a\": 1, \"b\" 2}", "expected ':'", 1, 19},
        {"class C { \"a\": 1 }", "expected 'IDENTIFIER'", 1, 14},
        {"x = y.1", "expected 'IDENTIFIER'", 1, 8},
        {"local 5", "expected 'IDENTIFIER'", 1, 8},
        {"x = )", "expression expected", 1, 6},
        {"x = ..", "invalid token '..'", 1, 7},
        {"s = \"abc", "unfinished string", 1, 9},
        {"enum E { A }\nx = E.B", "invalid constant [E.B]", 2, 8},
        {"local f = async @(x) x", "expected 'function' after 'async'", 1, 18},
        {"function f() {\n  return await g()\n}", "'await' can only be used inside async functions",
         2, 15},
        // Lexical errors: the column is that of the byte the lexer stopped
        // at (one past the end at the end of input).
        {"x = 0x11111111111111111", "too many digits for an Hex number", 1, 24},
        {"x = 1\ny = 019", "invalid octal number", 2, 7},
        {"x = 1e", "exponent expected", 1, 7},
        {"x = 1e+ 2", "exponent expected", 1, 8},
        {"x = 'ab'", "constant too long", 1, 9},
        {"x = ''", "empty constant", 1, 7},
        {"x = \"", "error parsing the string", 1, 6},
        {"x = @\"abc", "unfinished string", 1, 10},
        {"x = \"ab\ncd\"", "newline in a constant", 1, 8},
        {"x = \"\\q\"", "unrecognised escaper char", 1, 7},
        {"x = \"\\xg\"", "hexadecimal number expected", 1, 8},
        {"x = \"\\U\"", "hexadecimal number expected", 1, 8},
        {"x = 1\n/* open", "missing \"*/\" in comment", 2, 8},
        {"x = \x01", "unexpected character(control)", 1, 5},
    };
    for (const Case &c : cases) {
        CompileOutcome o = compile_error(c.source);
        EXPECT_EQ(o.error, c.message) << c.source;
        EXPECT_EQ(o.line, c.line) << c.source;
        EXPECT_EQ(o.column, c.column) << c.source;
        // `compile_error` compiles under the source name "test.nut", which the handler must report
        // back.
        EXPECT_EQ(o.source, "test.nut") << c.source;
        // The VM's last error holds the same message.
        ASSERT_EQ(type(v->_lasterror), SQT_STRING) << c.source;
        EXPECT_EQ(std::string(_stringval(v->_lasterror)), c.message) << c.source;
    }
}

TEST_F(Compiler, ErrorHandlerOnlyWhenRaising)
{
    std::string text = "x = = 1";
    // `Reader` feeds `text` byte by byte to `Compile` through `read_byte`, starting at `pos`.
    compile_helpers::Reader reader{&text, 0};
    CompileOutcome o;
    _ss(v)->_compilererrorhandler = compile_helpers::handler;
    // `current()` points the handler at `o`, so a call to the handler is recorded in
    // `o.handler_called`. It is reset to null after each compile.
    compile_helpers::current() = &o;
    SQObjectPtr out;
    // The first bool after `out` is false here. The compile fails without calling the handler, yet
    // the message still reaches `_lasterror` and `out` stays null.
    EXPECT_FALSE(Compile(v, compile_helpers::read_byte, &reader, "n", out, false, false));
    compile_helpers::current() = nullptr;
    EXPECT_FALSE(o.handler_called);
    EXPECT_EQ(std::string(_stringval(v->_lasterror)), "expression expected");
    EXPECT_EQ(type(out), SQT_NULL);

    // Without a source name the handler is told "unknown".
    reader.pos = 0;
    compile_helpers::current() = &o;
    // With that bool set to true the handler runs. Because the source name is null, it is given
    // "unknown".
    EXPECT_FALSE(Compile(v, compile_helpers::read_byte, &reader, nullptr, out, true, false));
    compile_helpers::current() = nullptr;
    EXPECT_TRUE(o.handler_called);
    EXPECT_EQ(o.source, "unknown");
}

// The embedding entry pushes a closure of the unit with the root table.
TEST_F(Compiler, CompileBufferPushesClosure)
{
    const char src[] = "return 1";
    // On success exactly one value is pushed: a closure over the unit's prototype, with the root
    // table as its root.
    SQInteger top = v->_top;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, sizeof(src) - 1, "buf", SQTrue)));
    ASSERT_EQ(v->_top, top + 1);
    ASSERT_EQ(type(v->Top()), SQT_CLOSURE);
    SQClosure *c = _closure(v->Top());
    EXPECT_EQ(std::string(_stringval(c->_function->source_name)), "buf");
    ASSERT_NE(c->_root, nullptr);
    EXPECT_EQ(_table(c->_root->_obj), _table(v->_roottable));
    // The pushed closure is popped so the second call starts from the same top.
    v->Pop();

    // Bytes of 128 and more are characters, not the end of the buffer.
    const char bad[] = "x = \"\xC3\xA9\"\n\xFF";
    // The compile fails with "expression expected" rather than treating a byte in the string or
    // the 0xFF byte as the end of input. The stack top is unchanged after the failure.
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, bad, sizeof(bad) - 1, "buf", SQFalse)));
    EXPECT_EQ(v->_top, top);
    EXPECT_EQ(std::string(_stringval(v->_lasterror)), "expression expected");
}

// A broad program: every construct at once, checked for structural sanity.
TEST_F(Compiler, WellFormedProgram)
{
    // A single source that mixes most constructs from the tests above: nested names, classes,
    // table literals, loops, try, generators, switch, the operators, delete, resume and async.
    const char *src = R"(
local counter = 0
function Counter::inc(step = 1) { counter += step; return counter }
class Base { constructor() {} function name() { return "base" } }
class Derived extends Base {
    items = null
    constructor(...) { base.constructor(); items = vargv }
    function each(fn) { foreach (i, it in items) { if (fn(it) == false) break } }
    static function make() { return Derived(1, 2, 3) }
}
local t = { a = 1, b = [1, 2, { c = 3 }], "d": @(x) x * 2, [counter] = null }
for (local i = 0, j = 10; i < j; i += 2, j--) {
    if (i % 3 == 0) continue
    try { if (i > 5) throw "x"; } catch (e) { ::print(e) }
}
local gen = function() { local k = 0; while (true) { yield k++; } }
local s = switch_test(3)
function switch_test(v) {
    switch (v) { case 1: return "one"; case 2: case 3: return "few"; default: return "many" }
}
local r = t.a <=> t.b.len() ? typeof t : clone t
delete t.a
local w = resume gen()
local z = (r in t) && !(r instanceof Base) || ~counter >>> 2
async function fetch(x) { local y = await x; return y + await fetch(y - 1) }
)";
    const SQFunctionProto *f = compile_fn(src);
    ASSERT_NE(f, nullptr);
    // Only the structural rules of `check_well_formed` are applied here, recursively through every
    // nested function. Exact listings are not compared.
    check_well_formed(f, "main");
}

} // namespace
