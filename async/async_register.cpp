// Registration of the async runtime: the `tazu` table in the root table with
// the native primitives and the members that stand for the functions of the
// bootstrap script (async/bootstrap.nut, embedded at build time and compiled
// on first use by async/bootstrap_loader.cpp).
#include <cstddef>

#include "async_internal.h"
#include "tazu_async.h"
#include "tazu_modules.h"

namespace
{

// Keeps the runtime's own `tazu.__find_async_pairs` in the registry table,
// so that the bridge can tell it from a replacement a script installed and
// run the same search natively (building the classes of a large namespace
// calls it once per class).
void remember_bootstrap_pair_finder(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, TAZU_BOOTSTRAP_PAIR_FINDER_KEY, -1);
    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    bool found = SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_TABLE;
    if (found) {
        sq_pushstring(vm, "__find_async_pairs", -1);
        found = SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_NATIVECLOSURE;
    }
    if (found) {
        // [registry, key, root, tazu, finder]
        sq_remove(vm, -2);
        sq_remove(vm, -2);
        sq_rawset(vm, -3);
    }
    sq_reseterror(vm);
    sq_settop(vm, top);
}

} // namespace

void tazu_async_register(HSQUIRRELVM vm)
{
    static const struct {
        const char *name;
        SQFUNCTION function;
    } natives[] = {
        {"timeout_add", sq_fn_timeout_add},
        {"source_remove", sq_fn_source_remove},
        {"sleep", sq_fn_sleep},
        {"socket_add_watch", sq_fn_socket_add_watch},
        {"__task_attach_cancellable", sq_fn_task_attach_cancellable},
        {"__task_link_cancellable", sq_fn_task_link_cancellable},
        {"Task", sq_fn_task_new},
        {"__await", sq_fn___await},
        {"__make_async", sq_fn___make_async},
        {"bytes_to_array", tazu_fn_bytes_to_array},
        {"bytes_from_array", tazu_fn_bytes_from_array},
    };
    AsyncRuntime *rt = async_runtime_create(vm);
    if (sq_isnull(rt->task_delegate))
        async_make_task_delegate(vm, rt);

    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    sq_newtable(vm);
    for (const auto &native : natives) {
        sq_pushstring(vm, native.name, -1);
        sq_newclosure(vm, native.function, 0);
        sq_setnativeclosurename(vm, -1, native.name);
        sq_newslot(vm, -3, SQFalse);
    }
    async_add_bootstrap_members(vm, sq_gettop(vm));
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    remember_bootstrap_pair_finder(vm);
}
