// The pieces of the interactive console that its two readers share: the
// plain reader of a standard input that is no terminal (tazu_repl.cpp) and
// the line editor on a terminal (tazu_console_edit.cpp). An entry is the
// text the user typed: a statement list, or after a leading "=" an
// expression whose value is printed.
#pragma once

#include <string>
#include <vector>

#include "squirrel.h"

// How an entry ended.
enum class TazuConsoleOutcome {
    done,      // it ran, or its errors have been reported
    needs_more // it fails only because the input ended: more lines may complete it
};

// Compiles the entry and runs it with the root table as `this`, printing
// the value of an "=" entry. With may_continue, an entry whose compilation
// fails only because the input ended (an unclosed brace, bracket,
// parenthesis, verbatim string or comment, an operator missing its right
// side) is neither reported nor run: the caller appends the next line and
// tries again. Compile and runtime errors are reported through the
// runtime's handlers.
TazuConsoleOutcome tazu_console_enter(HSQUIRRELVM v, const std::string &entry, bool may_continue);

// Completions of the word that ends text (the line up to the cursor): a
// root-table name, or a member of the table, class or instance that the
// dotted names before it reach. Nothing is evaluated on the way: values are
// found with raw lookups, so no metamethod or other script code runs.
struct TazuCompletion {
    size_t start = 0;               // offset in text where the completed word begins
    std::vector<std::string> names; // candidate words, sorted, without duplicates
};
TazuCompletion tazu_console_complete(HSQUIRRELVM v, const std::string &text);

// Runs the console with line editing and history on the terminal. False,
// having done nothing, when the line editor cannot start.
bool tazu_console_run_editing(HSQUIRRELVM v);

// Loads libedit for the line editor unless already loaded
// (tazu_console_library.cpp). False with "cannot load <file>: <reason>" in
// `error` when it is missing.
bool tazu_console_load_editor(std::string &error);
