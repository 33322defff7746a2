// Public header of the blob library: the script class `blob` (a growable
// in-memory byte stream derived from `stream`), the byte-order functions,
// and the native access to blobs.
#pragma once

#include "squirrel.h"

// Adds `blob`, casti2f, castf2i, swap2, swap4 and swapfloat to the table on
// top of the stack ("table expected" otherwise); creates `stream` first when
// the runtime has none.
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);

// Pushes a new zero-filled blob of the given size and returns its buffer;
// pushes nothing and returns null on failure (the reason in the last error).
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);

// The buffer of the blob at idx ("invalid type tag", "the blob is invalid").
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr);

// The size of the blob at idx, or -1 when idx holds no valid blob.
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);
