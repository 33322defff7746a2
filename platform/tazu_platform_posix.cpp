// The operating-system layer on Linux and other POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tazu_platform.h"

size_t tazu_platform_executable_path(char *buf, size_t size)
{
    if (size == 0)
        return 0;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    // A result filling the whole buffer may have been truncated.
    if (n <= 0 || (size_t)n >= size)
        return 0;
    buf[n] = '\0';
    return (size_t)n;
}

bool tazu_platform_is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool tazu_platform_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

const char *tazu_platform_getenv(const char *name)
{
    return std::getenv(name);
}

bool tazu_platform_setenv(const char *name, const char *value)
{
    return setenv(name, value, 1) == 0;
}
