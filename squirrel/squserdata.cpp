// User data creation and release.
#include "squserdata.h"

#include "sqstate.h"
#include "sqtable.h"

SQUserData::SQUserData(SQSharedState *ss)
{
    sq_gc_add_to_chain(ss, this);
}

SQUserData::~SQUserData()
{
    sq_gc_remove_from_chain(_sharedstate, this);
    SetDelegate(nullptr);
}

SQUserData *SQUserData::Create(SQSharedState *ss, SQInteger size)
{
    // Negative sizes and sizes above SQ_USERDATA_MAX_SIZE give null; the cap keeps size + 8 within
    // SQInteger.
    if (size < 0 || size > SQ_USERDATA_MAX_SIZE)
        return nullptr;
    SQUnsignedInteger header = sq_aligning(sizeof(SQUserData));
    // Rejects a size whose sum with the aligned header would wrap past SIZE_MAX.
    if ((SQUnsignedInteger)size > SIZE_MAX - header)
        return nullptr;
    SQUnsignedInteger total = header + (SQUnsignedInteger)size;
    void *block = sq_vm_malloc(total);
    if (!block)
        return nullptr;
    auto *ud = new (block) SQUserData(ss);
    // The recorded size is the request plus 8: 24 becomes 32.
    ud->_size = size + 8;
    ud->_allocsize = total;
    return ud;
}

void SQUserData::Release()
{
    if (_hook)
        _hook(Payload(), _size);
    // Passes _allocsize, the exact byte count given to sq_vm_malloc in Create.
    sq_delete_object(this, _allocsize);
}

void SQUserData::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    if (_delegate)
        _delegate->Mark(chain);
    SQSharedState::MoveToChain(this, chain);
}
