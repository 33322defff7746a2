// File services of the OS layer on Linux and other POSIX systems.
#include <sys/stat.h>

#include "tazu_platform_file.h"

bool tazu_platform_stream_is_directory(std::FILE *f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}
