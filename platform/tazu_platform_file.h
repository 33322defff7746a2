// File services of the OS layer that the C library's stdio does not offer.
#pragma once

#include <cstdio>

// True when an open stream refers to a directory. Some systems let fopen
// open a directory for reading; the runtime treats that as a failed open.
bool tazu_platform_stream_is_directory(std::FILE *f);
