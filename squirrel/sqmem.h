// The one allocation interface of the runtime. Every heap object, vector and
// buffer of the engine is allocated and freed through these three functions.
// Freeing and resizing take the size the block was allocated with: small
// blocks live in size-class pools that rely on it (sqmem.cpp).
#pragma once

#include "squirrel.h"

void *sq_vm_malloc(SQUnsignedInteger size);
void *sq_vm_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size);
void sq_vm_free(void *p, SQUnsignedInteger size);

// Allocate raw memory for an object of type T and construct it in place.
#define SQ_NEW_OBJECT(ptr, type, ...)                          \
    do {                                                       \
        ptr = static_cast<type *>(sq_vm_malloc(sizeof(type))); \
        new (ptr) type(__VA_ARGS__);                           \
    } while (0)

// Destroy an object constructed in memory of the given size and free it.
// The object's weak reference is cut first, so nothing reaches the object
// through it while its members are being released.
template <typename T> inline void sq_delete_object(T *p, SQUnsignedInteger size)
{
    p->DetachWeakRef();
    p->~T();
    sq_vm_free(p, size);
}
