// The compile entry: source text (pulled from a reader byte by byte, or in
// runs of bytes from the runtime's own loaders) to the prototype of the
// compilation unit. The compiler itself (SQCompiler, a one-pass
// recursive-descent compiler emitting code as it parses) lives in
// sqcompiler.cpp; this header is all the rest of the engine needs.
#pragma once

#include "sqlexer.h"
#include "sqobject.h"

// Compiles a whole source. On success stores the unit's prototype (a value
// of type SQT_FUNCPROTO) in `out` and returns true. On a compile error sets
// the VM's last error to the message, calls the shared state's compile-error
// handler with (vm, message, source name, line, column) when `raiseerror` is
// set, and returns false; nothing created by the failed compilation stays
// alive (constants it declared are withdrawn again). `lineinfo` makes the
// compiler emit SQOP_LINE instructions for the debug hook.
bool Compile(SQVM *vm, const SQLexSource &source, const SQChar *sourcename, SQObjectPtr &out,
             bool raiseerror, bool lineinfo);
inline bool Compile(SQVM *vm, SQLEXREADFUNC reader, SQUserPointer reader_up,
                    const SQChar *sourcename, SQObjectPtr &out, bool raiseerror, bool lineinfo)
{
    return Compile(vm, SQLexSource{reader, nullptr, reader_up}, sourcename, out, raiseerror,
                   lineinfo);
}

// sq_compile for a source held in runs of bytes (see SQLEXBLOCKFUNC): the
// runtime's own loaders use it to spare the compiler a call per byte.
SQRESULT sq_compileblocks(HSQUIRRELVM v, SQLEXBLOCKFUNC read, SQUserPointer p,
                          const SQChar *sourcename, SQBool raiseerror);

// Deepest nesting of expressions and statements the compiler accepts; deeper
// sources fail with "too many nested expressions or statements" instead of
// exhausting the C stack.
constexpr SQInteger SQ_MAX_COMPILER_NESTING = 500;
