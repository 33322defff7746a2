// Runtime support of compiled member and outer accesses: the objects that
// generated code refers to by address (the weak references of the classes
// its guards compare instances against, held for as long as the code
// exists), and the undo of the stores generated code makes directly into instance
// fields and outer cells.
#pragma once

#include <cstdint>
#include <vector>

#include "../squirrel/sqobject.h"
#include "sqjit.h"

// One undone store in the undo area of a native frame: the address of the
// value written and the two words it held before (the tag word and the
// payload). Only values without a counted reference are ever recorded, so
// restoring the words needs no reference counting.
struct SQJitUndoEntry {
    SQObjectPtr *value;
    uint64_t old_words[2];
};
static_assert(sizeof(SQJitUndoEntry) == 24, "undo entries are three frame slots");

// Keeps `objects` alive for as long as the executable block at `code`
// exists; false when memory runs out (nothing is then held).
bool sqjit_member_hold(const void *code, std::vector<SQObjectPtr> &objects);
// Releases what was held for the block at `code` (nothing if none).
void sqjit_member_release(const void *code);

extern "C" {
// Restores the recorded values of [begin, end) from the last to the first,
// so that a value written several times gets its oldest value back.
int64_t SQJIT_ABI sqjit_helper_member_undo(SQJitUndoEntry *begin, SQJitUndoEntry *end);
}
