// The execution loop: opcodes run from compiled sources and hand-assembled
// prototypes, the native-call shortcuts for len/append/push, and the JIT
// configuration the loop consults.
#include <cstdlib>

#include "vm_fixture.h"
// After the fixture: the engine headers define macros that clash with
// standard headers included later.
#include "../../jit/sqjit.h"
#include "../../jit/sqjit_proto.h"

using VMExec = VMTest;

TEST_F(VMExec, Programs)
{
    const Case cases[] = {
        {"local a = 1, b = 2; return a + b * 10;", "21"},
        {"function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } return fib(20);",
         "6765"},
        {"local s = 0; for (local i = 0; i < 10; i++) { if (i % 2) continue; s += i; } return s;",
         "20"},
        {"local i = 0; while (true) { if (++i >= 7) break; } return i;", "7"},
        {"local i = 10; do { i -= 3; } while (i > 0); return i;", "-2"},
        {"local x = 5; switch (x) { case 1: return \"one\"; case 5: return \"five\"; default: "
         "return \"other\"; }",
         "five"},
        {"local a = null; local b = a || \"dflt\"; local c = 0 && 1; return b + c;", "dflt0"},
        {"local t = {a = 1, b = [1, 2, {c = \"deep\"}]}; return t.b[2].c;", "deep"},
        {"local a = [1, 2.5, \"s\", true, null]; return a[0] + a[1] + a[2] + a[3] + a[4];",
         "3.5strue" "null"},
        {"::gg <- 4; return ::gg + gg;", "8"},
        {"const K = 3; enum E { A = 1, B = 4 } return K + E.B;", "7"},
        {"local x = 1; local f = function() { x = x * 10; }; f(); f(); return x;", "100"},
        {"local t = {}; t.n <- 0; t.n++; ++t.n; return t.n;", "2"},
        {"return typeof 1 + typeof 1.0 + typeof \"\" + typeof {} + typeof [] + typeof null;",
         "integerfloatstringtablearraynull"},
        {"function f() {} class C {} return typeof f + typeof C + typeof C() + typeof true;",
         "functionclassinstancebool"},
        {"local a = 3; return a > 2 ? \"big\" : \"small\";", "big"},
        {"local n = 0; foreach (x in [1, 2, 3]) foreach (y in [10, 20]) n += x * y; return n;",
         "180"},
        {"local s = \"\"; local t = {}; t[1] <- \"a\"; t[2.5] <- \"b\"; t[true] <- \"c\";"
         "return t[1] + t[2.5] + t[true];",
         "abc"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(c.src)) << c.src << "\n" << Error();
        EXPECT_EQ(ResultText(), c.expected) << c.src;
    }
    ASSERT_TRUE(Run("print(\"hi\"); print(1.5);"));
    EXPECT_EQ(output, "hi\n1.5\n");
}

// Every handler lets go of what it held: after a program has run and its
// result is dropped, no object it created is left.
TEST_F(VMExec, HandlersReleaseTheirTemporaries)
{
    auto live = [this](SQObjectType t) {
        int n = 0;
        for (SQCollectable *c = ss()->_gc_chain; c; c = c->_next)
            n += c->GetType() == t;
        return n;
    };
    const SQObjectType kinds[] = {SQT_TABLE, SQT_ARRAY, SQT_CLOSURE, SQT_GENERATOR, SQT_CLASS,
                                  SQT_INSTANCE, SQT_OUTER, SQT_FUNCPROTO};
    int before[8];
    for (int k = 0; k < 8; k++)
        before[k] = live(kinds[k]);
    const char *srcs[] = {
        "local g = function(x) { return x; }; local f = function(n) { local t = {}; return g(n); };"
        "return f(3);",
        "local function g() { yield {}; } local it = g(); resume it; resume it; return 0;",
        "local t = {x = {}}; return \"x\" in t;",
        "local C = class { </ a = {} /> f = 1; }; local c = C(); return 0;",
        "local t = {n = 1}; t.n++; ++t.n; t.n += 2; local i = 1; i++; return 0;",
        "local x = 0; local f = function() { x++; }; f(); return [x];",
        "try { throw {}; } catch (e) {} return 0;",
        "foreach (k, v in {a = [], b = {}}) {} return 0;",
    };
    for (const char *src : srcs) {
        ASSERT_TRUE(Run(src)) << src << "\n" << Error();
        result.Null();
        v->_lasterror.Null();  // a caught error stays the last error
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(live(kinds[k]), before[k]) << src << " type " << IdType2Name(kinds[k]);
    }
}

TEST_F(VMExec, HandAssembledInstructions)
{
    // Opcode bytes above 60 are skipped; every register of the frame can be
    // addressed; literal loads and immediates.
    SQInstruction unknown(SQOP_LINE);
    unknown.op = 200;
    SQFunctionProto *f = MakeProto(
        {
            SQInstruction(SQOP_LOAD_INT, 1, -5),
            unknown,
            SQInstruction(SQOP_LOAD_LITERAL2, 2, 0, 3, 1),
            SQInstruction(SQOP_MOVE2, 4, 1, 5, 2),
            SQInstruction(SQOP_ADD, 6, 5, 4),
            SQInstruction(SQOP_LOAD_NULLS, 1, 2),
            SQInstruction(SQOP_NEW_OBJECT, 7, 0, 0, SQNEWOBJ_ARRAY),
            SQInstruction(SQOP_APPEND_ARRAY, 7, 6, SQAPPEND_STACK),
            SQInstruction(SQOP_APPEND_ARRAY, 7, 1, SQAPPEND_STACK),
            SQInstruction(SQOP_APPEND_ARRAY, 7, 0x40400000, SQAPPEND_FLOAT),
            SQInstruction(SQOP_APPEND_ARRAY, 7, 0, SQAPPEND_LITERAL),
            SQInstruction(SQOP_NEW_OBJECT, 8, 0, 0, 9),  // not an object kind: nothing
            SQInstruction(SQOP_RETURN, 1, 7),
        },
        {SQObjectPtr(SQInteger(100)), SQObjectPtr(2.5f)}, 0, 10);
    SQObjectPtr c = MakeClosure(f);
    ASSERT_TRUE(CallWith(c)) << Error();
    ASSERT_EQ(type(result), SQT_ARRAY);
    SQArray *a = _array(result);
    ASSERT_EQ(a->Size(), 4);
    EXPECT_EQ(_integer(a->_values[0]), 95);  // 100 + -5
    EXPECT_EQ(type(a->_values[1]), SQT_NULL);
    EXPECT_EQ(_float(a->_values[2]), 3.0f);
    EXPECT_EQ(_integer(a->_values[3]), 100);
}

TEST_F(VMExec, LenAndAppendShortcuts)
{
    // The registered natives for len and append are recognised by function:
    // on arrays, tables and strings no native frame is pushed.
    static int calls;
    calls = 0;
    auto lenfn = [](HSQUIRRELVM vm) -> SQInteger {
        calls++;
        vm->Push(SQObjectPtr(SQInteger(-1)));
        return 1;
    };
    auto appendfn = [](HSQUIRRELVM vm) -> SQInteger {
        calls++;
        _array(Arg(vm, 0))->Append(Arg(vm, 1));
        vm->Push(Arg(vm, 0));
        return 1;
    };
    SQObjectPtr len(SQNativeClosure::Create(ss(), lenfn, 0));
    SQObjectPtr append(SQNativeClosure::Create(ss(), appendfn, 0));
    _table(ss()->_array_default_delegate)->NewSlot(ss()->_array_len_str, len);
    _table(ss()->_array_default_delegate)->NewSlot(ss()->_array_append_str, append);
    _table(ss()->_array_default_delegate)->NewSlot(ss()->_array_push_str, append);
    _table(ss()->_table_default_delegate)->NewSlot(ss()->_array_len_str, len);
    _table(ss()->_string_default_delegate)->NewSlot(ss()->_array_len_str, len);

    // Until the natives are registered with the shared state (the base
    // library does it at start-up) the shortcuts do not apply.
    SQObjectPtr saved[3] = {ss()->_array_len_closure, ss()->_array_append_closure,
                            ss()->_array_push_closure};
    ss()->_array_len_closure.Null();
    ss()->_array_append_closure.Null();
    ss()->_array_push_closure.Null();
    ASSERT_TRUE(Run("local a = [1]; a.append(2); return a.len();")) << Error();
    EXPECT_EQ(ResultText(), "-1");
    EXPECT_EQ(calls, 2);
    calls = 0;

    ss()->_array_len_closure = len;
    ss()->_array_append_closure = append;
    ss()->_array_push_closure = append;
    ASSERT_TRUE(Run("local a = [1, 2]; a.append(3); a.push(4); local r = a.append(5);"
                    "return a.len() * 1000 + {x = 1, y = 2}.len() * 100 + \"abc\".len() * 10 +"
                    "(r == a ? 1 : 0);"))
        << Error();
    EXPECT_EQ(ResultText(), "5231");
    EXPECT_EQ(calls, 0);
    // Any other `this` makes an ordinary call.
    SetGlobal("lenfn", len);
    ASSERT_TRUE(Run("class C { len = null; } local c = C(); c.len = lenfn; return c.len();"));
    EXPECT_EQ(ResultText(), "-1");
    EXPECT_EQ(calls, 1);
    // The call shortcut recognises the function however it was looked up;
    // append with another argument count is an ordinary call.
    ASSERT_TRUE(Run("local a = []; local k = \"append\"; a[k](1); a.append(2, 3); return a.len();"));
    EXPECT_EQ(ResultText(), "2");
    EXPECT_EQ(calls, 2);
    ss()->_array_len_closure = saved[0];
    ss()->_array_append_closure = saved[1];
    ss()->_array_push_closure = saved[2];
}

TEST_F(VMExec, JitConfiguration)
{
    // The environment is read once per process; the test re-reads it.
    struct Saved {
        bool checked = sqjit_env_checked, enabled = sqjit_env_enabled,
             trace = sqjit_trace_enabled, stats = sqjit_trace_stats_enabled;
        int64_t threshold = sqjit_threshold;
        ~Saved()
        {
            sqjit_env_checked = checked;
            sqjit_env_enabled = enabled;
            sqjit_trace_enabled = trace;
            sqjit_trace_stats_enabled = stats;
            sqjit_threshold = threshold;
        }
    } saved;
    struct Env {
        const char *jit, *trace, *threshold;
        bool enabled, traced, stats;
        int64_t expected_threshold;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, false, false, 1000},
        {"", "0", "", false, false, false, 1000},
        {"0", "1", "0", false, true, false, 0},
        {"1", "stats", "-5", true, false, true, 1000},
        {"yes", "on", "abc", true, true, false, 0},
        {"1", nullptr, "250x", true, false, false, 250},
    };
    for (const Env &e : cases) {
        auto set = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("TAZU_JIT", e.jit);
        set("TAZU_JIT_TRACE", e.trace);
        set("TAZU_JIT_THRESHOLD", e.threshold);
        sqjit_env_checked = false;
        sqjit_threshold = 1000;
        sqjit_trace_enabled = sqjit_trace_stats_enabled = false;
        EXPECT_EQ(sqjit_runtime_enabled(), e.enabled);
        EXPECT_EQ(sqjit_trace_enabled, e.traced);
        EXPECT_EQ(sqjit_trace_stats_enabled, e.stats);
        EXPECT_EQ(sqjit_hot_threshold(), e.expected_threshold);
    }
    unsetenv("TAZU_JIT");
    unsetenv("TAZU_JIT_TRACE");
    unsetenv("TAZU_JIT_THRESHOLD");

    // With the JIT on, the interpreter offers entries, calls and loops and
    // runs everything itself when nothing is compiled.
    sqjit_env_checked = true;
    sqjit_env_enabled = true;
    ASSERT_TRUE(Run("function f(n) { local s = 0; for (local i = 0; i < n; i++) s += i; return s; }"
                    "local t = 0; for (local k = 0; k < 50; k++) t += f(k); return t;"));
    EXPECT_EQ(ResultText(), "19600");
    // A prototype's JIT record is created on demand and released with it.
    SQFunctionProto *p = MakeProto({SQInstruction(SQOP_RETURN, 255)}, {}, 0, 1);
    SQObjectPtr hold(p);
    SQJitProto *jp = sqjit_ensure_proto(p);
    ASSERT_NE(jp, nullptr);
    EXPECT_EQ(jp->loop_ip, -1);
    EXPECT_EQ(jp->rejected_loops[7], -1);
    EXPECT_EQ(sqjit_ensure_proto(p), jp);
}
