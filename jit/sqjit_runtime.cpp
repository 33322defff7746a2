// JIT runtime: creation and release of the per-prototype JIT record and of
// the compiled-function record it owns, together with their executable
// blocks. A record whose code size is 0 owns no executable memory.
#include <mutex>
#include <new>

#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqmem.h"
#include "../squirrel/sqstring.h"
#include "sqjit.h"
#include "sqjit_backend.h"
#include "sqjit_emit.h"
#include "sqjit_proto.h"

namespace
{

// The list of live records (see SQJitProto::next_record). Records are made
// and dropped rarely, so a lock around the list costs nothing measurable.
std::mutex records_lock;
SQJitProto *records = nullptr;

} // namespace

SQJitProto *sqjit_ensure_proto(SQFunctionProto *proto)
{
    if (!proto)
        return nullptr;
    if (!proto->jit_state) {
        void *block = sq_vm_malloc(sizeof(SQJitProto));
        if (!block)
            return nullptr;
        auto *jp = new (block) SQJitProto();
        jp->proto = proto;
        // The back-edge path reads the map without testing for it.
        if (!sqjit_loop_map_of(proto, jp)) {
            jp->~SQJitProto();
            sq_vm_free(jp, sizeof(SQJitProto));
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> hold(records_lock);
            jp->next_record = records;
            if (records)
                records->prev_record = jp;
            records = jp;
        }
        sqjit_refresh_budgets(jp);
        proto->jit_state = jp;
    }
    return proto->jit_state;
}

void sqjit_refresh_all_budgets()
{
    std::lock_guard<std::mutex> hold(records_lock);
    for (SQJitProto *jp = records; jp; jp = jp->next_record)
        sqjit_refresh_budgets(jp);
}

void sqjit_release_proto(SQFunctionProto *proto)
{
    SQJitProto *jp = proto->jit_state;
    if (!jp)
        return;
    if (jp->loops) {
        for (int32_t k = 0; k < jp->loop_count; k++)
            if (jp->loops[k].code_size > 0)
                sqjit_backend_native_free(reinterpret_cast<void *>(jp->loops[k].entry),
                                          jp->loops[k].code_size);
        sq_vm_free(jp->loops, sizeof(SQJitLoop) * SQJIT_MAX_LOOPS);
        jp->loops = nullptr;
        jp->loop_count = 0;
    }
    if (jp->loop_map)
        sq_vm_free(jp->loop_map, (SQUnsignedInteger)jp->loop_map_size);
    jp->loop_map = nullptr;
    if (jp->native) {
        sqjit_free_native(jp->native);
        jp->native = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(records_lock);
        if (jp->prev_record)
            jp->prev_record->next_record = jp->next_record;
        else
            records = jp->next_record;
        if (jp->next_record)
            jp->next_record->prev_record = jp->prev_record;
    }
    jp->~SQJitProto();
    sq_vm_free(jp, sizeof(SQJitProto));
    proto->jit_state = nullptr;
}

const char *sqjit_proto_name(const SQFunctionProto *proto)
{
    return type(proto->name) == SQT_STRING ? _stringval(proto->name) : "<anonymous>";
}

void sqjit_free_native(SQJitNative *native)
{
    if (!native)
        return;
    if (native->code_size > 0)
        sqjit_backend_native_free(reinterpret_cast<void *>(native->entry), native->code_size);
    native->~SQJitNative();
    sq_vm_free(native, sizeof(SQJitNative));
}
