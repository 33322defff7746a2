// The built-in modules other than import: `tazu.json`, the system module with
// the byte helpers of the `tazu` table, and the cairo binding.
#pragma once

#include <cstddef>
#include <string>

#include "squirrel.h"

// --- Shared by the modules (module_functions.cpp) ---------------------------

// A native function of a module: the slot it goes in and the name it
// reports (null: the slot's name).
struct TazuModuleFunction {
    const char *slot;
    SQFUNCTION function;
    const char *name = nullptr;
};

// Adds each function as a normal slot of the table or class on top of the
// stack.
void tazu_module_add_functions(HSQUIRRELVM vm, const TazuModuleFunction *functions, size_t count);

template <size_t N>
void tazu_module_add_functions(HSQUIRRELVM vm, const TazuModuleFunction (&functions)[N])
{
    tazu_module_add_functions(vm, functions, N);
}

// --- JSON (json.cpp) --------------------------------------------------------

// Adds `json` (with `parse` and `stringify`) to the `tazu` table; nothing
// happens when there is no `tazu` table.
void tazu_json_register_helpers(HSQUIRRELVM vm);

// --- System module and byte helpers (system.cpp) ----------------------------

// Pushes a new system module table (what `import("system")` returns).
void tazu_system_push_module(HSQUIRRELVM vm);
// `tazu.bytes_from_array(value)`: a string unchanged, an array of integers as
// the string of their low bytes.
SQInteger tazu_fn_bytes_from_array(HSQUIRRELVM vm);
// `tazu.bytes_to_array(value)`: an array unchanged, a string as the array of
// its byte values (0 to 255).
SQInteger tazu_fn_bytes_to_array(HSQUIRRELVM vm);

// --- Cairo binding (cairo.cpp) ----------------------------------------------

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;

// Builds the classes cairo.Context, cairo.Surface and cairo.Pattern and
// enters them in `tazu_classes` and in the registry's `tazu_cairo_classes`,
// unless that was done before. Everything that needs the classes calls it
// first (loading the cairo namespace, cairo objects handed over), so the
// runtime does not build them at start-up for programs that never draw.
void tazu_cairo_register(HSQUIRRELVM vm);
// Loads cairo unless already loaded (cairo_library.cpp). False with "cannot
// load <file>: <reason>" in `error` when it is missing.
bool tazu_cairo_load_library(std::string &error);
// Loads cairo and sets `Context`, `Surface`, `Pattern` and
// `image_surface_create` in the namespace table at `table` (the loaded
// "cairo" namespace). Raises "tazu: cannot load ..." when cairo is missing.
SQRESULT tazu_cairo_overlay_namespace(HSQUIRRELVM vm, SQInteger table);
// Push an instance for a cairo pointer (null gives null). Unless `owned`
// (the caller hands its reference over) a reference is added first. A
// negative result (the class missing) raises and pushes nothing; the object
// reference is dropped then.
SQRESULT tazu_cairo_push_context(HSQUIRRELVM vm, cairo_t *cr, bool owned);
SQRESULT tazu_cairo_push_surface(HSQUIRRELVM vm, cairo_surface_t *surface, bool owned);
SQRESULT tazu_cairo_push_pattern(HSQUIRRELVM vm, cairo_pattern_t *pattern, bool owned);
// For `name` "cairo.Context", "cairo.Surface" or "cairo.Pattern": pushes as
// above, stores the outcome in `*result` (when not null) and returns true.
// Returns false without doing anything for other names.
bool tazu_cairo_try_push_foreign(HSQUIRRELVM vm, const char *name, void *pointer, bool owned,
                                 SQRESULT *result);
