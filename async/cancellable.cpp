// Tasks and GIO cancellables.
//
// A task that runs a GIO operation has the operation's cancellable attached
// (`__task_attach_cancellable`): cancelling the task cancels it. A script
// may also pass a cancellable of its own to a wrapped `_async` method; that
// one is linked to the task (`__task_link_cancellable`), so that cancelling
// it cancels the task, and through it the operation, while GIO still gets
// the task's own cancellable.
//
// A link is a GCancellable "cancelled" handler. It runs on the thread that
// cancels: on the runtime's thread it cancels the task like `cancel()`; on
// any other thread it must not enter the runtime, and only cancels the
// task's own cancellable, which ends the operation (its finisher then
// rejects the task with the cancellation error). A link holds the task (a
// strong reference in the root VM) and is undone when the task settles, or
// when the runtime closes.
#include <algorithm>
#include <string>

#include "async_internal.h"
#include "tazu_async.h"

struct AsyncCancelLink {
    AsyncRuntime *rt;
    GCancellable *source; // the script's cancellable (a reference)
    GCancellable *own;    // the task's own cancellable, or null (a reference)
    gulong handler;
    GThread *thread; // the runtime's thread
    SQObject task;
    // Set while the handler runs on the runtime's thread; a link undone then
    // is detached, and the handler queues its freeing when it ends.
    bool firing;
    bool detached;
};

namespace
{

// Checks the (task, cancellable) arguments of the natives named `fn`;
// returns the cancellable, or null with the error raised.
GCancellable *task_and_cancellable_args(HSQUIRRELVM v, const char *fn)
{
    const char *problem = nullptr;
    GObject *object = nullptr;
    if (sq_gettop(v) < 3)
        problem = "expected (task, cancellable)";
    else if (!tazu_idx_is_task(v, 2))
        problem = "arg 1 not a Task";
    else if (!(object = async_gobject_arg(v, 3, G_TYPE_OBJECT)))
        problem = "arg 2 not a GObject instance";
    else if (!async_gobject_arg(v, 3, G_TYPE_CANCELLABLE))
        problem = "arg 2 is not a Gio.Cancellable";
    if (!problem)
        return G_CANCELLABLE(object);
    sq_throwerror(v, (std::string(fn) + ": " + problem).c_str());
    return nullptr;
}

void free_link(AsyncCancelLink *link)
{
    g_cancellable_disconnect(link->source, link->handler);
    g_object_unref(link->source);
    if (link->own)
        g_object_unref(link->own);
    delete link;
}

gboolean free_detached_link(gpointer data)
{
    free_link(static_cast<AsyncCancelLink *>(data));
    return G_SOURCE_REMOVE;
}

// Takes the link out of its runtime and frees it. While its cancellable is
// cancelled, its "cancelled" handlers may be running on this thread, and
// disconnecting would wait for them forever: the link is then freed from an
// idle callback (by its own handler when that is the one running).
void undo_link(AsyncCancelLink *link)
{
    AsyncRuntime *rt = link->rt;
    rt->links.erase(std::find(rt->links.begin(), rt->links.end(), link));
    if (!rt->closing)
        sq_release(rt->root, &link->task);
    link->rt = nullptr;
    if (link->firing)
        link->detached = true;
    else if (g_cancellable_is_cancelled(link->source))
        g_idle_add(free_detached_link, link);
    else
        free_link(link);
}

void on_cancelled(GCancellable *, gpointer data)
{
    auto *link = static_cast<AsyncCancelLink *>(data);
    if (!link->rt || link->firing)
        return;
    if (g_thread_self() != link->thread) {
        if (link->own)
            g_cancellable_cancel(link->own);
        return;
    }
    HSQUIRRELVM v = link->rt->root;
    SQInteger top = sq_gettop(v);
    link->firing = true;
    sq_pushobject(v, link->task);
    async_cancel_task(v, -1, 0);
    sq_settop(v, top);
    link->firing = false;
    if (link->detached)
        g_idle_add(free_detached_link, link);
}

} // namespace

GCancellable *async_attached_cancellable(HSQUIRRELVM v, AsyncRuntime *rt, SQInteger task)
{
    task = async_abs(v, task);
    SQInteger top = sq_gettop(v);
    SQUserPointer pointer = nullptr, owned = nullptr;
    if (async_get_field(v, rt, task, KEY_CANCELLABLE_PTR) && sq_gettype(v, -1) == SQT_USERPOINTER)
        sq_getuserpointer(v, -1, &pointer);
    bool held = pointer && async_get_field(v, rt, task, KEY_CANCELLABLE) &&
                sq_gettype(v, -1) == SQT_INSTANCE &&
                SQ_SUCCEEDED(sq_getinstanceup(v, -1, &owned, nullptr, SQFalse)) &&
                owned == pointer && G_IS_CANCELLABLE(pointer);
    sq_settop(v, top);
    return held ? G_CANCELLABLE(pointer) : nullptr;
}

void async_unlink_cancellables(HSQUIRRELVM v, AsyncRuntime *rt, SQInteger task)
{
    if (rt->links.empty())
        return;
    SQObject settled;
    sq_getstackobj(v, task, &settled);
    // Undoing a link changes the list: look again from the start each time.
    for (bool found = true; found;) {
        found = false;
        for (AsyncCancelLink *link : rt->links) {
            if (link->task._unVal.pTable == settled._unVal.pTable) {
                undo_link(link);
                found = true;
                break;
            }
        }
    }
}

void async_drop_links(AsyncRuntime *rt)
{
    while (!rt->links.empty())
        undo_link(rt->links.back());
}

SQInteger sq_fn_task_attach_cancellable(HSQUIRRELVM v)
{
    GCancellable *cancellable = task_and_cancellable_args(v, "__task_attach_cancellable");
    if (!cancellable)
        return SQ_ERROR;
    AsyncRuntime *rt = async_runtime(v);
    sq_pushuserpointer(v, cancellable);
    async_set_field(v, rt, 2, KEY_CANCELLABLE_PTR);
    sq_push(v, 3);
    async_set_field(v, rt, 2, KEY_CANCELLABLE);
    return 0;
}

SQInteger sq_fn_task_link_cancellable(HSQUIRRELVM v)
{
    GCancellable *cancellable = task_and_cancellable_args(v, "__task_link_cancellable");
    if (!cancellable)
        return SQ_ERROR;
    AsyncRuntime *rt = async_runtime(v);
    if (async_field_is_true(v, rt, 2, KEY_DONE))
        return 0;
    auto *link = new AsyncCancelLink{};
    link->rt = rt;
    link->source = G_CANCELLABLE(g_object_ref(cancellable));
    if (GCancellable *own = async_attached_cancellable(v, rt, 2))
        link->own = G_CANCELLABLE(g_object_ref(own));
    link->thread = g_thread_self();
    sq_getstackobj(v, 2, &link->task);
    sq_addref(v, &link->task);
    rt->links.push_back(link);
    // An already cancelled cancellable runs the handler right here, which
    // cancels the task and detaches the link; the handler id is then 0.
    link->handler = g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), link, nullptr);
    return 0;
}
