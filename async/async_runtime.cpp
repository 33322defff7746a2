// The state the async runtime keeps per runtime, and the queue of work it
// puts on the GLib main loop.
//
// A runtime's state (AsyncRuntime) is made by tazu_async_register and found
// again from any VM of the runtime through its root VM. It is owned by a user
// data value in the runtime's registry table: when the runtime is closed, the
// registry is cleared first, the user data's release hook runs, and every
// GLib source the runtime still has queued is removed, so that no idle or
// timeout callback can later run on a freed VM (a process may create and
// close several runtimes, as the unit tests do). At that moment the values
// the records hold are left to the closing runtime's reference table.
//
// Everything here runs on the thread that iterates the default main context.
#include <algorithm>
#include <vector>

#include "async_internal.h"
#include "tazu_async.h"
#include "tazu_host.h"

namespace
{

constexpr const char *REGISTRY_KEY = "tazu_async_runtime";

const char *const KEY_NAMES[KEY_COUNT] = {
    "__tazu_task",
    "__done",
    "__has_error",
    "__result",
    "__error",
    "__waiters",
    "__rejection_handled",
    "__source_id",
    "__cancellable_ptr",
    "__cancellable",
    "kind",
    "then",
    "await",
    "succ",
    "rej",
    "down",
    "coro",
    "__cancelled",
    "reason",
};

// The runtimes alive in this process, usually one.
std::vector<AsyncRuntime *> g_runtimes;

void unlink_record(AsyncRuntime *rt, AsyncRecord *rec)
{
    if (rec->prev)
        rec->prev->next = rec->next;
    else
        rt->records = rec->next;
    if (rec->next)
        rec->next->prev = rec->prev;
    rec->prev = rec->next = nullptr;
    rec->rt = nullptr;
    rt->nrecords--;
}

// Destroy notify of every queued source.
void destroy_record(gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    AsyncRuntime *rt = rec->rt;
    if (rt) {
        unlink_record(rt, rec);
        if (!rt->closing) {
            for (SQObject &slot : rec->slots)
                sq_release(rt->root, &slot);
        }
    }
    sq_free(rec, sizeof *rec);
}

void link_record(AsyncRecord *rec)
{
    AsyncRuntime *rt = rec->rt;
    rec->prev = nullptr;
    rec->next = rt->records;
    if (rt->records)
        rt->records->prev = rec;
    rt->records = rec;
    rt->nrecords++;
}

// Release hook of the registry's user data: the runtime is being closed.
SQInteger close_runtime(SQUserPointer payload, SQInteger)
{
    AsyncRuntime *rt = *static_cast<AsyncRuntime **>(payload);
    rt->closing = true;
    while (AsyncRecord *rec = rt->records) {
        GSource *source = g_main_context_find_source_by_id(nullptr, rec->source_id);
        if (source)
            g_source_destroy(source);
        // A source being dispatched right now frees its data only when its
        // callback returns; it then finds the record detached.
        if (rt->records == rec)
            unlink_record(rt, rec);
    }
    async_drop_bindings(rt);
    async_drop_links(rt);
    g_runtimes.erase(std::remove(g_runtimes.begin(), g_runtimes.end(), rt), g_runtimes.end());
    delete rt;
    return 1;
}

} // namespace

AsyncRuntime *async_runtime(HSQUIRRELVM vm)
{
    HSQUIRRELVM root = tazu_root_vm(vm);
    for (AsyncRuntime *rt : g_runtimes) {
        if (rt->root == root)
            return rt;
    }
    return nullptr;
}

AsyncRuntime *async_runtime_create(HSQUIRRELVM vm)
{
    if (AsyncRuntime *existing = async_runtime(vm))
        return existing;
    auto *rt = new AsyncRuntime;
    rt->root = tazu_root_vm(vm);
    sq_resetobject(&rt->task_delegate);
    for (int i = 0; i < KEY_COUNT; i++) {
        sq_pushstring(vm, KEY_NAMES[i], -1);
        sq_getstackobj(vm, -1, &rt->keys[i]);
        sq_addref(vm, &rt->keys[i]);
        sq_pop(vm, 1);
    }
    g_runtimes.push_back(rt);

    sq_pushregistrytable(vm);
    sq_pushstring(vm, REGISTRY_KEY, -1);
    auto *payload = static_cast<AsyncRuntime **>(sq_newuserdata(vm, sizeof(AsyncRuntime *)));
    *payload = rt;
    sq_setreleasehook(vm, -1, close_runtime);
    sq_rawset(vm, -3);
    sq_pop(vm, 1);
    return rt;
}

AsyncRecord *async_record_new(AsyncRuntime *rt)
{
    auto *rec = static_cast<AsyncRecord *>(sq_malloc(sizeof(AsyncRecord)));
    rec->rt = rt;
    rec->prev = rec->next = nullptr;
    rec->source_id = 0;
    for (SQObject &slot : rec->slots)
        sq_resetobject(&slot);
    rec->is_error = false;
    rec->started = g_get_monotonic_time();
    rec->condition = 0;
    return rec;
}

void async_record_hold(AsyncRecord *rec, int slot, HSQUIRRELVM vm, SQInteger index)
{
    sq_getstackobj(vm, index, &rec->slots[slot]);
    sq_addref(vm, &rec->slots[slot]);
}

guint async_queue_idle(AsyncRecord *rec, GSourceFunc callback)
{
    rec->source_id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, callback, rec, destroy_record);
    link_record(rec);
    return rec->source_id;
}

guint async_queue_timeout(AsyncRecord *rec, guint ms, GSourceFunc callback)
{
    rec->source_id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, callback, rec, destroy_record);
    link_record(rec);
    return rec->source_id;
}

guint async_queue_source(AsyncRecord *rec, GSource *source, GSourceFunc callback)
{
    g_source_set_callback(source, callback, rec, destroy_record);
    rec->source_id = g_source_attach(source, nullptr);
    g_source_unref(source);
    link_record(rec);
    return rec->source_id;
}

gboolean async_call_source_callback(HSQUIRRELVM vm, SQInteger params)
{
    gboolean again = G_SOURCE_REMOVE;
    unsigned long reports = tazu_error_report_count();
    if (SQ_SUCCEEDED(tazu_call_unsuspended(vm, params, SQTrue, SQTrue))) {
        SQBool b = SQFalse;
        if (sq_gettype(vm, -1) == SQT_BOOL && SQ_SUCCEEDED(sq_getbool(vm, -1, &b)) && b)
            again = G_SOURCE_CONTINUE;
    } else {
        tazu_report_unreported(vm, reports, "main-loop callback");
    }
    return again;
}

guint async_clamp_ms(SQInteger ms)
{
    if (ms < 0)
        return 0;
    if (static_cast<SQUnsignedInteger>(ms) > G_MAXUINT)
        return G_MAXUINT;
    return static_cast<guint>(ms);
}

bool async_remove_source(SQInteger id)
{
    return id > 0 && id <= G_MAXUINT &&
           g_main_context_find_source_by_id(nullptr, static_cast<guint>(id)) &&
           g_source_remove(static_cast<guint>(id));
}

bool async_integer_arg(HSQUIRRELVM vm, SQInteger index, SQInteger *value)
{
    return sq_gettop(vm) >= index && sq_gettype(vm, index) == SQT_INTEGER &&
           SQ_SUCCEEDED(sq_getinteger(vm, index, value));
}

GObject *async_gobject_arg(HSQUIRRELVM vm, SQInteger index, GType type)
{
    SQInteger top = sq_gettop(vm);
    SQUserPointer pointer = nullptr;
    const SQChar *name = nullptr;
    GType class_type = 0;
    if (top < async_abs(vm, index) || sq_gettype(vm, index) != SQT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, index, &pointer, nullptr, SQFalse)) || !pointer)
        return nullptr;
    // Classes the bridge builds for GObject types carry the type's name in
    // `__gtype`; record classes do not, and their instances' pointers are not
    // objects, so the class is asked before the pointer is looked at.
    if (SQ_SUCCEEDED(sq_getclass(vm, index))) {
        sq_pushstring(vm, "__gtype", -1);
        if (SQ_SUCCEEDED(sq_get(vm, -2)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &name)))
            class_type = g_type_from_name(name);
    }
    sq_settop(vm, top);
    if (!class_type || !g_type_is_a(class_type, G_TYPE_OBJECT) || !g_type_is_a(class_type, type) ||
        !G_TYPE_CHECK_INSTANCE_TYPE(pointer, type))
        return nullptr;
    return G_OBJECT(pointer);
}

void async_push_key(HSQUIRRELVM vm, AsyncRuntime *rt, AsyncKey key)
{
    sq_pushobject(vm, rt->keys[key]);
}

bool async_get_field(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key)
{
    index = async_abs(vm, index);
    async_push_key(vm, rt, key);
    return SQ_SUCCEEDED(sq_rawget(vm, index));
}

bool async_field_is_true(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key)
{
    if (!async_get_field(vm, rt, index, key))
        return false;
    SQBool b = SQFalse;
    bool is_true = sq_gettype(vm, -1) == SQT_BOOL && SQ_SUCCEEDED(sq_getbool(vm, -1, &b)) && b;
    sq_pop(vm, 1);
    return is_true;
}

void async_set_field(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key)
{
    index = async_abs(vm, index);
    async_push_key(vm, rt, key);
    sq_push(vm, -2);
    sq_rawset(vm, index);
    sq_pop(vm, 1);
}

void async_set_bool(HSQUIRRELVM vm, AsyncRuntime *rt, SQInteger index, AsyncKey key, bool b)
{
    index = async_abs(vm, index);
    sq_pushbool(vm, b ? SQTrue : SQFalse);
    async_set_field(vm, rt, index, key);
}

SQInteger tazu_async_pending_sources(HSQUIRRELVM vm)
{
    AsyncRuntime *rt = async_runtime(vm);
    return rt ? rt->nrecords : 0;
}
