// The system library: operating-system services for scripts. Environment
// access, the command processor and calendar conversion go through the OS
// layer; clocks and file removal and renaming are the C library's.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sqstdsystem.h"
#include "tazu_platform.h"
#include "tazu_platform_system.h"

namespace
{

// The string argument in a slot as a C string, or null when it holds a zero
// byte: the C library would see only its first part, and a command or path
// cut short would act on something the script never named.
const SQChar *whole_cstring(HSQUIRRELVM v, SQInteger idx)
{
    const SQChar *s;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, idx, &s, &len)))
        return nullptr;
    if (static_cast<SQInteger>(std::strlen(s)) != len)
        return nullptr;
    return s;
}

SQInteger system_getenv(HSQUIRRELVM v)
{
    const SQChar *name = whole_cstring(v, 2);
    const char *value = name ? tazu_platform_getenv(name) : nullptr;
    if (!value)
        return 0;
    sq_pushstring(v, value, -1);
    return 1;
}

SQInteger system_system(HSQUIRRELVM v)
{
    const SQChar *command = whole_cstring(v, 2);
    if (!command)
        return sq_throwerror(v, "wrong param");
    // Output the script wrote is flushed first so that it precedes the
    // command's own output on a shared terminal or file.
    std::fflush(stdout);
    sq_pushinteger(v, tazu_platform_system(command));
    return 1;
}

SQInteger system_clock(HSQUIRRELVM v)
{
    sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC));
    return 1;
}

SQInteger system_time(HSQUIRRELVM v)
{
    sq_pushinteger(v, static_cast<SQInteger>(std::time(nullptr)));
    return 1;
}

void new_integer_slot(HSQUIRRELVM v, const SQChar *name, SQInteger value)
{
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, value);
    sq_newslot(v, -3, SQFalse);
}

SQInteger system_date(HSQUIRRELVM v)
{
    SQInteger seconds = static_cast<SQInteger>(std::time(nullptr));
    SQInteger top = sq_gettop(v);
    if (top > 1)
        sq_getinteger(v, 2, &seconds);
    bool utc = false;
    if (top > 2) {
        SQInteger format = 0;
        sq_getinteger(v, 3, &format);
        utc = format == 'u';
    }
    struct tm date;
    if (!tazu_platform_calendar_time(seconds, utc, &date))
        return sq_throwerror(v, "crt api failure");
    sq_newtable(v);
    new_integer_slot(v, "sec", date.tm_sec);
    new_integer_slot(v, "min", date.tm_min);
    new_integer_slot(v, "hour", date.tm_hour);
    new_integer_slot(v, "day", date.tm_mday);
    new_integer_slot(v, "month", date.tm_mon);
    new_integer_slot(v, "year", static_cast<SQInteger>(date.tm_year) + 1900);
    new_integer_slot(v, "wday", date.tm_wday);
    new_integer_slot(v, "yday", date.tm_yday);
    return 1;
}

SQInteger system_remove(HSQUIRRELVM v)
{
    const SQChar *path = whole_cstring(v, 2);
    if (!path || std::remove(path) != 0)
        return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger system_rename(HSQUIRRELVM v)
{
    const SQChar *from = whole_cstring(v, 2);
    const SQChar *to = whole_cstring(v, 3);
    if (!from || !to || std::rename(from, to) != 0)
        return sq_throwerror(v, "rename() failed");
    return 0;
}

const SQRegFunction system_functions[] = {
    {"getenv", system_getenv, 2, ".s"},  {"system", system_system, 2, ".s"},
    {"clock", system_clock, 0, nullptr}, {"time", system_time, 1, nullptr},
    {"date", system_date, -1, ".nn"},    {"remove", system_remove, 2, ".s"},
    {"rename", system_rename, 3, ".ss"}, {nullptr, nullptr, 0, nullptr},
};

} // namespace

SQRESULT sqstd_register_systemlib(HSQUIRRELVM v)
{
    for (const SQRegFunction *f = system_functions; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
    return 1;
}
