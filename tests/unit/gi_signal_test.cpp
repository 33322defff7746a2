// Signals emitted on other threads: delivery on the connecting thread's main
// context with the handler's result reaching the emitter, many emitters at
// once, GTask workers, and the cases where the emitter must not wait (the
// loop has quit, the runtime is closing). Handler releases that happen on
// another thread are handed back to the connecting thread.
#include <atomic>
#include <deque>
#include <vector>

#include <gio/gio.h>

#include "gi_classes_fixture.h"

namespace
{

// The thread each print came from, to tell where handlers ran.
GThread *last_print_thread;

void thread_print_fn(HSQUIRRELVM, const SQChar *, ...)
{
    last_print_thread = g_thread_self();
}

// Warnings of the bridge, captured from g_printerr.
std::string bridge_warnings;
GMutex bridge_warnings_mutex;

void capture_printerr(const char *text)
{
    g_mutex_lock(&bridge_warnings_mutex);
    bridge_warnings += text;
    g_mutex_unlock(&bridge_warnings_mutex);
}

class SignalDeliveryTest : public GiClassesTest
{
  protected:
    void SetUp() override
    {
        GiClassesTest::SetUp();
        bridge_warnings.clear();
        previous_printerr = g_set_printerr_handler(capture_printerr);
        expose("Regress", "TestObj");
        // The handler counts its calls and returns three times its argument.
        run(R"(
            calls <- 0
            obj <- tazu.new_object(Regress.TestObj, {})
            obj.connect("sig-with-int64-prop", function(i) { ::calls++; return i * 3 })
        )");
        object = G_OBJECT(g_object_ref(global_pointer("obj")));
        ASSERT_NE(object, nullptr) << errors;
    }

    void TearDown() override
    {
        g_object_unref(object);
        g_set_printerr_handler(previous_printerr);
        GiClassesTest::TearDown();
    }

    SQInteger calls()
    {
        SQInteger top = sq_gettop(vm);
        sq_pushroottable(vm);
        sq_pushstring(vm, "calls", -1);
        sq_rawget(vm, -2);
        SQInteger n = -1;
        sq_getinteger(vm, -1, &n);
        sq_settop(vm, top);
        return n;
    }

    // Iterates the default context until `done` holds, at most ten seconds.
    static bool iterate_until(const std::atomic<bool> &done)
    {
        gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
        while (!done.load() && g_get_monotonic_time() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        return done.load();
    }

    GPrintFunc previous_printerr = nullptr;
    GObject *object = nullptr;
};

struct Emitter {
    GObject *object;
    int rounds;
    gint64 first_argument;
    std::atomic<int> wrong_results{0};
    std::atomic<bool> done{false};
};

gpointer emit_rounds(gpointer data)
{
    auto *emitter = static_cast<Emitter *>(data);
    for (int i = 0; i < emitter->rounds; i++) {
        gint64 argument = emitter->first_argument + i;
        gint64 result = 0;
        g_signal_emit_by_name(emitter->object, "sig-with-int64-prop", argument, &result);
        if (result != argument * 3)
            emitter->wrong_results++;
    }
    emitter->done = true;
    return nullptr;
}

TEST_F(SignalDeliveryTest, AnEmissionOnAnotherThreadRunsOnTheConnectingThreadAndReturns)
{
    run(R"(obj.connect("sig-with-int64-prop", function(i) { print("ran") }))");
    sq_setprintfunc(vm, thread_print_fn, error_fn);
    Emitter emitter{object, 1, 14};
    GThread *thread = g_thread_new("emitter", emit_rounds, &emitter);
    ASSERT_TRUE(iterate_until(emitter.done));
    g_thread_join(thread);
    EXPECT_EQ(emitter.wrong_results, 0);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(last_print_thread, g_thread_self());
    EXPECT_EQ(bridge_warnings, "");
}

TEST_F(SignalDeliveryTest, ManyThreadsEmittingAtOnceAreAllDelivered)
{
    constexpr int ROUNDS = 100, THREADS = 4, EMISSIONS = 5;
    for (int round = 0; round < ROUNDS; round++) {
        std::deque<Emitter> emitters;
        std::vector<GThread *> threads;
        for (int t = 0; t < THREADS; t++) {
            emitters.emplace_back(object, EMISSIONS, (round * THREADS + t) * 1000);
            threads.push_back(g_thread_new("emitter", emit_rounds, &emitters.back()));
        }
        for (Emitter &emitter : emitters)
            ASSERT_TRUE(iterate_until(emitter.done)) << "round " << round;
        for (GThread *thread : threads)
            g_thread_join(thread);
        for (Emitter &emitter : emitters)
            EXPECT_EQ(emitter.wrong_results, 0);
    }
    EXPECT_EQ(calls(), ROUNDS * THREADS * EMISSIONS);
    EXPECT_EQ(bridge_warnings, "");
}

void emit_in_task(GTask *task, gpointer source, gpointer, GCancellable *)
{
    gint64 result = 0;
    g_signal_emit_by_name(source, "sig-with-int64-prop", gint64(7), &result);
    g_task_return_int(task, result);
}

void task_finished(GObject *, GAsyncResult *result, gpointer data)
{
    auto *out = static_cast<gint64 *>(data);
    *out = g_task_propagate_int(G_TASK(result), nullptr);
}

TEST_F(SignalDeliveryTest, AGTaskWorkerGetsTheHandlerResult)
{
    gint64 result = -1;
    GTask *task = g_task_new(object, nullptr, task_finished, &result);
    g_task_run_in_thread(task, emit_in_task);
    g_object_unref(task);
    gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (result == -1 && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(result, 21);
    EXPECT_EQ(calls(), 1);
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

TEST_F(SignalDeliveryTest, AWorkerEmittingAfterTheLoopHasQuitIsDroppedNotDeadlocked)
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(quit_loop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // Nobody iterates the context now, and this thread blocks in the join.
    Emitter emitter{object, 1, 5};
    gint64 start = g_get_monotonic_time();
    GThread *thread = g_thread_new("emitter", emit_rounds, &emitter);
    g_thread_join(thread);
    gint64 waited = g_get_monotonic_time() - start;
    EXPECT_EQ(emitter.wrong_results, 1); // the default result, 0
    EXPECT_LT(waited, 8 * G_TIME_SPAN_SECOND);
    EXPECT_NE(bridge_warnings.find("[tazu] emission of signal 'sig-with-int64-prop' from another "
                                   "thread dropped: the handler's main context is no longer "
                                   "iterated"),
              std::string::npos)
        << bridge_warnings;
    // The dropped job does not run later either.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(calls(), 0);
}

TEST_F(SignalDeliveryTest, AClosingVMDropsAWaitingEmission)
{
    Emitter emitter{object, 1, 5};
    GThread *thread = g_thread_new("emitter", emit_rounds, &emitter);
    g_usleep(200 * G_TIME_SPAN_MILLISECOND); // the emitter is waiting now
    tazu_signal_mark_vm_closing(vm);
    g_thread_join(thread);
    EXPECT_EQ(emitter.wrong_results, 1);
    EXPECT_NE(bridge_warnings.find("dropped: the runtime is closing"), std::string::npos)
        << bridge_warnings;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(calls(), 0);
    // A later emission is dropped at once.
    Emitter late{object, 1, 5};
    thread = g_thread_new("emitter", emit_rounds, &late);
    g_thread_join(thread);
    EXPECT_EQ(late.wrong_results, 1);
}

gpointer unref_object(gpointer object)
{
    g_object_unref(object);
    return nullptr;
}

TEST_F(SignalDeliveryTest, AHandlerFreedOnAnotherThreadIsReleasedOnTheConnectingThread)
{
    run(R"(
        local weak = (function(o) {
            local token = {}
            o.connect("test", function() { return token })
            return token.weakref()
        })(obj)
        alive <- @() weak.ref() != null
        obj = null
    )");
    sq_collectgarbage(vm);
    EXPECT_EQ(object->ref_count, 1u) << "only the test holds the object now";
    EXPECT_EQ(run("print(alive())"), "true");
    // The object is finalised on another thread; the script value is
    // released only when this thread's context runs.
    GThread *thread = g_thread_new("unref", unref_object, object);
    g_thread_join(thread);
    object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)); // for TearDown
    EXPECT_EQ(run("print(alive())"), "true");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(run("print(alive())"), "false");
}

} // namespace
