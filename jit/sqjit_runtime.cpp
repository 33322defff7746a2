// JIT runtime: creation and release of the per-prototype JIT record and of
// the compiled-function record it owns. Executable blocks are released by
// the code buffer once generated code exists; a record whose code size is 0
// owns no executable memory.
#include <new>

#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqmem.h"
#include "sqjit.h"
#include "sqjit_proto.h"

SQJitProto *sqjit_ensure_proto(SQFunctionProto *proto)
{
    if (!proto)
        return nullptr;
    if (!proto->jit_state) {
        void *block = sq_vm_malloc(sizeof(SQJitProto));
        if (!block)
            return nullptr;
        proto->jit_state = new (block) SQJitProto();
    }
    return proto->jit_state;
}

void sqjit_release_proto(SQFunctionProto *proto)
{
    SQJitProto *jp = proto->jit_state;
    if (!jp)
        return;
    jp->loop_entry = nullptr;
    if (jp->native) {
        jp->native->~SQJitNative();
        sq_vm_free(jp->native, sizeof(SQJitNative));
        jp->native = nullptr;
    }
    jp->~SQJitProto();
    sq_vm_free(jp, sizeof(SQJitProto));
    proto->jit_state = nullptr;
}
