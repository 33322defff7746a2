// The interactive console: `quit()`, the banner, and the choice of reader.
// On a terminal the line editor (tazu_console_edit.cpp) reads the entries;
// otherwise standard input is read here line by line, each line compiled on
// its own and run with the root table as `this` (a line starting with "="
// is an expression whose value is printed). Root-table slots persist between
// lines; locals live only for their line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tazu_console.h"
#include "tazu_host.h"
#include "tazu_platform_console.h"

namespace
{

// The runtime of the running console. quit() ends the process without
// tearing it down; kept here it stays reachable, so leak checkers at exit
// do not report the live runtime as lost memory.
HSQUIRRELVM console_vm = nullptr;

// Reads one line of any length, its newline included when there is one,
// into line. False at the end of the input with nothing read.
bool read_line(std::FILE *in, std::string &line)
{
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !line.empty();
}

// The console on a standard input that is no terminal. A line is read
// whole however long it is, so a long pasted line is not split into pieces
// that fail on their own.
void run_plain(HSQUIRRELVM v)
{
    std::string line;
    for (;;) {
        std::printf(">> ");
        std::fflush(stdout);
        if (!read_line(stdin, line))
            break;
        if (line.back() == '\n')
            line.pop_back();
        if (line.empty())
            continue;
        tazu_console_enter(v, line, false);
    }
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

    // Line editing needs a terminal on both sides: its prompts and redraws
    // must not end up in a file or pipe that standard output goes to.
    bool terminal = tazu_platform_is_terminal(stdin) && tazu_platform_is_terminal(stdout);
    if (!terminal || !tazu_console_run_editing(v))
        run_plain(v);
    console_vm = nullptr;
}
