// Loading delayed libraries with dlopen, and the resolver their stubs reach
// before the library is loaded (see tazu_platform_delayload.h).
//
// Loading takes a process-wide lock, so that two threads calling into the
// same library for the first time load it once; the slots are stored with
// release order and read by the stubs' plain loads, which x86-64 orders.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "tazu_platform_delayload.h"

namespace
{

std::mutex delayload_lock;

} // namespace

bool tazu_platform_delayload(TazuDelayedLibrary &library, std::string &error)
{
    std::lock_guard<std::mutex> guard(delayload_lock);
    if (library.loaded)
        return true;
    const std::string prefix = std::string("cannot load ") + library.file + ": ";
    // Loaded into the global scope, as a linked library would be, so that
    // libraries opened later bind to the same copy.
    void *handle = dlopen(library.file, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char *reason = dlerror();
        error = prefix + (reason ? reason : "unknown error");
        return false;
    }
    // Every function is looked up before any slot changes: a library that
    // lacks one leaves the whole set on the resolver.
    std::vector<void *> addresses(library.count);
    for (size_t i = 0; i < library.count; i++) {
        addresses[i] = dlsym(handle, library.functions[i].name);
        if (!addresses[i]) {
            error = prefix + "no function " + library.functions[i].name;
            return false;
        }
    }
    for (size_t i = 0; i < library.count; i++)
        __atomic_store_n(library.functions[i].slot, addresses[i], __ATOMIC_RELEASE);
    library.loaded = true;
    return true;
}

// Called by the resolver below with the library of the stub that was
// entered. Returns once every slot is filled; there is no caller to hand a
// failure to, so it ends the process like a missing linked library.
extern "C" __attribute__((visibility("hidden"))) void
tazu_delayload_resolve_library(TazuDelayedLibrary *library)
{
    std::string error;
    if (tazu_platform_delayload(*library, error))
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "tazu: %s\n", error.c_str());
    _exit(1);
}

// The common resolver. On entry r11 holds the address of the slot of the
// stub that was called, r10 the library, and the stack and argument
// registers are as the caller left them for the real function. The
// argument registers (with rax, which carries the vector-register count of
// variadic calls) are saved around the load, then the resolver jumps
// through the now filled slot, so the real function returns straight to the
// caller. Entered with the stack 8 bytes off 16-byte alignment (the return
// address); the push of rbp restores it, and the save area keeps it.
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".globl tazu_delayload_resolve\n"
    ".hidden tazu_delayload_resolve\n"
    ".type tazu_delayload_resolve, @function\n"
    "tazu_delayload_resolve:\n"
    "    pushq %rbp\n"
    "    movq %rsp, %rbp\n"
    "    subq $192, %rsp\n"
    "    movq %rdi, 0(%rsp)\n"
    "    movq %rsi, 8(%rsp)\n"
    "    movq %rdx, 16(%rsp)\n"
    "    movq %rcx, 24(%rsp)\n"
    "    movq %r8, 32(%rsp)\n"
    "    movq %r9, 40(%rsp)\n"
    "    movq %rax, 48(%rsp)\n"
    "    movq %r11, 56(%rsp)\n"
    "    movaps %xmm0, 64(%rsp)\n"
    "    movaps %xmm1, 80(%rsp)\n"
    "    movaps %xmm2, 96(%rsp)\n"
    "    movaps %xmm3, 112(%rsp)\n"
    "    movaps %xmm4, 128(%rsp)\n"
    "    movaps %xmm5, 144(%rsp)\n"
    "    movaps %xmm6, 160(%rsp)\n"
    "    movaps %xmm7, 176(%rsp)\n"
    "    movq %r10, %rdi\n"
    "    call tazu_delayload_resolve_library\n"
    "    movq 0(%rsp), %rdi\n"
    "    movq 8(%rsp), %rsi\n"
    "    movq 16(%rsp), %rdx\n"
    "    movq 24(%rsp), %rcx\n"
    "    movq 32(%rsp), %r8\n"
    "    movq 40(%rsp), %r9\n"
    "    movq 48(%rsp), %rax\n"
    "    movq 56(%rsp), %r11\n"
    "    movaps 64(%rsp), %xmm0\n"
    "    movaps 80(%rsp), %xmm1\n"
    "    movaps 96(%rsp), %xmm2\n"
    "    movaps 112(%rsp), %xmm3\n"
    "    movaps 128(%rsp), %xmm4\n"
    "    movaps 144(%rsp), %xmm5\n"
    "    movaps 160(%rsp), %xmm6\n"
    "    movaps 176(%rsp), %xmm7\n"
    "    leave\n"
    "    jmp *(%r11)\n"
    ".size tazu_delayload_resolve, . - tazu_delayload_resolve\n"
    ".popsection\n");
