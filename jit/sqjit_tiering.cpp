// JIT tiering: the configuration read from the environment and the entry
// points the interpreter calls at function entry, direct calls and loop
// heads. A function is counted on every entry; when the count reaches the
// threshold it is compiled once (success or permanent rejection), and from
// then on its native code runs in place of the interpreter whenever its
// guards hold. A guard failure means the native run undid everything and the
// interpreter runs the same call; repeated failures ("churn") start back-off
// windows, measured in attempts, during which the native code is skipped.
// Loops are not compiled yet: loop offers report "nothing done".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../squirrel/sqclosure.h"
#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqmem.h"
#include "../squirrel/sqvm.h"
#include "sqjit.h"
#include "sqjit_backend.h"
#include "sqjit_proto.h"

bool sqjit_env_checked = false;
bool sqjit_env_enabled = false;
bool sqjit_trace_enabled = false;
bool sqjit_trace_stats_enabled = false;
int64_t sqjit_threshold = 1000;
int64_t sqjit_proto_runtime_tick = 0;
int64_t sqjit_loop_runtime_tick = 0;

namespace
{

// Set, non-empty and not starting with '0'.
bool env_flag_on(const char *value)
{
    return value && value[0] != '\0' && value[0] != '0';
}

} // namespace

void sqjit_configure(const char *jit, const char *trace, const char *threshold)
{
    sqjit_env_checked = true;
    sqjit_env_enabled = env_flag_on(jit);
    sqjit_trace_enabled = false;
    sqjit_trace_stats_enabled = false;
    if (trace && std::strcmp(trace, "stats") == 0) {
        // Statistics instead of trace lines; the report at exit belongs to
        // the statistics module.
        sqjit_trace_stats_enabled = true;
    } else {
        sqjit_trace_enabled = env_flag_on(trace);
    }
    sqjit_threshold = 1000;
    if (threshold && threshold[0] != '\0') {
        // The leading decimal number; text without one parses as 0.
        long long parsed = std::strtoll(threshold, nullptr, 10);
        if (parsed >= 0)
            sqjit_threshold = parsed;
    }
}

void sqjit_read_env_once()
{
    if (sqjit_env_checked)
        return;
    sqjit_configure(std::getenv("TAZU_JIT"), std::getenv("TAZU_JIT_TRACE"),
                    std::getenv("TAZU_JIT_THRESHOLD"));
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

namespace
{

// Guard churn beyond which a back-off window starts.
constexpr int64_t kChurnLimit = 15;

const char *proto_name(const SQFunctionProto *proto)
{
    return type(proto->name) == SQT_STRING ? _stringval(proto->name) : "<anonymous>";
}

void trace(const char *format, const SQFunctionProto *proto)
{
    if (sqjit_trace_enabled) {
        std::printf(format, proto_name(proto));
        std::fflush(stdout);
    }
}

// A window of 256 attempts after the first churn, doubling up to 65536.
void note_guard_fail(SQFunctionProto *proto, SQJitProto *jp)
{
    int64_t length;
    if (jp->backoff_length <= 0)
        length = 256;
    else if (jp->backoff_length < 0x8000)
        length = jp->backoff_length * 2;
    else
        length = 0x10000;
    jp->backoff_length = length;
    jp->guard_churn = 0;
    jp->backoff_until = sqjit_proto_runtime_tick + length;
    if (sqjit_trace_enabled) {
        std::printf("[sqjit] backing off native proto '%s' for %d attempts after guard churn\n",
                    proto_name(proto), (int)length);
        std::fflush(stdout);
    }
}

void add_churn(SQFunctionProto *proto, SQJitProto *jp, int64_t amount)
{
    jp->guard_churn += amount;
    if (jp->guard_churn > kChurnLimit)
        note_guard_fail(proto, jp);
}

void note_success(SQJitProto *jp)
{
    jp->backoff_length = 0;
    jp->guard_churn = 0;
    jp->backoff_until = 0;
}

// The native record usable right now, or null (none, in a back-off window,
// or compiled for another instruction count).
SQJitNative *runnable_native(SQFunctionProto *proto, SQJitProto *jp)
{
    if (!jp || !jp->native)
        return nullptr;
    SQJitNative *native = jp->native;
    if (sqjit_proto_runtime_tick < jp->backoff_until)
        return nullptr;
    if (native->instruction_count != proto->instruction_count || !native->entry)
        return nullptr;
    return native;
}

} // namespace

void sqjit_on_function_enter(SQVM *vm, SQFunctionProto *proto)
{
    if (!sqjit_active() || !proto)
        return;
    SQJitProto *jp = sqjit_ensure_proto(proto);
    if (!jp)
        return;
    jp->enter_count++;
    if (jp->enter_count < sqjit_threshold || jp->native || jp->state == 1)
        return;
    trace("[sqjit] hot proto '%s' reached JIT threshold\n", proto);
    if (!vm || !vm->ci || type(vm->ci->_closure) != SQT_CLOSURE)
        return;
    SQClosure *closure = _closure(vm->ci->_closure);
    SQObjectPtr *base = &vm->_stack._vals[vm->_stackbase];

    void *block = sq_vm_malloc(sizeof(SQJitNative));
    if (!block) {
        jp->compile_failures++;
        return;
    }
    auto *native = new (block) SQJitNative();
    native->instruction_count = proto->instruction_count;
    if (!sqjit_backend_compile_proto(proto, base, closure, native)) {
        sqjit_free_native(native);
        jp->compile_failures++;
        jp->state = 1;
        trace("[sqjit] proto '%s' is not native eligible\n", proto);
        return;
    }
    jp->compile_count++;
    jp->native = native;
    jp->state = 2;
    trace("[sqjit] compiled native proto '%s'\n", proto);
}

int32_t sqjit_try_execute_current(SQVM *vm, SQObjectPtr &result)
{
    if (!sqjit_active() || !vm || !vm->ci || vm->_debughook ||
        type(vm->ci->_closure) != SQT_CLOSURE)
        return 0;
    sqjit_proto_runtime_tick++;
    SQClosure *closure = _closure(vm->ci->_closure);
    SQFunctionProto *proto = closure->_function;
    SQJitProto *jp = proto->jit_state;
    if (!jp || !jp->native)
        return 0;
    SQJitNative *native = runnable_native(proto, jp);
    SQObjectPtr *base = &vm->_stack._vals[vm->_stackbase];
    if (!native || !sqjit_native_precheck(native, base))
        return 0;

    SQObjectPtr value;
    int64_t r = native->entry(base, &value, closure);
    if (r == 0) {
        add_churn(proto, jp, 1);
        return 0;
    }
    if (r != 1)
        return 3;
    // The frame returns its register 0, as the interpreter's return does.
    base[0] = std::move(value);
    bool root = vm->Return(0, 0, vm->temp_reg);
    note_success(jp);
    if (root)
        std::swap(static_cast<SQObject &>(vm->temp_reg), static_cast<SQObject &>(result));
    if (!native->trace_done && sqjit_trace_enabled) {
        native->trace_done = true;
        trace(root ? "[sqjit] executed native proto '%s' as root\n"
                   : "[sqjit] executed native proto '%s'\n",
              proto);
    }
    return root ? 2 : 1;
}

bool sqjit_try_execute_closure(SQVM *vm, SQClosure *closure, SQObjectPtr *args, int64_t nargs,
                               SQObjectPtr &result)
{
    if (!sqjit_active() || !vm || !closure || !args || vm->_debughook)
        return false;
    sqjit_proto_runtime_tick++;
    SQFunctionProto *proto = closure->_function;
    if (!proto || proto->is_generator || proto->has_varargs || proto->default_param_count != 0 ||
        nargs != proto->parameter_count || !proto->jit_state)
        return false;
    SQJitProto *jp = proto->jit_state;
    SQJitNative *native = runnable_native(proto, jp);
    if (!native)
        return false;
    // Generated code may write the callee's whole frame beyond the
    // arguments: the VM stack must hold it (with the interpreter's margin).
    SQInteger first = args - vm->_stack._vals;
    if (first < 0 || first + proto->stack_size + SQ_STACK_MARGIN > (SQInteger)vm->_stack.size())
        return false;
    if (!sqjit_native_precheck(native, args)) {
        add_churn(proto, jp, 4);
        return false;
    }
    SQObjectPtr value;
    int64_t r = native->entry(args, &value, closure);
    if (r == 1) {
        result = std::move(value);
        note_success(jp);
        if (!native->trace_done && sqjit_trace_enabled) {
            native->trace_done = true;
            trace("[sqjit] executed native proto '%s' by direct call\n", proto);
        }
        return true;
    }
    if (r == 0)
        add_churn(proto, jp, 4);
    return false;
}

bool sqjit_try_execute_current_loop(SQVM *, int64_t)
{
    sqjit_read_env_once();
    return false;
}
