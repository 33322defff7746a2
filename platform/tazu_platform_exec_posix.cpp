// Executable memory on Linux and other POSIX systems: mmap read-write, copy,
// mprotect read-execute, clear the instruction cache, munmap.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "tazu_platform_exec.h"

size_t tazu_platform_page_size()
{
    long page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when the page size is unknown, so the fallback of 4096 is used then.
    return page > 0 ? (size_t)page : 4096;
}

void *tazu_platform_exec_alloc(const void *code, size_t length, size_t *size)
{
    *size = 0;
    if (!code || length == 0)
        return nullptr;
    size_t page = tazu_platform_page_size();
    // Rounds up to whole pages: with 4096-byte pages, a length of 5000 gives 8192.
    size_t rounded = (length + page - 1) / page * page;
    void *block =
        mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    std::memcpy(block, code, length);
    // The block goes from read-write straight to read-execute, so it is never writable and
    // executable at once; on failure it is unmapped.
    if (mprotect(block, rounded, PROT_READ | PROT_EXEC) != 0) {
        munmap(block, rounded);
        return nullptr;
    }
    char *start = static_cast<char *>(block);
    // Only the copied bytes are flushed.
    __builtin___clear_cache(start, start + length);
    *size = rounded;
    return block;
}

void tazu_platform_exec_free(void *block, size_t size)
{
    // A null block or zero size, as a failed allocation reports, does nothing.
    if (block && size)
        munmap(block, size);
}
