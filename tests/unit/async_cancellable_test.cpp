// Tasks and GIO cancellables, and the GIO adapters of the bootstrap script,
// with stand-ins for what the bridge provides: a class whose `__gtype` is
// "GCancellable" with instances holding real GCancellable objects, a `Gio`
// table naming it, `tazu.new_object` making one, and a class with
// `_async_raw`/`_finish` methods in the shape the bridge installs them.
#include <gio/gio.h>

#include "async_fixture.h"

namespace
{

// Release hook for bound instances: drops the GObject reference the instance took over from
// push_bound.
SQInteger unref_object(SQUserPointer pointer, SQInteger)
{
    g_object_unref(pointer);
    return 1;
}

// Pushes a new instance of the root-table class `class_name` holding `object`.
void push_bound(HSQUIRRELVM v, const char *class_name, GObject *object)
{
    // The stack goes root table, name, then the class (which replaces the name), then a new
    // instance. The two removes at -2 drop the class and then the root table, which leaves only
    // the instance. The instance takes over the caller's reference to object, and unref_object
    // gives it back when the instance is released.
    sq_pushroottable(v);
    sq_pushstring(v, class_name, -1);
    sq_get(v, -2);
    sq_createinstance(v, -1);
    sq_setinstanceup(v, -1, object);
    sq_setreleasehook(v, -1, unref_object);
    sq_remove(v, -2);
    sq_remove(v, -2);
}

GCancellable *cancellable_arg(HSQUIRRELVM v, SQInteger index)
{
    // The pointer starts as null. Checking that it is a real GCancellable is left to the
    // G_CANCELLABLE cast.
    SQUserPointer pointer = nullptr;
    sq_getinstanceup(v, index, &pointer, nullptr, SQFalse);
    return G_CANCELLABLE(pointer);
}

SQInteger make_cancellable(HSQUIRRELVM v)
{
    // The new cancellable's only reference passes to the instance.
    push_bound(v, "FakeCancellable", G_OBJECT(g_cancellable_new()));
    return 1;
}

SQInteger make_object(HSQUIRRELVM v)
{
    // A plain GObject that is not a cancellable, so the attach checks can refuse it.
    push_bound(v, "FakeObject", G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    return 1;
}

SQInteger cancel(HSQUIRRELVM v)
{
    // Argument 2 is the first script argument, since slot 1 holds `this`.
    g_cancellable_cancel(cancellable_arg(v, 2));
    return 0;
}

SQInteger reset(HSQUIRRELVM v)
{
    g_cancellable_reset(cancellable_arg(v, 2));
    return 0;
}

SQInteger is_cancelled(HSQUIRRELVM v)
{
    sq_pushbool(v, g_cancellable_is_cancelled(cancellable_arg(v, 2)) ? SQTrue : SQFalse);
    return 1;
}

gpointer cancel_thread(gpointer data)
{
    g_cancellable_cancel(G_CANCELLABLE(data));
    return nullptr;
}

SQInteger cancel_in_thread(HSQUIRRELVM v)
{
    // Joining at once makes the cancel run on another thread but finish before this native
    // returns. The case that uses it then sees the own cancellable cancelled while the task is
    // still unsettled.
    g_thread_join(g_thread_new("cancel", cancel_thread, cancellable_arg(v, 2)));
    return 0;
}

// With the stack as root, name, class, "__gtype", gtype, the first newslot stores `__gtype` as a
// static member of the class. The second adds the class to the root table under `name`, and the
// pop removes the root table.
void add_class(HSQUIRRELVM v, const char *name, const char *gtype)
{
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclass(v, SQFalse);
    sq_pushstring(v, "__gtype", -1);
    sq_pushstring(v, gtype, -1);
    sq_newslot(v, -3, SQTrue);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

void setup(HSQUIRRELVM v)
{
    // Registers the GCancellable type up front so it exists before anything refers to it by name.
    g_type_ensure(G_TYPE_CANCELLABLE);
    add_class(v, "FakeCancellable", "GCancellable");
    add_class(v, "FakeObject", "GObject");
    add_native(v, "make_cancellable", make_cancellable);
    add_native(v, "make_object", make_object);
    add_native(v, "cancel", cancel);
    add_native(v, "reset", reset);
    add_native(v, "is_cancelled", is_cancelled);
    add_native(v, "cancel_in_thread", cancel_in_thread);
}

// What the bridge gives a script: `Gio.Cancellable`, `tazu.new_object`, and
// classes with asynchronous methods and finishers, wrapped as the bridge
// wraps them (the native method kept as B_async_raw). `read` takes a
// cancellable, `write` does not, `legacy` is flagged as taking one but
// refuses it; Derived inherits `read` already wrapped.
constexpr const char ADAPTER_PRELUDE[] =
    "::Gio <- { Cancellable = FakeCancellable };\n"
    "tazu.new_object <- function(cls, props) { return make_cancellable() };\n"
    "calls <- [];\n"
    // What the bridge does for each class, parents first.
    "local no_cancellable = { write = true };\n"
    "function install(cls) {\n"
    "    foreach (stem in tazu.__find_async_pairs(cls)) {\n"
    "        if ((stem + \"_async_raw\") in cls)\n"
    "            continue;\n"
    "        cls[stem + \"_async_raw\"] <- cls[stem + \"_async\"];\n"
    "        cls[stem + \"_async\"] <- tazu.__make_async_wrapper(stem, stem in no_cancellable);\n"
    "    }\n"
    "}\n"
    "class Base {\n"
    "    function read_async(x, cancellable, callback) {\n"
    "        calls.push(\"read \" + x + \" \" + (cancellable instanceof FakeCancellable));\n"
    "        local self = this;\n"
    "        tazu.timeout_add(1, function() { callback(self, [x, cancellable]) });\n"
    "        return \"raw result\";\n"
    "    }\n"
    "    function read_finish(result) {\n"
    "        if (is_cancelled(result[1]))\n"
    "            throw \"operation was cancelled\";\n"
    "        return \"read:\" + result[0];\n"
    "    }\n"
    "}\n"
    "install(Base);\n"
    "class Derived extends Base {\n"
    "    function write_async(x, callback) {\n"
    "        calls.push(\"write \" + x);\n"
    "        tazu.timeout_add(1, function() { callback(null, x) });\n"
    "    }\n"
    "    function write_finish(result) { return \"wrote:\" + result }\n"
    "    function legacy_async(callback) {\n"
    "        calls.push(\"legacy\");\n"
    "        tazu.timeout_add(1, function() { callback(null, 0) });\n"
    "    }\n"
    "    function legacy_finish(result) { return \"legacy done\" }\n"
    "    function lonely_async(x) {}\n"
    "}\n"
    "install(Derived);\n";

// Each case gives a script, then the exact text its `say` calls must print. In the refusal case, 1
// is not an instance. make_object() is a GObject but not a cancellable. FakeCancellable() and the
// anonymous class instance hold no object, so both fail the GObject check. In the link case, the
// second cancel after reset prints nothing more, because the task is already settled.
const LoopCase CANCELLABLE_CASES[] = {
    {"CancellingATaskCancelsItsCancellable",
     "local t = tazu.Task();\n"
     "local c = make_cancellable();\n"
     "tazu.__task_attach_cancellable(t, c);\n"
     "say(t.__cancellable == c, typeof t.__cancellable_ptr);\n"
     "t.catch(function(e) {});\n"
     "t.cancel(\"why\");\n"
     "say(is_cancelled(c), t.__error.__cancelled, t.__error.reason);\n"
     "::done <- true;\n",
     "true userdata\ntrue true why\n"},
    {"AReplacedInstanceKeepsTheCancellableFromBeingUsed",
     "local t = tazu.Task();\n"
     "local c = make_cancellable();\n"
     "tazu.__task_attach_cancellable(t, c);\n"
     "t.__cancellable = null;\n"
     "t.catch(function(e) {});\n"
     "t.cancel();\n"
     "say(is_cancelled(c), t.__has_error);\n"
     "::done <- true;\n",
     "false true\n"},
    {"AttachRefusesWhatIsNotACancellable",
     "foreach (arg in [1, make_object(), FakeCancellable(), class { __gtype = \"GCancellable\" "
     "}()]) {\n"
     "    try { tazu.__task_attach_cancellable(tazu.Task(), arg) } catch (e) { say(e) }\n"
     "}\n"
     "try { tazu.__task_link_cancellable({}, make_cancellable()) } catch (e) { say(e) }\n"
     "::done <- true;\n",
     "__task_attach_cancellable: arg 2 not a GObject instance\n"
     "__task_attach_cancellable: arg 2 is not a Gio.Cancellable\n"
     "__task_attach_cancellable: arg 2 not a GObject instance\n"
     "__task_attach_cancellable: arg 2 not a GObject instance\n"
     "__task_link_cancellable: arg 1 not a Task\n"},
    {"CancellingALinkedCancellableCancelsTheTask",
     "local t = tazu.Task();\n"
     "local own = make_cancellable();\n"
     "local mine = make_cancellable();\n"
     "tazu.__task_attach_cancellable(t, own);\n"
     "tazu.__task_link_cancellable(t, mine);\n"
     "t.catch(function(e) { say(\"rejected\", e.__cancelled) });\n"
     "cancel(mine);\n"
     "say(t.__has_error, is_cancelled(own));\n"
     "reset(mine);\n"
     "cancel(mine);\n"
     "tazu.sleep(5).then(function(ms) { ::done <- true });\n",
     "true true\nrejected true\n"},
    {"AnAlreadyCancelledCancellableCancelsAtOnce",
     "local t = tazu.Task();\n"
     "local mine = make_cancellable();\n"
     "cancel(mine);\n"
     "t.catch(function(e) {});\n"
     "tazu.__task_link_cancellable(t, mine);\n"
     "say(t.__has_error, t.__error.__cancelled);\n"
     "tazu.sleep(5).then(function(ms) { ::done <- true });\n",
     "true true\n"},
    {"ALinkEndsWhenTheTaskSettles",
     "local t = tazu.Task();\n"
     "local own = make_cancellable();\n"
     "local mine = make_cancellable();\n"
     "tazu.__task_attach_cancellable(t, own);\n"
     "tazu.__task_link_cancellable(t, mine);\n"
     "t.resolve(1);\n"
     "cancel(mine);\n"
     "say(t.__has_error, is_cancelled(own));\n"
     "::done <- true;\n",
     "false false\n"},
    {"CancellingFromAnotherThreadOnlyCancelsTheOperation",
     "local t = tazu.Task();\n"
     "local own = make_cancellable();\n"
     "local mine = make_cancellable();\n"
     "tazu.__task_attach_cancellable(t, own);\n"
     "tazu.__task_link_cancellable(t, mine);\n"
     "cancel_in_thread(mine);\n"
     "say(t.__done, is_cancelled(own));\n"
     "t.resolve(0);\n"
     "::done <- true;\n",
     "false true\n"},
};

// These cases run after ADAPTER_PRELUDE. lonely has no finisher, so only three stems are found.
// read_async without a callback gets a wrapper-made cancellable and returns a task, while with a
// callback it is the raw method and returns "raw result". The single entry in calls for legacy
// shows that the refused attempt recorded nothing before the retry. In the last case, cancelling
// makes read_finish throw, and that error is what rejects the task.
const LoopCase ADAPTER_CASES[] = {
    {"FindsEachPairOnceWithInheritedOnes",
     "local found = tazu.__find_async_pairs(Derived);\n"
     "found.sort();\n"
     "say(found.len(), found[0], found[1], found[2]);\n"
     "::done <- true;\n",
     "3 legacy read write\n"},
    {"AWrappedMethodWithoutCallbackReturnsATask",
     "local t = Derived().read_async(5);\n"
     "say(t.__tazu_task, t.__cancellable instanceof FakeCancellable, calls[0]);\n"
     "t.then(function(v) { say(v); ::done <- true });\n",
     "true true read 5 true\nread:5\n"},
    {"WithItsOwnCallbackItIsTheRawMethod",
     "local c = make_cancellable();\n"
     "local r = Derived().read_async(7, c, function(src, res) { say(\"callback\", res[0]);\n"
     "    ::done <- true });\n"
     "say(r);\n",
     "raw result\ncallback 7\n"},
    {"AMethodWithoutCancellableGetsNone",
     "Derived().write_async(2).then(function(v) { say(v, calls[0]); ::done <- true });\n",
     "wrote:2 write 2\n"},
    {"ARefusedCancellableIsLeftOutOnRetry",
     "Derived().legacy_async().then(function(v) { say(v, calls.len()); ::done <- true });\n",
     "legacy done 1\n"},
    {"CancellingTheTaskCancelsTheOperation",
     "local t = Derived().read_async(1);\n"
     "t.catch(function(e) { say(\"cancelled\", e.__cancelled, is_cancelled(t.__cancellable));\n"
     "    ::done <- true });\n"
     "t.cancel();\n",
     "cancelled true true\n"},
    {"TheCallersCancellableIsLinkedNotPassed",
     "local mine = make_cancellable();\n"
     "local t = Derived().read_async(3, mine);\n"
     "say(calls[0], t.__cancellable != mine);\n"
     "t.catch(function(e) { say(\"cancelled\", e.__cancelled, is_cancelled(t.__cancellable));\n"
     "    ::done <- true });\n"
     "cancel(mine);\n",
     "read 3 true true\ncancelled true true\n"},
    {"ANullLastArgumentIsDropped",
     "Derived().read_async(4, null).then(function(v) { say(v); ::done <- true });\n", "read:4\n"},
    {"AFinisherErrorRejectsTheTask",
     "local t = Derived().read_async(6);\n"
     "cancel(t.__cancellable);\n"
     "t.catch(function(e) { say(\"failed:\", e); ::done <- true });\n",
     "failed: operation was cancelled\n"},
};

class CancellableTest : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(CancellableTest, Prints)
{
    // Passing setup installs the fake classes and natives into each case's VM before its script
    // runs.
    expect_case_output(GetParam(), run_with_loop(GetParam().src, 10000, setup));
}

// Case names become test names, so each must be unique and made only of letters, digits and
// underscores, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Async, CancellableTest, ::testing::ValuesIn(CANCELLABLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class GioAdapterTest : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(GioAdapterTest, Prints)
{
    // The prelude is prepended so every adapter case runs with Base and Derived already installed
    // and calls emptied.
    AsyncOutcome o = run_with_loop(std::string(ADAPTER_PRELUDE) + GetParam().src, 10000, setup);
    expect_case_output(GetParam(), o);
}

INSTANTIATE_TEST_SUITE_P(Async, GioAdapterTest, ::testing::ValuesIn(ADAPTER_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
