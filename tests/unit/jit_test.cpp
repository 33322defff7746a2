// Tests of the JIT: configuration, tiering (threshold, churn and back-off,
// paths that never run natively), the emitters' bytes, the helpers and the
// store log, the function compiler on ordinary and on unusual but valid
// bytecode, and executable memory (never writable and executable at once,
// released with its prototype).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../jit/sqjit.h"
#include "../../jit/sqjit_backend.h"
#include "../../jit/sqjit_diag.h"
#include "../../jit/sqjit_emit.h"
#include "../../jit/sqjit_helpers.h"
#include "../../jit/sqjit_proto.h"
#include "jit_fixture.h"
#include "proc_status.h"
#include "sqverify.h"
#include "vm_fixture.h"

namespace
{

// The JIT on, compiling at the first entry unless a test says otherwise.
class JitTest : public JitOnTest
{
  protected:
    // Looks the name up among the globals and yields the function prototype behind a script
    // closure. Anything else, such as an unset global or a native closure, gives nullptr, so Jit,
    // Native and Rejected answer "no" instead of dereferencing a bad value.
    SQFunctionProto *Proto(const char *name)
    {
        SQObjectPtr f = Global(name);
        return type(f) == SQT_CLOSURE ? _closure(f)->_function : nullptr;
    }
    // The per-prototype JIT record, or nullptr when the name is not a script closure or its
    // prototype carries no record yet.
    SQJitProto *Jit(const char *name)
    {
        SQFunctionProto *p = Proto(name);
        return p ? p->jit_state : nullptr;
    }
    // Both conditions must hold: a native block attached and state equal to 2. A record with code
    // in some other state does not count as native here.
    bool Native(const char *name)
    {
        SQJitProto *jp = Jit(name);
        return jp && jp->native && jp->state == 2;
    }
    // The counterpart of Native: no native block and state equal to 1. A prototype without any
    // record is neither Native nor Rejected, so a call must have reached the compiler before this
    // can hold.
    bool Rejected(const char *name)
    {
        SQJitProto *jp = Jit(name);
        return jp && !jp->native && jp->state == 1;
    }
    // Runs src and returns the string conversion of its result.
    std::string Eval(const std::string &src)
    {
        // A failed run is folded into one string with the "error: " prefix. Table rows can then
        // compare an interpreted and a jitted outcome by equality even when both raise, and only
        // if they raise the same message.
        if (!Run(src))
            return "error: " + Error();
        return ResultText();
    }
};

// --- Configuration ---

TEST(JitConfig, EnvironmentValuesAreParsedAsDocumented)
{
    // One combination of the three environment strings (nullptr stands for unset) and what the
    // configuration must report. Going by the rows: an unset or empty jit value disables, "0"
    // disables, and "yes" enables. Trace "1" turns tracing on even while the JIT is off, and
    // "stats" turns statistics on but not tracing. A threshold of "-5" gives the default 1000,
    // "abc" gives 0, and "12abc" keeps the leading 12. A value beyond 32 bits is kept whole.
    struct Row {
        const char *jit, *trace, *threshold;
        bool enabled, trace_on, stats_on;
        int64_t expected_threshold;
    } rows[] = {
        {nullptr, nullptr, nullptr, false, false, false, 1000},
        {"", nullptr, nullptr, false, false, false, 1000},
        {"0", "1", nullptr, false, true, false, 1000},
        {"1", nullptr, "0", true, false, false, 0},
        {"yes", "stats", "-5", true, false, true, 1000},
        {"1", "0", "abc", true, false, false, 0},
        {"1", "", "12abc", true, false, false, 12},
        {"1", "1", "99999999999", true, true, false, 99999999999LL},
    };
    // Each row reconfigures from scratch and reads the globals right after. The streamed text
    // names the input so a failing row can be told apart from the others.
    for (const Row &r : rows) {
        sqjit_configure(r.jit, r.trace, r.threshold);
        EXPECT_EQ(sqjit_runtime_enabled(), r.enabled) << (r.jit ? r.jit : "(unset)");
        EXPECT_EQ(sqjit_trace_enabled, r.trace_on) << (r.trace ? r.trace : "(unset)");
        EXPECT_EQ(sqjit_trace_stats_enabled, r.stats_on);
        EXPECT_EQ(sqjit_hot_threshold(), r.expected_threshold)
            << (r.threshold ? r.threshold : "(unset)");
    }
    // Returns to the unset configuration so later tests in the same process do not inherit the
    // last row, which leaves the JIT and tracing on with a huge threshold.
    sqjit_configure(nullptr, nullptr, nullptr);
}

// --- Tiering ---

TEST_F(JitTest, TheThousandthEntryCompilesAndRunsNatively)
{
    // JIT and trace on with the threshold unset, which the configuration rows show to mean 1000.
    // Trace lines go to stdout and are captured further down.
    sqjit_configure("1", "1", nullptr);
    ASSERT_TRUE(Run("function f(a) { return a + 1; }"));
    // 999 calls leave the entry count one short of the threshold, so f must still have no native
    // block. The next call is the thousandth entry.
    ASSERT_TRUE(Run("for (local i = 0; i < 999; i++) f(i);"));
    ASSERT_NE(Jit("f"), nullptr);
    // The count is kept per prototype, so only f's entries are counted here and not those of the
    // loop's chunk.
    EXPECT_EQ(sqjit_enter_count(Jit("f")), 999);
    EXPECT_EQ(Jit("f")->native, nullptr);
    // Capture covers only the thousandth call. The three trace lines (threshold reached, compiled,
    // executed) must therefore all come from that single entry, which both compiles f and runs it
    // natively.
    testing::internal::CaptureStdout();
    bool ok = Run("return f(41);");
    std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ResultText(), "42");
    EXPECT_TRUE(Native("f"));
    EXPECT_NE(trace.find("[sqjit] hot proto 'f' reached JIT threshold\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("[sqjit] compiled native proto 'f'\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[sqjit] executed native proto 'f'\n"), std::string::npos) << trace;
}

// The fixture compiles at the first entry, so the call f(1, 2) already leaves f native before any
// failing call is made.
TEST_F(JitTest, GuardChurnStartsBackOffWindowsThatDoubleUpToTheCap)
{
    ASSERT_TRUE(Run("function f(a, b) { return a + b; } f(1, 2);"));
    ASSERT_TRUE(Native("f"));
    SQJitProto *jp = Jit("f");
    // Frame path: one churn point per failure, a window after the 16th.
    SQObjectPtr f = Global("f");
    // Fifteen host calls with float arguments each fail the native guard on the frame path, add
    // one churn point, and are then run by the interpreter. Fifteen is one short of the sixteen
    // that open a window.
    for (int i = 0; i < 15; i++)
        ASSERT_TRUE(CallWith(f, {SQObjectPtr(1.5f), SQObjectPtr(2.0f)}));
    EXPECT_EQ(jp->guard_churn, 15);
    EXPECT_EQ(jp->backoff_length, 0);
    // The sixteenth failure opens a window of 256 ticks counted from the current tick and resets
    // churn to 0. The interpreter still returns 1.5 + 2.0.
    ASSERT_TRUE(CallWith(f, {SQObjectPtr(1.5f), SQObjectPtr(2.0f)}));
    EXPECT_EQ(ResultText(), "3.5");
    EXPECT_EQ(jp->backoff_length, 256);
    EXPECT_EQ(jp->guard_churn, 0);
    // The window end is an absolute value of the global tick, which is why the tests below can
    // skip past a window by assigning that tick directly.
    EXPECT_EQ(jp->backoff_until, sqjit_proto_runtime_tick + 256);
    // Inside the window nothing is attempted, so nothing is counted (a
    // call costs two attempts: the direct path, then the frame path).
    ASSERT_TRUE(Run("for (local i = 0; i < 100; i++) f(0.5, 1);"));
    // A hundred calls, all with a float argument, leave churn and window length untouched, because
    // nothing is attempted inside the window.
    EXPECT_EQ(jp->guard_churn, 0);
    EXPECT_EQ(jp->backoff_length, 256);
    // After it, a failed direct call counts four points and the frame path
    // that then runs the call one more: the fourth failing call starts the
    // next window, twice as long.
    sqjit_proto_runtime_tick = jp->backoff_until;
    // Three failing calls at five points each leave churn at 15, again just short of a new window.
    ASSERT_TRUE(Run("for (local i = 0; i < 3; i++) f(0.5, 1.0);"));
    EXPECT_EQ(jp->guard_churn, 15);
    // The fourth call's direct-path failure alone lifts churn from 15 past 16. The new window is
    // twice the previous 256.
    ASSERT_TRUE(Run("f(0.5, 1.0);"));
    EXPECT_EQ(jp->backoff_length, 512);
    // The cap.
    for (int64_t previous : {0x4000, 0x8000, 0x10000}) {
        // The previous length is forced and the tick moved to the window's end. Four failing
        // calls, at five points each, then open one new window. Starting from 0x4000 the length
        // doubles to 0x8000, but from 0x8000 and from 0x10000 it stays at 0x10000, which is the
        // cap.
        jp->backoff_length = previous;
        sqjit_proto_runtime_tick = jp->backoff_until;
        ASSERT_TRUE(Run("for (local i = 0; i < 4; i++) f(0.5, 1.0);"));
        EXPECT_EQ(jp->backoff_length, previous == 0x4000 ? 0x8000 : 0x10000);
    }
    // One success clears churn and window.
    sqjit_proto_runtime_tick = jp->backoff_until;
    // Integer arguments pass every guard. That one native success zeroes both the window length
    // and its end tick.
    EXPECT_EQ(Eval("return f(2, 3);"), "5");
    EXPECT_EQ(jp->backoff_length, 0);
    EXPECT_EQ(jp->backoff_until, 0);
}

// g yields, d has a default parameter and v takes variable arguments. f is an ordinary function
// that serves as the control which does compile.
TEST_F(JitTest, GeneratorsDefaultsAndVarargsNeverRunNatively)
{
    ASSERT_TRUE(Run("function g(a) { yield a + 1; }"
                    "function d(a, b = 2) { return a + b; }"
                    "function v(a, ...) { return a + 1; }"
                    "function f(a, b) { return a + b; }"));
    // Three rounds give each function repeated entries at the fixture's first-entry threshold, so
    // each has had its chances to compile. Expected total: g yields 2, d(1) is 3, d(1, 5) is 6,
    // v(1) and v(1, 2, 3) are 2 each, and f(1, 2) is 3, which sums to 18.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Eval("local s = 0; foreach (x in g(1)) s += x;"
                       "return s + d(1) + d(1, 5) + v(1) + v(1, 2, 3) + f(1, 2);"),
                  "18");
    EXPECT_FALSE(Native("d"));
    EXPECT_FALSE(Native("v"));
    EXPECT_FALSE(Native("g"));
    // A call with another argument count is the interpreter's error.
    ASSERT_TRUE(Native("f"));
    // The counts include the implicit this, so three script arguments are reported as 4 passed
    // against 3 required. Native code for f leaves the interpreter's argument-count check and its
    // message unchanged.
    EXPECT_EQ(Eval("return f(1, 2, 3);"),
              "error: wrong number of parameters (4 passed, 3 required)");
    EXPECT_EQ(Eval("return f(1);"), "error: wrong number of parameters (2 passed, 3 required)");
}

// A native debug hook that adds one to the root table's "calls" entry each time it runs. It reads
// the entry as an integer, so the script must create "calls" as 0 before the hook is installed.
// Returning 0 pushes no value.
SQInteger CountCalls(HSQUIRRELVM vm)
{
    // The key string is created in the VM's shared state. n receives the current value, which is
    // the integer set by the script.
    SQObjectPtr key(SQString::Create(_ss(vm), "calls", -1)), n;
    _table(vm->_roottable)->Get(key, n);
    _table(vm->_roottable)->Set(key, SQObjectPtr(_integer(n) + 1));
    return 0;
}

// f is made native first, so any interpreted run after the hook is installed comes from the hook,
// not from rejection.
TEST_F(JitTest, NothingRunsNativelyWhileADebugHookIsInstalled)
{
    ASSERT_TRUE(Run("calls <- 0; function f(a, b) { local c = a * b; return c + 1; } f(2, 3);"));
    ASSERT_TRUE(Native("f"));
    // Both the hook closure and the enabling flag are set. They are cleared again below before the
    // final checks.
    v->_debughook_closure = SQObjectPtr(SQNativeClosure::Create(ss(), CountCalls, 0));
    v->_debughook = true;
    // The runtime tick is sampled here. Its value being unchanged after both calls is the evidence
    // that neither the host call nor the script call reached a native attempt.
    int64_t tick = sqjit_proto_runtime_tick;
    // The frame path (a call from the host) and the direct path (a call
    // from a script) are both declined before any native attempt.
    ASSERT_TRUE(CallWith(Global("f"), {SQObjectPtr((SQInteger)4), SQObjectPtr((SQInteger)5)}));
    // 4 * 5 + 1 from the interpreted frame path. The script call below gives 6 * 7 + 1 = 43.
    EXPECT_EQ(ResultText(), "21");
    ASSERT_TRUE(Run("return f(6, 7);"));
    EXPECT_EQ(ResultText(), "43");
    // The hook is removed before the remaining checks so that nothing after this point, including
    // later tests, runs with it installed.
    v->_debughook = false;
    v->_debughook_closure.Null();
    EXPECT_EQ(sqjit_proto_runtime_tick, tick);
    // A positive count proves the hook actually ran during the two calls.
    EXPECT_GT(_integer(Global("calls")), 0);
}

// --- The function compiler ---

TEST_F(JitTest, WhatCompilesAndWhatStaysInterpreted)
{
    // A function source, a call expression appended as "return <call>;", the string both runs must
    // give, and whether f must end up with native code. The rows pair similar functions with
    // opposite outcomes. Integer division stays interpreted while float division compiles. A local
    // that is an integer on one path and a float on the other is rejected. A table store, an array
    // build and a large immediate all compile.
    struct Row {
        const char *function;
        const char *call;
        const char *expected;
        bool native;
    } rows[] = {
        {"function f(a, b) { return a + b; }", "f(2, 40)", "42", true},
        {"function f(a, b) { return a / b; }", "f(7, 2)", "3", false}, // integer division
        {"function f(a, b) { return a / b; }", "f(7.0, 2.0)", "3.5", true},
        {"function f(a, b) { return a < b; }", "typeof f(1, 2)", "bool", true},
        {"function f(a, b) { local c = a == b; return c; }", "f(3, 3)", "true", true},
        {"function f(a) { if (a > 0) return a; }", "f(1)", "1", true},
        {"function f(a) { if (a > 0) return a; }", "f(-1) == null", "true", true}, // no value
        {"function f(a) { return this.x + a; }", "f(1)", "error: the index 'x' does not exist",
         true}, // compiled; its guard fails on the root table and the interpreter raises
        {"function f(a) { return a % 3; }", "f(-7)", "-1", true},
        {"function f(a, b) { return (a << b) ^ (a >>> 1) | (a >> 2) & b; }", "f(-9, 3)",
         "-9223372036854775741", true},
        {"function f(n) { local s = 0; for (local i = 0; i < n; i++) s += i; return s; }", "f(100)",
         "4950", true},
        {"function f(a) { local x = 0; if (a > 0) x = 1.5; return x + 1; }", "f(1)", "2.5",
         false}, // int on one path, float on the other
        {"function f(n) { local x = 0; for (local i = 0; i < n; i++) x = x + 0.5; return x; }",
         "f(3)", "1.5", false}, // the back edge disagrees with the loop head
        {"function f(a) { local r = [a, 2, a * 2]; return r; }", "f(4)[2]", "8", true},
        {"function f(t, v) { t.x = v; return t.x; }", "f({x = 1}, 9)", "9", true},
        {"function f(a) { return a ? 1 : 2; }", "f(true)", "1", true},
        {"function f(a) { return -a + 1099511627776; }", "f(1)", "1099511627775", true},
    };
    // Each row defines f afresh and runs it twice. The first run has the JIT off and is the
    // reference. The second has the JIT on with threshold 0, so the first call compiles. The
    // native check reads the f defined by the second run.
    for (const Row &r : rows) {
        sqjit_configure(nullptr, nullptr, nullptr);
        // The definition and the call form one script, so f is redefined and a new prototype is
        // made for each run.
        std::string interpreted = Eval(std::string(r.function) + " return " + r.call + ";");
        sqjit_configure("1", nullptr, "0");
        std::string jitted = Eval(std::string(r.function) + " return " + r.call + ";");
        EXPECT_EQ(jitted, interpreted) << r.function;
        EXPECT_EQ(interpreted, r.expected) << r.function;
        EXPECT_EQ(Native("f"), r.native) << r.function;
    }
}

// The warm-up call m(7, 3) compiles m at its first entry, so the three calls below all start from
// native code.
TEST_F(JitTest, ModuloByZeroOrANegativeDivisorLeavesThroughTheFailureExit)
{
    ASSERT_TRUE(Run("function m(a, b) { return a % b; } m(7, 3);"));
    ASSERT_TRUE(Native("m"));
    SQJitProto *jp = Jit("m");
    // Each call fails on the direct path (4 points) and then on the frame
    // path (1 point) before the interpreter runs it.
    EXPECT_EQ(Eval("return m(7, -3);"), "1");
    // Five points from a single call: four on the direct path, then one on the frame path. C-style
    // truncation gives 7 % -3 = 1.
    EXPECT_EQ(jp->guard_churn, 5);
    EXPECT_EQ(Eval("return m(7, 0);"), "error: modulo by zero");
    // A zero divisor leaves by the same exit, adding another five. The interpreter then raises the
    // error itself.
    EXPECT_EQ(jp->guard_churn, 10);
    EXPECT_EQ(Eval("return m(-7, 3);"), "-1");
    // A negative dividend with a positive divisor stays native, and that success clears churn back
    // to 0. Truncation gives -7 % 3 = -1.
    EXPECT_EQ(jp->guard_churn, 0);
}

// Each divisor gets its own function with the divisor as a literal, and each dividend is checked
// against C++'s truncating %, which matches idiv.
TEST_F(JitTest, AConstantDivisorGivesTheRemaindersOfIdiv)
{
    // Divisors of every magic-number form (small, powers of two, with and
    // without the added dividend, the largest immediate) over dividends at
    // the edges of the 64-bit range.
    const int64_t divisors[] = {2, 3, 5, 7, 8, 10, 641, 1024, 1000003, 2147483647};
    const int64_t dividends[] = {0,
                                 1,
                                 -1,
                                 6,
                                 -6,
                                 1000002,
                                 -1000004,
                                 INT64_MAX,
                                 INT64_MIN,
                                 INT64_MIN + 1,
                                 INT64_MAX - 6,
                                 123456789012345,
                                 -987654321098765};
    for (int64_t d : divisors) {
        // A distinct global per divisor gives each divisor its own prototype and native code.
        std::string name = "mod" + std::to_string(d);
        ASSERT_TRUE(Run("function " + name + "(x) { return x % " + std::to_string(d) + "; } " +
                        name + "(1);"));
        // The warm-up call with 1 compiles the function at its first entry. Native must hold
        // before any dividend is tried.
        ASSERT_TRUE(Native(name.c_str())) << d;
        for (int64_t n : dividends) {
            // (INT64_MIN is written as an expression: its literal does not
            // exist.)
            std::string arg = n == INT64_MIN ? "(-9223372036854775807 - 1)" : std::to_string(n);
            // The expected value is std::to_string(n % d). For example INT64_MIN % 2 is 0, -1 % 7
            // is -1, and INT64_MAX % 8 is 7.
            EXPECT_EQ(Eval("return " + name + "(" + arg + ");"), std::to_string(n % d))
                << n << " % " << d;
        }
    }
}

// s makes two stores to t.x and two to the array, and only then uses w. A bad w therefore fails a
// guard after all four stores have been made.
TEST_F(JitTest, AStoreFollowedByAFailedGuardLeavesTheContainersAsBefore)
{
    ASSERT_TRUE(Run("function s(t, a, v, w) { t.x = v; t.x = v + 1; a[0] = v; a[1] = 2.5;"
                    " return w * 2; }"
                    "s({x = 0}, [0, 0], 1, 2);"));
    ASSERT_TRUE(Native("s"));
    SQFunctionProto *p = Proto("s");
    // A table whose x holds a weak reference and an array whose first
    // element is one: a rollback restores the weak references themselves.
    SQTable *target = SQTable::Create(ss(), 1);
    SQObjectPtr target_hold(target);
    SQObjectPtr weak(target->GetWeakRef(SQT_TABLE));
    SQTable *t = SQTable::Create(ss(), 2);
    SQObjectPtr table(t);
    t->NewSlot(str("x"), weak);
    SQArray *a = SQArray::Create(ss(), 2);
    SQObjectPtr array(a);
    a->_values[0] = weak;
    a->_values[1] = SQObjectPtr((SQInteger)7);
    // The frame is built by hand at the prototype's stack size. Slot 0 is this (the root table),
    // and slots 1 to 4 are t, a, v and w in order.
    std::vector<SQObjectPtr> frame((size_t)p->stack_size);
    frame[0] = v->_roottable;
    frame[1] = table;
    frame[2] = array;
    frame[3] = SQObjectPtr((SQInteger)5);
    frame[4] = str("not a number"); // the guard on w fails after the stores
    SQObjectPtr result;
    SQJitNative *native = p->jit_state->native;
    // Calling the entry point directly skips the interpreter. In this test 0 comes with an
    // untouched null result when a guard fails, and 1 with a result when the run completes.
    EXPECT_EQ(native->entry(frame.data(), &result, _closure(Global("s"))), 0);
    EXPECT_EQ(type(result), SQT_NULL);
    // The node is found with the table's own hash, masked by the node count, and its value is read
    // directly. The check therefore sees the type actually stored in the slot.
    SQTable::_HashNode *n = t->_Get(str("x"), HashObj(str("x")) & (SQHash)(t->_numofnodes - 1));
    ASSERT_NE(n, nullptr);
    // After the failed run, the weak references in t.x and a[0] are back as weak references, and
    // a[1] still holds the integer 7 rather than 2.5.
    EXPECT_EQ(type(n->val), SQT_WEAKREF);
    EXPECT_EQ(type(a->_values[0]), SQT_WEAKREF);
    EXPECT_EQ(_integer(a->_values[1]), 7);
    // With a number for w the same run completes and keeps its stores.
    frame[4] = SQObjectPtr((SQInteger)4);
    // With w = 4 the run completes and returns 4 * 2 = 8. t.x holds the second store, v + 1 = 6,
    // a[0] holds v = 5, and a[1] holds the float 2.5.
    EXPECT_EQ(native->entry(frame.data(), &result, _closure(Global("s"))), 1);
    EXPECT_EQ(_integer(result), 8);
    EXPECT_EQ(_integer(n->val), 6);
    EXPECT_EQ(_integer(a->_values[0]), 5);
    EXPECT_EQ(_float(a->_values[1]), 2.5f);
}

// s is compiled with containers that have both the key and the index, so the calls below test the
// misses on native code.
TEST_F(JitTest, AStoreToAMissingKeyOrIndexIsTheInterpretersError)
{
    ASSERT_TRUE(Run("function s(t, a, v) { t.count = v; a[2] = v; return v; }"
                    "s({count = 0}, [0, 0, 0], 1);"));
    ASSERT_TRUE(Native("s"));
    // An empty table has no "count", so the raw store misses and the interpreter's usual message
    // is raised.
    EXPECT_EQ(Eval("local t = {}; try { s(t, [1, 2, 3], 4); } catch (e) { return e; }"),
              "the index 'count' does not exist");
    // The one-element array makes a[2] miss. t.count still reads 4 afterward, as the interpreter
    // sets it before raising on the array store.
    EXPECT_EQ(Eval("local t = {count = 1}, a = [1];"
                   "try { s(t, a, 4); } catch (e) { return e + \" \" + t.count; }"),
              "the index '2' does not exist 4");
    // A key that only the delegate has: the raw store misses and the
    // interpreter assigns by the language's rules.
    const char *delegated = "local d = {count = 1}; local t = {}; setdelegate(t, d);"
                            "s(t, [0, 0, 0], 4); return t.count + d.count;";
    // The delegated case is checked against the JIT-off run of the same script instead of a
    // literal, so whatever the language's rules give is what the native path must match.
    std::string jitted = Eval(delegated);
    sqjit_configure(nullptr, nullptr, nullptr);
    EXPECT_EQ(jitted, Eval(delegated));
}

// --- Unusual but valid bytecode ---

TEST_F(JitTest, HandMadeBytecodeCompilesCorrectlyOrIsRejected)
{
    using I = SQInstruction;
    // A hand-built instruction sequence with its parameter count and stack size. Register 0 holds
    // this and register 1 the single parameter, which every call below passes as 5. The flag says
    // whether native code must result. The descriptions name the case each row exercises.
    struct Row {
        const char *what;
        std::vector<SQInstruction> code;
        SQInteger nparams, stack;
        bool native;
    } rows[] = {
        {"a read of a register nothing wrote",
         {I(SQOP_ADD, 2, 1, 3), I(SQOP_RETURN, 1, 2)},
         1,
         4,
         false},
        {"an array made into a parameter register",
         {I(SQOP_NEW_OBJECT, 1, 0, 0, SQNEWOBJ_ARRAY), I(SQOP_RETURN, 1, 1)},
         1,
         3,
         false},
        {"an append to an array from outside",
         {I(SQOP_APPEND_ARRAY, 1, 5, SQAPPEND_INT), I(SQOP_RETURN, 1, 1)},
         1,
         3,
         false},
        {"an alias of an array whose register gets a new one",
         {I(SQOP_NEW_OBJECT, 2, 0, 0, SQNEWOBJ_ARRAY), I(SQOP_MOVE, 3, 2),
          I(SQOP_NEW_OBJECT, 2, 0, 0, SQNEWOBJ_ARRAY), I(SQOP_APPEND_ARRAY, 3, 5, SQAPPEND_INT),
          I(SQOP_RETURN, 1, 3)},
         1,
         4,
         false},
        {"a jump back to the start after a parameter changed type",
         {I(SQOP_ADD, 2, 1, 1), I(SQOP_LOAD_FLOAT, 1, 0x3f800000), I(SQOP_LOAD_INT, 3, 3),
          I(SQOP_COMPARE_JUMP, 3, -4, 2, SQCMP_LESS_EQUAL), I(SQOP_RETURN, 1, 2)},
         1,
         4,
         false},
        {"a loop entered in its middle (its first instruction is reached only backward)",
         {I(SQOP_LOAD_INT, 2, 0), I(SQOP_JUMP, 0, 1), I(SQOP_ADD, 2, 1, 2),
          I(SQOP_LOAD_INT, 3, 100), I(SQOP_COMPARE_JUMP, 3, -3, 2, SQCMP_GREATER_EQUAL),
          I(SQOP_RETURN, 1, 2)},
         1,
         4,
         false},
        {"a loop head whose constant changes on the back edge",
         {I(SQOP_LOAD_INT, 2, 0), I(SQOP_LOAD_INT, 3, 0), I(SQOP_ADD, 3, 2, 3),
          I(SQOP_INCREMENT_LOCAL, 2, 2, 0, 1), I(SQOP_COMPARE_JUMP, 2, -3, 1, SQCMP_LESS_EQUAL),
          I(SQOP_RETURN, 1, 3)},
         1,
         4,
         true},
        {"a bool tested, then used as a number",
         {I(SQOP_COMPARE, 2, 1, 1, SQCMP_LESS_EQUAL), I(SQOP_JUMP_IF_FALSE, 2, 1),
          I(SQOP_ADD, 2, 1, 2), I(SQOP_RETURN, 1, 2)},
         1,
         3,
         false},
        {"unsupported instructions in dead code",
         {I(SQOP_RETURN, 1, 1), I(SQOP_TYPEOF, 0, 1), I(SQOP_LOAD_NULLS, 0, 2),
          I(SQOP_RETURN, 255, 0)},
         1,
         2,
         true},
    };
    for (const Row &r : rows) {
        // The rows use no literals, so the literal list is empty.
        SQFunctionProto *f = MakeProto(r.code, {}, r.nparams, r.stack);
        SQObjectPtr closure = MakeClosure(f);
        char why[200] = "";
        // Every row must pass the verifier. Any rejection seen later therefore comes from the JIT,
        // not from invalid bytecode, and why carries the verifier's reason if one fails.
        ASSERT_TRUE(sq_verify_proto(f, why, sizeof why)) << r.what << ": " << why;
        // The outcome as text; an array by its elements, not its address.
        auto outcome = [&](bool ok) -> std::string {
            if (!ok)
                return "error: " + Error();
            if (type(result) != SQT_ARRAY)
                return ResultText();
            std::string text = "array";
            for (SQInteger k = 0; k < _array(result)->Size(); k++)
                text += " " + std::to_string(_integer(_array(result)->_values[k]));
            return text;
        };
        // The reference call runs with the JIT off. The second call then runs with threshold 0, so
        // it is the call that compiles or rejects the prototype.
        sqjit_configure(nullptr, nullptr, nullptr);
        std::string interpreted = outcome(CallWith(closure, {SQObjectPtr((SQInteger)5)}));
        sqjit_configure("1", nullptr, "0");
        std::string jitted = outcome(CallWith(closure, {SQObjectPtr((SQInteger)5)}));
        EXPECT_EQ(jitted, interpreted) << r.what;
        // A native block must exist exactly when the row says so, after the first jitted call.
        EXPECT_EQ(f->jit_state && f->jit_state->native, r.native) << r.what;
        // A second run goes through the native code when there is one.
        EXPECT_EQ(outcome(CallWith(closure, {SQObjectPtr((SQInteger)5)})), interpreted) << r.what;
    }
}

// --- Emitters ---

std::vector<uint8_t> Bytes(const SQJitNativeCodeBuffer &b)
{
    // Copies only the written prefix: length counts the bytes emitted so far.
    return std::vector<uint8_t>(b.bytes, b.bytes + b.length);
}

TEST(JitEmit, SlotFormsAndPinnedRegisterForms)
{
    // One emitter taking a slot, the slot, and the exact bytes expected. A fresh buffer already
    // gives some slots a register: slots 1, 2 and 3 produce short register forms, while slots 0, 5
    // and 254 produce longer memory forms.
    struct Row {
        bool (*emit)(SQJitNativeCodeBuffer *, int);
        int slot;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {sqjit_native_emit_mov_rax_mem, 5, {0x48, 0x8B, 0x85, 0xD0, 0xFF, 0xFF, 0xFF}},
        {sqjit_native_emit_mov_rax_mem, 1, {0x49, 0x8B, 0xC6}},
        {sqjit_native_emit_mov_rax_mem, 3, {0x48, 0x8B, 0xC3}},
        {sqjit_native_emit_mov_mem_rax, 2, {0x49, 0x89, 0xC7}},
        {sqjit_native_emit_mov_r8_mem, 2, {0x4D, 0x8B, 0xC7}},
        {sqjit_native_emit_mov_r8_mem, 0, {0x4C, 0x8B, 0x85, 0xF8, 0xFF, 0xFF, 0xFF}},
        {sqjit_native_emit_lea_rcx_mem, 1, {0x48, 0x8D, 0x8D, 0xF0, 0xFF, 0xFF, 0xFF}},
        {sqjit_native_emit_imul_rax_mem, 254, {0x48, 0x0F, 0xAF, 0x85, 0x08, 0xF8, 0xFF, 0xFF}},
        {sqjit_native_emit_cmp_rax_mem, 1, {0x49, 0x3B, 0xC6}},
        {sqjit_native_emit_mov_xmm0_local_float,
         1,
         {0xF3, 0x0F, 0x10, 0x85, 0xF0, 0xFF, 0xFF, 0xFF}},
    };
    // A fresh buffer per row, so that no register homes or last-store state carries over between
    // rows.
    for (const Row &r : rows) {
        SQJitNativeCodeBuffer b;
        ASSERT_TRUE(r.emit(&b, r.slot));
        EXPECT_EQ(Bytes(b), r.bytes) << "slot " << r.slot;
    }
    // Three emitters write into one buffer, and their concatenated bytes are compared in order.
    // mov_mem_imm32 on slot 3 takes the register form, like the other uses of slot 3 above.
    SQJitNativeCodeBuffer b;
    ASSERT_TRUE(sqjit_native_emit_mov_mem_imm32(&b, 3, -1));
    ASSERT_TRUE(sqjit_native_emit_lea_rdi_mem(&b));
    ASSERT_TRUE(sqjit_native_emit_mov_local_mem_rax(&b));
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0x48, 0xC7, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF, //
                                              0x48, 0x8D, 0xBD, 0xF8, 0xF7, 0xFF, 0xFF, //
                                              0x48, 0x89, 0x85, 0x00, 0xF8, 0xFF, 0xFF}));
}

TEST(JitEmit, RegisterHomesOfIntegersAndFloats)
{
    // Slot 7 lives in rbx, slot 1 has lost r14; floats of slot 4 live in
    // xmm6 and of slot 5 in xmm9 (saved from slot 10 on).
    auto homes = [](SQJitNativeCodeBuffer *b) {
        // The same homes are applied to every fresh buffer. Passing -1 removes slot 1's default
        // register, so slot 1 falls back to memory.
        sqjit_native_set_gpr_home(b, 7, SQJIT_RBX);
        sqjit_native_set_gpr_home(b, 1, -1);
        sqjit_native_set_xmm_home(b, 4, 6, 10);
        sqjit_native_set_xmm_home(b, 5, 9, 10);
    };
    // What one row means, the emitter under test bound to its arguments, and the exact bytes. The
    // "no float home" row expects no bytes at all.
    struct Row {
        const char *what;
        std::function<bool(SQJitNativeCodeBuffer *)> emit;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"mov rax, rbx",
         [](auto b) { return sqjit_native_emit_mov_rax_mem(b, 7); },
         {0x48, 0x8B, 0xC3}},
        {"slot 1 in memory",
         [](auto b) { return sqjit_native_emit_mov_rax_mem(b, 1); },
         {0x48, 0x8B, 0x85, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"movaps xmm0, xmm6",
         [](auto b) { return sqjit_native_emit_mov_xmm0_local_float(b, 4); },
         {0x0F, 0x28, 0xC6}},
        {"movaps xmm0, xmm9",
         [](auto b) { return sqjit_native_emit_mov_xmm0_local_float(b, 5); },
         {0x41, 0x0F, 0x28, 0xC1}},
        {"movaps xmm9, xmm0",
         [](auto b) { return sqjit_native_emit_mov_local_float_xmm0(b, 5); },
         {0x44, 0x0F, 0x28, 0xC8}},
        {"mulss xmm0, xmm9",
         [](auto b) { return sqjit_native_emit_float_op_xmm0_local(b, SQOP_MUL, 5); },
         {0xF3, 0x41, 0x0F, 0x59, 0xC1}},
        {"ucomiss xmm0, xmm6",
         [](auto b) { return sqjit_native_emit_ucomi_xmm0_local_float(b, 4); },
         {0x0F, 0x2E, 0xC6}},
        {"mov eax, 1.0f; movd xmm9, eax",
         [](auto b) { return sqjit_native_emit_mov_local_float_const(b, 5, 1.0f); },
         {0xB8, 0x00, 0x00, 0x80, 0x3F, 0x66, 0x44, 0x0F, 0x6E, 0xC8}},
        {"movss [rbp-0x30], xmm9",
         [](auto b) { return sqjit_native_spill_float_home(b, 5); },
         {0xF3, 0x44, 0x0F, 0x11, 0x8D, 0xD0, 0xFF, 0xFF, 0xFF}},
        {"no float home: no spill", [](auto b) { return sqjit_native_spill_float_home(b, 7); }, {}},
        {"movss xmm9, [rbp-0x30]; then rbx has no part",
         [](auto b) { return sqjit_native_sync_pinned_slot_from_local(b, 5); },
         {0xF3, 0x44, 0x0F, 0x10, 0x8D, 0xD0, 0xFF, 0xFF, 0xFF}},
        {"add rbx, r14",
         [](auto b) { return sqjit_native_emit_alu_reg_slot(b, 0x01, SQJIT_R14, 7); },
         {0x4C, 0x01, 0xF3}},
        {"cmp rbx, 5",
         [](auto b) { return sqjit_native_emit_cmp_slot_i32(b, 7, 5); },
         {0x48, 0x81, 0xFB, 0x05, 0x00, 0x00, 0x00}},
        {"cmp rbx, [rbp-0x30]",
         [](auto b) { return sqjit_native_emit_alu_reg_slot(b, 0x3B, SQJIT_RBX, 5); },
         {0x48, 0x3B, 0x9D, 0xD0, 0xFF, 0xFF, 0xFF}},
        {"xorps xmm1, xmm1; cvtsi2ss xmm1, rax",
         [](auto b) { return sqjit_native_emit_cvt_xmm_rax(b, 1); },
         {0x0F, 0x57, 0xC9, 0xF3, 0x48, 0x0F, 0x2A, 0xC8}},
        {"mov r9, rbx",
         [](auto b) { return sqjit_native_emit_mov_reg_slot(b, SQJIT_R9, 7); },
         {0x4C, 0x8B, 0xCB}},
        {"mov [rbp-0x10], r10",
         [](auto b) { return sqjit_native_emit_mov_slot_reg(b, 1, SQJIT_R10); },
         {0x4C, 0x89, 0x95, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"cmove r10, rbx",
         [](auto b) { return sqjit_native_emit_cmov_reg_slot(b, SQJIT_CC_E, SQJIT_R10, 7); },
         {0x4C, 0x0F, 0x44, 0xD3}},
        {"cmovne rsi, [rbp-0x10]",
         [](auto b) { return sqjit_native_emit_cmov_reg_slot(b, SQJIT_CC_NE, SQJIT_RSI, 1); },
         {0x48, 0x0F, 0x45, 0xB5, 0xF0, 0xFF, 0xFF, 0xFF}},
        {"test r11, r11",
         [](auto b) { return sqjit_native_emit_test_reg(b, SQJIT_R11); },
         {0x4D, 0x85, 0xDB}},
        {"element of VM stack value 6 at index r15",
         [](auto b) {
             // The emitter leaves two jump fields for later patching and writes their positions
             // here. They are the zero placeholders after the jne and the jae in the expected
             // bytes.
             int64_t slow[2];
             return sqjit_native_emit_array_element_address(b, 6, SQJIT_R15, 0x30, 0x38, true,
                                                            slow);
         },
         {0x41, 0x81, 0xBD, 0x60, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x08, // cmp tag
          0x0F, 0x85, 0x00, 0x00, 0x00, 0x00,                               // jne
          0x49, 0x8B, 0x85, 0x68, 0x00, 0x00, 0x00,                         // mov rax, array
          0x4C, 0x3B, 0xB8, 0x38, 0x00, 0x00, 0x00,                         // cmp r15, size
          0x0F, 0x83, 0x00, 0x00, 0x00, 0x00,                               // jae
          0x4D, 0x89, 0xFA, 0x49, 0xC1, 0xE2, 0x04,                         // r10 = r15 << 4
          0x4C, 0x03, 0x90, 0x30, 0x00, 0x00, 0x00}},                       // + values
        {"store r14 as an integer element",
         [](auto b) {
             // The single slow-path jump's field position is written here. The row leaves it
             // unpatched, so its four bytes stay zero.
             int64_t slow;
             return sqjit_native_emit_write_element(b, SQT_INTEGER, SQJIT_R14, &slow);
         },
         {0x41, 0xF7, 0x02, 0x00, 0x00, 0x00, 0x08, 0x0F, 0x85, 0x00, 0x00, 0x00,
          0x00, 0x41, 0xC7, 0x02, 0x02, 0x00, 0x00, 0x05, 0x4D, 0x89, 0x72, 0x08}},
        {"store -2 as an integer element",
         [](auto b) {
             int64_t slow;
             return sqjit_native_emit_write_element_imm(b, SQT_INTEGER, -2, &slow);
         },
         {0x41, 0xF7, 0x02, 0x00, 0x00, 0x00, 0x08, 0x0F, 0x85, 0x00, 0x00, 0x00, 0x00, 0x41,
          0xC7, 0x02, 0x02, 0x00, 0x00, 0x05, 0x49, 0xC7, 0x42, 0x08, 0xFE, 0xFF, 0xFF, 0xFF}},
    };
    // Each row gets a fresh buffer with the same homes, so rows are independent of one another.
    for (const Row &r : rows) {
        SQJitNativeCodeBuffer b;
        homes(&b);
        ASSERT_TRUE(r.emit(&b)) << r.what;
        EXPECT_EQ(Bytes(b), r.bytes) << r.what;
    }
    // The entry saves xmm6 at [rbp-0x60] (slots 10, 11) and xmm9 at
    // [rbp-0x90] (slots 16, 17); every exit restores them before the pops.
    SQJitNativeCodeBuffer b;
    homes(&b);
    // Only the last 15 bytes of the entry are compared: the two saves of the float homes that
    // close it.
    ASSERT_TRUE(sqjit_native_emit_entry(&b, false));
    EXPECT_EQ(std::vector<uint8_t>(b.bytes + b.length - 15, b.bytes + b.length),
              (std::vector<uint8_t>{0x0F, 0x11, 0xB5, 0xA0, 0xFF, 0xFF, 0xFF, //
                                    0x44, 0x0F, 0x11, 0x8D, 0x70, 0xFF, 0xFF, 0xFF}));
    // The start of the exit is recorded so that only its first 18 bytes are compared: the two
    // restores and the stack-pointer reset that follows them.
    int64_t before = b.length;
    ASSERT_TRUE(sqjit_native_emit_exit(&b, nullptr, 1));
    EXPECT_EQ(std::vector<uint8_t>(b.bytes + before, b.bytes + before + 18),
              (std::vector<uint8_t>{0x0F, 0x10, 0xB5, 0xA0, 0xFF, 0xFF, 0xFF,       //
                                    0x44, 0x0F, 0x10, 0x8D, 0x70, 0xFF, 0xFF, 0xFF, //
                                    0x48, 0x89, 0xEC}));
}

TEST(JitEmit, EntryExitAndHelperCallSequences)
{
    SQJitNativeCodeBuffer b;
    // This entry, emitted with true, is compared over its first 31 bytes. Those include the
    // register pushes before the frame is set up.
    ASSERT_TRUE(sqjit_native_emit_entry(&b, true));
    std::vector<uint8_t> entry = {0x55, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x53, 0x41, 0x56, 0x41,
                                  0x57, 0x48, 0x89, 0xE5, 0x48, 0x81, 0xEC, 0x18, 0x08, 0x00, 0x00,
                                  0x49, 0x89, 0xD4, 0x49, 0x89, 0xCD, 0x4C, 0x89, 0xC0};
    EXPECT_EQ(std::vector<uint8_t>(b.bytes, b.bytes + 31), entry);
    int64_t before = b.length;
    // For the helper call sequence only its length, 31 bytes, is checked, not its content.
    ASSERT_TRUE(sqjit_native_emit_call_rax(&b));
    EXPECT_EQ(b.length - before, 31);
    before = b.length;
    // The exit is compared from the recorded start to the end of the buffer, so nothing may follow
    // the final byte.
    ASSERT_TRUE(sqjit_native_emit_exit(&b, nullptr, 1));
    EXPECT_EQ(
        std::vector<uint8_t>(b.bytes + before, b.bytes + b.length),
        (std::vector<uint8_t>{0x48, 0x89, 0xEC, 0x41, 0x5F, 0x41, 0x5E, 0x5B, 0x41, 0x5D, 0x41,
                              0x5C, 0x5E, 0x5F, 0x5D, 0xB8, 1,    0,    0,    0,    0xC3}));
}

TEST(JitEmit, ALoadRightAfterAStoreOfTheSameSlotIsDroppedUnlessAJumpLandsBetween)
{
    // The store and the two loads as raw bytes. The slot 5 and slot 6 loads differ only in their
    // displacement byte.
    const std::vector<uint8_t> store = {0x48, 0x89, 0x85, 0xD0, 0xFF, 0xFF, 0xFF}; // slot 5
    const std::vector<uint8_t> load5 = {0x48, 0x8B, 0x85, 0xD0, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> load6 = {0x48, 0x8B, 0x85, 0xC8, 0xFF, 0xFF, 0xFF};
    // a is taken by value, so the shared store vector is never modified by the concatenation.
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Row {
        const char *what;
        int load_slot;
        int between; // 0 nothing, 1 a label
        // In the rows below, 1 asks for a label between the store and the load.
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"same slot", 5, 0, store},
        {"other slot", 6, 0, cat(store, load6)},
        {"label between", 5, 1, cat(store, load5)},
    };
    // Each row stores slot 5, optionally marks a label, then loads a slot. Only the same slot with
    // nothing between drops the load, leaving the store's bytes alone.
    for (const Row &r : rows) {
        SQJitNativeCodeBuffer b;
        ASSERT_TRUE(sqjit_native_emit_mov_mem_rax(&b, 5));
        // A label makes the load a possible jump target. There rax need not hold slot 5, so the
        // load must stay.
        if (r.between == 1)
            sqjit_native_mark_label(&b);
        ASSERT_TRUE(sqjit_native_emit_mov_rax_mem(&b, r.load_slot));
        EXPECT_EQ(Bytes(b), r.bytes) << r.what;
    }
    // A forward jump patched to land after the store.
    SQJitNativeCodeBuffer b;
    int64_t field;
    // A forward conditional jump is emitted, its field is patched to the position right after the
    // store, and the load is then emitted at that position. Being a jump target, the load keeps
    // its full 7 bytes.
    ASSERT_TRUE(sqjit_native_emit_jcc(&b, SQJIT_CC_E, &field));
    ASSERT_TRUE(sqjit_native_emit_mov_mem_rax(&b, 5));
    ASSERT_TRUE(sqjit_native_patch_rel32(&b, field, b.length));
    int64_t before = b.length;
    ASSERT_TRUE(sqjit_native_emit_mov_rax_mem(&b, 5));
    EXPECT_EQ(b.length - before, 7);
    // The same for xmm0.
    SQJitNativeCodeBuffer f;
    // The same dropping holds for xmm0: loading slot 5 right after its store adds nothing, while
    // loading slot 4 adds bytes.
    ASSERT_TRUE(sqjit_native_emit_mov_local_float_xmm0(&f, 5));
    before = f.length;
    ASSERT_TRUE(sqjit_native_emit_mov_xmm0_local_float(&f, 5));
    EXPECT_EQ(f.length, before);
    ASSERT_TRUE(sqjit_native_emit_mov_xmm0_local_float(&f, 4));
    EXPECT_GT(f.length, before);
}

TEST(JitEmit, AnInstructionThatDoesNotFitFails)
{
    SQJitNativeCodeBuffer b;
    // Three bytes remain: a 4-byte put fails, but a 1-byte put still fits.
    b.length = SQJIT_CODE_BUFFER_SIZE - 3;
    EXPECT_FALSE(sqjit_native_put32(&b, 1));
    EXPECT_TRUE(sqjit_native_put8(&b, 1));
    b.length = SQJIT_CODE_BUFFER_SIZE - 7;
    // Seven bytes remain, one too few for an 8-byte put.
    EXPECT_FALSE(sqjit_native_put64(&b, 1));
    // With the buffer full, even a single byte fails, and so does a whole instruction emitter.
    b.length = SQJIT_CODE_BUFFER_SIZE;
    EXPECT_FALSE(sqjit_native_put8(&b, 1));
    EXPECT_FALSE(sqjit_native_emit_mov_rax_mem(&b, 257));
}

TEST_F(JitTest, AFunctionWhoseCodeWouldNotFitStaysInterpreted)
{
    // 160 statements of the form x = x + a * b - i. With a * b = 6 each adds 6 - i, so x = 160 * 6
    // - (0 + ... + 159) = 960 - 12720 = -11760.
    std::string body = "function big(a, b) { local x = 0;";
    for (int i = 0; i < 160; i++)
        body += " x = x + a * b - " + std::to_string(i) + ";";
    body += " return x; }";
    ASSERT_TRUE(Run(body));
    EXPECT_EQ(Eval("return big(2, 3);"), "-11760");
    // The call reached the compiler, which left the prototype with no native block and state 1.
    // The result above still came from the interpreter.
    EXPECT_TRUE(Rejected("big"));
}

// --- Helpers and the store log ---

TEST_F(JitTest, HelpersCheckTypesAndTheLogRestoresTheOldestValue)
{
    // A table holding an integer n and a float f. The frame's slot 0 holds the table and slot 1
    // the integer 3.
    SQTable *t = SQTable::Create(ss(), 2);
    SQObjectPtr table(t);
    t->NewSlot(str("n"), SQObjectPtr((SQInteger)1));
    t->NewSlot(str("f"), SQObjectPtr(0.5f));
    SQObjectPtr frame[2] = {table, SQObjectPtr((SQInteger)3)};
    SQObjectPtr n = str("n"), f = str("f"), missing = str("m");
    int64_t iv = 0;
    float fv = 0;
    // Each getter returns 1 and writes its out value only when the slot holds a table, the key
    // exists and the value has the requested type. A float read as an integer, a missing key and a
    // non-table slot all give 0.
    EXPECT_EQ(sqjit_helper_table_get_integer(frame, 0, &n, &iv), 1);
    EXPECT_EQ(iv, 1);
    EXPECT_EQ(sqjit_helper_table_get_integer(frame, 0, &f, &iv), 0);
    EXPECT_EQ(sqjit_helper_table_get_float(frame, 0, &f, &fv), 1);
    EXPECT_EQ(fv, 0.5f);
    EXPECT_EQ(sqjit_helper_table_get_integer(frame, 0, &missing, &iv), 0);
    EXPECT_EQ(sqjit_helper_table_get_integer(frame, 1, &n, &iv), 0); // not a table
    // Reading the table slot as an array fails, because the slot's type is checked before any
    // index is used.
    EXPECT_EQ(sqjit_helper_array_get_integer(frame, 0, 0, &iv), 0);  // not an array

    // A null head is an empty log, and both commit and rollback report success on it.
    SQJitLogHead head = nullptr;
    EXPECT_EQ(sqjit_helper_write_log_commit(&head), 1); // empty: nothing to do
    EXPECT_EQ(sqjit_helper_write_log_rollback(&head), 1);
    // A store to a missing key fails and leaves the head null, so a failed store adds no entry to
    // roll back.
    EXPECT_EQ(sqjit_helper_table_set_integer_logged(&head, frame, 0, &missing, 5), 0);
    EXPECT_EQ(head, nullptr); // a failed store records nothing
    // Twenty integer stores to the same key and then one float store make 21 entries: one per
    // store, even when the key repeats.
    for (int64_t k = 10; k < 30; k++)
        ASSERT_EQ(sqjit_helper_table_set_integer_logged(&head, frame, 0, &n, k), 1);
    float two = 2.0f;
    ASSERT_EQ(sqjit_helper_table_set_float_logged(&head, frame, 0, &n, &two), 1);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->count, 21u);
    // Rollback undoes all 21 entries and empties the head. n holds the integer 1 it had before the
    // first logged store, not 10 nor 2.0.
    EXPECT_EQ(sqjit_helper_write_log_rollback(&head), 1);
    EXPECT_EQ(head, nullptr);
    SQObjectPtr out;
    ASSERT_TRUE(t->Get(n, out));
    EXPECT_EQ(type(out), SQT_INTEGER);
    EXPECT_EQ(_integer(out), 1);

    // A logged store followed by commit keeps its value: n reads 77.
    ASSERT_EQ(sqjit_helper_table_set_integer_logged(&head, frame, 0, &n, 77), 1);
    EXPECT_EQ(sqjit_helper_write_log_commit(&head), 1);
    ASSERT_TRUE(t->Get(n, out));
    EXPECT_EQ(_integer(out), 77);
}

TEST_F(JitTest, ArrayHelpersReadThroughWeakReferencesAndCheckBounds)
{
    // inner_hold keeps the inner array alive. The outer array holds a weak reference to it in [0],
    // a float in [1] and a strong reference in [2].
    SQArray *inner = SQArray::Create(ss(), 1);
    SQObjectPtr inner_hold(inner);
    inner->_values[0] = SQObjectPtr((SQInteger)9);
    SQObjectPtr boxed((SQInteger)42);
    SQTable *owner = SQTable::Create(ss(), 1);
    SQObjectPtr owner_hold(owner);
    SQArray *a = SQArray::Create(ss(), 3);
    SQObjectPtr array(a);
    a->_values[0] = SQObjectPtr(inner->GetWeakRef(SQT_ARRAY));
    a->_values[1] = SQObjectPtr(1.25f);
    a->_values[2] = inner_hold;
    SQObjectPtr frame[1] = {array};
    int64_t iv = 0;
    float fv = 0;
    SQArray *ptr = nullptr;
    // The weak reference in element 0 is followed, so the helper returns the inner array itself.
    EXPECT_EQ(sqjit_helper_array_get_array_ptr(frame, 0, 0, &ptr), 1); // weak ref read through
    EXPECT_EQ(ptr, inner);
    EXPECT_EQ(sqjit_helper_array_ptr_get_integer(ptr, 0, &iv), 1);
    EXPECT_EQ(iv, 9);
    EXPECT_EQ(sqjit_helper_array_get_float(frame, 0, 1, &fv), 1);
    EXPECT_EQ(fv, 1.25f);
    // Index 3, equal to the size, and index -1 are both out of range and give 0.
    EXPECT_EQ(sqjit_helper_array_get_integer(frame, 0, 3, &iv), 0);
    EXPECT_EQ(sqjit_helper_array_get_integer(frame, 0, -1, &iv), 0);
    EXPECT_EQ(sqjit_helper_array_ptr_get_array_ptr(a, 2, &ptr), 1);
    SQJitLogHead head = nullptr;
    // A logged store at index 3 fails. The stores at 0 and 2 succeed, and the rollback brings back
    // both the weak reference in [0] and the strong pointer to inner in [2].
    EXPECT_EQ(sqjit_helper_array_ptr_set_integer_logged(&head, a, 3, 1), 0);
    ASSERT_EQ(sqjit_helper_array_ptr_set_integer_logged(&head, a, 0, 1), 1);
    ASSERT_EQ(sqjit_helper_array_set_integer_logged(&head, frame, 0, 2, 5), 1);
    EXPECT_EQ(sqjit_helper_write_log_rollback(&head), 1);
    EXPECT_EQ(type(a->_values[0]), SQT_WEAKREF);
    EXPECT_EQ(a->_values[2]._unVal.pArray, inner);
    // A throwaway closure over a one-instruction prototype is passed in. The helper replaces frame
    // slot 0 with a new array whose capacity is 8.
    EXPECT_EQ(sqjit_helper_new_array(
                  frame,
                  _closure(MakeClosure(MakeProto({SQInstruction(SQOP_RETURN, 1, 0)}, {}, 0, 1))), 0,
                  8),
              1);
    ASSERT_EQ(type(frame[0]), SQT_ARRAY);
    EXPECT_EQ(_array(frame[0])->_values.capacity(), 8u);
    // Appending the integer 3 to the array in slot 0 brings its size to 1.
    EXPECT_EQ(sqjit_helper_array_append_integer_local(frame, 0, 3), 1);
    EXPECT_EQ(_array(frame[0])->Size(), 1);
}

// --- Executable memory ---

struct Mapping {
    // One line of the process's memory map: the address range, the permission letters, and the
    // path, which is blank for anonymous memory.
    uintptr_t lo, hi;
    std::string perms, path;
};

std::vector<Mapping> Mappings()
{
    std::vector<Mapping> out;
    // Read on Linux from /proc/self/maps. Each line holds the range, permissions, offset, device
    // and inode, and the rest of the line, leading spaces included, goes into path.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode;
        std::getline(in, path);
        Mapping m;
        // The range is written as lo-hi in hexadecimal and is split at the dash.
        m.lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        m.hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        m.perms = perms;
        m.path = path;
        out.push_back(m);
    }
    return out;
}

// Bytes of anonymous read-execute memory: where generated code lives.
uint64_t AnonymousExecutableBytes()
{
    // Adds the sizes of mappings whose third permission letter is x and whose path is empty or
    // only spaces.
    uint64_t total = 0;
    for (const Mapping &m : Mappings())
        if (m.perms.size() >= 3 && m.perms[2] == 'x' &&
            m.path.find_first_not_of(' ') == std::string::npos)
            total += m.hi - m.lo;
    return total;
}

TEST_F(JitTest, GeneratedCodeIsNeverWritableAndExecutable)
{
    // f is integer arithmetic and g stores a float into a table. Both compile at their first
    // entry, so there are two native blocks to check.
    ASSERT_TRUE(Run("function f(a, b) { return a * b + 1; } f(2, 3);"
                    "function g(t) { t.x = 1.5; return t.x; } g({x = 0.0});"));
    ASSERT_TRUE(Native("f"));
    ASSERT_TRUE(Native("g"));
    // The entry address is used to find the mapping that holds f's code.
    uintptr_t code = reinterpret_cast<uintptr_t>(Jit("f")->native->entry);
    bool found = false;
    for (const Mapping &m : Mappings()) {
        // Every mapping of the process is checked, not only the one holding the code: none may be
        // writable and executable at once.
        EXPECT_FALSE(m.perms[1] == 'w' && m.perms[2] == 'x') << std::hex << m.lo << " " << m.perms;
        if (code >= m.lo && code < m.hi) {
            found = true;
            // The mapping holding the code must be readable, not writable, and executable.
            EXPECT_EQ(m.perms.substr(0, 3), "r-x");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(JitTest, CodeIsReleasedWithItsPrototype)
{
    // Each iteration compiles a chunk, runs it to get a new function, and calls that function with
    // 2, which compiles it at its first entry and must return 2 * i + 1. result is nulled
    // afterward so no reference to the function outlives its iteration.
    auto compile_and_drop = [&](int count) {
        for (int i = 0; i < count; i++) {
            SQObjectPtr closure;
            ASSERT_TRUE(Compile("return function(a) { return a * " + std::to_string(i) + " + 1; }",
                                closure));
            ASSERT_TRUE(CallWith(closure));
            SQObjectPtr fn = result;
            ASSERT_TRUE(CallWith(fn, {SQObjectPtr((SQInteger)2)}));
            ASSERT_EQ(_integer(result), 2 * i + 1);
            ASSERT_NE(_closure(fn)->_function->jit_state->native, nullptr);
            result.Null();
        }
    };
    // The first thousand run before the baseline is taken, so the ten thousand measured afterward
    // are compared against a process that already held compiled code.
    compile_and_drop(1000);
    uint64_t exec_before = AnonymousExecutableBytes();
    // Resident memory in KiB, sampled together with the executable bytes on both sides of the
    // measured run.
    long rss_before = status_kib("VmRSS:");
    compile_and_drop(10000);
    uint64_t exec_after = AnonymousExecutableBytes();
    long rss_after = status_kib("VmRSS:");
    // 10,000 kept blocks would be 40 MB of executable pages.
    EXPECT_LT(exec_after, exec_before + 256 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // Resident growth must stay under 8 MiB. The check is skipped under AddressSanitizer, whose
    // quarantine keeps freed memory resident.
    EXPECT_LT(rss_after - rss_before, 8 * 1024) << rss_before << " KiB -> " << rss_after;
#else
    (void)rss_before;
    (void)rss_after;
#endif
}

// --- Loops ---

TEST_F(JitTest, AHotLoopRunsNativelyAndItsResultsAreVisibleAfterIt)
{
    // JIT and trace on with threshold 3, so the loop crosses the threshold within a single run of
    // eight iterations.
    sqjit_configure("1", "1", "3");
    // The typeof keeps total itself out of the function compiler, so its loop is the one offered.
    // For 1 to 8 the sum is 36 and i ends at 8, giving 8036.
    ASSERT_TRUE(Run("function total(a, n) { local t = 0, i = 0;\n"
                    "  for (i = 0; i < n; i++) t += a[i];\n"
                    "  local k = typeof a;\n"
                    "  return i * 1000 + t; }"));
    testing::internal::CaptureStdout();
    bool ok = Run("return total([1, 2, 3, 4, 5, 6, 7, 8], 8);");
    std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ResultText(), "8036");
    SQJitProto *jp = Jit("total");
    ASSERT_NE(jp, nullptr);
    // Exactly one loop record, with an entry point and code.
    ASSERT_EQ(jp->loop_count, 1);
    EXPECT_NE(jp->loops[0].entry, nullptr);
    EXPECT_GT(jp->loops[0].code_size, 0);
    EXPECT_NE(trace.find("[sqjit] hot loop in proto 'total' reached JIT threshold at ip "),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("[sqjit] compiled native loop in proto 'total' ip "), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("[sqjit] executed native loop in proto 'total' at ip "), std::string::npos)
        << trace;
    // A float element fails the guard in the middle; the interpreter redoes
    // the loop from its head.
    ASSERT_TRUE(Run("return total([1, 2, 3.5, 4], 4);"));
    // The float 3.5 fails the element guard. The interpreter's sum is 10.5 and i ends at 4, giving
    // 4010.5.
    EXPECT_EQ(ResultText(), "4010.5");
}

TEST_F(JitTest, LoopsThatCallAppendReturnOrHaveNoBackEdgeAreNeverCompiled)
{
    // (Each function has something the function compiler rejects, so that
    // its loop is offered.)
    const char *sources[] = {
        "function f(a, n) { for (local i = 0; i < n; i++) a.len(); return n; }",
        "function f(a, n) { for (local i = 0; i < n; i++) a.append(i); return n; }",
        "function f(a, n) { for (local i = 0; i < n; i++) if (i == 3) return i; return typeof n; }",
        "function f(a, n) { local s = \"\"; for (local i = 0; i < n; i++) s += i; return n; }",
    };
    for (const char *src : sources) {
        // The four bodies call a method, append, return from inside the loop, and accumulate a
        // string.
        ASSERT_TRUE(Run(src));
        // With [1] and 5 the loop runs to its end in three of the bodies. The third returns when i
        // reaches 3.
        ASSERT_TRUE(Run("return f([1], 5);")) << src;
        SQJitProto *jp = Jit("f");
        ASSERT_NE(jp, nullptr) << src;
        EXPECT_EQ(jp->loop_count, 0) << src;
        // No loop record may remain, but at least one compile failure must have been counted.
        EXPECT_GE(jp->loop_compile_failures, 1) << src;
        EXPECT_GE(jp->rejected_loop_count, 1) << src; // (an if inside is one more)
    }
    // The conditional jump of an if statement is never offered as a loop
    // head.
    ASSERT_TRUE(Run("function g(n) { if (n < 2) return n; return typeof n; }"));
    ASSERT_TRUE(Run("return g(1);"));
    EXPECT_EQ(Jit("g")->rejected_loop_count, 0);
    EXPECT_EQ(sqjit_loop_hot_count(Jit("g")), 0);
}

TEST_F(JitTest, ALoopWithStoresLeavesAtAFailedGuardAndTheInterpreterGoesOn)
{
    // (typeof keeps the function compiler out, so that the loop is offered.)
    ASSERT_TRUE(Run("function fill(a, b, n) { local tag = typeof a, s = 0;\n"
                    "  for (local i = 0; i < n; i++) { a[i] = i * 2; s += b[i]; }\n"
                    "  return s + \":\" + a.len(); }"));
    // The warm-up with four numeric elements compiles the loop.
    ASSERT_TRUE(Run("local a = array(4, 0); fill(a, [1, 1, 1, 1], 4);"));
    SQJitProto *jp = Jit("fill");
    ASSERT_NE(jp, nullptr);
    ASSERT_EQ(jp->loop_count, 1);
    // b[5] is a string: the native loop stores a[0..5], leaves at the
    // element read, and the interpreter finishes the same iteration and the
    // rest of the loop with s a string.
    EXPECT_EQ(Eval("local a = array(10, -1);"
                   "local r = fill(a, [1, 1, 1, 1, 1, \"x\", 1, 1, 1, 1], 10);"
                   "local t = r; foreach (v in a) t += \",\" + v; return t;"),
              "5x1111:10,0,2,4,6,8,10,12,14,16,18");
    // The side exit counts 2, and so does each of the five later offers of
    // the head (i = 6 to 10), refused at entry since s is a string.
    EXPECT_EQ(jp->loops[0].guard_churn, 12);
    // A store out of range leaves the same way; the interpreter raises.
    EXPECT_EQ(Eval("local a = array(3, 0); return fill(a, [1, 1, 1, 1], 4);"),
              "error: the index '3' does not exist");
}

TEST_F(JitTest, ElementsAreReadAndReplacedInlineOrByTheHelperWhenTheyHoldMore)
{
    ASSERT_TRUE(
        Run("function clear(a, n) { local tag = typeof a;\n"
            "  for (local i = 0; i < n; i++) a[i] = false; return a; }\n"
            "function count(a, n) { local tag = typeof a, c = 0;\n"
            "  for (local i = 0; i < n; i++) if (a[i]) c++; return c; }\n"
            "function show(a) { local s = \"\"; foreach (v in a) s += v + \",\"; return s; }"));
    // One warm-up call each compiles both loops.
    ASSERT_TRUE(Run("clear([true, true], 2); count([true, false], 2);"));
    ASSERT_EQ(Jit("clear")->loop_count, 1);
    ASSERT_EQ(Jit("count")->loop_count, 1);
    // A call and the string it must give. The rows cover elements of mixed kinds, a non-bool read
    // and an index past the end.
    struct Row {
        const char *call, *expected;
    } rows[] = {
        // A counted element (the string) is released by the helper; a float
        // is replaced inline.
        {"show(clear([true, \"s\", 1.5, true], 4))", "false,false,false,false,"},
        {"count([true, false, true, true], 4)", "3"},
        // An integer element fails the bool read: the interpreter goes on.
        {"count([true, 2, false, true], 4)", "3"},
        // An index beyond the end: the interpreter raises.
        {"count([true], 2)", "error: the index '1' does not exist"},
    };
    // Each call is evaluated as "return <call>;" against the expected text.
    for (const Row &r : rows)
        EXPECT_EQ(Eval(std::string("return ") + r.call + ";"), r.expected) << r.call;
}

TEST_F(JitTest, EveryLoopOfAFunctionCompilesAndRunsNatively)
{
    // Two separate loops and a typeof that keeps the function compiler out. For n = 10, a = 45 and
    // b = 90, giving 450090.
    ASSERT_TRUE(Run("function two(n) { local a = 0, b = 0;\n"
                    "  for (local i = 0; i < n; i++) a += i;\n"
                    "  for (local j = 0; j < n; j++) b += 2 * j;\n"
                    "  local k = typeof a;\n"
                    "  return a * 10000 + b; }"));
    ASSERT_TRUE(Run("return two(10);"));
    EXPECT_EQ(ResultText(), "450090");
    SQJitProto *jp = Jit("two");
    ASSERT_EQ(jp->loop_count, 2);
    // The two records start at different instructions, and each compile counted once.
    EXPECT_NE(jp->loops[0].ip, jp->loops[1].ip);
    EXPECT_EQ(jp->compile_count, 2);
    // The second run enters both compiled loops and compiles nothing more.
    ASSERT_TRUE(Run("return two(20);"));
    // For n = 20, a = 190 and b = 380, giving 1900380. The compile count stays at 2, because both
    // loops are entered through their existing code.
    EXPECT_EQ(ResultText(), "1900380");
    EXPECT_EQ(jp->compile_count, 2);
}

TEST_F(JitTest, LoopsAreEnteredAtTheirBackEdgeWhateverTheirForm)
{
    // typeof keeps the function compiler out, so that the loops are offered;
    // each loop runs natively from its second iteration on (threshold 0).
    struct Row {
        // A loop body and its result for n = 20. For example, the while with continue sums 1 to 20
        // except the multiples of 3: 210 - 63 = 147. The nested loop sums to 1140.
        const char *body, *expected;
    } rows[] = {
        // A continue in a while loop is a second backward jump to the
        // loop's start that closes no region of its own.
        {"local i = 0, s = 0; while (i < n) { i++; if (i % 3 == 0) continue; s += i; } return s;",
         "147"},
        {"local s = 0; for (local i = 0; i < n; i++) { if (i % 2) continue; s += i; } return s;",
         "90"},
        {"local i = 0; do { i += 3; } while (i < n); return i;", "21"},
        {"local s = 0; for (local i = 0; i < n; i++) for (local j = 0; j < i; j++) s += j;"
         " return s;",
         "1140"},
        // The condition's set-up reads what the body writes.
        {"local i = 0, s = 0; while (i * 2 < n) { s += i; i++; } return s;", "45"},
    };
    for (const Row &r : rows) {
        // The same typeof prefix in every row keeps f out of the function compiler.
        std::string src = std::string("function f(n) { local tag = typeof n; ") + r.body + " }";
        ASSERT_TRUE(Run(src)) << r.body;
        EXPECT_EQ(Eval("return f(20);"), r.expected) << r.body;
        // The second run has to enter the loop code compiled by the first and give the same
        // result.
        EXPECT_EQ(Eval("return f(20);"), r.expected) << r.body << " (second run)";
        // A third run with the JIT off, then the JIT is turned back on with threshold 0 for the
        // next row.
        sqjit_configure(nullptr, nullptr, nullptr);
        EXPECT_EQ(Eval("return f(20);"), r.expected) << r.body << " (interpreted)";
        sqjit_configure("1", nullptr, "0");
    }
}

TEST_F(JitTest, OnlyTheBackEdgesOfCompiledLoopsAreMarkedAndAStaleMarkIsDropped)
{
    ASSERT_TRUE(Run("function f(n) { local tag = typeof n, s = 0;\n"
                    "  for (local i = 0; i < n; i++) s += i; return s; }"));
    EXPECT_EQ(Eval("return f(10);"), "45");
    SQFunctionProto *p = Proto("f");
    SQJitProto *jp = Jit("f");
    ASSERT_EQ(jp->loop_count, 1);
    std::vector<SQInteger> marked;
    // Scans every instruction for the mark in _arg3. Exactly one must carry it: a jump with a
    // negative offset, which is the loop's back edge.
    for (SQInteger i = 0; i < p->instruction_count; i++)
        if (p->instructions[i]._arg3 == SQJIT_BACK_EDGE_MARK)
            marked.push_back(i);
    ASSERT_EQ(marked.size(), 1u);
    const SQInstruction &edge = p->instructions[marked[0]];
    EXPECT_EQ(edge.op, SQOP_JUMP);
    EXPECT_LT(edge._arg1, 0);
    // With the JIT off (as for bytecode saved while it ran) the mark is
    // dropped at the first pass and the loop runs interpreted.
    sqjit_configure(nullptr, nullptr, nullptr);
    // With the JIT off the loop still sums to 45, and that run leaves the marked jump's _arg3 at
    // 0.
    EXPECT_EQ(Eval("return f(10);"), "45");
    EXPECT_EQ(p->instructions[marked[0]]._arg3, 0);
}

TEST_F(JitTest, AboveSmallThresholdsBackEdgesAreCountedInBatches)
{
    // With threshold 4000 the JIT looks at one back edge in 1001 and
    // credits the loop with all 1001. Runs of 1000 iterations: the second
    // run spends the first countdown, the third and fourth one more each;
    // the fifth reaches 4004 and compiles the loop.
    sqjit_configure("1", nullptr, "4000");
    ASSERT_TRUE(Run("function f(n) { local tag = typeof n, s = 0;\n"
                    "  for (local i = 0; i < n; i++) s += i; return s; }"));
    // After one run of 1000 iterations the loop is either unrecorded or has a hot count of 0.
    EXPECT_EQ(Eval("return f(1000);"), "499500");
    SQJitProto *jp = Jit("f");
    EXPECT_TRUE(jp == nullptr || sqjit_loop_hot_count(jp) == 0);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(Eval("return f(1000);"), "499500");
    jp = Jit("f");
    ASSERT_NE(jp, nullptr);
    EXPECT_EQ(jp->loop_count, 0);
    // Three credits of 1001 make 3003, still below 4000, so no loop record exists yet.
    EXPECT_EQ(sqjit_loop_hot_count(jp), 3003);
    // The fifth run adds one more credit, reaching 4004, and compiles the loop.
    EXPECT_EQ(Eval("return f(1000);"), "499500");
    EXPECT_EQ(jp->loop_count, 1);
}

TEST_F(JitTest, ARegionIsFoundFromItsHeadAndReportedInTheTrace)
{
    // head 12 jumping to the exit 21; backward jump at 20 to 10.
    std::vector<SQInstruction> code(22, SQInstruction(SQOP_LINE));
    // Offsets count from the following instruction. The head at 12 with offset 8 lands at 13 + 8 =
    // 21, and the jump at 20 with offset -11 lands at 21 - 11 = 10.
    code[12] = SQInstruction(SQOP_COMPARE_JUMP, 2, 8, 3, SQCMP_LESS);
    code[20] = SQInstruction(SQOP_JUMP, 0, -11);
    code[21] = SQInstruction(SQOP_RETURN, 255);
    SQFunctionProto *p = MakeProto(code, {}, 1, 4);
    // Holds the prototype for the rest of the test. hold_q does the same for the second one.
    SQObjectPtr hold_p(p);
    int64_t start, back, exit;
    ASSERT_TRUE(sqjit_backend_loop_find_region(p, 12, &start, &back, &exit));
    EXPECT_EQ(start, 10);
    EXPECT_EQ(back, 20);
    EXPECT_EQ(exit, 21);
    // The backward jump itself is not a head, so asking from ip 20 finds no region.
    EXPECT_FALSE(sqjit_backend_loop_find_region(p, 20, &start, &back, &exit));
    // A jump offset of 0 makes nothing jump backward, so the same head no longer closes a region.
    code[20] = SQInstruction(SQOP_JUMP, 0, 0);
    SQFunctionProto *q = MakeProto(code, {}, 1, 4);
    SQObjectPtr hold_q(q);
    EXPECT_FALSE(sqjit_backend_loop_find_region(q, 12, &start, &back, &exit));
}

// --- Statistics ---

// The report of a small program, line by line: a function compiled at its
// first entry, run natively and once failing its guards; one rejected
// function; a loop compiled and run; a loop that calls a compiled
// function, compiled and run.
TEST_F(JitTest, StatisticsReportCountsEveryEvent)
{
    // Counters are reset before the run and again at the end, so the report holds only this test's
    // events and later tests start clean.
    sqjit_diag_reset();
    // Statistics on with threshold 0, so every function reaches the compiler at its first entry.
    sqjit_configure("1", "stats", "0");
    ASSERT_TRUE(Run("function add(a) { return a + 1; }\n"
                    "function kind(a) { return typeof a; }\n"
                    "function sum(n) { local s = 0; for (local i = 0; i < n; i++) s += i; "
                    "return s; }\n"));
    ASSERT_TRUE(Run("local t = 0;\n"
                    "for (local i = 0; i < 2; i++) t += add(i);\n"
                    "kind(1); add(1.5);\n"
                    "return t + sum(4);"));
    EXPECT_EQ(ResultText(), "9");
    testing::internal::CaptureStdout();
    sqjit_diag_dump_stats();
    std::string report = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Built with snprintf because the prototype's address is part of the line. The reject_site
    // line below is built the same way.
    char add_line[512];
    std::snprintf(add_line, sizeof add_line,
                  "[sqjit:stats] proto_guard rank=1 proto=%p name=add source=test guard_fail=2 "
                  "exec=2 exec_ok=1 direct=1 direct_ok=0 backoffs=0 skips=0 rejects=0 "
                  "last_reject_ip=-1 reason=none",
                  (const void *)Proto("add"));
    char site_line[512];
    std::snprintf(site_line, sizeof site_line,
                  "[sqjit:stats] reject_site rank=1 proto=%p name=kind source=test line=2 ip=0 "
                  "count=1 reason=unsupported opcode",
                  (const void *)Proto("kind"));
    // Entries: the two main chunks (not compiled: they take variable
    // arguments), add twice through its frame (the first entry compiles and
    // runs it; the float call fails its guard after its direct call failed
    // too), kind (TYPEOF is not compiled), sum (compiled and run). The
    // second chunk's loop is compiled at its first offer and runs natively,
    // calling add's code from its own (no direct call of the interpreter).
    std::vector<std::string> expected = {
        "[sqjit:stats] proto enters=6 hot=5 compile=5 success=2 fail=3",
        "[sqjit:stats] proto exec attempts=6 success=2 guard_fail=1",
        "[sqjit:stats] direct calls attempts=1 success=0 miss=1 guard_fail=1",
        "[sqjit:stats] loops try=1 find_fail=0 compile=1 success=1 fail=0 exec=1 exec_success=1 "
        "guard_fail=0",
        "[sqjit:stats] rejects=1 unique_reasons=1",
        "[sqjit:stats] backoff proto=0 proto_skips=0 loop=0 loop_skips=0",
        "[sqjit:stats] reject category count=1 category=opcode",
        "[sqjit:stats] reject reason count=1 reason=unsupported opcode",
        add_line,
        site_line,
    };
    // The line counts must match. Lines are then compared up to the shorter count, so one missing
    // line still lets the others be checked.
    EXPECT_EQ(lines.size(), expected.size()) << report;
    for (size_t i = 0; i < expected.size() && i < lines.size(); i++)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    sqjit_diag_reset();
}

TEST_F(JitTest, StatisticsWithoutHotCodeHaveOnlyTheSummary)
{
    sqjit_diag_reset();
    // Statistics on at the default threshold. One chunk entry makes nothing hot, so only the six
    // summary lines appear, all with zero counts except the single entry and exec attempt.
    sqjit_configure("1", "stats", nullptr);
    ASSERT_TRUE(Run("local x = 1 + 2;"));
    testing::internal::CaptureStdout();
    sqjit_diag_dump_stats();
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report, "[sqjit:stats] proto enters=1 hot=0 compile=0 success=0 fail=0\n"
                      "[sqjit:stats] proto exec attempts=1 success=0 guard_fail=0\n"
                      "[sqjit:stats] direct calls attempts=0 success=0 miss=0 guard_fail=0\n"
                      "[sqjit:stats] loops try=0 find_fail=0 compile=0 success=0 fail=0 exec=0 "
                      "exec_success=0 guard_fail=0\n"
                      "[sqjit:stats] rejects=0 unique_reasons=0\n"
                      "[sqjit:stats] backoff proto=0 proto_skips=0 loop=0 loop_skips=0\n");
    sqjit_diag_reset();
}

} // namespace
