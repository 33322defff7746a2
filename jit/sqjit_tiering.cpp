// JIT tiering: the configuration read from the environment and the entry
// points the interpreter calls at function entry, direct calls and loop
// back edges. A function is counted on every entry; when the count reaches the
// threshold it is compiled once (success or permanent rejection), and from
// then on its native code runs in place of the interpreter whenever its
// guards hold. A guard failure means the native run undid everything and the
// interpreter runs the same call; repeated failures ("churn") start back-off
// windows, measured in attempts, during which the native code is skipped.
// Loops are counted per prototype at their back edges (in batches above
// small thresholds); once the count reaches the threshold every loop offered
// is compiled at its first offer, and each loop that compiles (up to
// SQJIT_MAX_LOOPS per prototype) then runs natively from its back edge,
// which leads to the region start, to its exit whenever its guards hold.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../squirrel/sqclosure.h"
#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqmem.h"
#include "../squirrel/sqopcodes.h"
#include "../squirrel/sqvm.h"
#include "sqjit.h"
#include "sqjit_backend.h"
#include "sqjit_diag.h"
#include "sqjit_helpers_call.h"
#include "sqjit_proto.h"

bool sqjit_env_checked = false;
bool sqjit_env_enabled = false;
bool sqjit_trace_enabled = false;
bool sqjit_trace_stats_enabled = false;
int64_t sqjit_threshold = 1000;
int64_t sqjit_proto_runtime_tick = 0;
int64_t sqjit_loop_runtime_tick = 0;
int64_t sqjit_back_edge_countdown = INT64_MAX;

namespace
{

// Back edges counted between two looks of the JIT (see
// sqjit_back_edge_wanted), and the count the running countdown started from.
int64_t back_edge_step = 0;
int64_t back_edge_given = 0;

void restart_back_edge_countdown()
{
    back_edge_given = sqjit_env_enabled ? back_edge_step : INT64_MAX;
    sqjit_back_edge_countdown = back_edge_given;
}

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
        static bool registered = false;
        if (sqjit_env_enabled && !registered) {
            registered = true;
            std::atexit(sqjit_diag_dump_stats);
        }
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
    // The JIT looks at every back edge where counts must be exact (small
    // thresholds, statistics); above, at one back edge in up to 1024, which
    // is then credited with all of them.
    back_edge_step = sqjit_trace_stats_enabled ? 0 : std::min<int64_t>(sqjit_threshold / 4, 1023);
    restart_back_edge_countdown();
    sqjit_refresh_all_budgets();
}

uint8_t *sqjit_loop_map_of(SQFunctionProto *proto, SQJitProto *jp)
{
    if (!jp->loop_map) {
        auto count = (SQUnsignedInteger)proto->instruction_count;
        auto size = count > 0 ? count : 1;
        jp->loop_map = static_cast<uint8_t *>(sq_vm_malloc(size));
        if (jp->loop_map) {
            std::memset(jp->loop_map, 0, size);
            jp->loop_map_size = (int64_t)size;
        }
    }
    return jp->loop_map;
}

void sqjit_refresh_budgets(SQJitProto *jp)
{
    SQFunctionProto *proto = jp->proto;
    if (!proto)
        return;
    int64_t counted = sqjit_enter_count(jp) - jp->enter_count;
    jp->enter_count += counted;
    // Each entry the filter counted was an attempt on the clock.
    sqjit_proto_runtime_tick += counted;
    // The filter counts while count + 1 < threshold, without statistics. A
    // function not eligible is never offered again.
    int64_t budget = 0;
    if (jp->state == 1)
        budget = INT64_MAX / 2;
    else if (jp->state == 0 && !sqjit_trace_stats_enabled && jp->enter_count < sqjit_threshold - 1)
        budget = sqjit_threshold - 1 - jp->enter_count;
    jp->enter_budget_given = budget;
    proto->jit_enter_budget = budget;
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
    return sqjit_proto_name(proto);
}

void trace(const char *format, const SQFunctionProto *proto)
{
    if (sqjit_trace_enabled) {
        std::printf(format, proto_name(proto));
        std::fflush(stdout);
    }
}

// The statistics entry of a prototype, or null with statistics off (or
// the table full).
SQJitDiagProto *stats_of(const SQFunctionProto *proto)
{
    return sqjit_trace_stats_enabled ? sqjit_diag_get_proto(proto) : nullptr;
}

SQJitDiagLoop *loop_stats_of(const SQFunctionProto *proto, int64_t ip)
{
    return sqjit_trace_stats_enabled ? sqjit_diag_get_loop(proto, ip) : nullptr;
}

#define SQJIT_COUNT(counter)                                                                       \
    do {                                                                                           \
        if (sqjit_trace_stats_enabled)                                                             \
            sqjit_diag_stats.counter++;                                                            \
    } while (0)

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
    SQJIT_COUNT(backoff_proto);
    if (SQJitDiagProto *st = stats_of(proto))
        st->backoffs++;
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

namespace
{

// Counts the entry and compiles when hot (sqjit_on_function_enter, which
// then refreshes the budgets).
void count_entry(SQVM *vm, SQFunctionProto *proto, SQJitProto *jp, SQJitDiagProto *st)
{
    jp->enter_count++;
    if (jp->enter_count < sqjit_threshold || jp->native || jp->state == 1)
        return;
    SQJIT_COUNT(proto_hot);
    if (st)
        st->hot++;
    trace("[sqjit] hot proto '%s' reached JIT threshold\n", proto);
    if (!vm || !vm->ci || type(vm->ci->_closure) != SQT_CLOSURE)
        return;
    SQClosure *closure = _closure(vm->ci->_closure);
    SQObjectPtr *base = &vm->_stack._vals[vm->_stackbase];

    sqjit_diag_clear_transient_reject();
    SQJIT_COUNT(proto_compile);
    if (st)
        st->compile++;
    void *block = sq_vm_malloc(sizeof(SQJitNative));
    if (!block) {
        jp->compile_failures++;
        SQJIT_COUNT(proto_fail);
        if (st)
            st->compile_fail++;
        return;
    }
    auto *native = new (block) SQJitNative();
    native->instruction_count = proto->instruction_count;
    // The fixed shapes first, then the general compiler.
    if (!sqjit_compile_shape(proto, native) &&
        !sqjit_backend_compile_proto(proto, base, closure, native)) {
        sqjit_free_native(native);
        jp->compile_failures++;
        if (sqjit_diag_consume_transient_reject() && jp->compile_failures <= 15)
            jp->enter_count = 0;
        else
            jp->state = 1;
        SQJIT_COUNT(proto_fail);
        if (st)
            st->compile_fail++;
        trace("[sqjit] proto '%s' is not native eligible\n", proto);
        return;
    }
    native->replayable = native->kind == 0 && sqjit_proto_replayable(proto);
    if (native->kind == 0 && !proto->has_varargs && proto->default_param_count == 0 &&
        !proto->is_generator)
        native->call_nargs = proto->parameter_count;
    native->call_frame_size = proto->stack_size;
    jp->compile_count++;
    jp->native = native;
    jp->state = 2;
    SQJIT_COUNT(proto_success);
    if (st)
        st->compile_success++;
    trace("[sqjit] compiled native proto '%s'\n", proto);
}

} // namespace

void sqjit_on_function_enter(SQVM *vm, SQFunctionProto *proto)
{
    if (!sqjit_active() || !proto)
        return;
    SQJitDiagProto *st = stats_of(proto);
    SQJIT_COUNT(proto_enters);
    if (st)
        st->enters++;
    SQJitProto *jp = sqjit_ensure_proto(proto);
    if (!jp)
        return;
    sqjit_refresh_budgets(jp);
    count_entry(vm, proto, jp, st);
    sqjit_refresh_budgets(jp);
}

int32_t sqjit_try_execute_current(SQVM *vm, SQObjectPtr &result)
{
    if (!sqjit_active() || !vm || !vm->ci || vm->_debughook ||
        type(vm->ci->_closure) != SQT_CLOSURE)
        return 0;
    sqjit_proto_runtime_tick++;
    SQClosure *closure = _closure(vm->ci->_closure);
    SQFunctionProto *proto = closure->_function;
    SQJitDiagProto *st = stats_of(proto);
    SQJIT_COUNT(exec_attempts);
    if (st)
        st->exec++;
    SQJitProto *jp = proto->jit_state;
    if (!jp || !jp->native)
        return 0;
    if (sqjit_proto_runtime_tick < jp->backoff_until) {
        SQJIT_COUNT(backoff_proto_skips);
        if (st)
            st->skips++;
        return 0;
    }
    SQJitNative *native = runnable_native(proto, jp);
    SQObjectPtr *base = &vm->_stack._vals[vm->_stackbase];
    if (!native || !sqjit_native_precheck(native, base))
        return 0;

    SQObjectPtr value;
    int64_t r;
    {
        SQJitCallBounds bounds(vm, base + proto->stack_size);
        r = native->entry(base, &value, closure);
    }
    if (r == 0) {
        SQJIT_COUNT(exec_guard_fail);
        if (st)
            st->exec_guard_fail++;
        add_churn(proto, jp, 1);
        return 0;
    }
    if (r != 1)
        return 3;
    // The frame returns its register 0, as the interpreter's return does.
    base[0] = std::move(value);
    bool root = vm->Return(0, 0, vm->temp_reg);
    note_success(jp);
    SQJIT_COUNT(exec_success);
    if (st)
        st->exec_success++;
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

namespace
{

enum class DirectEvent { attempt, miss, skip, guard_fail, success };

// Statistics of the direct-call path, out of its way (statistics only).
[[gnu::noinline, gnu::cold]] void count_direct(const SQFunctionProto *proto, DirectEvent what)
{
    SQJitDiagProto *st = proto ? stats_of(proto) : nullptr;
    switch (what) {
    case DirectEvent::attempt:
        SQJIT_COUNT(direct_attempts);
        if (st)
            st->direct++;
        return;
    case DirectEvent::success:
        SQJIT_COUNT(direct_success);
        if (st)
            st->direct_success++;
        return;
    case DirectEvent::skip:
        SQJIT_COUNT(backoff_proto_skips);
        if (st)
            st->skips++;
        break;
    case DirectEvent::guard_fail:
        SQJIT_COUNT(direct_guard_fail);
        if (st)
            st->direct_guard_fail++;
        break;
    case DirectEvent::miss: break;
    }
    // A skip and a guard failure are misses too.
    SQJIT_COUNT(direct_miss);
    if (st)
        st->direct_miss++;
}

} // namespace

#define SQJIT_DIRECT(what)                                                                         \
    do {                                                                                           \
        if (sqjit_trace_stats_enabled)                                                             \
            count_direct(proto, DirectEvent::what);                                                \
    } while (0)

bool sqjit_try_execute_closure(SQVM *vm, SQClosure *closure, SQObjectPtr *args, int64_t nargs,
                               SQObjectPtr &result)
{
    if (!sqjit_active() || !vm || !closure || !args || vm->_debughook)
        return false;
    sqjit_proto_runtime_tick++;
    SQFunctionProto *proto = closure->_function;
    SQJIT_DIRECT(attempt);
    // A closure with a bound environment runs with that environment as
    // `this`, which only pushing a frame puts in place.
    if (!proto || proto->is_generator || proto->has_varargs || proto->default_param_count != 0 ||
        nargs != proto->parameter_count || closure->_env || !proto->jit_state ||
        !proto->jit_state->native) {
        SQJIT_DIRECT(miss);
        return false;
    }
    SQJitProto *jp = proto->jit_state;
    if (sqjit_proto_runtime_tick < jp->backoff_until) {
        SQJIT_DIRECT(skip);
        return false;
    }
    SQJitNative *native = runnable_native(proto, jp);
    // Generated code may write the callee's whole frame beyond the
    // arguments: the VM stack must hold it (with the interpreter's margin).
    SQInteger first = args - vm->_stack._vals;
    if (!native || first < 0 ||
        first + proto->stack_size + SQ_STACK_MARGIN > (SQInteger)vm->_stack.size()) {
        SQJIT_DIRECT(miss);
        return false;
    }
    // (Generated code checks everything itself.)
    int64_t r = 0;
    SQObjectPtr value;
    if (native->kind == 0 || sqjit_native_precheck(native, args)) {
        // The callee's frame beyond its arguments (which the interpreter
        // still needs when the run fails) is cleared too.
        SQJitCallBounds bounds(vm, args + nargs);
        sqjit_call_high_water = args + proto->stack_size;
        r = native->entry(args, &value, closure);
    }
    if (r == 1) {
        result = std::move(value);
        note_success(jp);
        SQJIT_DIRECT(success);
        if (!native->trace_done && sqjit_trace_enabled) {
            native->trace_done = true;
            trace("[sqjit] executed native proto '%s' by direct call\n", proto);
        }
        return true;
    }
    if (r == 0) {
        SQJIT_DIRECT(guard_fail);
        add_churn(proto, jp, 4);
        return false;
    }
    SQJIT_DIRECT(miss);
    return false;
}

namespace
{

bool loop_rejected(const SQJitProto *jp, int64_t ip)
{
    for (int64_t i = 0; i < jp->rejected_loop_count; i++)
        if (jp->rejected_loops[i] == ip)
            return true;
    return false;
}

// The compiled loop headed at ip, or null.
SQJitLoop *compiled_loop_at(const SQJitProto *jp, int64_t ip)
{
    for (int32_t k = 0; k < jp->loop_count; k++)
        if (jp->loops[k].ip == ip)
            return &jp->loops[k];
    return nullptr;
}

// Remembers a head never to offer to the compiler again: 8 entries, then
// overwritten in rotation. Its back edge (when known, else -1) is not
// offered again either.
void remember_rejected_loop(SQFunctionProto *proto, SQJitProto *jp, int64_t ip, int64_t back_edge)
{
    if (uint8_t *map = sqjit_loop_map_of(proto, jp);
        map && back_edge >= 0 && back_edge < jp->loop_map_size)
        map[back_edge] = SQJIT_LOOP_MAP_SKIP;
    if (jp->rejected_loop_count < SQJIT_MAX_REJECTED_LOOPS) {
        jp->rejected_loops[jp->rejected_loop_count++] = ip;
    } else if (jp->rejected_loops[SQJIT_MAX_REJECTED_LOOPS - 1] != ip) {
        jp->rejected_loops[jp->rejected_loop_cursor] = ip;
        jp->rejected_loop_cursor = (jp->rejected_loop_cursor + 1) % SQJIT_MAX_REJECTED_LOOPS;
    }
}

// A free loop record (the loop map exists once it is given); null
// when the prototype holds SQJIT_MAX_LOOPS loops already or memory is out.
SQJitLoop *new_loop_record(SQFunctionProto *proto, SQJitProto *jp)
{
    if (jp->loop_count >= SQJIT_MAX_LOOPS || !sqjit_loop_map_of(proto, jp))
        return nullptr;
    if (!jp->loops) {
        void *block = sq_vm_malloc(sizeof(SQJitLoop) * SQJIT_MAX_LOOPS);
        if (!block)
            return nullptr;
        jp->loops = static_cast<SQJitLoop *>(block);
        for (int k = 0; k < SQJIT_MAX_LOOPS; k++)
            new (&jp->loops[k]) SQJitLoop();
    }
    return &jp->loops[jp->loop_count];
}

void trace_loop(const char *format, const SQFunctionProto *proto, int64_t a)
{
    if (sqjit_trace_enabled) {
        std::printf(format, proto_name(proto), (int)a);
        std::fflush(stdout);
    }
}

// A failed native loop run: churn rises by 2; beyond the limit a back-off
// window of 128 attempts starts, doubling up to 32768.
void note_loop_guard_fail(SQFunctionProto *proto, SQJitLoop *loop)
{
    loop->guard_churn += 2;
    if (loop->guard_churn <= kChurnLimit)
        return;
    int64_t length;
    if (loop->backoff_length <= 0)
        length = 128;
    else if (loop->backoff_length < 0x4000)
        length = loop->backoff_length * 2;
    else
        length = 0x8000;
    loop->backoff_length = length;
    loop->backoff_until = sqjit_loop_runtime_tick + length;
    loop->guard_churn = 0;
    SQJIT_COUNT(backoff_loop);
    if (SQJitDiagLoop *ls = loop_stats_of(proto, loop->ip))
        ls->backoffs++;
    if (sqjit_trace_enabled) {
        std::printf("[sqjit] backing off native loop in proto '%s' at ip %d for %d attempts after "
                    "guard churn\n",
                    proto_name(proto), (int)loop->ip, (int)length);
        std::fflush(stdout);
    }
}

// Finds and compiles the loop headed at ip once the prototype's loops are
// hot; the compiled loop, or null (not hot yet, or rejected).
SQJitLoop *compile_loop_at(SQFunctionProto *proto, SQJitProto *jp, SQObjectPtr *base,
                           SQClosure *closure, int64_t ip, SQJitDiagLoop *ls)
{
    int64_t start, back_edge, exit;
    if (!sqjit_backend_loop_find_region(proto, ip, &start, &back_edge, &exit)) {
        SQJIT_COUNT(loop_find_fail);
        if (ls)
            ls->find_fail++;
        remember_rejected_loop(proto, jp, ip, -1);
        return nullptr;
    }
    if (++jp->loop_hot_count < sqjit_threshold) {
        if (uint8_t *map = sqjit_loop_map_of(proto, jp))
            map[back_edge] = SQJIT_LOOP_MAP_COUNTING;
        return nullptr;
    }
    trace_loop("[sqjit] hot loop in proto '%s' reached JIT threshold at ip %d\n", proto, ip);
    SQJIT_COUNT(loop_compile);
    if (ls)
        ls->compile++;
    jp->loop_ip = ip;
    jp->loop_exit_ip = exit;
    SQJitLoop *loop = new_loop_record(proto, jp);
    sqjit_diag_clear_transient_reject();
    if (!loop ||
        !sqjit_backend_compile_loop(proto, base, closure, start, ip, back_edge, exit, loop)) {
        SQJIT_COUNT(loop_fail);
        if (ls)
            ls->compile_fail++;
        jp->loop_compile_failures++;
        // A loop that calls a function not compiled yet is tried again once
        // the prototype's loops are hot again (a few times at most).
        if (sqjit_diag_consume_transient_reject() && jp->loop_compile_failures <= 15) {
            jp->loop_hot_count = 0;
            trace_loop("[sqjit] loop in proto '%s' at ip %d is not native eligible yet\n", proto,
                       ip);
            return nullptr;
        }
        remember_rejected_loop(proto, jp, ip, back_edge);
        trace_loop("[sqjit] loop in proto '%s' at ip %d is not native eligible\n", proto, ip);
        return nullptr;
    }
    loop->ip = ip;
    loop->exit_ip = exit;
    jp->loop_map[back_edge] = (uint8_t)(SQJIT_LOOP_MAP_COMPILED + jp->loop_count++);
    // The interpreter offers the marked back edge every time.
    proto->instructions[back_edge]._arg3 = SQJIT_BACK_EDGE_MARK;
    jp->compile_count++;
    SQJIT_COUNT(loop_success);
    if (ls)
        ls->compile_success++;
    if (sqjit_trace_enabled) {
        std::printf("[sqjit] compiled native loop in proto '%s' ip %d..%d\n", proto_name(proto),
                    (int)ip, (int)back_edge);
        std::fflush(stdout);
    }
    return loop;
}

// The head of the loop that the backward jump at back_edge closes: the
// conditional jump between the jump's target and the jump that leaves just
// after it, and whose region ends at this very jump (a backward jump of a
// continue statement closes no region); -1 when there is none.
int64_t loop_head_of(const SQFunctionProto *proto, int64_t back_edge)
{
    int64_t target = back_edge + 1 + proto->instructions[back_edge]._arg1;
    for (int64_t h = target < 0 ? 0 : target; h < back_edge; h++) {
        const SQInstruction &ins = proto->instructions[h];
        if ((ins.op != SQOP_COMPARE_JUMP && ins.op != SQOP_JUMP_IF_FALSE) ||
            h + 1 + ins._arg1 != back_edge + 1)
            continue;
        int64_t start, edge, exit;
        if (sqjit_backend_loop_find_region(proto, h, &start, &edge, &exit) && edge == back_edge)
            return h;
    }
    return -1;
}

} // namespace

bool sqjit_try_execute_current_loop(SQVM *vm, int64_t ip)
{
    if (!sqjit_active() || !vm || !vm->ci || vm->_debughook ||
        type(vm->ci->_closure) != SQT_CLOSURE)
        return false;
    sqjit_loop_runtime_tick++;
    SQClosure *closure = _closure(vm->ci->_closure);
    SQFunctionProto *proto = closure->_function;
    SQJitDiagLoop *ls = loop_stats_of(proto, ip);
    SQJIT_COUNT(loop_try);
    if (ls)
        ls->tries++;
    if (proto->is_generator || ip < 0 || ip >= proto->instruction_count)
        return false;
    SQJitProto *jp = proto->jit_state;
    SQJitLoop *loop = nullptr;
    if (jp) {
        if (loop_rejected(jp, ip))
            return false;
        loop = compiled_loop_at(jp, ip);
        if (loop && sqjit_loop_runtime_tick < loop->backoff_until) {
            SQJIT_COUNT(backoff_loop_skips);
            if (ls)
                ls->skips++;
            return false;
        }
    }
    SQObjectPtr *base = &vm->_stack._vals[vm->_stackbase];
    if (!loop) {
        if (!jp && !(jp = sqjit_ensure_proto(proto)))
            return false;
        loop = compile_loop_at(proto, jp, base, closure, ip, ls);
        if (!loop)
            return false;
    }

    SQJIT_COUNT(loop_exec);
    if (ls)
        ls->exec++;
    int64_t resume = ip;
    int64_t r;
    {
        SQJitCallBounds bounds(vm, base + proto->stack_size);
        r = loop->entry(base, &resume, closure);
    }
    if (r == 2 && resume >= 0 && resume < proto->instruction_count) {
        // A side exit: the loop ran up to a failed guard, the VM stack holds
        // the state there and the interpreter resumes at that instruction.
        SQJIT_COUNT(loop_guard_fail);
        if (ls)
            ls->guard_fail++;
        vm->ci->_ip = proto->instructions + resume;
        note_loop_guard_fail(proto, loop);
        return true;
    }
    if (r == 1) {
        if (resume < 0 || resume > proto->instruction_count)
            return false;
        SQJIT_COUNT(loop_exec_success);
        if (ls)
            ls->exec_success++;
        vm->ci->_ip = proto->instructions + resume;
        if (loop->guard_churn > 0)
            loop->guard_churn--;
        loop->backoff_until = 0;
        if (loop->guard_churn == 0)
            loop->backoff_length = 0;
        if (!loop->trace_done && sqjit_trace_enabled) {
            loop->trace_done = true;
            trace_loop("[sqjit] executed native loop in proto '%s' at ip %d\n", proto, ip);
        }
        return true;
    }
    SQJIT_COUNT(loop_guard_fail);
    if (ls)
        ls->guard_fail++;
    if (r == 0)
        note_loop_guard_fail(proto, loop);
    return false;
}

bool sqjit_on_back_edge(SQVM *vm, int64_t offset)
{
    if (!vm || !vm->ci || type(vm->ci->_closure) != SQT_CLOSURE)
        return false;
    SQFunctionProto *proto = _closure(vm->ci->_closure)->_function;
    int64_t back_edge = (vm->ci->_ip - proto->instructions) - 1 - offset;
    if (back_edge < 0 || back_edge >= proto->instruction_count)
        return false;
    SQInstruction &jump = proto->instructions[back_edge];
    // The back edges counted since the JIT last looked.
    int64_t credit = 0;
    if (sqjit_back_edge_countdown < 0) {
        credit = back_edge_given + 1;
        restart_back_edge_countdown();
    }
    if (!sqjit_active() || proto->is_generator) {
        jump._arg3 = 0;
        return false;
    }
    if (vm->_debughook)
        return false;
    SQJitProto *jp = sqjit_ensure_proto(proto);
    if (!jp)
        return false;
    uint8_t m = jp->loop_map[back_edge];
    if (m >= SQJIT_LOOP_MAP_COMPILED)
        return sqjit_try_execute_current_loop(vm, jp->loops[m - SQJIT_LOOP_MAP_COMPILED].ip);
    // Only compiled loops are marked (a mark can come with bytecode saved
    // while the JIT ran).
    jump._arg3 = 0;
    if (m == SQJIT_LOOP_MAP_SKIP || credit == 0)
        return false;
    int64_t head = loop_head_of(proto, back_edge);
    if (head < 0) {
        jp->loop_map[back_edge] = SQJIT_LOOP_MAP_SKIP;
        return false;
    }
    // The last of them is counted by the offer itself.
    jp->loop_hot_count += credit - 1;
    return sqjit_try_execute_current_loop(vm, head);
}
