// Watching a Gio.Socket from the main loop: `socket_add_watch(socket,
// condition, handler, cancellable = null)` calls `handler(socket,
// condition)` on the root VM whenever the socket meets the condition, for as
// long as the handler returns true, and returns the id of the GLib source.
//
// The source is GIO's own socket source (g_socket_create_source), made here
// because the typelib does not offer that function to scripts: what a
// script reaches as `socket.create_source` is the datagram interface's
// method, which gives no source at all for a stream socket. The queued
// record holds the handler and the socket's instance (strong references in
// the root VM) until the source is removed: by the handler returning
// anything but true, by an error in it (reported like any error of a main
// loop callback), by `source_remove`, or by closing the runtime.
#include "async_internal.h"
#include "tazu_async.h"

namespace
{

gboolean socket_cb(GSocket *, GIOCondition, gpointer data)
{
    auto *rec = static_cast<AsyncRecord *>(data);
    HSQUIRRELVM v = rec->rt->root;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, rec->slots[SLOT_CALLBACK]);
    sq_pushroottable(v);
    sq_pushobject(v, rec->slots[SLOT_SOCKET]);
    // The handler hears the condition it asked for, as the script wrote it.
    sq_pushinteger(v, rec->condition);
    gboolean again = async_call_source_callback(v, 3);
    sq_settop(v, top);
    return again;
}

} // namespace

SQInteger sq_fn_socket_add_watch(HSQUIRRELVM v)
{
    SQInteger top = sq_gettop(v);
    GObject *socket = async_gobject_arg(v, 2, G_TYPE_SOCKET);
    if (!socket)
        return sq_throwerror(v, "socket_add_watch: expected a Gio.Socket");
    SQInteger condition = 0;
    if (!async_integer_arg(v, 3, &condition) || condition < 0 || condition > G_MAXUINT)
        return sq_throwerror(v, "socket_add_watch: expected integer condition");
    SQObjectType t = top >= 4 ? sq_gettype(v, 4) : SQT_NULL;
    if (t != SQT_CLOSURE && t != SQT_NATIVECLOSURE)
        return sq_throwerror(v, "socket_add_watch: expected function");
    GCancellable *cancellable = nullptr;
    if (top >= 5 && sq_gettype(v, 5) != SQT_NULL) {
        GObject *object = async_gobject_arg(v, 5, G_TYPE_CANCELLABLE);
        if (!object)
            return sq_throwerror(v, "socket_add_watch: expected a Gio.Cancellable or null");
        cancellable = G_CANCELLABLE(object);
    }
    GSource *source =
        g_socket_create_source(G_SOCKET(socket), static_cast<GIOCondition>(condition), cancellable);
    AsyncRecord *rec = async_record_new(async_runtime(v));
    async_record_hold(rec, SLOT_CALLBACK, v, 4);
    async_record_hold(rec, SLOT_SOCKET, v, 2);
    rec->condition = static_cast<guint>(condition);
    sq_pushinteger(v, async_queue_source(rec, source, G_SOURCE_FUNC(socket_cb)));
    return 1;
}
