// Runtime support of compiled member and outer accesses (declared in
// sqjit_helpers_member.h). The held objects live in one process-wide table
// keyed by the address of the code that tests them; the table is touched
// only when code is made or freed, under its own lock. References are
// dropped outside the lock, since releasing an object may free other
// objects and with them other blocks of code.
#include "sqjit_helpers_member.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace
{

std::mutex held_lock;

std::map<const void *, std::vector<SQObjectPtr>> &held_table()
{
    static auto *table = new std::map<const void *, std::vector<SQObjectPtr>>();
    return *table;
}

} // namespace

bool sqjit_member_hold(const void *code, std::vector<SQObjectPtr> &objects)
{
    if (objects.empty())
        return true;
    try {
        std::lock_guard<std::mutex> hold(held_lock);
        held_table()[code].swap(objects);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void sqjit_member_release(const void *code)
{
    std::vector<SQObjectPtr> dropped;
    {
        std::lock_guard<std::mutex> hold(held_lock);
        auto &table = held_table();
        auto it = table.find(code);
        if (it == table.end())
            return;
        dropped.swap(it->second);
        table.erase(it);
    }
    // `dropped` releases its references here, outside the lock.
}

int64_t SQJIT_ABI sqjit_helper_member_undo(SQJitUndoEntry *begin, SQJitUndoEntry *end)
{
    if (!begin || !end)
        return 0;
    for (SQJitUndoEntry *e = end; e != begin;) {
        --e;
        std::memcpy(static_cast<void *>(e->value), e->old_words, sizeof e->old_words);
    }
    return 1;
}
