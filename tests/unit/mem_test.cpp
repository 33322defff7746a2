// The runtime allocator: blocks keep their bytes across resizes between
// size classes and between small and large blocks, blocks of one class are
// reused, and (in sanitizer builds) a block freed or resized with another
// size than it was allocated with ends the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "sqmem.h"

namespace
{

void fill(void *p, size_t n, uint8_t seed)
{
    auto *bytes = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

bool holds(const void *p, size_t n, uint8_t seed)
{
    auto *bytes = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != static_cast<uint8_t>(seed + i * 7))
            return false;
    }
    return true;
}

} // namespace

TEST(Allocator, ResizingKeepsTheBytesAcrossEveryKindOfBlock)
{
    // Growing and shrinking through: zero, one class, the next class, the
    // largest small size, a large block, and back down.
    const size_t sizes[] = {0, 1, 15, 16, 17, 100, 255, 256, 257, 4000, 300, 256, 33, 8, 0, 40};
    size_t size = 24;
    void *p = sq_vm_malloc(size);
    fill(p, size, 3);
    for (size_t next : sizes) {
        void *q = sq_vm_realloc(p, size, next);
        ASSERT_NE(q, nullptr);
        size_t kept = size < next ? size : next;
        EXPECT_TRUE(holds(q, kept, 3)) << size << " -> " << next;
        fill(q, next, 3);
        p = q;
        size = next;
    }
    sq_vm_free(p, size);
}

TEST(Allocator, BlocksAreAlignedAndDistinct)
{
    std::vector<std::pair<void *, size_t>> blocks;
    for (size_t size = 1; size <= 600; size += 13) {
        void *p = sq_vm_malloc(size);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        fill(p, size, static_cast<uint8_t>(size));
        blocks.emplace_back(p, size);
    }
    // No block overlaps another: each still holds what was written into it.
    for (auto &[p, size] : blocks)
        EXPECT_TRUE(holds(p, size, static_cast<uint8_t>(size))) << size;
    for (auto &[p, size] : blocks)
        sq_vm_free(p, size);
}

TEST(Allocator, ThreadsAllocateAndFreeOnTheirOwn)
{
    auto work = [](uint8_t seed, bool *ok) {
        std::vector<void *> live;
        *ok = true;
        for (int round = 0; round < 2000; round++) {
            size_t size = 8 + (round % 30) * 8;
            void *p = sq_vm_malloc(size);
            fill(p, size, seed);
            live.push_back(p);
            if (round % 3 == 2) {
                size_t old = 8 + ((round - 2) % 30) * 8;
                void *first = live[live.size() - 3];
                *ok = *ok && holds(first, old, seed);
                sq_vm_free(first, old);
                live[live.size() - 3] = nullptr;
            }
        }
        for (size_t i = 0; i < live.size(); i++) {
            if (live[i])
                sq_vm_free(live[i], 8 + (i % 30) * 8);
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread a(work, 11, &ok1), b(work, 97, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(AllocatorDeathTest, AnotherSizeEndsTheProcess)
{
    EXPECT_DEATH(
        {
            void *p = sq_vm_malloc(24);
            sq_vm_free(p, 40);
        },
        "tazu: freeing of a block of 24 bytes as one of 40 bytes");
    EXPECT_DEATH(
        {
            void *p = sq_vm_malloc(300);
            p = sq_vm_realloc(p, 200, 400);
        },
        "tazu: resizing of a block of 300 bytes as one of 200 bytes");
}
#endif
