// libedit, loaded when the console starts on a terminal rather than at
// start-up: only the interactive console edits lines, and libedit brings
// the terminal database and libbsd with it. The list names every function
// the console calls; a call to one missing from it fails the link. See
// tazu_platform_delayload.h for the stubs.
#include "tazu_console.h"
#include "tazu_platform_delayload.h"

// clang-format off
#define TAZU_EDIT_FUNCTIONS(X, L) \
    X(L, el_end) \
    X(L, el_get) \
    X(L, el_gets) \
    X(L, el_init) \
    X(L, el_insertstr) \
    X(L, el_line) \
    X(L, el_set) \
    X(L, el_source) \
    X(L, el_wset) \
    X(L, history) \
    X(L, history_end) \
    X(L, history_init)
// clang-format on

TAZU_DELAYED_LIBRARY(tazu_edit_library, "libedit.so.2", TAZU_EDIT_FUNCTIONS)

bool tazu_console_load_editor(std::string &error)
{
    return tazu_platform_delayload(tazu_edit_library, error);
}
