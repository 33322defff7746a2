// The script half of the async runtime (async/bootstrap.nut), compiled on
// first use.
//
// Compiling the bootstrap costs more than the rest of the runtime's start
// together, and most programs never call what it defines. So the `tazu`
// table gets, for each member the bootstrap defines, a native function of
// that name which forwards its call to the bootstrap's function; the first
// such call compiles and runs the bootstrap. Its functions are kept in a
// table of the registry, never in `tazu` itself: a script that replaced a
// member before the bootstrap ran keeps its replacement, and a forwarder a
// script kept in a variable goes on reaching the bootstrap's function.
//
// The bridge recognises the forwarder of `__find_async_pairs` as the
// bootstrap's own pair finder (registry key TAZU_BOOTSTRAP_PAIR_FINDER_KEY)
// and runs that search natively, so building classes does not compile the
// bootstrap; their `_async` wrappers do, through `__make_async_wrapper`.
#include <cstddef>

#include "async_internal.h"
#include "tazu_async.h"

extern const char tazu_async_bootstrap_source[];
extern const std::size_t tazu_async_bootstrap_size;

namespace
{

// The members of `tazu` that the bootstrap defines.
constexpr const char *BOOTSTRAP_MEMBERS[] = {
    "all", "race", "gio_async", "__find_async_pairs", "__make_async_wrapper",
};

// Registry key of the table of the bootstrap's functions, by member name.
constexpr const char *FUNCTIONS_KEY = "tazu_async_bootstrap_functions";

// Pushes the registry's table of bootstrap functions; false (nothing
// pushed) before the bootstrap ran.
bool push_functions(HSQUIRRELVM vm)
{
    sq_pushregistrytable(vm);
    sq_pushstring(vm, FUNCTIONS_KEY, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_TABLE) {
        sq_remove(vm, -2);
        return true;
    }
    sq_reseterror(vm);
    sq_pop(vm, 1);
    return false;
}

// Compiles the bootstrap and runs it with the root table as `this`, then
// moves what it put into `tazu` into the registry's table and gives `tazu`
// back the members it had before. Pushes that table; raises on failure.
SQInteger load_bootstrap(HSQUIRRELVM vm)
{
    constexpr SQInteger COUNT = sizeof BOOTSTRAP_MEMBERS / sizeof BOOTSTRAP_MEMBERS[0];
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    if (SQ_FAILED(sq_rawget(vm, -2)) || sq_gettype(vm, -1) != SQT_TABLE) {
        sq_settop(vm, top);
        return sq_throwerror(vm, "the async runtime's table `tazu` is missing");
    }
    SQInteger tazu = sq_gettop(vm);
    // What `tazu` holds now, which the bootstrap's own `<-` overwrites. The
    // values stay on the stack, and so alive, until they are put back.
    SQObject before[COUNT];
    bool present[COUNT];
    for (SQInteger i = 0; i < COUNT; i++) {
        sq_pushstring(vm, BOOTSTRAP_MEMBERS[i], -1);
        present[i] = SQ_SUCCEEDED(sq_rawget(vm, tazu));
        if (!present[i])
            sq_pushnull(vm);
        sq_getstackobj(vm, -1, &before[i]);
    }
    sq_reseterror(vm);
    if (SQ_FAILED(sq_compilebuffer(vm, tazu_async_bootstrap_source,
                                   static_cast<SQInteger>(tazu_async_bootstrap_size),
                                   "<tazu async bootstrap>", SQFalse))) {
        sq_settop(vm, top);
        return sq_throwerror(vm, "the async runtime's bootstrap does not compile");
    }
    sq_pushroottable(vm);
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) {
        sq_settop(vm, top);
        return SQ_ERROR;
    }
    sq_pop(vm, 1);
    sq_newtableex(vm, COUNT);
    SQInteger functions = sq_gettop(vm);
    for (SQInteger i = 0; i < COUNT; i++) {
        sq_pushstring(vm, BOOTSTRAP_MEMBERS[i], -1);
        sq_pushstring(vm, BOOTSTRAP_MEMBERS[i], -1);
        if (SQ_SUCCEEDED(sq_rawget(vm, tazu)))
            sq_rawset(vm, functions);
        else
            sq_pop(vm, 1);
        sq_pushstring(vm, BOOTSTRAP_MEMBERS[i], -1);
        if (present[i]) {
            sq_pushobject(vm, before[i]);
            sq_rawset(vm, tazu);
        } else {
            sq_rawdeleteslot(vm, tazu, SQFalse);
        }
    }
    sq_reseterror(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, FUNCTIONS_KEY, -1);
    sq_push(vm, functions);
    sq_rawset(vm, -3);
    sq_settop(vm, top);
    return push_functions(vm) ? 1 : sq_throwerror(vm, "the async runtime's bootstrap is missing");
}

// A member of `tazu` standing for the bootstrap's function of the same name
// (its one free variable): loads the bootstrap when it has not run yet, then
// calls that function with the same `this` and arguments. Called from a
// script, the function takes over this frame, so error reports and stack
// traces read as if the script had called it directly.
SQInteger forward_to_bootstrap(HSQUIRRELVM vm)
{
    SQInteger name = sq_gettop(vm);
    SQInteger nparams = name - 1; // `this` and the arguments
    if (!push_functions(vm) && SQ_FAILED(load_bootstrap(vm)))
        return SQ_ERROR;
    sq_push(vm, name);
    if (SQ_FAILED(sq_rawget(vm, -2)))
        return sq_throwerror(vm, "the async runtime's bootstrap did not define this function");
    for (SQInteger i = 1; i <= nparams; i++)
        sq_push(vm, i);
    if (sq_cantailcall(vm))
        return sq_tailcall(vm, nparams);
    return SQ_SUCCEEDED(sq_call(vm, nparams, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

} // namespace

void async_add_bootstrap_members(HSQUIRRELVM vm, SQInteger tazu)
{
    for (const char *name : BOOTSTRAP_MEMBERS) {
        sq_pushstring(vm, name, -1);
        sq_pushstring(vm, name, -1);
        sq_newclosure(vm, forward_to_bootstrap, 1);
        sq_setnativeclosurename(vm, -1, name);
        sq_newslot(vm, tazu, SQFalse);
    }
}
