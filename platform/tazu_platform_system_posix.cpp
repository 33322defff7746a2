// The system library's operating-system services on Linux and other POSIX
// systems.
#include <sys/wait.h>

#include <cstdlib>

#include "tazu_platform_system.h"

int tazu_platform_system(const char *command)
{
    int status = std::system(command);
    if (status == -1)
        return -1;
    // A normal exit returns its code unchanged, so exit(3) gives 3.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A signal gives 128 plus its number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

bool tazu_platform_calendar_time(int64_t seconds, bool utc, struct tm *out)
{
    time_t t = static_cast<time_t>(seconds);
    // When time_t is narrower, a value that does not survive the round trip fails.
    if (static_cast<int64_t>(t) != seconds)
        return false;
    return (utc ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}
