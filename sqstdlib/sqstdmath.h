// Public header of the math library: single-precision functions and
// constants for scripts.
#pragma once

#include "squirrel.h"

// Adds the math functions and constants (PI, E, RAND_MAX, ...) to the table
// on top of the stack. Returns 0.
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
