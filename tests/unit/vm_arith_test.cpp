// Operators and conversions: integer and float arithmetic, concatenation and
// the in-place append, conversions to text, equality, ordering, bitwise
// operators, negation and the compound updates.
#include <cmath>
#include <cstdio>

#include "vm_fixture.h"

using VMArith = VMTest;

TEST_F(VMArith, Results)
{
    const Case cases[] = {
        // Integers wrap around; division truncates; the remainder takes the
        // dividend's sign; x % -1 is 0 even for the most negative integer.
        {"local a = 9223372036854775807; return a + 1;", "-9223372036854775808"},
        {"local a = -9223372036854775807 - 1; return a - 1;", "9223372036854775807"},
        {"local a = 4611686018427387904; return a * 4;", "0"},
        {"local a = -9223372036854775807 - 1, b = -1; return a % b;", "0"},
        {"local a = -7, b = 2; return a / b;", "-3"},
        {"local a = -7, b = 2; return a % b;", "-1"},
        {"local a = 7, b = -2; return a % b;", "1"},
        // Floats are single precision and print with %g.
        {"local a = 7.0, b = 0; return a / b;", "inf"},
        {"local a = 1, b = 0.5; return a + b;", "1.5"},
        {"local a = 0.1, b = 0.2; return a + b;", "0.3"},
        {"local a = 16777216.0; return a + 1;", "1.67772e+07"},
        {"local a = 16777216.0; return (a + 1) == a;", "true"},
        {"local a = 7.5, b = 2; return a % b;", "1.5"},
        {"local a = 2, b = 4.0; return a / b;", "0.5"},
        // Concatenation converts with the VM's rules.
        {"local s = \"s\"; return s + 5;", "s5"},
        {"local s = \"s\"; return 5 + s;", "5s"},
        {"return \"\" + 0.1;", "0.1"},
        {"return \"\" + 1e20;", "1e+20"},
        {"return \"x\" + null + true + false;", "xnulltruefalse"},
        {"local s = \"a\"; local t = s; t += \"b\"; return s + t;", "aab"},
        // Equality.
        {"local a = 1, b = 1.0; return a == b;", "true"},
        {"local a = 16777217, b = 16777216.0; return a == b;", "true"},
        {"local a = \"ab\", b = \"a\"; b += \"b\"; return a == b;", "true"},
        {"local a = {}, b = {}; return a == b;", "false"},
        {"local a = null; return a == false;", "false"},
        {"local a = -0.0, b = 0.0; return a == b;", "true"},
        // Ordering.
        {"local a = \"a\", b = \"b\"; return a < b;", "true"},
        {"local a = \"\\x80\", b = \"a\"; return a < b;", "true"},
        {"local a = \"ab\", b = \"abc\"; return a < b;", "true"},
        {"local a = null; return a < 0;", "true"},
        {"local a = 0; return a > null;", "true"},
        {"local a = 3, b = 5; return a <=> b;", "-1"},
        {"local a = 5, b = 5; return a <=> b;", "0"},
        {"local a = 5.5, b = 5; return a <=> b;", "1"},
        {"local a = 1, b = 1.5; return a < b;", "true"},
        {"local a = -0.0, b = 0.0; return a <= b && b <= a;", "true"},
        {"local a = \"b\", b = \"a\"; return a >= b;", "true"},
        // Bitwise operators; shift counts are taken modulo 64.
        {"local a = 1, b = 65; return a << b;", "2"},
        {"local a = -8, b = 1; return a >> b;", "-4"},
        {"local a = -8, b = 60; return a >>> b;", "15"},
        {"local a = 12, b = 10; return (a & b) + \",\" + (a | b) + \",\" + (a ^ b);", "8,14,6"},
        {"local a = 5; return ~a;", "-6"},
        // Negation.
        {"local a = -9223372036854775807 - 1; return -a;", "-9223372036854775808"},
        {"local a = 2.5; return -a;", "-2.5"},
        // Truthiness.
        {"local a = -0.0; return !a;", "true"},
        {"local a = \"\"; return !a;", "false"},
        // Local increments.
        {"local a = 9223372036854775807; a++; return a;", "-9223372036854775808"},
        {"local a = 1.5; a--; return a;", "0.5"},
        {"local a = 5; local b = a++; return b * 10 + a;", "56"},
        {"local s = \"n\"; s++; return s;", "n1"},
        // Compound updates of members and post-increments.
        {"local t = {x = 1}; t.x += 4; t.x *= 3; return t.x;", "15"},
        {"local t = {x = 1}; local o = t.x++; return o * 10 + t.x;", "12"},
        {"local t = {x = \"a\"}; t.x += 1; return t.x;", "a1"},
        {"local a = [5]; a[0] -= 7; return a[0];", "-2"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(c.src)) << c.src << "\n" << Error();
        EXPECT_EQ(ResultText(), c.expected) << c.src;
    }
}

TEST_F(VMArith, Errors)
{
    const ErrorCase cases[] = {
        {"local a = 7, b = 0; return a / b;", "division by zero"},
        {"local a = 7, b = 0; return a % b;", "modulo by zero"},
        {"local a = -9223372036854775807 - 1, b = -1; return a / b;", "integer overflow"},
        {"local a = [], b = 1; return a + b;", "arith op + on between 'array' and 'integer'"},
        {"local a = {}, b = 1; return a * b;", "arith op * on between 'table' and 'integer'"},
        {"local a = null, b = 1; return a - b;", "arith op - on between 'null' and 'integer'"},
        {"local a = {}, b = 1; return a < b;", "comparison between 'table' and '1'"},
        {"local a = {}, b = 0.1; return a < b;",
         "comparison between 'table' and '0.10000000149012'"},
        {"local a = \"x\", b = 2; return a < b;", "comparison between 'x' and '2'"},
        {"local a = \"a\", b = 1; return a & b;", "bitwise op between 'string' and 'integer'"},
        {"local a = 1.0, b = 1; return a << b;", "bitwise op between 'float' and 'integer'"},
        {"local a = \"a\"; return ~a;", "attempt to perform a bitwise op on a string"},
        {"local a = {}; return -a;", "attempt to negate a table"},
        {"local t = {x = []}; t.x += 1;", "arith op + on between 'array' and 'integer'"},
        {"local t = {}; t.x += 1;", "the index 'x' does not exist"},
    };
    for (const ErrorCase &c : cases)
        ExpectError(c.src, c.error);
}

TEST_F(VMArith, Metamethods)
{
    const char *src = R"nut(
        class V {
            x = 0;
            constructor(a) { x = a; }
            function _add(o) { return V(x + o.x); }
            function _sub(o) { return V(x - o.x); }
            function _mul(o) { return V(x * o); }
            function _div(o) { return V(x / o); }
            function _modulo(o) { return V(x % o); }
            function _unm() { return V(-x); }
            function _cmp(o) { return x == o.x ? 0 : 42; }
            function _tostring() { return "V(" + x + ")"; }
            function _typeof() { return "vector"; }
        }
        local a = V(7), b = V(2);
        local r = [a + b, a - b, a * 3, a / 2, a % 4, -a];
        local s = "";
        foreach (v in r) s += v + " ";
        return s + (a <=> b) + " " + (a <=> V(7)) + " " + (a > b) + " " + typeof a;
    )nut";
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "V(9) V(5) V(21) V(3) V(3) V(-7) 42 0 true vector");

    ExpectError("class C { function _cmp(o) { return \"x\"; } } local a = C(); return a < C();",
                "_cmp must return an integer");
    // A failing _tostring fails the concatenation.
    ExpectError("class C { function _tostring() { throw \"bad\"; } } return \"\" + C();", "bad");
}

TEST_F(VMArith, ToStringOfObjects)
{
    ASSERT_TRUE(Run("return {};"));
    SQObjectPtr s;
    ASSERT_TRUE(v->ToString(result, s));
    char expected[64];
    std::snprintf(expected, sizeof(expected), "(table : 0x%016llX)",
                  (unsigned long long)(size_t)_table(result));
    EXPECT_STREQ(_stringval(s), expected);
    // A _tostring that returns a non-string falls back to the default text.
    ASSERT_TRUE(Run("class C { function _tostring() { return 5; } } return \"\" + C();"));
    EXPECT_EQ(ResultText().rfind("(instance : 0x", 0), 0u) << ResultText();
}

// `s += x` on a local string with a single owner grows that string object
// in place; a second owner, or adding the string to itself, makes a new one.
TEST_F(VMArith, InPlaceAppend)
{
    const char *src = R"nut(
        local s = "";
        local ids = [];
        for (local i = 0; i < 20; i++) {
            s += "ab";
            ids.append(strid(s));
        }
        local same = 0;
        for (local i = 2; i < 20; i++) if (ids[i] == ids[i - 1]) same++;
        return same;
    )nut";
    // Without the base library append comes from a native of our own.
    SQNativeClosure *append = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        _array(Arg(vm, 0))->Append(Arg(vm, 1));
        return 0;
    }, 0);
    _table(ss()->_array_default_delegate)->NewSlot(str("append"), SQObjectPtr(append));
    ASSERT_TRUE(Run(src)) << Error();
    // From the third step on (the first results are shared with literals) the
    // string has one owner; growth reallocates now and then, every other step
    // keeps the object.
    EXPECT_GE(_integer(result), 14);

    ASSERT_TRUE(Run("local s = \"\"; for (local i = 0; i < 20; i++) s += \"ab\"; return s;"));
    EXPECT_EQ(ResultText(), "abababababababababababababababababababab");
    ASSERT_TRUE(Run("local s = \"x\"; for (local i = 0; i < 3; i++) s += i + 0.5; return s;"));
    EXPECT_EQ(ResultText(), "x0.51.52.5");

    // Another holder keeps the old text; the appended string is a new object.
    ASSERT_TRUE(Run(R"nut(
        local s = "ab";
        s += "c";
        local t = s;
        local before = strid(t);
        s += "d";
        return t + " " + s + " " + (strid(s) != before);
    )nut"));
    EXPECT_EQ(ResultText(), "abc abcd true");

    // The very same object on both sides.
    ASSERT_TRUE(Run("local s = \"ab\"; s += \"c\"; s += s; return s;"));
    EXPECT_EQ(ResultText(), "abcabc");

    // A grown string still works as a table key and compares by content.
    ASSERT_TRUE(Run(R"nut(
        local k = "ke"; k += "y";
        local t = {key = 1};
        t[k] <- 2;
        return t.key + (k == "key" ? 10 : 0);
    )nut"));
    EXPECT_EQ(ResultText(), "12");

    // _tostring runs again for the ordinary concatenation after a refusal.
    ASSERT_TRUE(Run(R"nut(
        local n = 0;
        class C { function _tostring() { n++; return "c"; } }
        local s = "x";
        local keep = s;
        s += C();
        return s + n;
    )nut"));
    EXPECT_EQ(ResultText(), "xc2");
}

TEST_F(VMArith, DirectOperatorCalls)
{
    // The routines the embedding API and the default delegates share.
    SQObjectPtr r;
    EXPECT_TRUE(v->ARITH_OP('+', r, SQObjectPtr(SQInteger(2)), SQObjectPtr(3.5f)));
    EXPECT_EQ(type(r), SQT_FLOAT);
    EXPECT_EQ(_float(r), 5.5f);
    EXPECT_FALSE(v->ARITH_OP('^', r, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))));
    EXPECT_FALSE(v->BW_OP(1, r, SQObjectPtr(SQInteger(2)), SQObjectPtr(SQInteger(3))));
    EXPECT_EQ(Error(), "internal vm error bitwise op failed");

    bool eq;
    float nan = std::nanf("");
    EXPECT_TRUE(SQVM::IsEqual(SQObjectPtr(nan), SQObjectPtr(nan), eq));
    EXPECT_FALSE(eq);
    SQInteger c;
    ASSERT_TRUE(v->ObjCmp(SQObjectPtr(nan), SQObjectPtr(1.0f), c));
    EXPECT_EQ(c, 1);
    ASSERT_TRUE(v->ObjCmp(SQObjectPtr(SQInteger(1)), SQObjectPtr(nan), c));
    EXPECT_EQ(c, 1);
    ASSERT_TRUE(v->ObjCmp(str("abc"), str("abd"), c));
    EXPECT_EQ(c, -1);
    ASSERT_TRUE(v->CMP_OP(SQCMP_THREE_WAY, SQObjectPtr(SQInteger(9)), SQObjectPtr(SQInteger(2)), r));
    EXPECT_EQ(_integer(r), 1);

    ASSERT_TRUE(v->TypeOf(SQObjectPtr(SQInteger(1)), r));
    EXPECT_STREQ(_stringval(r), "integer");
    ASSERT_TRUE(v->TypeOf(SQObjectPtr((SQUserPointer) nullptr), r));
    EXPECT_STREQ(_stringval(r), "userdata");
}
