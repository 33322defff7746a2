// Public header of the system library: environment, commands, clocks, dates
// and file removal and renaming for scripts.
#pragma once

#include "squirrel.h"

// Adds getenv, system, clock, time, date, remove and rename to the table on
// top of the stack. Returns 1.
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);
