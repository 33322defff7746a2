// Runtime allocator: thin wrappers over the process heap. The sizes passed to
// realloc and free are part of the interface so that a sized allocator can be
// dropped in later; this one does not need them.
#include "sqmem.h"

#include <cstdlib>

void *sq_vm_malloc(SQUnsignedInteger size)
{
    return std::malloc(size ? size : 1);
}

void *sq_vm_realloc(void *p, SQUnsignedInteger, SQUnsignedInteger size)
{
    return std::realloc(p, size ? size : 1);
}

void sq_vm_free(void *p, SQUnsignedInteger)
{
    std::free(p);
}

void *sq_malloc(SQUnsignedInteger size)
{
    return sq_vm_malloc(size);
}

void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize)
{
    return sq_vm_realloc(p, oldsize, newsize);
}

void sq_free(void *p, SQUnsignedInteger size)
{
    sq_vm_free(p, size);
}
