// The methods of the built-in types as seen from outside the delegate files:
// the predicates the interpreter uses for its call shortcuts, and the queue
// of generator runs started by closure `begin` (or a generator-producing
// closure `call`) and stepped by closure `end`.
#pragma once

#include <deque>
#include <map>

#include "sqobject.h"

// True when the native closure runs the shared `len` method (whichever
// type's delegate it was taken from); false for null.
bool sq_nativeclosure_is_default_len(const SQNativeClosure *nc);
// True when the native closure runs the array `append`/`push` method; false
// for null.
bool sq_nativeclosure_is_array_append(const SQNativeClosure *nc);

// Allocator of the pending-invocation map: runtime memory goes through the
// runtime allocator.
template <typename T> struct SQVMAllocator {
    using value_type = T;
    SQVMAllocator() = default;
    template <typename U> SQVMAllocator(const SQVMAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(sq_vm_malloc(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { sq_vm_free(p, n * sizeof(T)); }
    template <typename U> bool operator==(const SQVMAllocator<U> &) const { return true; }
};

// One queued generator run. The generator, and the callback when there is
// one, are held as host references (sq_addref) for as long as the record is
// queued.
struct AsyncPendingInvocation {
    SQObject generator;
    SQObject callback; // closure, native closure, or null
    bool has_callback = false;
};

// The queue of one closure. Besides the runs, it holds the closure itself as
// a host reference (so that no other closure can take its address while the
// entry exists) and a counted reference to the closure's weak reference: the
// closure is only destroyed with its whole runtime (sq_close), and a weak
// reference reading null then marks an entry left over from a closed runtime,
// whose references are gone and must not be touched.
struct AsyncPendingQueue {
    SQWeakRef *closure_ref = nullptr;
    std::deque<AsyncPendingInvocation, SQVMAllocator<AsyncPendingInvocation>> runs;

    AsyncPendingQueue() = default;
    AsyncPendingQueue(const AsyncPendingQueue &) = delete;
    AsyncPendingQueue &operator=(const AsyncPendingQueue &) = delete;
    // At process exit the references of live runtimes are left alone; only
    // the weak reference of an entry whose runtime is gone is freed.
    ~AsyncPendingQueue();
};

using AsyncPendingMap = std::map<SQClosure *, AsyncPendingQueue, std::less<SQClosure *>,
                                 SQVMAllocator<std::pair<SQClosure *const, AsyncPendingQueue>>>;

// Process-wide and unlocked: only script threads use it, one at a time.
extern AsyncPendingMap g_async_pending;
