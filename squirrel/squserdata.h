// SQUserData: a block of memory owned by native code, with a delegate, a
// release hook and a type tag. The payload follows the header in the same
// allocation, at the first 8-byte-aligned address after it.
#pragma once

#include "sqobject.h"

struct SQUserData : SQDelegable {
private:
    SQUserData(SQSharedState *ss);

public:
    ~SQUserData() override;
    // size is the payload size requested; the object records size + 8.
    static SQUserData *Create(SQSharedState *ss, SQInteger size);
    void Mark(SQCollectable **chain) override;
    void Finalize() override { SetDelegate(nullptr); }
    SQObjectType GetType() override { return SQT_USERDATA; }
    void Release() override;

    SQUserPointer Payload() { return (SQUserPointer)sq_aligning(this + 1); }

    SQInteger _size = 0;
    SQRELEASEHOOK _hook = nullptr;
    SQUserPointer _typetag = nullptr;

private:
    SQUnsignedInteger _allocsize = 0;
};

// Largest payload size a user data may request.
constexpr SQInteger SQ_USERDATA_MAX_SIZE = INT64_MAX - 8;
