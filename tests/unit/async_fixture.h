// Runs a script in a fresh runtime and iterates the GLib default main context
// until the script sets the root-table slot `done` to true, or a watchdog
// ends the run. Scripts print through `say(...)` (its arguments joined by
// blanks, then a newline); what they print, what the runtime reports through
// its error function and what it writes to standard error are collected.
#pragma once

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "tazu_async.h"
#include "tazu_host.h"

struct AsyncOutcome {
    std::string out;               // printed by the script
    std::string errors;            // the runtime's error function (error reports)
    std::string stderr_text;       // standard error (unhandled rejections)
    bool done = false;             // the script set `done`
    SQInteger sources_left = 0;    // sources the runtime still had queued at the end
    SQInteger coroutines_left = 0; // coroutines whose task was not settled
};

// A row of a table of scripts run with the loop: a name, the source and what
// it prints.
struct LoopCase {
    const char *name;
    const char *src;
    const char *expected;
};

// Parameterised tests print a case by its name.
inline void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name;
}

namespace async_fixture
{

inline std::string *g_out = nullptr;
inline std::string *g_errors = nullptr;

inline void append(std::string *to, const SQChar *format, va_list args)
{
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, format, args);
    if (to)
        *to += buf;
}

inline void capture_out(HSQUIRRELVM, const SQChar *format, ...)
{
    va_list args;
    va_start(args, format);
    append(g_out, format, args);
    va_end(args);
}

inline void capture_errors(HSQUIRRELVM, const SQChar *format, ...)
{
    va_list args;
    va_start(args, format);
    append(g_errors, format, args);
    va_end(args);
}

constexpr const char PRELUDE[] = "function say(...) {\n"
                                 "    local s = \"\";\n"
                                 "    foreach (i, a in vargv)\n"
                                 "        s += (i ? \" \" : \"\") + a;\n"
                                 "    ::print(s + \"\\n\");\n"
                                 "}\n";

inline bool root_flag(HSQUIRRELVM v, const char *name)
{
    SQInteger top = sq_gettop(v);
    SQBool b = SQFalse;
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    bool set = SQ_SUCCEEDED(sq_rawget(v, -2)) && SQ_SUCCEEDED(sq_getbool(v, -1, &b)) && b;
    sq_settop(v, top);
    return set;
}

inline gboolean watchdog_fired(gpointer data)
{
    *static_cast<bool *>(data) = true;
    return G_SOURCE_REMOVE;
}

// Iterates the default main context until `done` is set in the root table of
// `v` or `limit_ms` have passed. Returns whether it was set.
inline bool loop_until_done(HSQUIRRELVM v, guint limit_ms)
{
    bool expired = false;
    guint watchdog = g_timeout_add(limit_ms, watchdog_fired, &expired);
    while (!root_flag(v, "done") && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(watchdog);
    return root_flag(v, "done");
}

// Runs the remaining queued work of a finished script (handlers of the last
// settlements, unhandled-rejection checks) without blocking.
inline void drain()
{
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); i++) {
    }
}

} // namespace async_fixture

// Runs `src` (after the `say` prelude) in a new runtime with the loop, then
// lets queued work drain and closes the runtime. `setup` may add natives to
// the runtime first.
inline AsyncOutcome run_with_loop(const std::string &src, guint limit_ms = 10000,
                                  const std::function<void(HSQUIRRELVM)> &setup = {})
{
    using namespace async_fixture;
    AsyncOutcome outcome;
    HSQUIRRELVM v = tazu_vm_new();
    EXPECT_NE(v, nullptr);
    if (!v)
        return outcome;
    g_out = &outcome.out;
    g_errors = &outcome.errors;
    sq_setprintfunc(v, capture_out, capture_errors);
    if (setup)
        setup(v);
    testing::internal::CaptureStderr();
    std::string text = std::string(PRELUDE) + src;
    if (SQ_SUCCEEDED(
            tazu_vm_dobuffer(v, text.c_str(), static_cast<SQInteger>(text.size()), "async_test"))) {
        outcome.done = loop_until_done(v, limit_ms);
        drain();
    }
    outcome.sources_left = tazu_async_pending_sources(v);
    outcome.coroutines_left = tazu_async_running_coroutines(v);
    tazu_vm_free(v);
    outcome.stderr_text = testing::internal::GetCapturedStderr();
    g_out = g_errors = nullptr;
    return outcome;
}

// What every case of a table expects: the run finished and printed the
// expected text, with no error report and nothing on standard error.
inline void expect_case_output(const LoopCase &c, const AsyncOutcome &o)
{
    EXPECT_TRUE(o.done) << o.out << o.errors;
    EXPECT_EQ(o.out, c.expected);
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.stderr_text, "");
}

// Adds a native function to the root table of `v`.
inline void add_native(HSQUIRRELVM v, const char *name, SQFUNCTION function)
{
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, function, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}
