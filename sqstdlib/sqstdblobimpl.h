// SQBlob: the in-memory stream behind the script class `blob`. A buffer of
// `_allocated` bytes of which the first `_size` are the blob's content; the
// position `_ptr` is always within [0, _size]. Bytes between the size and
// the capacity are kept zero, so growing the size exposes zeros.
#pragma once

#include "sqstdstream.h"

// Largest blob content: bounds what a script can ask for in one go (a
// size that cannot be met is an error, never an abort).
constexpr SQInteger SQBLOB_MAX_SIZE = 0x7FFFFFFF;

struct SQBlob : SQStream {
    SQBlob() = default;
    ~SQBlob() override;
    SQBlob(const SQBlob &) = delete;
    SQBlob &operator=(const SQBlob &) = delete;

    // A zero-filled owned buffer of size bytes; false when it cannot be had.
    bool Init(SQInteger size);
    // Own copy of another blob's content (capacity = size, position 0).
    bool InitCopy(const SQBlob &source);

    SQInteger Read(void *buffer, SQInteger size) override;
    SQInteger Write(const void *buffer, SQInteger size) override;
    SQInteger Flush() override { return 0; }
    SQInteger Tell() override { return _ptr; }
    SQInteger Len() override { return _size; }
    SQInteger Seek(SQInteger offset, SQInteger origin) override;
    bool IsValid() override { return _size == 0 || _buf != nullptr; }
    bool EOS() override { return _ptr == _size; }

    // Sets the capacity to n bytes (content cut to n, position clamped).
    // False for a buffer the blob does not own or memory that cannot be had.
    bool Resize(SQInteger n);
    void Swap2();
    void Swap4();
    unsigned char *GetBuf() { return _buf; }

  private:
    // Makes the capacity at least n bytes, zeroing the new ones.
    bool Reserve(SQInteger n);

    SQInteger _size = 0;
    SQInteger _allocated = 0;
    SQInteger _ptr = 0;
    unsigned char *_buf = nullptr;
    bool _owns = true;
};
