// JIT tiering: the configuration read from the environment and the entry
// points the interpreter calls at function entry, direct calls and loop
// heads. No function or loop compiler exists yet, so every entry point
// reports "nothing done" and the interpreter runs everything itself; these
// are the places where counting, compilation and native execution plug in.
#include <cstdlib>
#include <cstring>

#include "sqjit.h"

bool sqjit_env_checked = false;
bool sqjit_env_enabled = false;
bool sqjit_trace_enabled = false;
bool sqjit_trace_stats_enabled = false;
int64_t sqjit_threshold = 1000;
int64_t sqjit_proto_runtime_tick = 0;
int64_t sqjit_loop_runtime_tick = 0;

namespace {

// Set, non-empty and not starting with '0'.
bool env_flag_on(const char *value)
{
    return value && value[0] != '\0' && value[0] != '0';
}

}  // namespace

void sqjit_read_env_once()
{
    if (sqjit_env_checked)
        return;
    sqjit_env_checked = true;
    sqjit_env_enabled = env_flag_on(std::getenv("TAZU_JIT"));

    const char *trace = std::getenv("TAZU_JIT_TRACE");
    if (trace && std::strcmp(trace, "stats") == 0) {
        // Statistics instead of trace lines; the report at exit belongs to
        // the statistics module.
        sqjit_trace_stats_enabled = true;
        sqjit_trace_enabled = false;
    } else {
        sqjit_trace_enabled = env_flag_on(trace);
    }

    const char *threshold = std::getenv("TAZU_JIT_THRESHOLD");
    if (threshold && threshold[0] != '\0') {
        // The leading decimal number; text without one parses as 0.
        long long parsed = std::strtoll(threshold, nullptr, 10);
        if (parsed >= 0)
            sqjit_threshold = parsed;
    }
}

bool sqjit_runtime_enabled()
{
    sqjit_read_env_once();
    return sqjit_env_enabled;
}

int64_t sqjit_hot_threshold()
{
    sqjit_read_env_once();
    return sqjit_threshold;
}

void sqjit_on_function_enter(SQVM *, SQFunctionProto *)
{
    sqjit_read_env_once();
}

int32_t sqjit_try_execute_current(SQVM *, SQObjectPtr &)
{
    sqjit_read_env_once();
    return 0;
}

bool sqjit_try_execute_closure(SQVM *, SQClosure *, SQObjectPtr *, int64_t, SQObjectPtr &)
{
    sqjit_read_env_once();
    return false;
}

bool sqjit_try_execute_current_loop(SQVM *, int64_t)
{
    sqjit_read_env_once();
    return false;
}
