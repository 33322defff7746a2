// The host's runtime error handler. It turns the error value into one line
// of text: the "message" of an error object (with its "domain" and "code"
// when it has a domain, as GError instances do), else the value's string
// conversion; then it prints the report and the call-stack dump through the
// runtime's error function.
#include <cstdio>
#include <cstring>

#include "sqstdaux.h"
#include "tazu_host.h"

namespace
{

// Longest error text printed, including the terminator.
constexpr size_t ERROR_TEXT_SIZE = 1024;

// Looks key up on the value at idx with the ordinary rules (delegates,
// class members, _get) and leaves the result on top; false, with the stack
// as it was, when the lookup fails.
bool lookup(HSQUIRRELVM v, SQInteger idx, const SQChar *key)
{
    sq_pushstring(v, key, -1);
    // The key sits above idx now, so a negative index must be adjusted.
    return SQ_SUCCEEDED(sq_get(v, idx < 0 ? idx - 1 : idx));
}

// The "message", "domain" and "code" of an error object at idx, formatted
// into text. False when the object has no non-empty string message.
bool error_object_text(HSQUIRRELVM v, SQInteger idx, char *text, size_t size)
{
    SQInteger top = sq_gettop(v);
    const SQChar *message = nullptr, *domain = nullptr;
    SQInteger code = 0;
    if (lookup(v, idx, "message") && SQ_FAILED(sq_getstring(v, -1, &message)))
        message = nullptr;
    if (lookup(v, idx, "domain") && SQ_FAILED(sq_getstring(v, -1, &domain)))
        domain = nullptr;
    if (lookup(v, idx, "code")) {
        SQInteger c = 0;
        if (SQ_SUCCEEDED(sq_getinteger(v, -1, &c)))
            code = c;
    }
    // The strings stay alive on the stack until it is restored below.
    bool found = message && *message;
    if (found) {
        if (domain && *domain)
            std::snprintf(text, size, "%s:%lld: %s", domain, static_cast<long long>(code), message);
        else
            std::snprintf(text, size, "%s", message);
    }
    sq_settop(v, top);
    return found;
}

} // namespace

namespace
{

// Reports made on this thread, so that a host call can tell whether the
// error of a failed call has been reported already.
thread_local unsigned long reports_made = 0;

} // namespace

unsigned long tazu_error_report_count()
{
    return reports_made;
}

SQInteger tazu_errorhandler(HSQUIRRELVM v)
{
    reports_made++;
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf)
        return 0;
    SQInteger top = sq_gettop(v);
    char text[ERROR_TEXT_SIZE];
    bool have_text = false;
    // Failed lookups below set the VM's last error; the error being
    // reported is put back at the end.
    sq_getlasterror(v);
    SQInteger saved = top + 1;

    // The error value is slot 2 and `this` (the root table) slot 1. `this`
    // speaks for the error only when no error value was passed at all: a
    // global variable named "message" must never stand in for the error.
    SQInteger target = top > 1 ? 2 : 1;
    if (top >= 1)
        have_text = error_object_text(v, target, text, sizeof text);
    if (!have_text && top >= 1) {
        if (SQ_SUCCEEDED(sq_tostring(v, target))) {
            const SQChar *s = nullptr;
            if (SQ_SUCCEEDED(sq_getstring(v, -1, &s))) {
                std::snprintf(text, sizeof text, "%s", s);
                have_text = true;
            }
        }
        sq_settop(v, saved);
    }
    if (have_text)
        pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", text);
    else
        pf(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
    sqstd_printcallstack(v);
    sq_settop(v, saved);
    sq_throwobject(v);
    return 0;
}
