// Module import: the global `import` and the import file stack through which
// script files are found relative to the file that imports them.
#pragma once

#include "squirrel.h"

// Adds the global function `import` to the root table.
void tazu_import_register(HSQUIRRELVM vm);

// Pushes an entry of `vm` with a copy of `path` (null is stored as "") on the
// process-wide import file stack. 1 on success, 0 when memory ran out (then
// nothing is pushed).
int tazu_import_push_file(HSQUIRRELVM vm, const char *path);
// Removes the newest entry of `vm`; does nothing when it has none.
void tazu_import_pop_file(HSQUIRRELVM vm);
