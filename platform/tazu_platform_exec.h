// Executable memory of the OS layer, for the JIT. A block is filled while it
// is read-write, then made read-execute; it is never writable and executable
// at the same time, and it is never made writable again.
#pragma once

#include <cstddef>

// Size of a memory page (4096 when the system reports none).
size_t tazu_platform_page_size();

// Copies `length` bytes of machine code into a fresh block of whole pages,
// makes it executable and read-only, and returns its address; the block's
// size in bytes is stored in *size. Null (and *size = 0) on failure.
void *tazu_platform_exec_alloc(const void *code, size_t length, size_t *size);

// Releases a block returned by tazu_platform_exec_alloc, given its size.
void tazu_platform_exec_free(void *block, size_t size);
