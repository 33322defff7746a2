// Memory figures of the test process, read from /proc/self/status, for the
// tests that check that repeated work holds its memory flat.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

// A "Vm..." line of /proc/self/status (field given with its colon, e.g.
// "VmRSS:"), in KiB; -1 when the line is missing.
inline long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}
