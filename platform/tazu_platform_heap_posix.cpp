// Heap preparation on Linux with the GNU C library.
//
// Importing a large namespace builds tens of thousands of small objects
// (classes, member tables, closures, strings) in a few milliseconds; with
// the default allocator settings the heap grows by small steps in 4 KiB
// pages, and a good part of the start-up goes into page faults and into the
// allocator walking memory the TLB no longer covers. Here the heap is made
// to grow once by a large step, that region is offered to the kernel for
// transparent huge pages (honoured where the system enables them on
// request, ignored elsewhere), and the allocator is told not to hand the top
// of the heap back, so that the region is not given back and grown again
// without the advice. This is what the allocator's own huge-page tunable
// does when it is set in the environment before the process starts. Memory
// is still only used where it is touched; at most one huge page more than
// before is resident.
//
// Builds with AddressSanitizer use their own allocator: nothing is done.
#include <cstdint>
#include <cstdlib>

#include "tazu_platform.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

constexpr size_t HEAP_STEP = size_t{32} << 20;
constexpr size_t MMAP_THRESHOLD = size_t{32} << 20;
constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
// Below the allocator's threshold for separate mappings, so that these
// blocks come from the heap itself.
constexpr size_t PROBE_BLOCK = size_t{64} << 10;
constexpr int MAX_PROBES = 16;

} // namespace

void tazu_platform_prepare_heap()
{
    // Setting these switches off the allocator's own raising of the size
    // from which blocks get mappings of their own; it is set to the ceiling
    // that raising would reach, so that large blocks freed and made again
    // do not cost a mapping and its page faults each time.
    if (!mallopt(M_MMAP_THRESHOLD, static_cast<int>(MMAP_THRESHOLD)) ||
        !mallopt(M_TOP_PAD, static_cast<int>(HEAP_STEP)) ||
        !mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_STEP)))
        return;
    // Use up the current top of the heap until the allocator grows it, now
    // by the large step; the blocks then go back to that top.
    auto *before = static_cast<char *>(sbrk(0));
    void *blocks[MAX_PROBES] = {};
    int count = 0;
    while (count < MAX_PROBES) {
        blocks[count] = std::malloc(PROBE_BLOCK);
        if (!blocks[count])
            break;
        count++;
        if (static_cast<char *>(sbrk(0)) != before)
            break;
    }
    auto *after = static_cast<char *>(sbrk(0));
    for (int i = 0; i < count; i++)
        std::free(blocks[i]);
    if (before == reinterpret_cast<char *>(-1) || after <= before)
        return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(before) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~(HUGE_PAGE - 1);
    if (start < end)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

#else

void tazu_platform_prepare_heap()
{
}

#endif
