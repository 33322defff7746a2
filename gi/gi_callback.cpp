// Script closures called from C: one callback record per closure passed for
// a callback parameter, with a libffi closure whose code address C calls.
//
// A record holds a strong reference to the script closure and, when the VM
// that made the call is a coroutine thread, to that thread too, so that a
// callback arriving after the coroutine finished still has a VM to run in.
// Records live as their scope says: call scope until the call returns, async
// scope until the first invocation (or while a boolean callback keeps
// returning true), notified scope until C calls the destroy notify, forever
// scope for the life of the process.
//
// Script code runs only on the thread that made the record. A callback that
// C invokes on another thread is handed to that thread's main context (the
// thread default when the record was made) and the calling thread waits for
// the result; a destroy notify from another thread is handed over the same
// way without waiting.
#include <cstdio>
#include <cstring>

#include "tazu_gi.h"
#include "tazu_host.h"

struct TazuCallback {
    HSQUIRRELVM vm = nullptr; // the VM that made the call
    SQObject closure{};       // strong reference
    SQObject thread{};        // strong reference to a coroutine VM, else null
    bool one_shot = false;
    GICallbackInfo *info = nullptr;
    ffi_closure *closure_mem = nullptr;
    gpointer code = nullptr;
    ffi_cif cif{};
    ffi_type **arg_types = nullptr;
    int n_args = 0;
    bool returns_boolean = false;
    TazuFfiSignature sig;            // parameters, result, values lent to C
    GThread *owner = nullptr;        // the thread scripts run on
    GMainContext *context = nullptr; // its thread-default context, referenced
};

namespace
{

void report_error(HSQUIRRELVM vm, const char *what)
{
    tazu_gi_report_last_error(vm, "callback", what);
}

void retire(TazuCallback *cb);

// Runs the script closure of `cb` on the current (script) thread with the
// in and in-out values as arguments (the user data left out), and writes
// its result back for C.
void run_callback(TazuCallback *cb, void *result, void **args)
{
    HSQUIRRELVM vm = cb->vm;
    ffi_type *rtype = cb->cif.rtype;
    if (rtype != &ffi_type_void)
        std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    // A runtime being torn down runs no more script code: C gets zeros.
    if (tazu_signal_vm_is_closing(tazu_root_vm(vm)))
        return;
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, cb->closure);
    sq_pushnull(vm);
    SQInteger pushed = 1 + cb->sig.push_arguments(vm, args);
    bool returned_true = false;
    unsigned long reports = tazu_error_report_count();
    if (SQ_SUCCEEDED(sq_call(vm, pushed, SQTrue, SQTrue)))
        cb->sig.write_results(vm, sq_gettop(vm), result, rtype, args, &returned_true);
    else
        tazu_report_unreported(vm, reports, "callback");
    sq_settop(vm, top);
    // What C got two invocations ago is no longer in use.
    cb->sig.finish_invocation();
    // A one-shot record ends here, unless a boolean callback asked to run
    // again by returning true.
    if (cb->one_shot && !(cb->returns_boolean && returned_true))
        retire(cb);
}

// Work handed to the script thread: the calling thread waits until it ran.
// The job is shared by the waiting thread and the idle source (two
// references), so that one given up on is never read after it is freed.
struct CrossThreadJob {
    void (*run)(void *);
    void *data;
    GMutex mutex;
    GCond cond;
    enum { PENDING, RUNNING, DONE, ABANDONED } state;
    gint refs;
};

// How long the calling thread sleeps between checks while it waits, and how
// long the script thread's context may go unowned (nobody iterating it)
// before the call is given up.
constexpr gint64 WAIT_SLICE_US = 50 * G_TIME_SPAN_MILLISECOND;
constexpr gint64 STALLED_CONTEXT_GRACE_US = 2 * G_TIME_SPAN_SECOND;

void job_unref(gpointer data)
{
    auto *job = static_cast<CrossThreadJob *>(data);
    if (!g_atomic_int_dec_and_test(&job->refs))
        return;
    g_mutex_clear(&job->mutex);
    g_cond_clear(&job->cond);
    g_free(job);
}

gboolean run_cross_thread_job(gpointer data)
{
    auto *job = static_cast<CrossThreadJob *>(data);
    g_mutex_lock(&job->mutex);
    bool wanted = job->state == CrossThreadJob::PENDING;
    if (wanted)
        job->state = CrossThreadJob::RUNNING;
    g_mutex_unlock(&job->mutex);
    if (!wanted)
        return G_SOURCE_REMOVE;
    job->run(job->data);
    g_mutex_lock(&job->mutex);
    job->state = CrossThreadJob::DONE;
    g_cond_signal(&job->cond);
    g_mutex_unlock(&job->mutex);
    return G_SOURCE_REMOVE;
}

// True when no thread owns `context` now (nobody is iterating it).
bool context_unowned(GMainContext *context)
{
    if (!g_main_context_acquire(context))
        return false;
    g_main_context_release(context);
    return true;
}

// Runs `run(data)` on `owner`: at once when this is that thread, else in an
// idle source of `context` (owner's thread-default context) while this
// thread waits for it, so that script code never runs on two threads at
// once. The wait is given up, with a line on standard error and false
// returned, when waiting could never end: this thread owns that context
// itself, or nobody has iterated it for a grace period (the main loop has
// quit, or the script thread is blocked).
bool run_on_owner(GThread *owner, GMainContext *context, void (*run)(void *), void *data)
{
    if (g_thread_self() == owner) {
        run(data);
        return true;
    }
    const char *reason = nullptr;
    if (g_main_context_is_owner(context)) {
        reason = "the calling thread owns the script thread's main context";
    } else {
        auto *job = g_new0(CrossThreadJob, 1);
        job->run = run;
        job->data = data;
        job->refs = 2;
        job->state = CrossThreadJob::PENDING;
        g_mutex_init(&job->mutex);
        g_cond_init(&job->cond);
        GSource *source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, run_cross_thread_job, job, job_unref);
        g_source_attach(source, context);
        gint64 unowned_since = 0;
        g_mutex_lock(&job->mutex);
        while (job->state != CrossThreadJob::DONE) {
            gint64 deadline = g_get_monotonic_time() + WAIT_SLICE_US;
            if (g_cond_wait_until(&job->cond, &job->mutex, deadline) ||
                job->state != CrossThreadJob::PENDING)
                continue;
            g_mutex_unlock(&job->mutex);
            bool stalled = false;
            if (context_unowned(context)) {
                gint64 now = g_get_monotonic_time();
                if (!unowned_since)
                    unowned_since = now;
                stalled = now - unowned_since >= STALLED_CONTEXT_GRACE_US;
            } else {
                unowned_since = 0;
            }
            g_mutex_lock(&job->mutex);
            if (stalled && job->state == CrossThreadJob::PENDING) {
                job->state = CrossThreadJob::ABANDONED;
                reason = "the script thread's main context is not iterated";
                break;
            }
        }
        g_mutex_unlock(&job->mutex);
        if (reason)
            g_source_destroy(source);
        g_source_unref(source);
        job_unref(job);
    }
    if (reason)
        g_printerr("[tazu] call of a script function from another thread dropped: %s\n", reason);
    return reason == nullptr;
}

struct CallbackInvocation {
    TazuCallback *cb;
    void *result;
    void **args;
};

void run_invocation(void *data)
{
    auto *call = static_cast<CallbackInvocation *>(data);
    run_callback(call->cb, call->result, call->args);
}

void ffi_handler(ffi_cif *, void *result, void **args, void *data)
{
    auto *cb = static_cast<TazuCallback *>(data);
    CallbackInvocation call{cb, result, args};
    if (!run_on_owner(cb->owner, cb->context, run_invocation, &call)) {
        // C gets zeros, as for a callback that raised.
        ffi_type *rtype = cb->cif.rtype;
        if (rtype != &ffi_type_void)
            std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    }
}

// A GClosure calling a script function with all its values, on the root
// VM and the thread that made it.
struct ScriptClosure {
    GClosure closure;
    HSQUIRRELVM vm;
    SQObject callable;
    GThread *owner;
    GMainContext *context;
};

struct ClosureInvocation {
    ScriptClosure *closure;
    GValue *return_value;
    guint n_values;
    const GValue *values;
};

void run_closure(void *data)
{
    auto *call = static_cast<ClosureInvocation *>(data);
    HSQUIRRELVM vm = call->closure->vm;
    if (tazu_signal_vm_is_closing(vm))
        return;
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, call->closure->callable);
    sq_pushnull(vm);
    for (guint i = 0; i < call->n_values; i++)
        tazu_push_gvalue(vm, &call->values[i]);
    bool wanted = call->return_value && G_VALUE_TYPE(call->return_value) != 0 &&
                  G_VALUE_TYPE(call->return_value) != G_TYPE_NONE;
    unsigned long reports = tazu_error_report_count();
    if (SQ_FAILED(sq_call(vm, call->n_values + 1, wanted, SQTrue)))
        tazu_report_unreported(vm, reports, "callback");
    else if (wanted && SQ_FAILED(tazu_get_gvalue(vm, -1, call->return_value)))
        report_error(vm, "return value");
    sq_settop(vm, top);
}

void run_invocation_of_closure(void *data)
{
    run_closure(data);
}

void closure_marshal(GClosure *closure, GValue *return_value, guint n_values, const GValue *values,
                     gpointer, gpointer)
{
    auto *script = reinterpret_cast<ScriptClosure *>(closure);
    ClosureInvocation call{script, return_value, n_values, values};
    run_on_owner(script->owner, script->context, run_invocation_of_closure, &call);
}

// Drops what the record holds in the runtime: the script closure, the
// coroutine it was made in, and the values lent to C. Runs on the script
// thread; a VM being torn down frees its values itself.
void release_script_side(TazuCallback *cb)
{
    cb->sig.returned.release();
    cb->sig.returned_before.release();
    if (!cb->vm)
        return;
    HSQUIRRELVM root = tazu_root_vm(cb->vm);
    if (!tazu_signal_vm_is_closing(root)) {
        if (sq_type(cb->closure) != SQT_NULL && sq_getrefcount(root, &cb->closure) > 0)
            sq_release(root, &cb->closure);
        if (sq_type(cb->thread) != SQT_NULL)
            sq_release(root, &cb->thread);
    }
    sq_resetobject(&cb->closure);
    sq_resetobject(&cb->thread);
    cb->vm = nullptr;
}

void free_record(TazuCallback *cb)
{
    release_script_side(cb);
    if (cb->closure_mem)
        ffi_closure_free(cb->closure_mem);
    g_free(cb->arg_types);
    if (cb->info)
        g_base_info_unref(cb->info);
    if (cb->context)
        g_main_context_unref(cb->context);
    delete cb;
}

// Records whose one call is over. Their libffi closure is still the code C
// is returning through (and its call interface is read on the way out), so
// it is freed later: when the next record is made or freed, by which time
// that return has long finished.
GMutex finished_mu;
std::vector<TazuCallback *> *finished_records = nullptr;

void retire(TazuCallback *cb)
{
    release_script_side(cb);
    g_mutex_lock(&finished_mu);
    if (!finished_records)
        finished_records = new std::vector<TazuCallback *>();
    finished_records->push_back(cb);
    g_mutex_unlock(&finished_mu);
}

void free_finished_records()
{
    std::vector<TazuCallback *> records;
    g_mutex_lock(&finished_mu);
    if (finished_records)
        records.swap(*finished_records);
    g_mutex_unlock(&finished_mu);
    for (TazuCallback *cb : records)
        free_record(cb);
}

gboolean free_record_on_owner(gpointer data)
{
    free_record(static_cast<TazuCallback *>(data));
    return G_SOURCE_REMOVE;
}

void finalize_closure(gpointer, GClosure *closure)
{
    auto *script = reinterpret_cast<ScriptClosure *>(closure);
    if (!tazu_signal_vm_is_closing(script->vm) && sq_getrefcount(script->vm, &script->callable) > 0)
        sq_release(script->vm, &script->callable);
    g_main_context_unref(script->context);
}

} // namespace

ffi_type *tazu_ffi_type_for_gi(GITypeInfo *type_info, bool is_return)
{
    switch (g_type_info_get_tag(type_info)) {
    case GI_TYPE_TAG_VOID:
        return is_return && !g_type_info_is_pointer(type_info) ? &ffi_type_void : &ffi_type_pointer;
    case GI_TYPE_TAG_BOOLEAN:
    case GI_TYPE_TAG_INT32: return &ffi_type_sint32;
    case GI_TYPE_TAG_INT8: return &ffi_type_sint8;
    case GI_TYPE_TAG_UINT8: return &ffi_type_uint8;
    case GI_TYPE_TAG_INT16: return &ffi_type_sint16;
    case GI_TYPE_TAG_UINT16: return &ffi_type_uint16;
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_UNICHAR: return &ffi_type_uint32;
    case GI_TYPE_TAG_INT64: return &ffi_type_sint64;
    case GI_TYPE_TAG_UINT64: return &ffi_type_uint64;
    case GI_TYPE_TAG_FLOAT: return &ffi_type_float;
    case GI_TYPE_TAG_DOUBLE: return &ffi_type_double;
    case GI_TYPE_TAG_GTYPE:
    case GI_TYPE_TAG_UTF8:
    case GI_TYPE_TAG_FILENAME:
    case GI_TYPE_TAG_ARRAY:
    case GI_TYPE_TAG_GLIST:
    case GI_TYPE_TAG_GSLIST:
    case GI_TYPE_TAG_GHASH:
    case GI_TYPE_TAG_ERROR: return &ffi_type_pointer;
    case GI_TYPE_TAG_INTERFACE: {
        if (g_type_info_is_pointer(type_info))
            return &ffi_type_pointer;
        GIBaseInfo *iface = g_type_info_get_interface(type_info);
        GIInfoType kind = iface ? g_base_info_get_type(iface) : GI_INFO_TYPE_INVALID;
        if (iface)
            g_base_info_unref(iface);
        if (kind == GI_INFO_TYPE_ENUM || kind == GI_INFO_TYPE_FLAGS)
            return &ffi_type_sint32;
        // Records by value cannot cross a libffi closure here.
        if (kind == GI_INFO_TYPE_STRUCT || kind == GI_INFO_TYPE_UNION || kind == GI_INFO_TYPE_BOXED)
            return nullptr;
        return &ffi_type_pointer;
    }
    default: return nullptr;
    }
}

void tazu_ffi_arg_to_gi(GIArgument *slot, GITypeInfo *type_info, const void *value)
{
    std::memset(slot, 0, sizeof *slot);
    GITypeTag tag = g_type_info_get_tag(type_info);
    switch (tag) {
    case GI_TYPE_TAG_BOOLEAN: slot->v_boolean = *static_cast<const gint32 *>(value) ? 1 : 0; break;
    case GI_TYPE_TAG_INT8:
    case GI_TYPE_TAG_UINT8: std::memcpy(slot, value, 1); break;
    case GI_TYPE_TAG_INT16:
    case GI_TYPE_TAG_UINT16: std::memcpy(slot, value, 2); break;
    case GI_TYPE_TAG_INT32:
    case GI_TYPE_TAG_UINT32:
    case GI_TYPE_TAG_UNICHAR:
    case GI_TYPE_TAG_FLOAT: std::memcpy(slot, value, 4); break;
    case GI_TYPE_TAG_INTERFACE:
        // Enums and flags are ints; everything else (callbacks included,
        // which introspection does not mark as pointers) is a pointer.
        std::memcpy(slot, value,
                    tazu_ffi_type_for_gi(type_info, false) == &ffi_type_sint32 ? 4 : 8);
        break;
    default: std::memcpy(slot, value, 8); break;
    }
}

TazuCallback *tazu_callback_new(HSQUIRRELVM vm, SQInteger index, GICallbackInfo *info,
                                GIScopeType scope, bool has_destroy, gpointer *code)
{
    free_finished_records();
    auto *cb = new TazuCallback();
    cb->vm = vm;
    sq_resetobject(&cb->closure);
    sq_resetobject(&cb->thread);
    sq_getstackobj(vm, index, &cb->closure);
    sq_addref(vm, &cb->closure);
    // A coroutine VM must outlive the callbacks made in it.
    if (tazu_root_vm(vm) != vm) {
        sq_pushthread(vm, vm);
        sq_getstackobj(vm, -1, &cb->thread);
        sq_addref(vm, &cb->thread);
        sq_pop(vm, 1);
    }
    cb->owner = g_thread_self();
    cb->context = g_main_context_ref_thread_default();
    cb->info = g_base_info_ref(info);

    int n = g_callable_info_get_n_args(info);
    cb->n_args = n;
    cb->arg_types = g_new0(ffi_type *, n > 0 ? n : 1);
    ffi_type *rtype = cb->sig.init(info, cb->arg_types);
    cb->returns_boolean = g_type_info_get_tag(cb->sig.return_type) == GI_TYPE_TAG_BOOLEAN;
    bool supported = rtype != nullptr;
    if (supported && rtype) {
        cb->closure_mem =
            static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &cb->code));
        supported =
            cb->closure_mem &&
            ffi_prep_cif(&cb->cif, FFI_DEFAULT_ABI, n, rtype, cb->arg_types) == FFI_OK &&
            ffi_prep_closure_loc(cb->closure_mem, &cb->cif, ffi_handler, cb, cb->code) == FFI_OK;
    } else {
        supported = false;
    }
    if (!supported) {
        free_record(cb);
        sq_throwerror(
            vm, "tazu: failed to prepare FFI closure for callback (unsupported parameter type)");
        return nullptr;
    }
    cb->one_shot = scope == GI_SCOPE_TYPE_ASYNC && !has_destroy;
    *code = cb->code;
    return cb;
}

GClosure *tazu_gi_closure_new(HSQUIRRELVM vm, SQInteger index)
{
    GClosure *closure = g_closure_new_simple(sizeof(ScriptClosure), nullptr);
    auto *script = reinterpret_cast<ScriptClosure *>(closure);
    script->vm = tazu_root_vm(vm);
    sq_resetobject(&script->callable);
    sq_getstackobj(vm, index, &script->callable);
    sq_addref(script->vm, &script->callable);
    script->owner = g_thread_self();
    script->context = g_main_context_ref_thread_default();
    g_closure_set_marshal(closure, closure_marshal);
    g_closure_add_finalize_notifier(closure, nullptr, finalize_closure);
    return closure;
}

bool tazu_gi_run_on_owner(GThread *owner, GMainContext *context, void (*run)(void *), void *data)
{
    return run_on_owner(owner, context, run, data);
}

void tazu_callback_destroy_notify(gpointer record)
{
    free_finished_records();
    auto *cb = static_cast<TazuCallback *>(record);
    if (!cb)
        return;
    if (g_thread_self() != cb->owner) {
        // Script values are released on the script thread only.
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, free_record_on_owner, cb, nullptr);
        g_source_attach(source, cb->context);
        g_source_unref(source);
        return;
    }
    free_record(cb);
}
