// Shared libraries loaded at their first use instead of at start-up.
//
// The executable is not linked against such a library. Instead, every
// function of it that the runtime calls is defined in the executable as a
// small stub that jumps through a pointer (its slot). Until the library is
// loaded the slot leads to a resolver that loads the library, fills every
// slot of it and continues into the real function with the caller's
// arguments untouched, so callers are written exactly as with a linked
// library. Code that can report an error in the usual way (an import, the
// console) calls tazu_platform_delayload first; a stub reached without it
// loads the library itself and, when that fails, ends the process with
// "tazu: cannot load <file>: <reason>", as a missing linked library would
// have done at start-up.
//
// A library is described once, by a list of its functions, and defined
// with its stubs by one line in a source file:
//
//   #define TAZU_CAIRO_FUNCTIONS(X, L) X(L, cairo_create) X(L, cairo_destroy) ...
//   TAZU_DELAYED_LIBRARY(tazu_cairo_library, "libcairo.so.2", TAZU_CAIRO_FUNCTIONS)
//
// which defines the descriptor `tazu_cairo_library` to pass to
// tazu_platform_delayload. A function called but missing from the list
// fails the link as an undefined reference. Stubs exist for x86-64 only,
// the one architecture the runtime builds for.
#pragma once

#include <cstddef>
#include <string>

// One function of a library: its name and the slot the stub jumps through.
struct TazuDelayedFunction {
    const char *name;
    void **slot;
};

struct TazuDelayedLibrary {
    const char *file; // the name dlopen looks up, with its major version
    const TazuDelayedFunction *functions;
    size_t count;
    bool loaded; // written under the loader's lock
};

// Loads the library (once) and fills its slots. False with the reason in
// `error` ("cannot load <file>: <reason>") when the library or one of its
// functions cannot be found; every slot then still leads to the resolver.
bool tazu_platform_delayload(TazuDelayedLibrary &library, std::string &error);

// The parts of TAZU_DELAYED_LIBRARY, each applied to every function of the
// list: the slot's declaration, its entry in the descriptor's table, and the
// stub with the slot.
#define TAZU_DELAYED_SLOT(library, name)                                                           \
    extern "C" __attribute__((visibility("hidden"))) void *tazu_delayed_##name;
#define TAZU_DELAYED_ENTRY(library, name) {#name, &tazu_delayed_##name},

// The stub `name` and its slot, which starts out at a second entry that
// hands the slot and the library to the common resolver (r10 and r11 carry
// no arguments in the calling convention, so they are free here).
#define TAZU_DELAYED_STUB(library, name)                                                           \
    asm(".pushsection .text\n"                                                                     \
        ".p2align 4\n"                                                                             \
        ".globl " #name "\n"                                                                       \
        ".hidden " #name "\n"                                                                      \
        ".type " #name ", @function\n" #name ":\n"                                                 \
        "    jmp *tazu_delayed_" #name "(%rip)\n"                                                  \
        "tazu_delayed_first_" #name ":\n"                                                          \
        "    leaq tazu_delayed_" #name "(%rip), %r11\n"                                            \
        "    leaq " #library "(%rip), %r10\n"                                                      \
        "    jmp tazu_delayload_resolve\n"                                                         \
        ".size " #name ", . - " #name "\n"                                                         \
        ".popsection\n"                                                                            \
        ".pushsection .data.rel.local, \"aw\"\n"                                                   \
        ".p2align 3\n"                                                                             \
        ".globl tazu_delayed_" #name "\n"                                                          \
        ".hidden tazu_delayed_" #name "\n"                                                         \
        ".type tazu_delayed_" #name ", @object\n"                                                  \
        ".size tazu_delayed_" #name ", 8\n"                                                        \
        "tazu_delayed_" #name ":\n"                                                                \
        "    .quad tazu_delayed_first_" #name "\n"                                                 \
        ".popsection\n");

#define TAZU_DELAYED_LIBRARY(library, file, FUNCTIONS)                                             \
    FUNCTIONS(TAZU_DELAYED_SLOT, library)                                                          \
    static const TazuDelayedFunction library##_functions[] = {                                     \
        FUNCTIONS(TAZU_DELAYED_ENTRY, library)};                                                   \
    extern "C" __attribute__((visibility("hidden"))) TazuDelayedLibrary library;                   \
    TazuDelayedLibrary library = {file, library##_functions,                                       \
                                  sizeof library##_functions / sizeof library##_functions[0],      \
                                  false};                                                          \
    FUNCTIONS(TAZU_DELAYED_STUB, library)
