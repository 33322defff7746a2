// The packaged-runtime environment: when the executable sits in a
// self-contained tree (bin/ next to lib/, share/ and etc/, with the
// application under share/tazu/app), point the process environment at that
// tree before anything else runs. Nothing changes when the layout is absent.
#pragma once

#include <cstddef>

// Detects the layout from the executable's own path and writes the
// environment. Called first by main.
void tazu_win_configure_packaged_env();

// The same, for a given executable path (tests, and main through the above).
void tazu_configure_packaged_env_for(const char *exe_path);

// Strings returned below are malloc'ed and owned by the caller (free()).

// directory and name joined with one separator; null on allocation failure.
char *tazu_win_join(const char *directory, const char *name);

// The directory part of a path: "." without a separator, "/" for a path
// directly under the root, otherwise everything before the last separator.
char *tazu_win_dirname_dup(const char *path);

// A zero-terminated copy of the first length bytes.
char *tazu_win_strdup_range(const char *bytes, size_t length);

// Prepends a directory to a list variable (sets it when unset or empty);
// an empty value is never prepended.
void tazu_win_prepend_env(const char *variable, const char *value);
