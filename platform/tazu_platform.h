// The operating-system layer: every call into the OS that the runtime makes
// outside the standard C and C++ libraries goes through these functions, so
// that a port means one more implementation of this file's functions.
#pragma once

#include <cstddef>

// Separator inserted when joining a directory and a name.
constexpr char TAZU_DIR_SEPARATOR = '/';
// Separator of PATH-like list variables.
constexpr char TAZU_LIST_SEPARATOR = ':';

// Largest executable path accepted, in bytes including the terminator.
constexpr size_t TAZU_MAX_EXE_PATH = 32768;

// Writes the executable's full path into buf (size bytes). Returns its length,
// or 0 when it cannot be obtained or does not fit.
size_t tazu_platform_executable_path(char *buf, size_t size);

// True when path names an existing directory.
bool tazu_platform_is_directory(const char *path);

// True when path names an existing file system entry of any kind.
bool tazu_platform_exists(const char *path);

// The value of an environment variable, or null when unset.
const char *tazu_platform_getenv(const char *name);

// Sets an environment variable; false on failure.
bool tazu_platform_setenv(const char *name, const char *value);

// True when a path character is a directory separator.
inline bool tazu_platform_is_separator(char c)
{
    return c == '/';
}
