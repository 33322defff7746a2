// Calls into a VM that nothing could resume if it suspended. The host runs
// the main chunk on the root VM, and the async runtime calls handlers and
// timer callbacks on it; a native such as `suspend()` reached from there
// would leave the root VM suspended with no one holding it to wake it up, and
// the call would look as if it had succeeded. Such a suspension is answered
// at once by waking the VM with an error thrown where it suspended, which the
// script may catch like any other error.
#include "tazu_host.h"

namespace
{

constexpr const char *SUSPEND_REFUSED = "cannot suspend the root VM: nothing would resume it";

} // namespace

void tazu_report_unreported(HSQUIRRELVM v, unsigned long reports_before, const char *what)
{
    if (tazu_error_report_count() != reports_before)
        return;
    sq_getlasterror(v);
    const char *message = nullptr;
    if (sq_gettype(v, -1) != SQT_STRING || SQ_FAILED(sq_getstring(v, -1, &message)))
        message = "(error)";
    if (SQPRINTFUNCTION errorfunc = sq_geterrorfunc(v))
        errorfunc(v, "tazu: %s failed: %s\n", what, message);
    sq_pop(v, 1);
    sq_reseterror(v);
}

SQRESULT tazu_call_unsuspended(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
    SQInteger callee = sq_gettop(v) - params;
    SQRESULT res = sq_call(v, params, retval, raiseerror);
    if (SQ_FAILED(res) || sq_getvmstate(v) != SQ_VMSTATE_SUSPENDED)
        return res;
    // The suspending native's result, pushed above the suspended frame.
    if (retval)
        sq_pop(v, 1);
    do {
        sq_pushstring(v, SUSPEND_REFUSED, -1);
        sq_throwobject(v);
        res = sq_wakeupvm(v, SQFalse, SQTrue, raiseerror, SQTrue);
        if (SQ_SUCCEEDED(res) && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED)
            sq_pop(v, 1);
    } while (SQ_SUCCEEDED(res) && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED);

    // The call has ended; its parameters are still on the stack (sq_call
    // leaves them to a suspended call), under the result on success.
    if (SQ_FAILED(res)) {
        sq_settop(v, callee);
        return res;
    }
    for (SQInteger i = 0; i < params; i++)
        sq_remove(v, callee + 1);
    if (!retval)
        sq_pop(v, 1);
    return res;
}
