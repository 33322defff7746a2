// Error reporting of the standard library: the call-stack dump, the default
// runtime and compile-error handlers, and sqstd_throwerrorf. All output goes
// through the VM's error function, so a host without one prints nothing.
#include <cstdarg>
#include <cstdio>

#include "sqmem.h"
#include "sqstdaux.h"

namespace
{

// Levels whose locals the dump lists: the innermost ten.
constexpr SQUnsignedInteger DUMP_LOCALS_LEVELS = 10;
// A deeper call stack (a runaway recursion reaches hundreds of thousands of
// levels) lists only its innermost and outermost levels, with one line
// saying how many were left out between them, so that the report stays
// readable and the cause stays on screen.
constexpr SQInteger DUMP_FULL_LEVELS = 40;
constexpr SQInteger DUMP_INNER_LEVELS = 20;
constexpr SQInteger DUMP_OUTER_LEVELS = 10;
// Longest string value the dump prints whole.
constexpr SQInteger DUMP_STRING_BYTES = 200;

// One line of the locals dump for the value on top of the stack.
void print_local(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar *name)
{
    switch (sq_gettype(v, -1)) {
    case SQT_NULL: pf(v, "[%s] NULL\n", name); break;
    case SQT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v, -1, &i);
        pf(v, "[%s] %lld\n", name, static_cast<long long>(i));
        break;
    }
    case SQT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, -1, &f);
        pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
        break;
    }
    case SQT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v, -1, &b);
        pf(v, "[%s] %s\n", name, b ? "true" : "false");
        break;
    }
    case SQT_STRING: {
        const SQChar *s = "";
        SQInteger len = 0;
        sq_getstringandsize(v, -1, &s, &len);
        if (len <= DUMP_STRING_BYTES) {
            pf(v, "[%s] \"%s\"\n", name, s);
            break;
        }
        // A long string is cut, so that one big value cannot bury the rest of
        // the report; the cut backs off to the start of a UTF-8 sequence.
        SQInteger cut = DUMP_STRING_BYTES;
        while (cut > DUMP_STRING_BYTES - 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            cut--;
        pf(v, "[%s] \"%.*s\"... (%lld bytes)\n", name, static_cast<int>(cut), s,
           static_cast<long long>(len));
        break;
    }
    case SQT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    case SQT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case SQT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case SQT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case SQT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case SQT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case SQT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case SQT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case SQT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case SQT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case SQT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    default: break;
    }
}

// The runtime error handler: `this` in slot 1, the error value in slot 2.
SQInteger aux_printerror(HSQUIRRELVM v)
{
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf)
        return 0;
    const SQChar *message = nullptr;
    if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &message)))
        pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", message);
    else
        pf(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
    sqstd_printcallstack(v);
    return 0;
}

void aux_compiler_error(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line,
                        SQInteger column)
{
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (pf)
        pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "unknown",
           static_cast<int>(line), static_cast<int>(column), desc ? desc : "unknown");
}

} // namespace

void sqstd_printcallstack(HSQUIRRELVM v)
{
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf)
        return;
    pf(v, "\nCALLSTACK\n");
    SQStackInfos si;
    SQInteger depth = 0; // levels 1 to depth are listed
    while (SQ_SUCCEEDED(sq_stackinfos(v, depth + 1, &si)))
        depth++;
    for (SQInteger level = 1; level <= depth; level++) {
        if (depth > DUMP_FULL_LEVELS && level == DUMP_INNER_LEVELS + 1) {
            SQInteger skipped = depth - DUMP_INNER_LEVELS - DUMP_OUTER_LEVELS;
            pf(v, "... %lld levels left out ...\n", static_cast<long long>(skipped));
            level += skipped;
        }
        sq_stackinfos(v, level, &si);
        pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown",
           si.source ? si.source : "unknown", static_cast<int>(si.line));
    }

    pf(v, "\nLOCALS\n");
    for (SQUnsignedInteger level = 0; level < DUMP_LOCALS_LEVELS; level++) {
        SQUnsignedInteger seq = 0;
        while (const SQChar *name = sq_getlocal(v, level, seq)) {
            seq++;
            print_local(v, pf, name);
            sq_pop(v, 1);
        }
    }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v)
{
    sq_setcompilererrorhandler(v, aux_compiler_error);
    sq_newclosure(v, aux_printerror, 0);
    sq_seterrorhandler(v);
}

SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...)
{
    // A 256-byte buffer first, then one of the exact size the first attempt
    // asked for. The arguments may point into the VM's scratch buffer, so
    // the message is built apart from it.
    char small[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (n < 0)
        return sq_throwerror(v, "@failed to generate formatted error message");
    if (static_cast<size_t>(n) < sizeof(small))
        return sq_throwerror(v, small);

    SQUnsignedInteger size = static_cast<SQUnsignedInteger>(n) + 1;
    char *big = static_cast<char *>(sq_vm_malloc(size));
    va_start(args, fmt);
    int m = std::vsnprintf(big, size, fmt, args);
    va_end(args);
    SQRESULT r = (m < 0 || m > n) ? sq_throwerror(v, "@failed to generate formatted error message")
                                  : sq_throwerror(v, big);
    sq_vm_free(big, size);
    return r;
}
