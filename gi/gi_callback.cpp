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
    int user_data = -1; // the parameter carrying the record back, or -1
    bool returns_boolean = false;
    // What each parameter is, worked out once.
    struct Param {
        GIArgInfo *arg = nullptr;
        GITypeInfo *type = nullptr;
        GIDirection direction = GI_DIRECTION_IN;
        GITransfer transfer = GI_TRANSFER_NOTHING;
        int array_length = -1;   // for arrays: the parameter holding the length
        bool out_length = false; // the length of an out array: written with it
    };
    std::vector<Param> params;
    GITypeInfo *return_type = nullptr;
    GITransfer return_transfer = GI_TRANSFER_NOTHING;
    GThread *owner = nullptr;        // the thread scripts run on
    GMainContext *context = nullptr; // its thread-default context, referenced
    // Values handed to C that it does not own: those of the latest
    // invocation and of the one before (C may pass those back in), freed
    // after the next invocation or with the record.
    TazuGiAllocs returned;
    TazuGiAllocs returned_before;
};

namespace
{

// The parameter through which C passes the record back: the one whose
// closure index names itself, else a trailing bare pointer.
int find_user_data(GICallableInfo *info)
{
    int n = g_callable_info_get_n_args(info);
    for (int i = 0; i < n; i++) {
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        if (g_arg_info_get_closure(arg.info) == i)
            return i;
    }
    if (n == 0)
        return -1;
    TazuGiInfoRef last(g_callable_info_get_arg(info, n - 1));
    TazuGiInfoRef type(g_arg_info_get_type(last.info));
    GITypeTag tag = g_type_info_get_tag(type.info);
    return tag == GI_TYPE_TAG_VOID || tag == GI_TYPE_TAG_INTERFACE ? n - 1 : -1;
}

void report_error(HSQUIRRELVM vm, const char *what)
{
    sq_getlasterror(vm);
    const char *message = nullptr;
    if (SQ_FAILED(sq_getstring(vm, -1, &message)))
        message = "(error)";
    if (SQPRINTFUNCTION errorfunc = sq_geterrorfunc(vm))
        errorfunc(vm, "tazu: callback %s: %s\n", what, message);
    sq_pop(vm, 1);
}

// A value a callback hands C without transfer must outlive the script
// value it came from (which goes when the callback returns): it is made as
// an owned copy or reference and kept until the next invocation.
GITransfer lent_as_owned(GITransfer transfer)
{
    return transfer == GI_TRANSFER_NOTHING ? GI_TRANSFER_EVERYTHING : transfer;
}

// Writes a converted return value where libffi expects it: integers
// narrower than a register are widened to a full ffi_arg.
void write_ffi_result(void *result, ffi_type *rtype, GITypeInfo *type, const GIArgument &slot)
{
    if (rtype == &ffi_type_void)
        return;
    if (rtype == &ffi_type_float) {
        *static_cast<float *>(result) = slot.v_float;
    } else if (rtype == &ffi_type_double) {
        *static_cast<double *>(result) = slot.v_double;
    } else if (rtype == &ffi_type_pointer) {
        *static_cast<gpointer *>(result) = slot.v_pointer;
    } else if (rtype == &ffi_type_sint64 || rtype == &ffi_type_uint64) {
        *static_cast<guint64 *>(result) = slot.v_uint64;
    } else {
        GITypeTag tag = g_type_info_get_tag(type);
        if (tag == GI_TYPE_TAG_INTERFACE || tag == GI_TYPE_TAG_BOOLEAN)
            tag = GI_TYPE_TAG_INT32;
        SQInteger value = tazu_gi_read_integer(&slot, tag);
        *static_cast<ffi_arg *>(result) = static_cast<ffi_arg>(value);
    }
}

// Reads the value of parameter `i` as C passed it: in values from the
// libffi argument, in-out values through the pointer it carries.
GIArgument read_param(const TazuCallback::Param &p, void **args, int i)
{
    GIArgument slot{};
    if (p.direction == GI_DIRECTION_IN) {
        tazu_ffi_arg_to_gi(&slot, p.type, args[i]);
    } else if (void *location = *static_cast<void **>(args[i])) {
        gsize size = tazu_gi_element_size(p.type);
        std::memcpy(&slot, location, size < sizeof slot ? size : sizeof slot);
    }
    return slot;
}

// Converts the script value on top into what C expects back (a return value
// or an out value). What C does not own is made as an owned copy kept with
// the record (lent_as_owned). False with the error reported.
bool take_result(HSQUIRRELVM vm, TazuCallback *cb, GITypeInfo *type, GITransfer transfer,
                 const char *name, GIArgument *slot, gsize *length)
{
    TazuGiInArg in;
    in.transfer = lent_as_owned(transfer);
    in.name = name;
    in.allocs = &cb->returned;
    if (SQ_FAILED(tazu_get_gi_argument_for(vm, -1, slot, type, in))) {
        report_error(vm, name);
        return false;
    }
    cb->returned.settle(transfer);
    if (length)
        *length = in.length;
    return true;
}

// Writes an out value where C's pointer for parameter `i` points, and the
// element count of an array into its length parameter.
void write_out(HSQUIRRELVM vm, TazuCallback *cb, void **args, int i)
{
    const TazuCallback::Param &p = cb->params[i];
    void *location = *static_cast<void **>(args[i]);
    GIArgument slot{};
    gsize count = 0;
    const char *name = g_base_info_get_name(p.arg);
    if (!location || !take_result(vm, cb, p.type, p.transfer, name, &slot, &count))
        return;
    gsize size = tazu_gi_element_size(p.type);
    if (g_arg_info_is_caller_allocates(p.arg) &&
        g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE) {
        // A record C allocated: its bytes are filled in.
        if (slot.v_pointer)
            std::memcpy(location, slot.v_pointer, size);
    } else {
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE && !g_type_info_is_pointer(p.type))
            size = 4; // enums and flags travel as int
        std::memcpy(location, &slot, size < sizeof slot ? size : sizeof slot);
    }
    int length_index = p.array_length;
    if (length_index >= 0 && length_index < static_cast<int>(cb->params.size()) &&
        cb->params[length_index].direction != GI_DIRECTION_IN) {
        if (void *length_location = *static_cast<void **>(args[length_index])) {
            GIArgument length_slot{};
            GITypeTag tag = g_type_info_get_tag(cb->params[length_index].type);
            tazu_gi_write_integer(&length_slot, tag, static_cast<SQInteger>(count));
            std::memcpy(length_location, &length_slot,
                        tazu_gi_element_size(cb->params[length_index].type));
        }
    }
}

void retire(TazuCallback *cb);

// Runs the script closure of `cb` on the current (script) thread: in and
// in-out values as arguments (the user data left out), then the result
// unpacked the way calls pack theirs: the lone value, or an array of the
// return value (if any) and the out values (array lengths left out).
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
    int n = static_cast<int>(cb->params.size());
    sq_pushobject(vm, cb->closure);
    sq_pushnull(vm);
    SQInteger pushed = 1;
    int outs = 0;
    for (int i = 0; i < n; i++) {
        const TazuCallback::Param &p = cb->params[i];
        if (i == cb->user_data)
            continue;
        if (p.direction != GI_DIRECTION_IN && !p.out_length)
            outs++;
        if (p.direction == GI_DIRECTION_OUT)
            continue;
        GIArgument slot = read_param(p, args, i);
        SQInteger length = -1;
        if (p.array_length >= 0 && p.array_length < n) {
            GIArgument length_slot = read_param(cb->params[p.array_length], args, p.array_length);
            length = tazu_gi_read_integer(&length_slot,
                                          g_type_info_get_tag(cb->params[p.array_length].type));
        }
        if (SQ_FAILED(tazu_push_gi_argument_with_length(vm, &slot, p.type, p.transfer, length))) {
            report_error(vm, "argument");
            sq_pushnull(vm);
        }
        pushed++;
    }
    GITypeTag return_tag = g_type_info_get_tag(cb->return_type);
    bool returned_true = false;
    if (SQ_SUCCEEDED(sq_call(vm, pushed, SQTrue, SQTrue))) {
        SQInteger value = sq_gettop(vm);
        bool has_return = return_tag != GI_TYPE_TAG_VOID;
        bool packed = outs > 1 || (outs == 1 && has_return);
        if (packed && (sq_gettype(vm, value) != SQT_ARRAY ||
                       sq_getsize(vm, value) != outs + (has_return ? 1 : 0))) {
            sq_throwerror(vm, "expected an array of the return value and the out values");
            report_error(vm, "result");
        } else {
            SQInteger position = 0;
            auto element = [&]() {
                if (packed) {
                    sq_pushinteger(vm, position++);
                    sq_get(vm, value);
                } else {
                    sq_push(vm, value);
                }
            };
            if (has_return) {
                element();
                GIArgument slot{};
                if (return_tag == GI_TYPE_TAG_BOOLEAN) {
                    // Only the bool true is true.
                    SQBool flag = SQFalse;
                    returned_true = sq_gettype(vm, -1) == SQT_BOOL &&
                                    SQ_SUCCEEDED(sq_getbool(vm, -1, &flag)) && flag;
                    slot.v_int = returned_true ? 1 : 0;
                    write_ffi_result(result, rtype, cb->return_type, slot);
                } else if (take_result(vm, cb, cb->return_type, cb->return_transfer, "return value",
                                       &slot, nullptr)) {
                    write_ffi_result(result, rtype, cb->return_type, slot);
                }
                sq_pop(vm, 1);
            }
            for (int i = 0; i < n; i++) {
                const TazuCallback::Param &p = cb->params[i];
                if (i == cb->user_data || p.direction == GI_DIRECTION_IN || p.out_length)
                    continue;
                element();
                write_out(vm, cb, args, i);
                sq_pop(vm, 1);
            }
        }
    }
    sq_settop(vm, top);
    // What C got two invocations ago is no longer in use.
    cb->returned_before.release();
    cb->returned_before.swap(cb->returned);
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
    if (SQ_SUCCEEDED(sq_call(vm, call->n_values + 1, wanted, SQTrue)) && wanted &&
        SQ_FAILED(tazu_get_gvalue(vm, -1, call->return_value)))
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
    cb->returned.release();
    cb->returned_before.release();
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
    for (auto &p : cb->params) {
        g_base_info_unref(p.type);
        g_base_info_unref(p.arg);
    }
    if (cb->return_type)
        g_base_info_unref(cb->return_type);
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
        std::memcpy(slot, value, g_type_info_is_pointer(type_info) ? 8 : 4);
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
    cb->user_data = find_user_data(info);

    int n = g_callable_info_get_n_args(info);
    cb->n_args = n;
    cb->arg_types = g_new0(ffi_type *, n > 0 ? n : 1);
    cb->params.resize(n);
    bool supported = true;
    for (int i = 0; i < n; i++) {
        TazuCallback::Param &p = cb->params[i];
        p.arg = g_callable_info_get_arg(info, i);
        p.type = g_arg_info_get_type(p.arg);
        p.direction = g_arg_info_get_direction(p.arg);
        p.transfer = g_arg_info_get_ownership_transfer(p.arg);
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_ARRAY)
            p.array_length = g_type_info_get_array_length(p.type);
        // Out and in-out parameters arrive as pointers.
        cb->arg_types[i] = p.direction == GI_DIRECTION_IN ? tazu_ffi_type_for_gi(p.type, false)
                                                          : &ffi_type_pointer;
        supported = supported && cb->arg_types[i] != nullptr;
    }
    for (auto &p : cb->params)
        if (p.direction != GI_DIRECTION_IN && p.array_length >= 0 && p.array_length < n)
            cb->params[p.array_length].out_length = true;
    cb->return_type = g_callable_info_get_return_type(info);
    cb->return_transfer = g_callable_info_get_caller_owns(info);
    ffi_type *rtype = tazu_ffi_type_for_gi(cb->return_type, true);
    cb->returns_boolean = g_type_info_get_tag(cb->return_type) == GI_TYPE_TAG_BOOLEAN;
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
