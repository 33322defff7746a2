// Public header of the io library: the script class `file` (a stream over a
// C library file), the standard streams, and the loaders that compile or
// load script files and compiled `.cnut` files.
#pragma once

#include "sqstdstream.h"
#include "squirrel.h"

// An open file of the C library (a FILE *).
using SQFILE = void *;

// Thin wrappers over the C library's file functions. sqstd_fopen refuses a
// directory (null, as for any file that cannot be opened). Seek origins are
// SQ_SEEK_CUR (0), SQ_SEEK_END (1) and SQ_SEEK_SET (2); any other gives -1.
SQFILE sqstd_fopen(const SQChar *path, const SQChar *mode);
SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin);
SQInteger sqstd_ftell(SQFILE file);
SQInteger sqstd_fflush(SQFILE file);
SQInteger sqstd_fclose(SQFILE file);
SQInteger sqstd_feof(SQFILE file);

// Pushes a new `file` instance over an open handle; with owns the handle is
// closed when the instance dies or is closed.
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool owns);
// The handle of the `file` instance at idx ("not a file").
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE *file);

// Why sqstd_loadfile_ex failed, for hosts that report each case their own way.
enum SQStdLoadFailure {
    SQSTD_LOAD_OK = 0,
    SQSTD_LOAD_CANNOT_OPEN = 1, // "cannot open the file"
    SQSTD_LOAD_COMPILE = 2,     // a compile error (already printed when asked)
    SQSTD_LOAD_INVALID = 3,     // bad encoding, read error, bad compiled stream
};

// Compiles a source file (UTF-8 with or without a byte-order mark, or UCS-2
// of either byte order) or loads a compiled closure stream, and pushes the
// closure. printerror sends compile errors to the compile-error handler.
// The source name of the code is the path.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror);
// The same, also telling why it failed (failure may be null).
SQRESULT sqstd_loadfile_ex(HSQUIRRELVM v, const SQChar *filename, SQBool printerror,
                           SQStdLoadFailure *failure);

// Loads the file and calls it with the value on top of the stack as `this`
// ("environment table expected" when the stack is empty). With retval the
// result is pushed; the environment stays on the stack either way.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror);

// Writes the closure on top of the stack to the file as a compiled closure
// stream. The closure is serialized before the file is touched, so a
// closure that cannot be written leaves an existing file as it was.
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename);

// Adds `file`, `stdin`, `stdout`, `stderr`, loadfile, dofile and
// writeclosuretofile to the table on top of the stack ("table expected"
// otherwise); creates `stream` first when the runtime has none.
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
