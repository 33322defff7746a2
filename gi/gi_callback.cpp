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
    GThread *owner = nullptr;        // the thread scripts run on
    GMainContext *context = nullptr; // its thread-default context, referenced
    // Values returned to C that it does not own, kept alive until the next
    // invocation or the record's end.
    TazuGiAllocs returned;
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

// Stores the script value at `index` where an out or in-out parameter of
// the callback points.
bool write_out_value(HSQUIRRELVM vm, TazuCallback *cb, GIArgInfo *arg, SQInteger index,
                     void *location)
{
    if (!location)
        return true;
    TazuGiInfoRef type(g_arg_info_get_type(arg));
    GIArgument slot{};
    GITransfer transfer = g_arg_info_get_ownership_transfer(arg);
    TazuGiInArg in;
    in.transfer = lent_as_owned(transfer);
    in.name = g_base_info_get_name(arg);
    in.allocs = &cb->returned;
    if (SQ_FAILED(tazu_get_gi_argument_for(vm, index, &slot, type.info, in)))
        return false;
    gsize size = tazu_gi_element_size(type.info);
    bool inline_record = g_arg_info_is_caller_allocates(arg) &&
                         g_type_info_get_tag(type.info) == GI_TYPE_TAG_INTERFACE;
    if (inline_record) {
        if (slot.v_pointer)
            std::memcpy(location, slot.v_pointer, size);
    } else {
        if (g_type_info_get_tag(type.info) == GI_TYPE_TAG_INTERFACE &&
            !g_type_info_is_pointer(type.info))
            size = 4; // enums and flags travel as int
        std::memcpy(location, &slot, size < sizeof slot ? size : sizeof slot);
    }
    cb->returned.settle(transfer);
    return true;
}

// Runs the script closure of `cb` on the current (script) thread.
void run_callback(TazuCallback *cb, void *result, void **args)
{
    HSQUIRRELVM vm = cb->vm;
    SQInteger top = sq_gettop(vm);
    cb->returned.release();
    GICallableInfo *info = cb->info;
    int n = g_callable_info_get_n_args(info);
    sq_pushobject(vm, cb->closure);
    sq_pushnull(vm);
    SQInteger pushed = 1;
    int outs = 0;
    for (int i = 0; i < n; i++) {
        if (i == cb->user_data)
            continue;
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        GIDirection direction = g_arg_info_get_direction(arg.info);
        if (direction != GI_DIRECTION_IN)
            outs++;
        if (direction == GI_DIRECTION_OUT)
            continue;
        TazuGiInfoRef type(g_arg_info_get_type(arg.info));
        GIArgument slot{};
        if (direction == GI_DIRECTION_IN) {
            tazu_ffi_arg_to_gi(&slot, type.info, args[i]);
        } else if (void *location = *static_cast<void **>(args[i])) {
            gsize size = tazu_gi_element_size(type.info);
            std::memcpy(&slot, location, size < sizeof slot ? size : sizeof slot);
        }
        SQInteger length = -1;
        if (g_type_info_get_tag(type.info) == GI_TYPE_TAG_ARRAY) {
            int length_index = g_type_info_get_array_length(type.info);
            if (length_index >= 0 && length_index < n) {
                TazuGiInfoRef length_arg(g_callable_info_get_arg(info, length_index));
                TazuGiInfoRef length_type(g_arg_info_get_type(length_arg.info));
                GIArgument length_slot{};
                tazu_ffi_arg_to_gi(&length_slot, length_type.info, args[length_index]);
                length = tazu_gi_read_integer(&length_slot, g_type_info_get_tag(length_type.info));
            }
        }
        if (SQ_FAILED(tazu_push_gi_argument_with_length(
                vm, &slot, type.info, g_arg_info_get_ownership_transfer(arg.info), length))) {
            report_error(vm, "argument");
            sq_pushnull(vm);
        }
        pushed++;
    }
    TazuGiInfoRef return_type(g_callable_info_get_return_type(info));
    GITypeTag return_tag = g_type_info_get_tag(return_type.info);
    ffi_type *rtype = cb->cif.rtype;
    if (rtype != &ffi_type_void)
        std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    bool returned_true = false;
    if (SQ_SUCCEEDED(sq_call(vm, pushed, SQTrue, SQTrue))) {
        SQInteger value = sq_gettop(vm);
        bool has_return = return_tag != GI_TYPE_TAG_VOID;
        // Out values come back the way calls pack them: the lone value, or
        // an array of the return value (if any) and the out values.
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
                if (return_tag == GI_TYPE_TAG_BOOLEAN) {
                    SQBool flag = SQFalse;
                    returned_true = sq_gettype(vm, -1) == SQT_BOOL &&
                                    SQ_SUCCEEDED(sq_getbool(vm, -1, &flag)) && flag;
                    GIArgument slot{};
                    slot.v_int = returned_true ? 1 : 0;
                    write_ffi_result(result, rtype, return_type.info, slot);
                } else {
                    GIArgument slot{};
                    GITransfer transfer = g_callable_info_get_caller_owns(info);
                    TazuGiInArg in;
                    in.transfer = lent_as_owned(transfer);
                    in.name = "return value";
                    in.allocs = &cb->returned;
                    if (SQ_SUCCEEDED(
                            tazu_get_gi_argument_for(vm, -1, &slot, return_type.info, in))) {
                        write_ffi_result(result, rtype, return_type.info, slot);
                        cb->returned.settle(transfer);
                    } else {
                        report_error(vm, "return value");
                    }
                }
                sq_pop(vm, 1);
            }
            for (int i = 0; i < n; i++) {
                if (i == cb->user_data)
                    continue;
                TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
                if (g_arg_info_get_direction(arg.info) == GI_DIRECTION_IN)
                    continue;
                element();
                if (!write_out_value(vm, cb, arg.info, -1, *static_cast<void **>(args[i])))
                    report_error(vm, "out value");
                sq_pop(vm, 1);
            }
        }
    }
    sq_settop(vm, top);
    // A one-shot record ends here, unless a boolean callback asked to run
    // again by returning true.
    if (cb->one_shot && !(cb->returns_boolean && returned_true))
        tazu_callback_destroy_notify(cb);
}

// A callback invocation handed to the script thread.
struct CrossThreadCall {
    TazuCallback *cb;
    void *result;
    void **args;
    GMutex mutex;
    GCond cond;
    bool done;
};

gboolean run_cross_thread_call(gpointer data)
{
    auto *job = static_cast<CrossThreadCall *>(data);
    run_callback(job->cb, job->result, job->args);
    g_mutex_lock(&job->mutex);
    job->done = true;
    g_cond_signal(&job->cond);
    g_mutex_unlock(&job->mutex);
    return G_SOURCE_REMOVE;
}

void ffi_handler(ffi_cif *, void *result, void **args, void *data)
{
    auto *cb = static_cast<TazuCallback *>(data);
    if (g_thread_self() == cb->owner) {
        run_callback(cb, result, args);
        return;
    }
    CrossThreadCall job{cb, result, args, {}, {}, false};
    g_mutex_init(&job.mutex);
    g_cond_init(&job.cond);
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_cross_thread_call, &job, nullptr);
    g_source_attach(source, cb->context);
    g_source_unref(source);
    g_mutex_lock(&job.mutex);
    while (!job.done)
        g_cond_wait(&job.cond, &job.mutex);
    g_mutex_unlock(&job.mutex);
    g_mutex_clear(&job.mutex);
    g_cond_clear(&job.cond);
}

void free_record(TazuCallback *cb)
{
    if (cb->closure_mem)
        ffi_closure_free(cb->closure_mem);
    g_free(cb->arg_types);
    if (cb->info)
        g_base_info_unref(cb->info);
    cb->returned.release();
    if (cb->vm) {
        if (sq_type(cb->closure) != SQT_NULL && sq_getrefcount(cb->vm, &cb->closure) > 0)
            sq_release(cb->vm, &cb->closure);
        if (sq_type(cb->thread) != SQT_NULL)
            sq_release(cb->vm, &cb->thread);
    }
    if (cb->context)
        g_main_context_unref(cb->context);
    delete cb;
}

gboolean free_record_on_owner(gpointer data)
{
    free_record(static_cast<TazuCallback *>(data));
    return G_SOURCE_REMOVE;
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
    bool supported = true;
    for (int i = 0; i < n && supported; i++) {
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        TazuGiInfoRef type(g_arg_info_get_type(arg.info));
        // Out and in-out parameters arrive as pointers.
        cb->arg_types[i] = g_arg_info_get_direction(arg.info) == GI_DIRECTION_IN
                               ? tazu_ffi_type_for_gi(type.info, false)
                               : &ffi_type_pointer;
        supported = cb->arg_types[i] != nullptr;
    }
    TazuGiInfoRef return_type(g_callable_info_get_return_type(info));
    ffi_type *rtype = tazu_ffi_type_for_gi(return_type.info, true);
    cb->returns_boolean = g_type_info_get_tag(return_type.info) == GI_TYPE_TAG_BOOLEAN;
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

void tazu_callback_destroy_notify(gpointer record)
{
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
