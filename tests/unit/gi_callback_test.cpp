// Script functions called from C: callbacks of every scope with their user
// data and destroy notifies, return values and out values written back,
// GClosure parameters, errors inside callbacks, and a callback that C calls
// on another thread.
#include <atomic>

#include "gi_fixture.h"

namespace
{

class GiCallbackTest : public GiTest
{
  protected:
    // How many references the host holds on the global `name`.
    SQUnsignedInteger refcount(const char *name)
    {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        SQUnsignedInteger count = 0;
        if (SQ_SUCCEEDED(sq_get(vm, -2))) {
            SQObject object;
            sq_getstackobj(vm, -1, &object);
            count = sq_getrefcount(vm, &object);
            sq_pop(vm, 1);
        }
        sq_pop(vm, 1);
        return count;
    }
};

TEST_F(GiCallbackTest, ReturnValuesAndOutValuesGoBackToC)
{
    bind_words("GIMarshallingTests",
               "callback_return_value_only callback_one_out_parameter "
               "callback_multiple_out_parameters callback_return_value_and_one_out_parameter "
               "callback_return_value_and_multiple_out_parameters");
    EXPECT_EQ(run("print(callback_return_value_only(function() { return 42 }))"), "42");
    EXPECT_EQ(run("print(callback_one_out_parameter(function() { return 1.5 }))"), "1.5");
    EXPECT_EQ(run("local r = callback_multiple_out_parameters(function() { return [1.5, 2.5] });"
                  "print(r[0] + \" \" + r[1])"),
              "1.5 2.5");
    EXPECT_EQ(
        run("local r = callback_return_value_and_one_out_parameter(function() { return [3, 4] });"
            "print(r[0] + \" \" + r[1])"),
        "3 4");
    EXPECT_EQ(run("local r = callback_return_value_and_multiple_out_parameters("
                  "  function() { return [5, 6, 7] }); print(r[0] + \" \" + r[1] + \" \" + r[2])"),
              "5 6 7");
    // A result that does not fit the out values is reported and zeroes them.
    EXPECT_EQ(run("print(callback_return_value_and_one_out_parameter(function() { return 3 })[0])"),
              "tazu: callback result: expected an array of the return value and the out values\n0");
}

TEST_F(GiCallbackTest, CallbacksReceiveAndReturnEveryKindOfValue)
{
    bind_class("Regress", "TestObj");
    bind_class("GIMarshallingTests", "BoxedStruct");
    bind("GIMarshallingTests", "callback_owned_boxed");
    bind_words("Regress", "test_callback test_simple_callback test_multi_callback "
                          "test_array_callback test_callback_return_full test_gerror_callback "
                          "test_owned_gerror_callback test_callback_user_data");
    EXPECT_EQ(run("print(test_callback(function() { return 5 }) + \" \" + test_callback(null))"),
              "5 0");
    EXPECT_EQ(run("test_simple_callback(function() { print(\"called\") })"), "called");
    EXPECT_EQ(
        run("local n = 0; print(test_multi_callback(function() { n++; return n }) + \" \" + n)"),
        "3 2");
    // Array arguments come with their lengths; the lengths are arguments too.
    EXPECT_EQ(run("print(test_array_callback(function(one, one_length, two, two_length) {"
                  "  local s = 0; foreach (v in one) s += v; return s + one_length + two.len() + "
                  "two_length"
                  "}))"),
              "24");
    EXPECT_EQ(run("test_callback_return_full(function() { return TestObj.new_from_file(\"x\") }); "
                  "print(1)"),
              "1");
    EXPECT_EQ(run("test_gerror_callback(function(e) { print(e.domain + \":\" + e.code + \":\" + "
                  "e.message) })"),
              "g-io-error-quark:15:regression test error");
    EXPECT_EQ(run("test_owned_gerror_callback(function(e) { print(e.message) })"),
              "regression test owned error");
    EXPECT_EQ(
        run("print(callback_owned_boxed(function(box) { print(box instanceof BoxedStruct) }) > 0)"),
        "truetrue");
    // User data and destroy notify are hidden, or given all together.
    EXPECT_EQ(run("print(test_callback_user_data(function() { return 9 }))"), "9");
    EXPECT_EQ(run("print(test_callback_user_data(function() { return 9 }, null))"), "9");
}

TEST_F(GiCallbackTest, RefusalsAndErrorsInsideCallbacks)
{
    bind_words("Regress", "test_callback test_callback_user_data test_callback_destroy_notify");
    EXPECT_EQ(run("test_callback({})"),
              "ERROR: tazu: argument 'callback' expects a callback (closure), got table");
    EXPECT_EQ(run("test_callback(1.5)"),
              "ERROR: tazu: argument 'callback' expects a callback (closure), got float");
    EXPECT_EQ(run("test_callback_user_data(null)"),
              "ERROR: tazu: argument 'callback' expects a callback (closure), got null");
    EXPECT_EQ(
        run("test_callback_destroy_notify(function() { return 1 }, null)"),
        "ERROR: test_callback_destroy_notify: wrong number of arguments (got 2, expected 1 or 3)");
    // An error raised by the script is reported and C gets 0.
    std::string out = run("print(test_callback(function() { throw \"boom\" }))");
    EXPECT_NE(out.find("boom"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 1), "0");
}

TEST_F(GiCallbackTest, RecordsLiveAsTheirScopeSays)
{
    bind_words("Regress", "test_callback_user_data test_callback_destroy_notify "
                          "test_callback_thaw_notifications test_callback_async "
                          "test_callback_thaw_async");
    EXPECT_EQ(run("f <- function() { return 4 }"), "");
    SQUnsignedInteger alone = refcount("f");
    // Call scope: released when the call returns.
    EXPECT_EQ(run("test_callback_user_data(f)"), "");
    EXPECT_EQ(refcount("f"), alone);
    // Notified scope: held until C calls the destroy notify.
    EXPECT_EQ(run("print(test_callback_destroy_notify(f))"), "4");
    EXPECT_EQ(refcount("f"), alone + 1);
    EXPECT_EQ(run("print(test_callback_thaw_notifications())"), "4");
    EXPECT_EQ(refcount("f"), alone);
    // Async scope without a destroy notify: freed after its one call.
    EXPECT_EQ(run("test_callback_async(f)"), "");
    EXPECT_EQ(refcount("f"), alone + 1);
    EXPECT_EQ(run("print(test_callback_thaw_async())"), "4");
    EXPECT_EQ(refcount("f"), alone);
}

TEST_F(GiCallbackTest, ScriptFunctionsBecomeGClosures)
{
    bind_words("Regress", "test_closure test_closure_one_arg");
    EXPECT_EQ(run("f <- function() { return 42 }; print(test_closure(f))"), "42");
    EXPECT_EQ(run("print(test_closure_one_arg(function(x) { return x + 1 }, 5))"), "6");
    // The closure is gone after the call: the host holds the function no more.
    EXPECT_EQ(refcount("f"), 0u);
}

// A native function for scripts: the current thread as an integer.
SQInteger current_thread(HSQUIRRELVM v)
{
    sq_pushinteger(v, static_cast<SQInteger>(reinterpret_cast<intptr_t>(g_thread_self())));
    return 1;
}

// Calls the Regress.TestCallback made of the global `f` from another
// thread; `iterate` runs this thread's main context while waiting. Returns
// what the calling thread got.
int call_from_other_thread(HSQUIRRELVM vm, bool iterate)
{
    GIBaseInfo *info = g_irepository_find_by_name(nullptr, "Regress", "TestCallback");
    sq_pushroottable(vm);
    sq_pushstring(vm, "f", -1);
    sq_get(vm, -2);
    gpointer code = nullptr;
    TazuCallback *record = tazu_callback_new(vm, -1, info, GI_SCOPE_TYPE_NOTIFIED, true, &code);
    sq_pop(vm, 2);
    g_base_info_unref(info);
    if (!record)
        return -2;
    struct Shared {
        int (*callback)();
        std::atomic<int> result{-1};
    } shared;
    shared.callback = reinterpret_cast<int (*)()>(code);
    GThread *thread = g_thread_new(
        "caller",
        [](gpointer data) -> gpointer {
            auto *s = static_cast<Shared *>(data);
            s->result = s->callback();
            return nullptr;
        },
        &shared);
    // The calling thread waits until this thread's context runs the script.
    for (int i = 0; iterate && i < 2000 && shared.result == -1; i++) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    g_thread_join(thread);
    tazu_callback_destroy_notify(record);
    return shared.result;
}

TEST_F(GiCallbackTest, CallbacksFromAnotherThreadRunOnTheScriptThread)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, "current_thread", -1);
    sq_newclosure(vm, current_thread, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    EXPECT_EQ(run("seen <- 0; f <- function() { ::seen = current_thread(); return 42 }"), "");
    EXPECT_EQ(call_from_other_thread(vm, true), 42) << gi_test::printed;
    EXPECT_EQ(run("print(seen == current_thread())"), "true");
    // Nobody iterates the context (this thread is blocked joining the
    // caller): the call is given up after a grace period and C gets 0.
    EXPECT_EQ(run("seen = 0"), "");
    EXPECT_EQ(call_from_other_thread(vm, false), 0);
    EXPECT_EQ(run("print(seen)"), "0");
}

} // namespace

namespace
{

TEST_F(GiCallbackTest, CallbacksFromACoroutineKeepItsVMAlive)
{
    bind_words("Regress", "test_callback_async test_callback_thaw_async");
    // The coroutine that made the call is gone by the time C calls back:
    // the record keeps its VM, where the callback runs.
    EXPECT_EQ(run("local t = newthread(function() { test_callback_async(@() 8) });"
                  "t.call(); t = null; collectgarbage(); print(test_callback_thaw_async())"),
              "8");
}

TEST_F(GiCallbackTest, StringsLentToCOutliveTheCallback)
{
    // GLib.TranslateFunc: const gchar *(*)(const gchar *str, gpointer data),
    // transfer none: the string must stay valid after the callback returns.
    GIBaseInfo *info = g_irepository_find_by_name(nullptr, "GLib", "TranslateFunc");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(run("f <- function(s) { return s + \"!\" }"), "");
    sq_pushroottable(vm);
    sq_pushstring(vm, "f", -1);
    sq_get(vm, -2);
    gpointer code = nullptr;
    TazuCallback *record = tazu_callback_new(vm, -1, info, GI_SCOPE_TYPE_NOTIFIED, true, &code);
    sq_pop(vm, 2);
    ASSERT_NE(record, nullptr);
    auto translate = reinterpret_cast<const char *(*)(const char *, gpointer)>(code);
    // Valid once the script's own string is gone, and while C passes it
    // back into the next invocation.
    const char *first = translate("one", record);
    sq_collectgarbage(vm);
    EXPECT_STREQ(first, "one!");
    const char *second = translate(first, record);
    sq_collectgarbage(vm);
    EXPECT_STREQ(second, "one!!");
    tazu_callback_destroy_notify(record);
    g_base_info_unref(info);
}

} // namespace
