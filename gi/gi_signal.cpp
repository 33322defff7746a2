// Signal handlers written in script: the GClosure that calls a script
// callable, its marshaller, delivery from other threads, and the set of VMs
// that are closing.
//
// A handler record belongs to one GClosure. It holds the handler value by a
// strong reference in the root VM of the VM that connected it, the thread
// that connected it and that thread's default main context at the time.
// Handlers always run on the root VM, on the connecting thread:
//
// - an emission on the connecting thread calls the handler at once;
// - an emission on any other thread becomes an emission job: the parameter
//   values are copied, an idle source on the recorded main context runs the
//   handler there, and the emitting thread waits for it. The emitting thread
//   never waits for a context nobody iterates: when the runtime is closing,
//   or the context has not been owned by any thread for a grace period (the
//   main loop has quit, or the script thread is blocked), the emission is
//   dropped with a warning on standard error.
//
// The record is reference counted (atomically): the closure holds one
// reference until it is finalised, and each emission job or deferred release
// holds one while it is queued, so that a queued job never reads freed
// memory. The handler value itself is released exactly once, on the
// connecting thread, when the closure is invalidated (disconnection, or the
// object's disposal); an invalidation on another thread defers the release
// to the connecting context.
//
// The closing-VM set and the list of live records share one mutex. Marking a
// VM closing also detaches every live record of that VM (its root VM pointer
// is cleared), so that no record touches the VM after it is freed, even if a
// later runtime happens to be allocated at the same address.
#include <cstdio>

#include "tazu_gi.h"
#include "tazu_host.h"

namespace
{

// How long the emitting thread sleeps between checks while it waits.
constexpr gint64 WAIT_SLICE_US = 50 * G_TIME_SPAN_MILLISECOND;
// How long the connecting context may stay owned by no thread before a
// waiting emission is dropped.
constexpr gint64 STALLED_CONTEXT_GRACE_US = 2 * G_TIME_SPAN_SECOND;

struct HandlerRecord {
    gint refs;                  // atomic
    HSQUIRRELVM root;           // null once detached; guarded by g_closing_vms_mutex
    SQObject handler;           // strong reference in `root` until released
    bool released;              // the handler reference is gone (connecting thread only)
    GThread *thread;            // the connecting thread
    GMainContext *context;      // its thread-default context at connection, referenced
    HandlerRecord *prev, *next; // the live list, guarded by g_closing_vms_mutex
    // The introspected signal the closure was first invoked for (connecting
    // thread only), to convert container arguments by their element types.
    GISignalInfo *signal_info;
    bool signal_info_known;
};

GMutex g_closing_vms_mutex;
GHashTable *g_closing_vms;     // VM pointers, direct hashing
HandlerRecord *g_live_records; // every record not yet freed

HandlerRecord *record_new(HSQUIRRELVM vm, SQInteger index)
{
    auto *record = g_new0(HandlerRecord, 1);
    record->refs = 1;
    record->root = tazu_root_vm(vm);
    sq_resetobject(&record->handler);
    sq_getstackobj(vm, index, &record->handler);
    sq_addref(record->root, &record->handler);
    record->thread = g_thread_self();
    record->context = g_main_context_ref_thread_default();
    g_mutex_lock(&g_closing_vms_mutex);
    record->next = g_live_records;
    if (g_live_records)
        g_live_records->prev = record;
    g_live_records = record;
    g_mutex_unlock(&g_closing_vms_mutex);
    return record;
}

HandlerRecord *record_ref(HandlerRecord *record)
{
    g_atomic_int_inc(&record->refs);
    return record;
}

void record_unref(HandlerRecord *record)
{
    if (!g_atomic_int_dec_and_test(&record->refs))
        return;
    g_mutex_lock(&g_closing_vms_mutex);
    if (record->prev)
        record->prev->next = record->next;
    else
        g_live_records = record->next;
    if (record->next)
        record->next->prev = record->prev;
    g_mutex_unlock(&g_closing_vms_mutex);
    g_main_context_unref(record->context);
    if (record->signal_info)
        g_base_info_unref(record->signal_info);
    g_free(record);
}

// The root VM the record may still enter, or null when it is detached or
// closing.
HSQUIRRELVM record_live_root(HandlerRecord *record)
{
    g_mutex_lock(&g_closing_vms_mutex);
    HSQUIRRELVM root = record->root;
    if (root && g_closing_vms && g_hash_table_contains(g_closing_vms, root))
        root = nullptr;
    g_mutex_unlock(&g_closing_vms_mutex);
    return root;
}

bool on_connecting_thread(const HandlerRecord *record)
{
    return !record->thread || record->thread == g_thread_self();
}

// Drops the handler reference; on the connecting thread only.
void record_release_handler(HandlerRecord *record)
{
    if (record->released)
        return;
    record->released = true;
    HSQUIRRELVM root = record_live_root(record);
    if (root && sq_getrefcount(root, &record->handler) > 0)
        sq_release(root, &record->handler);
    sq_resetobject(&record->handler);
}

gboolean deferred_release(gpointer data)
{
    record_release_handler(static_cast<HandlerRecord *>(data));
    return G_SOURCE_REMOVE;
}

void record_unref_notify(gpointer data)
{
    record_unref(static_cast<HandlerRecord *>(data));
}

// Hands `callback(record)` to the record's main context, holding a record
// reference until the source is gone. Returns the attached source,
// referenced.
GSource *schedule_on_context(HandlerRecord *record, GSourceFunc callback, gpointer data,
                             GDestroyNotify destroy)
{
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, record->context);
    return source;
}

void closure_invalidated(gpointer data, GClosure *)
{
    auto *record = static_cast<HandlerRecord *>(data);
    if (on_connecting_thread(record)) {
        record_release_handler(record);
        return;
    }
    // The script values belong to the connecting thread: release there.
    record_ref(record);
    g_source_unref(schedule_on_context(record, deferred_release, record, record_unref_notify));
}

void closure_finalized(gpointer data, GClosure *)
{
    record_unref(static_cast<HandlerRecord *>(data));
}

// The introspection info of signal `signal_id`, referenced, or null.
GISignalInfo *find_signal_info(guint signal_id)
{
    GSignalQuery query;
    g_signal_query(signal_id, &query);
    if (query.signal_id == 0)
        return nullptr;
    GIBaseInfo *owner = g_irepository_find_by_gtype(nullptr, query.itype);
    if (!owner)
        return nullptr;
    GISignalInfo *info = nullptr;
    if (g_base_info_get_type(owner) == GI_INFO_TYPE_OBJECT)
        info = g_object_info_find_signal(owner, query.signal_name);
    else if (g_base_info_get_type(owner) == GI_INFO_TYPE_INTERFACE)
        info = g_interface_info_find_signal(owner, query.signal_name);
    g_base_info_unref(owner);
    if (info && g_callable_info_get_n_args(info) != static_cast<gint>(query.n_params)) {
        g_base_info_unref(info);
        info = nullptr;
    }
    return info;
}

// The integer a GValue holds, for array lengths; -1 when it holds none.
SQInteger gvalue_integer(const GValue *value)
{
    switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_LONG: return g_value_get_long(value);
    case G_TYPE_ULONG: return static_cast<SQInteger>(g_value_get_ulong(value));
    case G_TYPE_INT64: return g_value_get_int64(value);
    case G_TYPE_UINT64: return static_cast<SQInteger>(g_value_get_uint64(value));
    default: return -1;
    }
}

// Pushes signal parameter `i` (1 to n-1), by its introspected type when it
// is a container that the GValue alone does not describe.
void push_signal_param(HSQUIRRELVM vm, GISignalInfo *info, guint i, guint n_params,
                       const GValue *params)
{
    GType held = G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(&params[i]));
    if (info && (held == G_TYPE_BOXED || held == G_TYPE_POINTER)) {
        GIArgInfo *arg = g_callable_info_get_arg(info, static_cast<gint>(i - 1));
        GITypeInfo *type = g_arg_info_get_type(arg);
        SQInteger length = -1;
        if (g_type_info_get_tag(type) == GI_TYPE_TAG_ARRAY) {
            gint length_index = g_type_info_get_array_length(type);
            if (length_index >= 0 && static_cast<guint>(length_index) + 1 < n_params)
                length = gvalue_integer(&params[length_index + 1]);
        }
        bool pushed = tazu_push_container_gvalue(vm, &params[i], type, length);
        g_base_info_unref(type);
        g_base_info_unref(arg);
        if (pushed)
            return;
    }
    tazu_push_gvalue(vm, &params[i]);
}

// Writes "[tazu] <what>: <last error>" through the VM's error function and
// clears the error, which is not propagated to GObject or the emitter.
void report_last_error(HSQUIRRELVM vm, const char *what)
{
    sq_getlasterror(vm);
    const char *message = nullptr;
    if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &message)))
        message = "unknown error";
    sq_geterrorfunc(vm)(vm, "[tazu] %s: %s\n", what, message);
    sq_pop(vm, 1);
    sq_reseterror(vm);
}

// Calls the handler on the root VM with parameters 1..n-1 (parameter 0, the
// emitting instance, is not passed) and converts its result into
// `return_value` when one is wanted. Errors go to the VM's error handler.
void deliver(HandlerRecord *record, GValue *return_value, guint n_params, const GValue *params,
             guint signal_id)
{
    if (record->released)
        return;
    HSQUIRRELVM vm = record_live_root(record);
    if (!vm)
        return;
    if (signal_id && !record->signal_info_known) {
        record->signal_info = find_signal_info(signal_id);
        record->signal_info_known = true;
    }
    SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_reservestack(vm, static_cast<SQInteger>(n_params) + 2))) {
        report_last_error(vm, "signal handler not run");
        sq_settop(vm, top);
        return;
    }
    sq_pushobject(vm, record->handler);
    // `this` is the root table, as for any function called from the top
    // level: with null, an assignment to a global inside a handler would
    // fail ("trying to set 'null'").
    sq_pushroottable(vm);
    for (guint i = 1; i < n_params; i++)
        push_signal_param(vm, signal_id ? record->signal_info : nullptr, i, n_params, params);
    GType return_type = return_value ? G_VALUE_TYPE(return_value) : 0;
    bool want = return_type != 0 && return_type != G_TYPE_NONE;
    SQInteger nargs = n_params > 0 ? static_cast<SQInteger>(n_params) : 1;
    unsigned long reports = tazu_error_report_count();
    if (SQ_FAILED(sq_call(vm, nargs, want ? SQTrue : SQFalse, SQTrue))) {
        // An error raised in a script function's body has gone to the error
        // handler; a native function's, a value that cannot be called, or a
        // function refusing the arguments (the handler gets the signal's
        // values without the emitter) has not.
        if (tazu_error_report_count() == reports)
            report_last_error(vm, "signal handler failed");
    } else if (want && SQ_FAILED(tazu_get_gvalue(vm, -1, return_value))) {
        // A result of the wrong type leaves the default return value.
        report_last_error(vm, "signal handler result ignored");
    }
    sq_settop(vm, top);
}

// A cross-thread emission. The emitting thread and the idle source each
// hold one reference; the state is guarded by the mutex.
struct EmissionJob {
    gint refs;             // atomic
    HandlerRecord *record; // referenced
    GValue *params;
    guint n_params;
    GValue result;   // initialised when a result is wanted
    guint signal_id; // 0 when not invoked for a signal
    bool want_result;
    GMutex mutex;
    GCond cond;
    enum { PENDING, RUNNING, DONE, ABANDONED } state;
};

void job_unref(gpointer data)
{
    auto *job = static_cast<EmissionJob *>(data);
    if (!g_atomic_int_dec_and_test(&job->refs))
        return;
    for (guint i = 0; i < job->n_params; i++)
        g_value_unset(&job->params[i]);
    g_free(job->params);
    if (job->want_result)
        g_value_unset(&job->result);
    g_mutex_clear(&job->mutex);
    g_cond_clear(&job->cond);
    record_unref(job->record);
    g_free(job);
}

gboolean run_job(gpointer data)
{
    auto *job = static_cast<EmissionJob *>(data);
    g_mutex_lock(&job->mutex);
    bool run = job->state == EmissionJob::PENDING;
    if (run)
        job->state = EmissionJob::RUNNING;
    g_mutex_unlock(&job->mutex);
    if (!run)
        return G_SOURCE_REMOVE;
    deliver(job->record, job->want_result ? &job->result : nullptr, job->n_params, job->params,
            job->signal_id);
    g_mutex_lock(&job->mutex);
    job->state = EmissionJob::DONE;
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

void warn_dropped(gpointer hint, const char *reason)
{
    const char *name = nullptr;
    if (hint)
        name = g_signal_name(static_cast<GSignalInvocationHint *>(hint)->signal_id);
    g_printerr("[tazu] emission of signal '%s' from another thread dropped: %s\n",
               name ? name : "?", reason);
}

// Runs the handler on the connecting thread's context and waits for it, or
// drops the emission when that context is not going to run it.
void deliver_from_other_thread(HandlerRecord *record, GValue *return_value, guint n_params,
                               const GValue *params, gpointer hint)
{
    if (!record_live_root(record)) {
        warn_dropped(hint, "the runtime is closing");
        return;
    }
    if (g_main_context_is_owner(record->context)) {
        // This thread iterates that context itself: waiting would never end.
        warn_dropped(hint, "the emitting thread owns the handler's main context");
        return;
    }
    auto *job = g_new0(EmissionJob, 1);
    job->refs = 2;
    job->record = record_ref(record);
    job->n_params = n_params;
    job->signal_id = hint ? static_cast<GSignalInvocationHint *>(hint)->signal_id : 0;
    job->params = g_new0(GValue, n_params ? n_params : 1);
    for (guint i = 0; i < n_params; i++) {
        g_value_init(&job->params[i], G_VALUE_TYPE(&params[i]));
        g_value_copy(&params[i], &job->params[i]);
    }
    GType return_type = return_value ? G_VALUE_TYPE(return_value) : 0;
    job->want_result = return_type != 0 && return_type != G_TYPE_NONE;
    if (job->want_result) {
        g_value_init(&job->result, return_type);
        g_value_copy(return_value, &job->result);
    }
    g_mutex_init(&job->mutex);
    g_cond_init(&job->cond);
    job->state = EmissionJob::PENDING;
    GSource *source = schedule_on_context(record, run_job, job, job_unref);

    const char *drop_reason = nullptr;
    gint64 unowned_since = 0;
    g_mutex_lock(&job->mutex);
    while (job->state != EmissionJob::DONE) {
        gint64 deadline = g_get_monotonic_time() + WAIT_SLICE_US;
        if (g_cond_wait_until(&job->cond, &job->mutex, deadline) ||
            job->state != EmissionJob::PENDING)
            continue;
        // Still queued after a slice: is anybody going to run it?
        g_mutex_unlock(&job->mutex);
        const char *reason = nullptr;
        if (!record_live_root(record)) {
            reason = "the runtime is closing";
        } else if (context_unowned(record->context)) {
            gint64 now = g_get_monotonic_time();
            if (!unowned_since)
                unowned_since = now;
            else if (now - unowned_since >= STALLED_CONTEXT_GRACE_US)
                reason = "the handler's main context is no longer iterated";
        } else {
            unowned_since = 0;
        }
        g_mutex_lock(&job->mutex);
        if (reason && job->state == EmissionJob::PENDING) {
            job->state = EmissionJob::ABANDONED;
            drop_reason = reason;
            break;
        }
    }
    g_mutex_unlock(&job->mutex);

    if (drop_reason) {
        g_source_destroy(source);
        warn_dropped(hint, drop_reason);
    } else if (job->want_result) {
        g_value_copy(&job->result, return_value);
    }
    g_source_unref(source);
    job_unref(job);
}

void signal_marshal(GClosure *closure, GValue *return_value, guint n_params, const GValue *params,
                    gpointer hint, gpointer)
{
    auto *record = static_cast<HandlerRecord *>(closure->data);
    if (on_connecting_thread(record))
        deliver(record, return_value, n_params, params,
                hint ? static_cast<GSignalInvocationHint *>(hint)->signal_id : 0);
    else
        deliver_from_other_thread(record, return_value, n_params, params, hint);
}

} // namespace

bool tazu_push_container_gvalue(HSQUIRRELVM vm, const GValue *value, GITypeInfo *type,
                                SQInteger length)
{
    GITypeTag tag = g_type_info_get_tag(type);
    if (tag != GI_TYPE_TAG_ARRAY && tag != GI_TYPE_TAG_GLIST && tag != GI_TYPE_TAG_GSLIST &&
        tag != GI_TYPE_TAG_GHASH)
        return false;
    GType held = G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value));
    GIArgument slot = {};
    if (held == G_TYPE_BOXED)
        slot.v_pointer = g_value_get_boxed(value);
    else if (held == G_TYPE_POINTER)
        slot.v_pointer = g_value_get_pointer(value);
    else
        return false;
    // An absent container is null, not an empty one.
    if (!slot.v_pointer) {
        sq_pushnull(vm);
        return true;
    }
    if (SQ_FAILED(
            tazu_push_gi_argument_with_length(vm, &slot, type, GI_TRANSFER_NOTHING, length))) {
        sq_reseterror(vm);
        return false;
    }
    return true;
}

GClosure *tazu_signal_closure_new(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger absolute = index < 0 ? sq_gettop(vm) + index + 1 : index;
    HandlerRecord *record = record_new(vm, absolute);
    GClosure *closure = g_closure_new_simple(sizeof(GClosure), record);
    g_closure_ref(closure);
    g_closure_sink(closure);
    g_closure_set_marshal(closure, signal_marshal);
    g_closure_add_invalidate_notifier(closure, record, closure_invalidated);
    g_closure_add_finalize_notifier(closure, record, closure_finalized);
    return closure;
}

gulong tazu_signal_connect(HSQUIRRELVM vm, GObject *object, const char *signal_name,
                           SQInteger handler_index)
{
    guint signal_id = 0;
    GQuark detail = 0;
    // Checked first so that an unknown name is refused without GLib's
    // warning about an invalid signal.
    if (!object || !signal_name ||
        !g_signal_parse_name(signal_name, G_OBJECT_TYPE(object), &signal_id, &detail, TRUE))
        return 0;
    GClosure *closure = tazu_signal_closure_new(vm, handler_index);
    gulong id = g_signal_connect_closure_by_id(object, signal_id, detail, closure, FALSE);
    g_closure_unref(closure);
    return id;
}

void tazu_signal_disconnect(GObject *object, gulong id)
{
    if (object && id && g_signal_handler_is_connected(object, id))
        g_signal_handler_disconnect(object, id);
}

void tazu_signal_mark_vm_closing(HSQUIRRELVM vm)
{
    g_mutex_lock(&g_closing_vms_mutex);
    if (!g_closing_vms)
        g_closing_vms = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_add(g_closing_vms, vm);
    for (HandlerRecord *record = g_live_records; record; record = record->next)
        if (record->root == vm)
            record->root = nullptr;
    g_mutex_unlock(&g_closing_vms_mutex);
}

void tazu_signal_unmark_vm_closing(HSQUIRRELVM vm)
{
    g_mutex_lock(&g_closing_vms_mutex);
    if (g_closing_vms) {
        g_hash_table_remove(g_closing_vms, vm);
        if (g_hash_table_size(g_closing_vms) == 0) {
            g_hash_table_destroy(g_closing_vms);
            g_closing_vms = nullptr;
        }
    }
    g_mutex_unlock(&g_closing_vms_mutex);
}

bool tazu_signal_vm_is_closing(HSQUIRRELVM vm)
{
    g_mutex_lock(&g_closing_vms_mutex);
    bool closing = g_closing_vms && g_hash_table_contains(g_closing_vms, vm);
    g_mutex_unlock(&g_closing_vms_mutex);
    return closing;
}
