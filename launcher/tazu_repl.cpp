// The interactive console: reads standard input line by line, compiles each
// line on its own and runs it with the root table as `this`. A line starting
// with "=" is an expression whose value is printed. Root-table slots persist
// between lines; locals live only for their line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tazu_host.h"

namespace
{

// Bytes of one read, including the terminator: longer lines arrive in pieces.
constexpr size_t LINE_BUFFER_SIZE = 2048;
// "return " followed by a whole line.
constexpr size_t EXPRESSION_BUFFER_SIZE = 2064;

constexpr const SQChar *CONSOLE_SOURCE_NAME = "interactive";

// The runtime of the running console. quit() ends the process without
// tearing it down; kept here it stays reachable, so leak checkers at exit
// do not report the live runtime as lost memory.
HSQUIRRELVM console_vm = nullptr;

// Compiles text and calls it with the root table as `this`; with
// print_result the value is printed. Errors are reported by the handlers.
void run_line(HSQUIRRELVM v, const SQChar *text, bool print_result)
{
    if (SQ_FAILED(sq_compilebuffer(v, text, static_cast<SQInteger>(std::strlen(text)),
                                   CONSOLE_SOURCE_NAME, SQTrue)))
        return;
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

SQInteger quit_fn(HSQUIRRELVM)
{
    // exit flushes and closes the C library's streams, so nothing written
    // so far is lost; the runtime itself is not torn down.
    std::exit(0);
}

void run_repl(HSQUIRRELVM v)
{
    console_vm = v;
    sq_pushroottable(v);
    sq_pushstring(v, "quit", -1);
    sq_newclosure(v, quit_fn, 0);
    sq_setnativeclosurename(v, -1, "quit");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);

    std::printf("TAZU interactive console (Squirrel %d)\n", static_cast<int>(sq_getversion()));
    std::printf("Type 'quit()' to exit.\n");

    char line[LINE_BUFFER_SIZE];
    char expression[EXPRESSION_BUFFER_SIZE];
    for (;;) {
        std::printf(">> ");
        std::fflush(stdout);
        if (!std::fgets(line, sizeof line, stdin))
            break;
        size_t len = std::strlen(line);
        if (len == 0)
            continue;
        if (line[len - 1] == '\n')
            line[--len] = '\0';
        if (len == 0)
            continue;
        if (line[0] == '=') {
            std::snprintf(expression, sizeof expression, "return %s", line + 1);
            run_line(v, expression, true);
        } else {
            run_line(v, line, false);
        }
    }
    console_vm = nullptr;
}
