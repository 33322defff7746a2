// Compiling and running one console entry, and telling an entry that is
// merely unfinished from one that is wrong.
//
// An unfinished entry is recognised without a second parser: the text is
// compiled again with a line break and a control byte appended. The lexer
// rejects a control byte the moment it reaches it, and it reaches it only
// when the compiler has accepted every token of the text and asks for the
// next one; a real syntax error stops the compiler earlier, at its own
// token. Inside a verbatim string or a block comment the byte is swallowed
// and the error is the unfinished string or comment at the end of the
// input. A plain string left open fails at the appended line break, which
// is right: another line can never close it.
#include <cstdio>
#include <cstring>

#include "tazu_console.h"
#include "tazu_host.h"

namespace
{

constexpr const SQChar *SOURCE_NAME = "interactive";

// Appended to probe an entry; see the comment at the top.
constexpr const char *END_PROBE = "\n\x01";
// Lexer messages that only the end of the input produces with the probe
// appended.
constexpr const char *const END_OF_INPUT_ERRORS[] = {
    "unexpected character(control)",
    "unfinished string",
    "missing \"*/\" in comment",
};

bool compile(HSQUIRRELVM v, const std::string &source, bool report)
{
    return SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()),
                                         SOURCE_NAME, report ? SQTrue : SQFalse));
}

// The message of the last compile error, cleared from the VM.
std::string last_error(HSQUIRRELVM v)
{
    std::string text;
    sq_getlasterror(v);
    const SQChar *s = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
        text = s;
    sq_pop(v, 1);
    sq_reseterror(v);
    return text;
}

bool is_end_of_input_error(const std::string &message)
{
    for (const char *e : END_OF_INPUT_ERRORS)
        if (message == e)
            return true;
    return false;
}

// Called after source failed to compile: true when the failure comes only
// from the end of the input.
bool ends_too_early(HSQUIRRELVM v, const std::string &source)
{
    // A control byte the user typed fails the same way with or without
    // the probe; it is an error of its own.
    if (last_error(v) == END_OF_INPUT_ERRORS[0])
        return false;
    if (compile(v, source + END_PROBE, false)) {
        // Cannot happen (the probe never compiles); drop the closure.
        sq_pop(v, 1);
        return false;
    }
    return is_end_of_input_error(last_error(v));
}

// Calls the compiled closure on top with the root table as `this`; with
// print_result its value is printed. Pops the closure.
void call_entry(HSQUIRRELVM v, bool print_result)
{
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, print_result ? SQTrue : SQFalse, SQTrue)) && print_result) {
        if (SQ_SUCCEEDED(sq_tostring(v, -1))) {
            const SQChar *s = nullptr;
            if (SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
                std::printf("%s\n", s);
            sq_pop(v, 1);
        }
        sq_pop(v, 1);
    }
    sq_pop(v, 1);
}

} // namespace

TazuConsoleOutcome tazu_console_enter(HSQUIRRELVM v, const std::string &entry, bool may_continue)
{
    bool expression = !entry.empty() && entry[0] == '=';
    std::string source = expression ? "return " + entry.substr(1) : entry;
    if (compile(v, source, !may_continue)) {
        call_entry(v, expression);
        return TazuConsoleOutcome::done;
    }
    if (!may_continue)
        return TazuConsoleOutcome::done;
    if (ends_too_early(v, source))
        return TazuConsoleOutcome::needs_more;
    // Compiled once more with reporting on, to print the error.
    compile(v, source, true);
    return TazuConsoleOutcome::done;
}
