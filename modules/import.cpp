// The global `import` and the import file stack.
//
// `import(name [, version])` reaches one of three sources: the built-in
// `system` module, another script file (a name ending in ".nut"), or a
// GObject-Introspection namespace (any other name, loaded by
// tazu_gi_load_namespace and cached in the root table).
//
// Script files are found relative to the file that imports them. The import
// file stack is a process-wide list, newest entry first, of (VM, path)
// pairs: the launcher pushes the main script while the main chunk runs and
// every file import pushes its own file around the run. Entries are matched
// by VM, so a coroutine (another VM) sees none of its own and resolves only
// against the current directory and the packaged application's share
// directory. The list is touched only on the thread that runs scripts, so it
// has no lock.
#include <cstdlib>
#include <cstring>

#include "sqstdio.h"
#include "tazu_gi.h"
#include "tazu_import.h"
#include "tazu_modules.h"
#include "tazu_packaged_env.h"
#include "tazu_platform.h"

namespace
{

struct ImportFrame {
    HSQUIRRELVM vm;
    char *path; // owned
    ImportFrame *next;
};

ImportFrame *tazu_import_frames = nullptr;

// The newest entry of `vm`, or null.
ImportFrame *newest_frame_of(HSQUIRRELVM vm)
{
    for (ImportFrame *f = tazu_import_frames; f; f = f->next) {
        if (f->vm == vm)
            return f;
    }
    return nullptr;
}

bool ends_with_nut(const char *name, SQInteger length)
{
    return length > 3 && std::memcmp(name + length - 4, ".nut", 4) == 0;
}

// True when `path` opens for reading as a file (directories do not count).
bool can_open(const char *path)
{
    SQFILE f = sqstd_fopen(path, "rb");
    if (!f)
        return false;
    sqstd_fclose(f);
    return true;
}

// `directory` joined with `name` when that file opens; else null. Null too
// when memory runs out, which then only skips this candidate.
char *open_candidate(const char *directory, const char *name)
{
    char *candidate = tazu_win_join(directory, name);
    if (candidate && can_open(candidate))
        return candidate;
    std::free(candidate);
    return nullptr;
}

// The path a script file name resolves to, first match winning: an
// absolute name; the name relative to the current directory; relative to
// the directory of the importing file (the newest stack entry of `vm`);
// relative to TAZU_APP_SHARE; else the name itself, for the loader to
// report. Null when memory ran out.
char *resolve_script_path(HSQUIRRELVM vm, const char *name)
{
    if (name[0] == '/' || can_open(name))
        return strdup(name);
    ImportFrame *frame = newest_frame_of(vm);
    if (frame && frame->path[0]) {
        char *directory = tazu_win_dirname_dup(frame->path);
        if (!directory)
            return nullptr;
        char *found = open_candidate(directory, name);
        std::free(directory);
        if (found)
            return found;
    }
    const char *share = tazu_platform_getenv("TAZU_APP_SHARE");
    if (share && *share) {
        if (char *found = open_candidate(share, name))
            return found;
    }
    return strdup(name);
}

// Runs a script file with the root table as `this` and pushes its result.
SQInteger import_script_file(HSQUIRRELVM vm, const char *name)
{
    char *path = resolve_script_path(vm, name);
    if (!path || !tazu_import_push_file(vm, path)) {
        std::free(path);
        return sq_throwerror(vm, "import: out of memory");
    }
    sq_pushroottable(vm);
    SQRESULT res = sqstd_dofile(vm, path, SQTrue, SQTrue);
    tazu_import_pop_file(vm);
    std::free(path);
    if (SQ_FAILED(res)) {
        sq_pop(vm, 1);
        return SQ_ERROR;
    }
    sq_remove(vm, -2); // the root table below the result
    return 1;
}

// import(name [, version])
SQInteger import_fn(HSQUIRRELVM vm)
{
    const SQChar *name = nullptr;
    SQInteger length = 0;
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_STRING ||
        SQ_FAILED(sq_getstringandsize(vm, 2, &name, &length)))
        return sq_throwerror(vm, "import: expected a string argument");
    // File and namespace names are C strings: a name with a zero byte inside
    // would silently name something else.
    if (std::strlen(name) != static_cast<size_t>(length))
        return sq_throwerror(vm, "import: name contains a zero byte");

    if (std::strcmp(name, "system") == 0) {
        tazu_system_push_module(vm);
        return 1;
    }
    if (ends_with_nut(name, length))
        return import_script_file(vm, name);

    const SQChar *version = nullptr;
    if (sq_gettop(vm) >= 3 && sq_gettype(vm, 3) == SQT_STRING)
        sq_getstring(vm, 3, &version);
    if (SQ_FAILED(tazu_gi_load_namespace(vm, name, version)))
        return SQ_ERROR;
    return 1;
}

} // namespace

void tazu_import_register(HSQUIRRELVM vm)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, "import", -1);
    sq_newclosure(vm, import_fn, 0);
    sq_setnativeclosurename(vm, -1, "import");
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
}

int tazu_import_push_file(HSQUIRRELVM vm, const char *path)
{
    auto *frame = static_cast<ImportFrame *>(std::malloc(sizeof(ImportFrame)));
    if (!frame)
        return 0;
    frame->path = strdup(path ? path : "");
    if (!frame->path) {
        std::free(frame);
        return 0;
    }
    frame->vm = vm;
    frame->next = tazu_import_frames;
    tazu_import_frames = frame;
    return 1;
}

void tazu_import_pop_file(HSQUIRRELVM vm)
{
    for (ImportFrame **link = &tazu_import_frames; *link; link = &(*link)->next) {
        ImportFrame *frame = *link;
        if (frame->vm == vm) {
            *link = frame->next;
            std::free(frame->path);
            std::free(frame);
            return;
        }
    }
}
