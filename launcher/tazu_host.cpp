// Creating and tearing down the runtime, and running files and source text
// in it. tazu_vm_new registers everything a script can reach, in an order
// where each step finds what it builds on.
#include <cstdarg>
#include <cstdio>

#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "tazu_async.h"
#include "tazu_gi.h"
#include "tazu_host.h"
#include "tazu_import.h"
#include "tazu_modules.h"

// Slots of the root VM's initial stack.
constexpr SQInteger TAZU_INITIAL_STACK_SIZE = 1024;

void sq_printfunc(HSQUIRRELVM, const SQChar *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void sq_errorfunc(HSQUIRRELVM, const SQChar *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

HSQUIRRELVM tazu_vm_new()
{
    // 1. The shared state and the root VM, with the base library.
    HSQUIRRELVM v = sq_open(TAZU_INITIAL_STACK_SIZE);
    if (!v)
        return nullptr;
    // 2. Any VM of the runtime finds the root VM through this pointer.
    sq_setsharedforeignptr(v, v);
    // A runtime torn down earlier may have left this address in the set of
    // closing VMs; this one is not closing.
    tazu_signal_unmark_vm_closing(v);
    // 3. Output.
    sq_setprintfunc(v, sq_printfunc, sq_errorfunc);

    // 4. The standard library, into the root table.
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);

    // 5. The compile-error handler (and a runtime handler replaced below).
    sqstd_seterrorhandlers(v);

    // 6. Module import: the global `import`.
    tazu_import_register(v);
    // 7. The `tazu` table with tasks, timers, sleep, await and the byte
    //    helpers, and the members that compile the async bootstrap script
    //    on their first call (tazu_async_register).
    //    Every later step that adds to `tazu` looks the table up first.
    tazu_async_register(v);
    // 8. tazu.new_object.
    tazu_gi_object_register_helpers(v);
    // 9. tazu.GError and its registry entry.
    tazu_gerror_register(v);
    // 10. tazu.register_class and tazu.chain_up.
    tazu_subclass_register_helpers(v);
    // 11. tazu.json.
    tazu_json_register_helpers(v);
    // The cairo classes are built on first need (tazu_cairo_register).

    // 12. The host's runtime error handler, last.
    sq_newclosure(v, tazu_errorhandler, 0);
    sq_seterrorhandler(v);
    return v;
}

void tazu_vm_free(HSQUIRRELVM v)
{
    if (!v)
        return;
    // Signal handlers stop entering the VM, and stop releasing values into
    // it, before it is torn down.
    tazu_signal_mark_vm_closing(v);
    sq_close(v);
}

HSQUIRRELVM tazu_root_vm(HSQUIRRELVM v)
{
    auto *root = static_cast<HSQUIRRELVM>(sq_getsharedforeignptr(v));
    return root ? root : v;
}

SQRESULT tazu_vm_dofile(HSQUIRRELVM v, const SQChar *path)
{
    sq_pushroottable(v);
    SQRESULT res = sqstd_dofile(v, path, SQFalse, SQTrue);
    sq_pop(v, 1);
    return SQ_FAILED(res) ? res : SQ_OK;
}

SQRESULT tazu_vm_dobuffer(HSQUIRRELVM v, const SQChar *source, SQInteger length,
                          const SQChar *sourcename)
{
    SQRESULT res = sq_compilebuffer(v, source, length, sourcename, SQTrue);
    if (SQ_FAILED(res))
        return res;
    sq_pushroottable(v);
    res = tazu_call_unsuspended(v, 1, SQFalse, SQTrue);
    sq_pop(v, 1);
    return res;
}
