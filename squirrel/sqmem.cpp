// Runtime allocator. Every caller passes the size of the block it frees or
// resizes (the size it asked for), which lets small blocks skip the general
// heap:
//
// - Blocks of up to 256 bytes come from per-thread free lists, one per
//   16-byte size class, refilled from 64 KiB chunks of the process heap.
//   Allocating and freeing are a few instructions instead of the heap's
//   bin search (a program that builds many small objects, or the runtime's
//   own start, spends a good part of its time there otherwise). A block
//   freed goes to the list of the thread that frees it; chunks are kept for
//   the life of the process, so memory freed in one size class is reused by
//   that class only.
// - Larger blocks go to the process heap.
//
// Builds with AddressSanitizer use the process heap for every block, so the
// sanitizer sees each one, and put the size in a header that freeing and
// resizing check: a caller passing another size than it allocated with would
// corrupt the free lists of the other builds, and ends the process here.
#include "sqmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

#if defined(__SANITIZE_ADDRESS__)

// Keeps the block 16-byte aligned.
constexpr size_t HEADER = 16;

[[noreturn]] void size_mismatch(const char *what, SQUnsignedInteger allocated,
                                SQUnsignedInteger passed)
{
    std::fprintf(stderr, "tazu: %s of a block of %llu bytes as one of %llu bytes\n", what,
                 static_cast<unsigned long long>(allocated),
                 static_cast<unsigned long long>(passed));
    std::abort();
}

void *checked_block(void *raw, SQUnsignedInteger size)
{
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char *>(raw) + HEADER;
}

// The start of the heap block of `p`, after checking the size in its header.
void *checked_raw(void *p, SQUnsignedInteger size, const char *what)
{
    void *raw = static_cast<char *>(p) - HEADER;
    SQUnsignedInteger allocated;
    std::memcpy(&allocated, raw, sizeof allocated);
    if (allocated != size)
        size_mismatch(what, allocated, size);
    return raw;
}

#else

constexpr size_t GRANULE = 16;
constexpr size_t MAX_SMALL = 256;
constexpr size_t CLASSES = MAX_SMALL / GRANULE;
constexpr size_t CHUNK = size_t{64} << 10;

struct FreeBlock {
    FreeBlock *next;
};

struct Pool {
    FreeBlock *free[CLASSES] = {};
    char *next = nullptr; // unused part of the current chunk
    char *end = nullptr;
};

thread_local Pool pool;

// Size class of a small size (1 to MAX_SMALL).
inline size_t size_class(SQUnsignedInteger size)
{
    return static_cast<size_t>(size - 1) / GRANULE;
}

// Carves a block of class `c` from the current chunk, starting a new chunk
// when it has too little left (the rest of the old one stays unused).
void *carve(Pool &p, size_t c)
{
    size_t bytes = (c + 1) * GRANULE;
    if (static_cast<size_t>(p.end - p.next) < bytes) {
        auto *chunk = static_cast<char *>(std::malloc(CHUNK));
        if (!chunk)
            return nullptr;
        p.next = chunk;
        p.end = chunk + CHUNK;
    }
    void *block = p.next;
    p.next += bytes;
    return block;
}

inline void *small_alloc(SQUnsignedInteger size)
{
    Pool &p = pool;
    size_t c = size_class(size);
    if (FreeBlock *block = p.free[c]) {
        p.free[c] = block->next;
        return block;
    }
    return carve(p, c);
}

inline void small_free(void *block, SQUnsignedInteger size)
{
    Pool &p = pool;
    size_t c = size_class(size);
    auto *entry = static_cast<FreeBlock *>(block);
    entry->next = p.free[c];
    p.free[c] = entry;
}

#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)

void *sq_vm_malloc(SQUnsignedInteger size)
{
    return checked_block(std::malloc(HEADER + size), size);
}

void *sq_vm_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
    if (!p)
        return sq_vm_malloc(size);
    void *raw = checked_raw(p, oldsize, "resizing");
    void *moved = std::realloc(raw, HEADER + size);
    return moved ? checked_block(moved, size) : nullptr;
}

void sq_vm_free(void *p, SQUnsignedInteger size)
{
    if (p)
        std::free(checked_raw(p, size, "freeing"));
}

#else

void *sq_vm_malloc(SQUnsignedInteger size)
{
    if (size <= MAX_SMALL)
        return small_alloc(size ? size : 1);
    return std::malloc(size);
}

void *sq_vm_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
    if (!p)
        return sq_vm_malloc(size);
    if (oldsize == 0)
        oldsize = 1;
    if (size == 0)
        size = 1;
    if (oldsize > MAX_SMALL && size > MAX_SMALL)
        return std::realloc(p, size);
    if (oldsize <= MAX_SMALL && size <= MAX_SMALL && size_class(oldsize) == size_class(size))
        return p;
    void *moved = sq_vm_malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, p, oldsize < size ? oldsize : size);
    sq_vm_free(p, oldsize);
    return moved;
}

void sq_vm_free(void *p, SQUnsignedInteger size)
{
    if (!p)
        return;
    if (size <= MAX_SMALL)
        small_free(p, size ? size : 1);
    else
        std::free(p);
}

#endif

void *sq_malloc(SQUnsignedInteger size)
{
    return sq_vm_malloc(size);
}

void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize)
{
    return sq_vm_realloc(p, oldsize, newsize);
}

void sq_free(void *p, SQUnsignedInteger size)
{
    sq_vm_free(p, size);
}
