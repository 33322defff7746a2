// Async functions with the main loop running: suspension at `await` and
// resumption from the loop, with values, errors, timed waits, nested and
// concurrent coroutines, and native code calling into a suspended coroutine
// as a GIO completion callback does.
#include "async_fixture.h"
#include "sqvm.h"

namespace
{

const LoopCase COROUTINE_CASES[] = {
    {"AwaitingAPendingTaskResumesWithItsValue",
     "local t = tazu.Task();\n"
     "async function f() { say(\"before\"); local v = await t; say(\"got\", v); return v * 2 }\n"
     "local r = f();\n"
     "say(\"returned\", r.__done);\n"
     "t.resolve(21);\n"
     "r.then(function(v) { say(\"result\", v); ::done <- true });\n",
     "before\nreturned false\ngot 21\nresult 42\n"},
    {"AwaitOfAnIntegerWaitsThatManyMilliseconds",
     "async function f() { local ms = await 5; say(typeof ms, ms >= 5); ::done <- true }\n"
     "f();\n",
     "integer true\n"},
    {"TwoCoroutinesOnOneTaskResumeInAwaitOrder",
     "local t = tazu.Task();\n"
     "async function w(name) { local v = await t; say(name, v) }\n"
     "w(\"a\"); w(\"b\");\n"
     "t.then(function(v) { say(\"handler\", v) });\n"
     "t.resolve(1);\n"
     "tazu.sleep(10).then(function(ms) { ::done <- true });\n",
     "a 1\nb 1\nhandler 1\n"},
    {"AwaitedRejectionIsThrownAtTheAwait",
     "local t = tazu.Task();\n"
     "async function f() { try { await t } catch (e) { say(\"caught\", e) } return \"ok\" }\n"
     "f().then(function(v) { say(v); ::done <- true });\n"
     "t.reject(\"bad\");\n",
     "caught bad\nok\n"},
    {"NestedAsyncFunctions",
     "async function inner(x) { await 1; return x + 1 }\n"
     "async function outer() { local a = await inner(1); return await inner(a) }\n"
     "outer().then(function(v) { say(v); ::done <- true });\n",
     "3\n"},
    {"AsyncMethodsKeepThis",
     "class C { n = 4; async function get(k) { await 0; return this.n * k } }\n"
     "C().get(2).then(function(v) { say(v); ::done <- true });\n",
     "8\n"},
    {"ErrorAfterResumptionRejectsTheTask",
     "async function f() { await 1; throw \"late\" }\n"
     "f().catch(function(e) { say(\"late error\", e); ::done <- true });\n",
     "late error late\n"},
    {"AwaitingSleepsAndCombinators",
     "async function f() {\n"
     "    local r = await tazu.all([tazu.sleep(2), tazu.sleep(1).then(@() \"x\"), 3]);\n"
     "    local w = await tazu.race([tazu.Task(), tazu.sleep(1).then(@() \"quick\")]);\n"
     "    return r[1] + r[2] + w;\n"
     "}\n"
     "f().then(function(v) { say(v); ::done <- true });\n",
     "x3quick\n"},
    {"ManyAwaitsInOneCoroutine",
     "async function f() {\n"
     "    local sum = 0;\n"
     "    for (local i = 0; i < 3000; i++) {\n"
     "        local t = tazu.Task();\n"
     "        tazu.timeout_add(0, function() { t.resolve(i) });\n"
     "        sum += await t;\n"
     "    }\n"
     "    return sum;\n"
     "}\n"
     "f().then(function(v) { say(v); ::done <- true });\n",
     "4498500\n"},
};

class CoroutineLoopTest : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(CoroutineLoopTest, Prints)
{
    AsyncOutcome o = run_with_loop(GetParam().src);
    expect_case_output(GetParam(), o);
    // Every coroutine finished and nothing is left queued.
    EXPECT_EQ(o.sources_left, 0);
    EXPECT_EQ(o.coroutines_left, 0);
}

INSTANTIATE_TEST_SUITE_P(Async, CoroutineLoopTest, ::testing::ValuesIn(COROUTINE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The awaited task is handled by the `await`; the coroutine's own task then
// carries the error and is the one reported when nothing handles it.
TEST(AsyncCoroutine, UncaughtRejectionIsReportedForTheFunctionsTaskOnly)
{
    AsyncOutcome o = run_with_loop("local t = tazu.Task();\n"
                                   "async function f() { await t; say(\"not reached\") }\n"
                                   "local r = f();\n"
                                   "t.reject(\"inner\");\n"
                                   "tazu.sleep(20).then(function(ms) {\n"
                                   "    say(r.__has_error, r.__error); ::done <- true });\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "true inner\n");
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.stderr_text, "[tazu] Unhandled promise rejection: inner\n");
}

// A coroutine that waits for a task nothing settles stays suspended; closing
// the runtime frees it.
TEST(AsyncCoroutine, ACoroutineWaitingForeverIsFreedWithTheRuntime)
{
    AsyncOutcome o =
        run_with_loop("async function f() { await tazu.Task() }\n"
                      "local r = f();\n"
                      "tazu.sleep(5).then(function(ms) { say(r.__done); ::done <- true });\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "false\n");
    EXPECT_EQ(o.coroutines_left, 1);
}

// A thread of the script's own may wait too; with no task to carry its
// error, the error handler reports it.
TEST(AsyncCoroutine, AScriptThreadWaitsAndReportsItsError)
{
    AsyncOutcome o = run_with_loop("local th = newthread(function() {\n"
                                   "    local ms = tazu.__await(5);\n"
                                   "    say(\"thread woke\", ms >= 5);\n"
                                   "    ::done <- true;\n"
                                   "    throw \"thread error\";\n"
                                   "});\n"
                                   "th.call();\n"
                                   "say(th.getstatus());\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "suspended\nthread woke true\n");
    EXPECT_NE(o.errors.find("AN ERROR HAS OCCURRED [thread error]"), std::string::npos) << o.errors;
}

// The absolute stack top of the calling script frame, as the call record of
// this native saved it: a coroutine that awaits in a loop must not leave a
// slot behind on every resumption.
SQInteger stack_top(HSQUIRRELVM v)
{
    sq_pushinteger(v, v->_stackbase - v->ci->_prevstkbase + v->ci->_prevtop);
    return 1;
}

TEST(AsyncCoroutine, ResumingDoesNotGrowTheCoroutinesStack)
{
    AsyncOutcome o =
        run_with_loop("async function f() {\n"
                      "    local tops = [];\n"
                      "    for (local i = 0; i < 50; i++) {\n"
                      "        await 0;\n"
                      "        tops.push(stack_top());\n"
                      "    }\n"
                      "    say(tops[1] == tops[49], tops[0] == tops[49]);\n"
                      "    ::done <- true;\n"
                      "}\n"
                      "f();\n",
                      10000, [](HSQUIRRELVM v) { add_native(v, "stack_top", stack_top); });
    EXPECT_TRUE(o.done) << o.errors;
    EXPECT_EQ(o.out, "true true\n");
}

// `defer(f)` calls f from an idle callback, on the VM that called `defer`,
// as the bridge calls a GIO completion callback on the VM that started the
// operation: here a coroutine that is suspended in `await` meanwhile.
struct Deferred {
    HSQUIRRELVM vm;
    SQObject function;
};

gboolean run_deferred(gpointer data)
{
    auto *d = static_cast<Deferred *>(data);
    SQInteger top = sq_gettop(d->vm);
    sq_pushobject(d->vm, d->function);
    sq_pushroottable(d->vm);
    sq_call(d->vm, 1, SQFalse, SQTrue);
    sq_settop(d->vm, top);
    sq_release(d->vm, &d->function);
    delete d;
    return G_SOURCE_REMOVE;
}

SQInteger defer(HSQUIRRELVM v)
{
    auto *d = new Deferred{v, {}};
    sq_getstackobj(v, 2, &d->function);
    sq_addref(v, &d->function);
    g_idle_add(run_deferred, d);
    return 0;
}

TEST(AsyncCoroutine, NativeCodeCanCallIntoASuspendedCoroutine)
{
    AsyncOutcome o = run_with_loop("async function f() {\n"
                                   "    local t = tazu.Task();\n"
                                   "    defer(function() { say(\"callback\"); t.resolve(42) });\n"
                                   "    local v = await t;\n"
                                   "    say(\"woke\", v);\n"
                                   "    return v;\n"
                                   "}\n"
                                   "f().then(function(v) { say(\"done\", v); ::done <- true });\n",
                                   10000, [](HSQUIRRELVM v) { add_native(v, "defer", defer); });
    EXPECT_TRUE(o.done) << o.errors;
    EXPECT_EQ(o.out, "callback\nwoke 42\ndone 42\n");
    EXPECT_EQ(o.errors, "");
}

} // namespace
