// The script host: creating the runtime with every library registered,
// running files and inline source in it, reporting errors, the interactive
// console, and tearing it down. main (launcher/main.cpp) drives these.
#pragma once

#include "squirrel.h"

// Version of the runtime printed by `tazu --version`.
#define TAZU_VERSION "0.1.0"

// Creates and fully initialises the runtime; null on failure.
HSQUIRRELVM tazu_vm_new();
// Tears the runtime down.
void tazu_vm_free(HSQUIRRELVM v);
// The root VM of the runtime any VM (thread) belongs to.
HSQUIRRELVM tazu_root_vm(HSQUIRRELVM v);

// Runs a script file with the root table as `this`, compile errors printed.
// 0, or the negative result of the failure.
SQRESULT tazu_vm_dofile(HSQUIRRELVM v, const SQChar *path);
// Compiles and runs source text with the root table as `this`; compile
// errors and runtime errors are reported. The negative result of a failure.
SQRESULT tazu_vm_dobuffer(HSQUIRRELVM v, const SQChar *source, SQInteger length,
                          const SQChar *sourcename);

// sq_call for calls into the root VM from the host: a call that suspends the
// VM is woken at once with the error "cannot suspend the root VM: nothing
// would resume it" thrown where it suspended, until it ends; the stack is
// then left as sq_call leaves it.
SQRESULT tazu_call_unsuspended(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);

// The print and error functions of the runtime: printf-style formatting to
// standard output and standard error (not flushed).
void sq_printfunc(HSQUIRRELVM v, const SQChar *format, ...) __attribute__((format(printf, 2, 3)));
void sq_errorfunc(HSQUIRRELVM v, const SQChar *format, ...) __attribute__((format(printf, 2, 3)));

// The runtime error handler: "AN ERROR HAS OCCURRED [...]" and the
// call-stack dump through the error function.
SQInteger tazu_errorhandler(HSQUIRRELVM v);

// How many errors the error handler has reported on this thread.
unsigned long tazu_error_report_count();

// After a failed call made with error raising on, from code that does not
// pass the error on (callbacks from C, template callbacks, main-loop sources):
// writes "tazu: <what> failed: <error>" through the VM's error function
// unless the error handler reported something since `reports_before`, and
// clears the error. A call the callee refuses before its body runs (a wrong
// number of arguments) reaches the error handler only when no frame is
// active, so without this it would vanish in silence.
void tazu_report_unreported(HSQUIRRELVM v, unsigned long reports_before, const char *what);

// The interactive console on standard input and output.
void run_repl(HSQUIRRELVM v);
// `quit()` of the console: ends the process at once with status 0.
SQInteger quit_fn(HSQUIRRELVM v);
