// The operating-system services of the script system library (command
// processor and calendar-time conversion), on top of the OS layer of
// tazu_platform.h.
#pragma once

#include <cstdint>
#include <ctime>

// Runs a command through the platform's command processor (/bin/sh here) and
// waits for it. Returns the command's exit status, 128 + the signal number
// when a signal ended it (the shell's convention), or -1 when the command
// processor could not be run.
int tazu_platform_system(const char *command);

// Converts seconds since 1970-01-01 UTC to a broken-down calendar time, in
// UTC or in the local time zone. False when the time cannot be represented.
bool tazu_platform_calendar_time(int64_t seconds, bool utc, struct tm *out);
