// The console's operating-system services on POSIX systems: isatty, and a
// SIGINT handler without SA_RESTART, so that the read of a line being typed
// returns with EINTR.
#include <csignal>
#include <unistd.h>

#include "tazu_platform_console.h"

namespace
{

volatile std::sig_atomic_t interrupted = 0;
struct sigaction previous_action;
bool catching_now = false;

void on_interrupt(int)
{
    interrupted = 1;
}

} // namespace

bool tazu_platform_is_terminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

void tazu_platform_catch_interrupt(bool catching)
{
    if (catching == catching_now)
        return;
    if (catching) {
        struct sigaction action = {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGINT, &action, &previous_action);
    } else {
        sigaction(SIGINT, &previous_action, nullptr);
    }
    catching_now = catching;
}

bool tazu_platform_take_interrupt()
{
    bool was = interrupted != 0;
    interrupted = 0;
    return was;
}
