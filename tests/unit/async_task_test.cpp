// Tasks and timers with the main loop running: handlers run later and in
// order, pass-through and error handling of downstream tasks, the
// unhandled-rejection report, cancellation, sleeps, timeouts and the
// combinators of the bootstrap script.
#include "async_fixture.h"

namespace
{

// Each script ends by setting ::done in its last handler. The expected text is the whole output,
// so its order shows what ran at once and what ran later from the loop. In the first case,
// "settled" and "attached" come before any handler: resolve and then only queue the handlers. The
// third handler, attached after settlement, still runs after the first two. In the pass-through
// case, "not called" never prints because the rejection skips the success handler and reaches
// catch, whose return value resolves the next task.
const LoopCase TASK_CASES[] = {
    {"HandlersRunLaterInAttachmentOrder",
     "local t = tazu.Task();\n"
     "t.then(function(v) { say(\"first\", v) });\n"
     "t.then(function(v) { say(\"second\", v) });\n"
     "t.resolve(7);\n"
     "say(\"settled\");\n"
     "t.then(function(v) { say(\"third\", v); ::done <- true });\n"
     "say(\"attached\");\n",
     "settled\nattached\nfirst 7\nsecond 7\nthird 7\n"},
    {"ThenOnASettledTaskStillRunsLater",
     "local t = tazu.Task().resolve(1);\n"
     "t.then(function(v) { say(\"handler\", v); ::done <- true });\n"
     "say(\"after then\");\n",
     "after then\nhandler 1\n"},
    {"ParameterlessHandlerGetsNoValueAndItsResultResolvesDownstream",
     "local t = tazu.Task();\n"
     "t.then(function() { return 5 }).then(function(v) { say(\"down\", v); ::done <- true });\n"
     "t.resolve(\"ignored\");\n",
     "down 5\n"},
    {"HandlerErrorRejectsDownstream",
     "local t = tazu.Task();\n"
     "t.then(function(v) { throw \"bad \" + v })\n"
     " .catch(function(e) { say(\"caught\", e); ::done <- true });\n"
     "t.resolve(3);\n",
     "caught bad 3\n"},
    {"RejectionPassesThroughASuccessHandler",
     "local t = tazu.Task();\n"
     "t.then(function(v) { say(\"not called\") })\n"
     " .catch(function(e) { say(\"catch\", e); return \"recovered\" })\n"
     " .then(function(v) { say(\"then\", v); ::done <- true });\n"
     "t.reject(\"E\");\n",
     "catch E\nthen recovered\n"},
    {"ANonFunctionErrorHandlerIsIgnored",
     "local t = tazu.Task();\n"
     "t.then(function(v) {}, 5).catch(function(e) { say(\"passed on\", e); ::done <- true });\n"
     "t.reject(\"E\");\n",
     "passed on E\n"},
    {"AHandlerReturningATaskResolvesWithTheTaskItself",
     "local inner = tazu.Task();\n"
     "tazu.Task().resolve(0).then(@() inner).then(function(v) {\n"
     "    say(v == inner, inner.__done); ::done <- true });\n",
     "true false\n"},
    {"AsyncFunctionAsHandlerReceivesTheValue",
     "local t = tazu.Task();\n"
     "t.then(async function(v) { say(\"async handler\", v); return v + 1 })\n"
     " .then(function(task) { task.then(function(v) { say(\"inner\", v); ::done <- true }) });\n"
     "t.resolve(1);\n",
     "async handler 1\ninner 2\n"},
    {"NativeHandlerWithParameterCheckGetsTheValue",
     "local t = tazu.Task();\n"
     "t.then(::print).then(function(v) { say(\"\"); ::done <- true });\n"
     "t.resolve(\"printed\");\n",
     "printed\n"},
    {"SleepResolvesWithTheElapsedMilliseconds",
     "tazu.sleep(0).then(function(ms) { say(typeof ms, ms >= 0 && ms < 1000) });\n"
     "tazu.sleep(30).then(function(ms) { say(ms >= 30); ::done <- true });\n",
     "integer true\ntrue\n"},
    {"CancellingASleepRemovesItsTimeout",
     "local s = tazu.sleep(20);\n"
     "local id = s.__source_id;\n"
     "s.catch(function(e) { say(e.__cancelled, e.reason, tazu.source_remove(id)); ::done <- true "
     "});\n"
     "s.cancel(\"stop\");\n",
     "true stop false\n"},
    {"TimeoutReturningNothingFiresOnce",
     "local n = 0;\n"
     "tazu.timeout_add(1, function() { n++ });\n"
     "tazu.sleep(40).then(function(ms) { say(\"fired\", n); ::done <- true });\n",
     "fired 1\n"},
    {"TimeoutRepeatsWhileItReturnsTrue",
     "local n = 0;\n"
     "tazu.timeout_add(1, function() { n++; if (n == 3) { say(\"three\"); ::done <- true }\n"
     "    return n < 3 });\n",
     "three\n"},
    {"SourceRemoveStopsATimeout",
     "local id = tazu.timeout_add(5, function() { say(\"never\") });\n"
     "say(tazu.source_remove(id), tazu.source_remove(id));\n"
     "tazu.sleep(30).then(function(ms) { ::done <- true });\n",
     "true false\n"},
    {"AllKeepsPositions",
     "local a = tazu.sleep(20).then(@() \"slow\");\n"
     "local b = tazu.sleep(1).then(@() \"fast\");\n"
     "tazu.all([a, 1, b]).then(function(r) { say(r[0], r[1], r[2]); ::done <- true });\n",
     "slow 1 fast\n"},
    {"AllOfPlainValuesIsResolvedBeforeItReturns",
     "local t = tazu.all([1, \"two\"]);\n"
     "say(t.__done, t.__result[0], t.__result[1], tazu.all([]).__result.len());\n"
     "::done <- true;\n",
     "true 1 two 0\n"},
    {"AllRejectsWithTheFirstError",
     "local r = tazu.Task().reject(\"first\");\n"
     "local pending = tazu.Task();\n"
     "tazu.all([pending, r]).catch(function(e) { say(\"all failed\", e); ::done <- true });\n",
     "all failed first\n"},
    {"RaceWithAPlainValueResolvesWithIt",
     "local t = tazu.race([tazu.sleep(5), \"plain\"]);\n"
     "say(t.__done, t.__result);\n"
     "::done <- true;\n",
     "true plain\n"},
    {"RaceTakesTheFirstSettlement",
     "tazu.race([tazu.sleep(50).then(@() \"slow\"), tazu.sleep(1).then(@() \"fast\")])\n"
     " .then(function(v) { say(v); ::done <- true });\n",
     "fast\n"},
    {"RaceRejectsWhenTheFirstToSettleFails",
     "local failing = tazu.Task();\n"
     "tazu.race([tazu.sleep(50), failing]).catch(function(e) { say(\"lost\", e); ::done <- true "
     "});\n"
     "failing.reject(\"boom\");\n",
     "lost boom\n"},
};

// Empty fixture. The value-parameterised base supplies GetParam, which yields one LoopCase for
// each instance.
class TaskLoopTest : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(TaskLoopTest, Prints)
{
    // Each case gets the default 10-second watchdog. expect_case_output also requires empty error
    // and standard-error text, so an unhandled-rejection report fails a case even when its printed
    // text matches.
    expect_case_output(GetParam(), run_with_loop(GetParam().src));
}

// Each case's name becomes its test name suffix, so names in TASK_CASES must be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Async, TaskLoopTest, ::testing::ValuesIn(TASK_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The report of a rejection nobody handled: one line, only for tasks that
// end up unhandled when their check runs.
TEST(AsyncUnhandled, ReportsOnlyUnhandledRejectionsOnce)
{
    // Three rejections. "lost one" never gets a handler. "late" gets a catch in the same
    // synchronous run, before any check can run. "passed" only has a success handler, whose
    // downstream task inherits the rejection with no handler of its own. The sleep sets done, and
    // the drain afterwards lets queued checks finish.
    AsyncOutcome o = run_with_loop("tazu.Task().reject(\"lost one\");\n"
                                   // handled after the rejection, before the check runs
                                   "local late = tazu.Task().reject(\"late\");\n"
                                   "late.catch(function(e) {});\n"
                                   // handled by a success handler only: its downstream is not
                                   "tazu.Task().reject(\"passed\").then(function(v) {});\n"
                                   "tazu.sleep(20).then(function(ms) { ::done <- true });\n");
    EXPECT_TRUE(o.done);
    // Exactly two report lines, in rejection order. "late" is absent because its catch was
    // attached before the check.
    EXPECT_EQ(o.stderr_text, "[tazu] Unhandled promise rejection: lost one\n"
                             "[tazu] Unhandled promise rejection: passed\n");
}

TEST(AsyncUnhandled, ACancelledTaskWithoutHandlerIsReported)
{
    // A cancelled task with no handler is reported like any other rejection. Its reason is a
    // table, so only the prefix before the table's printed identity is compared.
    AsyncOutcome o = run_with_loop("tazu.Task().cancel();\n"
                                   "tazu.sleep(5).then(function(ms) { ::done <- true });\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.stderr_text.rfind("[tazu] Unhandled promise rejection: (table : ", 0), 0u)
        << o.stderr_text;
}

// A timer callback's error is reported through the error handler, and the
// timer stops.
TEST(AsyncTimers, CallbackErrorIsReportedAndStopsTheTimer)
{
    // The callback increments n before throwing, so n of 1 after the 40 ms sleep shows it ran
    // once.
    AsyncOutcome o =
        run_with_loop("local n = 0;\n"
                      "tazu.timeout_add(1, function() { n++; throw \"tick failed\" });\n"
                      "tazu.sleep(40).then(function(ms) { say(n); ::done <- true });\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "1\n");
    // The error report carries more text around the message, so only a substring is searched.
    EXPECT_NE(o.errors.find("AN ERROR HAS OCCURRED [tick failed]"), std::string::npos) << o.errors;
}

// A handler run from the main loop cannot leave the root VM suspended.
TEST(AsyncTimers, SuspendInAHandlerRaisesThere)
{
    // The handler runs on the root VM from the loop, so suspend raises there. The error rejects
    // the downstream task, and "return 2" is never reached.
    AsyncOutcome o =
        run_with_loop("tazu.Task().resolve(1).then(function(v) { suspend(); return 2 })\n"
                      " .catch(function(e) { say(e); ::done <- true });\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "cannot suspend the root VM: nothing would resume it\n");
}

// Closing a runtime removes every source it still had queued, so that none
// runs later on a freed VM.
TEST(AsyncRuntimeClose, RemovesQueuedSources)
{
    // The runtime is made by hand because the loop must never iterate here: every queued source
    // must still be pending when the runtime is closed.
    HSQUIRRELVM v = tazu_vm_new();
    ASSERT_NE(v, nullptr);
    const char src[] = "ids <- [tazu.sleep(100000).__source_id,\n"
                       "        tazu.timeout_add(100000, function() {}),\n"
                       "        tazu.sleep(0).__source_id];\n"
                       "tazu.Task().resolve(1).then(function(v) {});\n"
                       "tazu.Task().reject(2);\n"
                       "async function wait() { return await tazu.Task() }\n"
                       "wait(); wait();\n";
    ASSERT_EQ(tazu_vm_dobuffer(v, src, sizeof src - 1, "close"), SQ_OK);
    // Three of the five are the two sleeps' timeouts and the timeout_add. The other two come from
    // the resolved task with a handler and from the rejected task.
    EXPECT_EQ(tazu_async_pending_sources(v), 5);
    // Both wait() coroutines are blocked on tasks that nothing settles.
    EXPECT_EQ(tazu_async_running_coroutines(v), 2);
    std::vector<guint> ids;
    sq_pushroottable(v);
    sq_pushstring(v, "ids", -1);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    // Reads the ids array by index, turning each integer into a GLib source id.
    for (SQInteger i = 0; i < 3; i++) {
        SQInteger id = 0;
        sq_pushinteger(v, i);
        ASSERT_EQ(sq_get(v, -2), SQ_OK);
        sq_getinteger(v, -1, &id);
        ids.push_back(static_cast<guint>(id));
        sq_pop(v, 1);
    }
    // Pops the array and the root table, leaving the stack as it was.
    sq_pop(v, 2);
    // Before closing, each id is still registered with the default context.
    for (guint id : ids)
        EXPECT_NE(g_main_context_find_source_by_id(nullptr, id), nullptr);
    // After freeing, the ids are gone, and the pending check also covers the two sources that have
    // no id in the list.
    tazu_vm_free(v);
    for (guint id : ids)
        EXPECT_EQ(g_main_context_find_source_by_id(nullptr, id), nullptr);
    EXPECT_FALSE(g_main_context_pending(nullptr));
}

// Queued work holds what it needs: a task nothing else references still
// runs its handlers.
TEST(AsyncRuntimeClose, QueuedWorkKeepsItsValuesAlive)
{
    // start's task is referenced only by queued work once start returns. collectgarbage runs
    // before the loop dispatches the handler, because the loop only iterates after the buffer
    // finishes.
    AsyncOutcome o =
        run_with_loop("local function start() {\n"
                      "    local t = tazu.Task();\n"
                      "    t.then(function(v) { say(\"kept\", v.x); ::done <- true });\n"
                      "    t.resolve({ x = 9 });\n"
                      "}\n"
                      "start();\n"
                      "collectgarbage();\n");
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "kept 9\n");
    // Zero left shows the handler's source was consumed, not just kept alive.
    EXPECT_EQ(o.sources_left, 0);
}

} // namespace
