// Filling a table or class of a built-in module with its native functions.
#include "tazu_modules.h"

void tazu_module_add_functions(HSQUIRRELVM vm, const TazuModuleFunction *functions, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const TazuModuleFunction &fn = functions[i];
        sq_pushstring(vm, fn.slot, -1);
        sq_newclosure(vm, fn.function, 0);
        sq_setnativeclosurename(vm, -1, fn.name ? fn.name : fn.slot);
        sq_newslot(vm, -3, SQFalse);
    }
}
