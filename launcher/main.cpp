// The `tazu` executable: `tazu [options] [script [args...]]`. Prepares the
// environment of a packaged installation, creates the runtime, then runs a
// script file, inline source (-e), the packaged application or the console,
// and turns the outcome into the exit status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sqstdio.h"
#include "tazu_host.h"
#include "tazu_import.h"
#include "tazu_packaged_env.h"
#include "tazu_platform.h"

namespace
{

constexpr const char *USAGE_TEXT = "Usage: tazu [options] [script [args...]]\n\n"
                                   "Options:\n"
                                   "  -e <src>       Evaluate inline Squirrel source and exit\n"
                                   "  -v, --version  Print version and exit\n"
                                   "  -h, --help     Show this message and exit\n\n"
                                   "With no arguments, tazu starts an interactive REPL.\n";

// The packaged entry file in the share directory: "main.cnut" before
// "main.nut", each only when it exists and is not a directory. Null when
// neither qualifies; the result is freed by the caller.
char *find_packaged_main(const char *share)
{
    static const char *const names[] = {"main.cnut", "main.nut"};
    for (const char *name : names) {
        char *candidate = tazu_win_join(share, name);
        if (candidate && tazu_platform_exists(candidate) && !tazu_platform_is_directory(candidate))
            return candidate;
        std::free(candidate);
    }
    return nullptr;
}

// Loads the entry script and pushes its closure. Compile errors have been
// printed by the compile-error handler and a file that cannot be opened
// says nothing; any other failure (bad encoding, unreadable or corrupt
// compiled file) is reported here, as nothing else would say why.
bool load_entry_script(HSQUIRRELVM v, const char *path)
{
    SQStdLoadFailure failure = SQSTD_LOAD_OK;
    if (SQ_SUCCEEDED(sqstd_loadfile_ex(v, path, SQTrue, &failure)))
        return true;
    if (failure == SQSTD_LOAD_INVALID) {
        const SQChar *reason = "unknown error";
        sq_getlasterror(v);
        sq_getstring(v, -1, &reason);
        std::fprintf(stderr, "tazu: %s: %s\n", path, reason);
        sq_pop(v, 1);
    }
    return false;
}

// Calls the main chunk of the script at `path` (the closure below `this` and
// nargs - 1 arguments) and turns its outcome into the exit status; pops the
// closure and the root table below it.
int run_main_chunk(HSQUIRRELVM v, const char *path, SQInteger nargs)
{
    // Relative imports resolve against the script while its main chunk runs.
    if (!tazu_import_push_file(v, path)) {
        std::fputs("tazu: out of memory\n", stderr);
        sq_pop(v, nargs + 2);
        return 1;
    }
    int status = 1;
    SQRESULT res = tazu_call_unsuspended(v, nargs, SQTrue, SQTrue);
    tazu_import_pop_file(v);
    if (SQ_SUCCEEDED(res)) {
        SQInteger value = 0;
        status = SQ_SUCCEEDED(sq_getinteger(v, -1, &value))
                     ? static_cast<int>(static_cast<uint32_t>(value))
                     : 0;
        sq_pop(v, 1);
    }
    sq_pop(v, 2);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    tazu_platform_prepare_heap();
    tazu_win_configure_packaged_env();
    HSQUIRRELVM v = tazu_vm_new();
    if (!v) {
        std::fputs("tazu: failed to create VM\n", stderr);
        return 1;
    }

    if (argc < 2) {
        const char *share = tazu_platform_getenv("TAZU_APP_SHARE");
        char *entry = share && *share ? find_packaged_main(share) : nullptr;
        if (!entry) {
            run_repl(v);
            tazu_vm_free(v);
            return 0;
        }
        sq_pushroottable(v);
        if (!load_entry_script(v, entry)) {
            std::free(entry);
            sq_pop(v, 1);
            tazu_vm_free(v);
            return 1;
        }
        sq_pushroottable(v);
        int status = run_main_chunk(v, entry, 1);
        std::free(entry);
        tazu_vm_free(v);
        return status;
    }

    const char *first = argv[1];
    if (!std::strcmp(first, "--version") || !std::strcmp(first, "-v")) {
        std::printf("tazu %s\n", TAZU_VERSION);
        tazu_vm_free(v);
        return 0;
    }
    if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h")) {
        std::fputs(USAGE_TEXT, stdout);
        tazu_vm_free(v);
        return 0;
    }
    if (!std::strcmp(first, "-e")) {
        if (argc < 3) {
            std::fputs("tazu: -e requires a script string\n", stderr);
            tazu_vm_free(v);
            return 1;
        }
        SQRESULT res =
            tazu_vm_dobuffer(v, argv[2], static_cast<SQInteger>(std::strlen(argv[2])), "cmdline");
        tazu_vm_free(v);
        return SQ_FAILED(res) ? 1 : 0;
    }

    // Anything else, even an unknown option, is the script path.
    sq_pushroottable(v);
    if (!load_entry_script(v, first)) {
        sq_pop(v, 1);
        tazu_vm_free(v);
        return 1;
    }
    sq_pushroottable(v);
    for (int i = 2; i < argc; i++)
        sq_pushstring(v, argv[i], -1);
    int status = run_main_chunk(v, first, argc - 1);
    tazu_vm_free(v);
    return status;
}
