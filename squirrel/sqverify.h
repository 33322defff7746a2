// Bytecode verification. The interpreter and the JIT trust every operand of
// an instruction: registers index the frame, literal, function and outer
// indices index the prototype's arrays, jumps move the instruction pointer.
// The compiler only produces sound prototypes; prototypes read from a closure
// stream are checked here before anything can run them.
#pragma once

#include <cstddef>

#include "squirrel.h"

// Deepest nesting of function prototypes accepted by the verifier and the
// closure-stream reader (both recurse once per level).
constexpr int SQ_MAX_FUNCTION_NESTING = 1000;

// Checks a prototype tree that has no enclosing function (a compilation unit
// or the root of a closure stream). Returns true when every instruction of
// every prototype is safe to execute; otherwise false, with a short
// description of the first fault written to `why` (when not null).
bool sq_verify_proto(const SQFunctionProto *proto, SQChar *why = nullptr, size_t whysize = 0);
