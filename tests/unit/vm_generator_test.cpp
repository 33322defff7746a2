// Generators (yield, resume, foreach, traps kept across suspension, the
// weakly held `this`), VM threads, and suspending and waking a VM.
#include "vm_fixture.h"
// After the fixture: the engine headers define macros that clash with
// standard headers included later.
#include "sqgenerator.h"
#include "squserdata.h"

namespace {

// suspend(x): suspends the VM; x becomes the result of the suspending call.
SQInteger Suspend(HSQUIRRELVM vm)
{
    SQInteger r = vm->Suspend();
    if (r == SQ_SUSPEND_FLAG)
        vm->Push(VMTest::Arg(vm, 1));
    return r;
}

}  // namespace

class VMGen : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        AddNative("suspend", Suspend, 2);
    }

    // A thread sharing the root VM's runtime (what sq_newthread creates).
    SQObjectPtr NewThread()
    {
        SQVM *t = static_cast<SQVM *>(sq_vm_malloc(sizeof(SQVM)));
        new (t) SQVM(ss());
        SQObjectPtr hold(t);
        t->_foreignptr = this;
        EXPECT_TRUE(t->Init(v, 1024));
        return hold;
    }
};

TEST_F(VMGen, Generators)
{
    const Case cases[] = {
        {"function g() { yield 1; yield 2; return 3; }"
         "local it = g(); local a = resume it; local b = resume it; local c = resume it;"
         "return a * 100 + b * 10 + c;",
         "123"},
        // Nothing runs before the first resume.
        {"local ran = false; function g() { ran = true; yield 1; } local it = g(); return ran;",
         "false"},
        {"function g(n) { for (local i = 0; i < n; i++) yield i * i; }"
         "local s = \"\"; foreach (k, x in g(4)) s += k + \":\" + x + \" \"; return s;",
         "0:0 1:1 2:4 3:9 "},
        {"function g() { yield; } local it = g(); return resume it;", "null"},
        // Arguments, defaults and locals survive suspension.
        {"function g(a, b = 10) { local c = a + b; yield c; c++; yield c + a; }"
         "local it = g(1); return (resume it) * 100 + (resume it);",
         "1113"},
        // A trap pushed before yielding still catches after resumption.
        {"function g() { try { yield 1; throw \"inside\"; } catch (e) { yield \"caught \" + e; } }"
         "local it = g(); resume it; return resume it;",
         "caught inside"},
        // An error that escapes kills the generator.
        {"function g() { yield 1; throw \"boom\"; } local it = g(); resume it;"
         "try { resume it; } catch (e) {} try { resume it; } catch (e) { return e; }",
         "resuming dead generator"},
        // Nested generators.
        {"function inner() { yield 1; yield 2; } function outer() { foreach (x in inner()) yield x * 10; }"
         "local s = 0; foreach (x in outer()) s += x; return s;",
         "30"},
        // Closures created in a generator see the values at suspension.
        {"function g() { local n = 1; local f = function() { return n; }; yield f; n = 2; yield f; }"
         "local it = g(); local f1 = resume it; return f1();",
         "1"},
        // A generator resumed from native code.
        {"function g() { yield 5; } local it = g(); return callgen(it);", "5"},
    };
    SQNativeClosure *callgen = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        SQObjectPtr gen = Arg(vm, 1), out;
        if (!vm->Execute(gen, 0, vm->_top, out, SQFalse, SQVM::SQEXEC_RESUME_GENERATOR))
            return -1;
        vm->Push(out);
        return 1;
    }, 0);
    SetGlobal("callgen", SQObjectPtr(callgen));
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(c.src)) << c.src << "\n" << Error();
        EXPECT_EQ(ResultText(), c.expected) << c.src;
    }
}

TEST_F(VMGen, Errors)
{
    const ErrorCase cases[] = {
        {"local x = 5; resume x;", "trying to resume a 'integer',only genenerator can be resumed"},
        {"function g() { yield 1; } local it = g(); foreach (x in it) {} resume it;",
         "resuming dead generator"},
        {"local it; function g() { resume it; yield 1; } it = g(); resume it;",
         "resuming active generator"},
        {"local it; function g() { foreach (x in it) {} yield 1; } it = g(); resume it;",
         "cannot iterate generator"},
        {"local n = 3; foreach (x in n) {}", "cannot iterate integer"},
        {"class C {} foreach (x in C()) {}", "_nexti failed"},
    };
    for (const ErrorCase &c : cases)
        ExpectError(c.src, c.error);

    // yield in a frame that does not belong to a generator (only possible in
    // a loaded stream).
    SQFunctionProto *f = MakeProto({SQInstruction(SQOP_YIELD, 1, 0, 1)}, {}, 0, 2);
    SQObjectPtr c = MakeClosure(f);
    EXPECT_FALSE(CallWith(c));
    EXPECT_EQ(Error(), "trying to yield a 'generator',only genenerator can be yielded");
    SQObjectPtr out, none;
    EXPECT_FALSE(v->Execute(SQObjectPtr(SQInteger(1)), 0, v->_top, out, SQFalse,
                            SQVM::SQEXEC_RESUME_GENERATOR));
    EXPECT_EQ(Error(), "only generators can be resumed");
}

TEST_F(VMGen, IterationProtocol)
{
    // _nexti drives foreach over instances and userdata; the value comes from
    // an ordinary lookup.
    ASSERT_TRUE(Run(R"nut(
        class R {
            a = "x"; b = "y";
            function _nexti(prev) { if (prev == null) return "a"; if (prev == "a") return "b"; return null; }
        }
        local s = "";
        foreach (k, val in R()) s += k + "=" + val + " ";
        return s;
    )nut"))
        << Error();
    EXPECT_EQ(ResultText(), "a=x b=y ");
    ExpectError("class R { function _nexti(p) { return \"zz\"; } } foreach (v in R()) {}",
                "_nexti returned an invalid idx");
    // Strings, arrays, tables and classes.
    ASSERT_TRUE(Run(R"nut(
        local s = "";
        foreach (i, c in "ab") s += i + ":" + c + " ";
        foreach (i, x in [7, 8]) s += i + ":" + x + " ";
        local n = 0;
        foreach (k, x in {p = 1, q = 2}) n += x;
        class K { static m = 5; }
        foreach (k, x in K) s += k + "=" + x;
        return s + " " + n;
    )nut"))
        << Error();
    EXPECT_EQ(ResultText(), "0:97 1:98 0:7 1:8 m=5 3");
    // A userdata without a delegate.
    SQObjectPtr ud(SQUserData::Create(ss(), 8));
    SetGlobal("ud", ud);
    ExpectError("foreach (x in ud) {}", "cannot iterate userdata");
}

TEST_F(VMGen, ThisIsHeldWeakly)
{
    ASSERT_TRUE(Run("return function() { yield this; yield this; };"));
    SQObjectPtr genfunc = result;
    SQObjectPtr obj(SQTable::Create(ss(), 0));
    // Call it with obj as `this`.
    SQInteger base = v->_top;
    v->Push(obj);
    SQObjectPtr gen;
    ASSERT_TRUE(v->Call(genfunc, 1, base, gen, SQFalse)) << Error();
    v->Pop(v->_top - base);
    ASSERT_EQ(type(gen), SQT_GENERATOR);
    EXPECT_EQ(_table(obj)->_uiRef, 1u);  // only our handle
    SQObjectPtr out;
    ASSERT_TRUE(v->Execute(gen, 0, v->_top, out, SQFalse, SQVM::SQEXEC_RESUME_GENERATOR));
    EXPECT_EQ(_table(out), _table(obj));
    out.Null();
    obj.Null();  // the table dies while the generator is suspended
    ASSERT_TRUE(v->Execute(gen, 0, v->_top, out, SQFalse, SQVM::SQEXEC_RESUME_GENERATOR));
    EXPECT_EQ(type(out), SQT_NULL);
}

TEST_F(VMGen, GeneratorsAreCollected)
{
    // A suspended generator that refers to itself is freed by the collector;
    // one that runs while the collector runs is kept.
    ASSERT_TRUE(Run(R"nut(
        function g() { local me = ::holder; yield 1; }
        ::holder <- null;
        local it = g();
        ::holder = it;
        resume it;
        ::holder = null;
        it = null;
        function h() { collect(); yield "alive"; }
        local k = h();
        return resume k;
    )nut"))
        << Error();
    EXPECT_EQ(ResultText(), "alive");
}

TEST_F(VMGen, SuspendAndWakeUp)
{
    SQObjectPtr thread = NewThread();
    SQVM *t = _thread(thread);
    ASSERT_TRUE(Run("return function(a) { local r = suspend(a + 1); return r * 2; };"));
    SQObjectPtr f = result;
    SQInteger base = t->_top;
    t->Push(t->_roottable);
    t->Push(SQObjectPtr(SQInteger(4)));
    SQObjectPtr out;
    ASSERT_TRUE(t->Call(f, 2, base, out, SQFalse)) << Error();
    EXPECT_TRUE(t->_suspended);
    EXPECT_EQ(_integer(out), 5);  // the suspending native's result
    EXPECT_EQ(t->Suspend(), -1);
    EXPECT_STREQ(_stringval(t->_lasterror), "cannot suspend an already suspended vm");

    // The wake-up value lands in the register of the suspending call.
    t->Push(SQObjectPtr(SQInteger(21)));
    ASSERT_TRUE(t->WakeUp(true, out, false, false)) << _stringval(t->_lasterror);
    EXPECT_FALSE(t->_suspended);
    EXPECT_EQ(_integer(out), 42);
    EXPECT_EQ(t->_callsstacksize, 0);
    t->Pop(t->_top - base);
    EXPECT_FALSE(t->WakeUp(false, out, false, false));
    EXPECT_STREQ(_stringval(t->_lasterror), "cannot resume a vm that is not running any code");

    // Waking with throw raises the VM's last error at the suspension point.
    ASSERT_TRUE(Run("return function() { try { suspend(0); } catch (e) { return \"got \" + e; } };"));
    f = result;
    base = t->_top;
    t->Push(t->_roottable);
    ASSERT_TRUE(t->Call(f, 1, base, out, SQFalse));
    ASSERT_TRUE(t->_suspended);
    t->_lasterror = str("cancelled");
    ASSERT_TRUE(t->WakeUp(false, out, false, true)) << _stringval(t->_lasterror);
    EXPECT_STREQ(_stringval(out), "got cancelled");
    t->Pop(t->_top - base);
}

TEST_F(VMGen, SuspensionIsRefusedInNestedCalls)
{
    SQObjectPtr thread = NewThread();
    SQVM *t = _thread(thread);
    // Through a metamethod (the native runs in a nested Execute).
    ASSERT_TRUE(Run("class C { function _get(k) { return ::suspend(1); } }"
                    "return function() { try { return C().x; } catch (e) { return e; } };"));
    SQObjectPtr f = result, out;
    SQInteger base = t->_top;
    t->Push(t->_roottable);
    ASSERT_TRUE(t->Call(f, 1, base, out, SQFalse));
    EXPECT_FALSE(t->_suspended);
    EXPECT_STREQ(_stringval(out), "cannot suspend through native calls/metamethods");
    t->Pop(t->_top - base);
    // Called directly by the host.
    SQObjectPtr susp = Global("suspend");
    base = t->_top;
    t->Push(t->_roottable);
    t->Push(SQObjectPtr(SQInteger(1)));
    EXPECT_FALSE(t->Call(susp, 2, base, out, SQFalse));
    EXPECT_STREQ(_stringval(t->_lasterror), "cannot suspend through native calls/metamethods");
    t->Pop(t->_top - base);
    EXPECT_FALSE(t->_suspended);
}

TEST_F(VMGen, ThreadsShareTheRuntime)
{
    SetGlobal("shared", SQObjectPtr(SQInteger(9)));
    SQObjectPtr thread = NewThread();
    SQVM *t = _thread(thread);
    EXPECT_EQ(_table(t->_roottable), _table(v->_roottable));
    ASSERT_TRUE(Run("return function() { return shared + 1; };"));
    SQObjectPtr f = result, out;
    SQInteger base = t->_top;
    t->Push(t->_roottable);
    ASSERT_TRUE(t->Call(f, 1, base, out, SQFalse));
    EXPECT_EQ(_integer(out), 10);
    t->Pop(t->_top - base);
}
