// Public header of the error-reporting helpers: the standard compile-error
// and runtime-error handlers, the call-stack dump, and formatted errors.
#pragma once

#include "squirrel.h"

// Installs the compile-error handler and a native runtime error handler that
// report through the VM's error function.
void sqstd_seterrorhandlers(HSQUIRRELVM v);

// Prints the call stack (only its innermost 20 and outermost 10 levels when
// it is deeper than 40) and the locals of the innermost ten levels through
// the VM's error function; prints nothing when none is set.
void sqstd_printcallstack(HSQUIRRELVM v);

// Formats a message with the C library's printf rules and raises it as the
// VM's error; returns the negative result a native function returns.
SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar *fmt, ...)
    __attribute__((format(printf, 2, 3)));
