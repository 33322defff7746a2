// The io library: SQFile, the stream over a C library file, the script class
// `file`, the standard streams, and the script functions loadfile, dofile
// and writeclosuretofile (the loaders themselves are in sqstdio_loader.cpp).
#include <cstdio>
#include <cstring>

#include "sqstdio.h"
#include "tazu_platform_file.h"

// ---- C library wrappers -----------------------------------------------------------

SQFILE sqstd_fopen(const SQChar *path, const SQChar *mode)
{
    std::FILE *f = std::fopen(path, mode);
    if (f && tazu_platform_stream_is_directory(f)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file)
{
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<SQInteger>(std::fread(buffer, static_cast<size_t>(size),
                                             static_cast<size_t>(count),
                                             static_cast<std::FILE *>(file)));
}

SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file)
{
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<SQInteger>(std::fwrite(buffer, static_cast<size_t>(size),
                                              static_cast<size_t>(count),
                                              static_cast<std::FILE *>(file)));
}

SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin)
{
    int whence;
    switch (origin) {
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
    }
    return std::fseek(static_cast<std::FILE *>(file), static_cast<long>(offset), whence) == 0 ? 0
                                                                                              : -1;
}

SQInteger sqstd_ftell(SQFILE file)
{
    return static_cast<SQInteger>(std::ftell(static_cast<std::FILE *>(file)));
}

SQInteger sqstd_fflush(SQFILE file)
{
    return std::fflush(static_cast<std::FILE *>(file));
}

SQInteger sqstd_fclose(SQFILE file)
{
    return std::fclose(static_cast<std::FILE *>(file));
}

SQInteger sqstd_feof(SQFILE file)
{
    return std::feof(static_cast<std::FILE *>(file));
}

// ---- SQFile ---------------------------------------------------------------------

namespace
{

// A stream over a C library file. The C library forbids a read right after
// a write (or the reverse) without a flush or seek in between; the file
// remembers its last transfer and repositions in place when the direction
// changes, so scripts may mix reads and writes freely.
struct SQFile : SQStream {
    SQFile(SQFILE handle, bool owns) : _handle(handle), _owns(owns) {}
    ~SQFile() override { Close(); }

    void Close()
    {
        if (_handle && _owns) {
            sqstd_fclose(_handle);
            _handle = nullptr;
            _owns = false;
        }
    }
    SQFILE Handle() const { return _handle; }

    SQInteger Read(void *buffer, SQInteger size) override
    {
        Direction(LastOp::Read);
        return sqstd_fread(buffer, 1, size, _handle);
    }
    SQInteger Write(const void *buffer, SQInteger size) override
    {
        Direction(LastOp::Write);
        return sqstd_fwrite(const_cast<void *>(buffer), 1, size, _handle);
    }
    SQInteger Flush() override { return sqstd_fflush(_handle); }
    SQInteger Tell() override { return sqstd_ftell(_handle); }
    SQInteger Len() override
    {
        SQInteger prev = Tell();
        if (prev < 0 || sqstd_fseek(_handle, 0, SQ_SEEK_END) != 0)
            return -1;
        SQInteger len = Tell();
        sqstd_fseek(_handle, prev, SQ_SEEK_SET);
        _last = LastOp::None;
        return len;
    }
    SQInteger Seek(SQInteger offset, SQInteger origin) override
    {
        _last = LastOp::None;
        return sqstd_fseek(_handle, offset, origin);
    }
    bool IsValid() override { return _handle != nullptr; }
    bool EOS() override
    {
        SQInteger pos = Tell(), len = Len();
        if (pos >= 0 && len >= 0)
            return pos >= len;
        // A pipe or a terminal has no length: only a read can tell whether
        // data is left. One byte is read and pushed back for the next read,
        // so that a loop reading until eos() stops after the last byte
        // (on a terminal this waits for input, as any read would).
        if (sqstd_feof(_handle))
            return true;
        Direction(LastOp::Read);
        int c = std::getc(static_cast<std::FILE *>(_handle));
        if (c == EOF)
            return true;
        std::ungetc(c, static_cast<std::FILE *>(_handle));
        return false;
    }

  private:
    enum class LastOp { None, Read, Write };
    void Direction(LastOp op)
    {
        if (_last != LastOp::None && _last != op)
            std::fseek(static_cast<std::FILE *>(_handle), 0, SEEK_CUR);
        _last = op;
    }

    SQFILE _handle;
    bool _owns;
    LastOp _last = LastOp::None;
};

// The native file of the instance at idx, or null after raising the error.
SQFile *file_at(HSQUIRRELVM v, SQInteger idx)
{
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG, SQTrue)))
        return nullptr;
    if (!p) {
        sq_throwerror(v, "the stream is invalid");
        return nullptr;
    }
    return static_cast<SQFile *>(p);
}

// The string in a slot as a C string, or null when it holds a zero byte:
// the C library would see only its first part and open another file.
const SQChar *whole_cstring(HSQUIRRELVM v, SQInteger idx)
{
    const SQChar *s = nullptr;
    SQInteger len = 0;
    if (SQ_FAILED(sq_getstringandsize(v, idx, &s, &len)))
        return nullptr;
    if (static_cast<SQInteger>(std::strlen(s)) != len)
        return nullptr;
    return s;
}

// The type of an argument slot; a slot past the top reads as null.
SQObjectType arg_type(HSQUIRRELVM v, SQInteger idx)
{
    return idx <= sq_gettop(v) ? sq_gettype(v, idx) : SQT_NULL;
}

SQInteger file_constructor(HSQUIRRELVM v)
{
    SQFILE handle = nullptr;
    bool owns = true;
    if (arg_type(v, 2) == SQT_STRING && arg_type(v, 3) == SQT_STRING) {
        const SQChar *path = whole_cstring(v, 2);
        const SQChar *mode = whole_cstring(v, 3);
        if (!path || !mode || !(handle = sqstd_fopen(path, mode)))
            return sq_throwerror(v, "cannot open file");
    } else if (arg_type(v, 2) == SQT_USERPOINTER) {
        owns = arg_type(v, 3) != SQT_NULL;
        sq_getuserpointer(v, 2, &handle);
    } else {
        return sq_throwerror(v, "wrong parameter");
    }
    auto *file = new SQFile(handle, owns);
    if (!file) {
        if (owns)
            sqstd_fclose(handle);
        return sq_throwerror(v, "out of memory");
    }
    return sqstd_stream_attach(v, 1, SQSTD_FILE_TYPE_TAG, file);
}

SQInteger file_close(HSQUIRRELVM v)
{
    SQFile *self = file_at(v, 1);
    if (!self)
        return SQ_ERROR;
    self->Close();
    return 0;
}

SQInteger file__typeof(HSQUIRRELVM v)
{
    sq_pushstring(v, "file", -1);
    return 1;
}

const SQRegFunction file_methods[] = {
    {"constructor", file_constructor, -2, "x"},
    {"close", file_close, 1, "x"},
    {"_typeof", file__typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Script loaders ---------------------------------------------------------------

// The arguments of loadfile and dofile: the path, and whether compile errors
// are printed (false when left out). Null when the path holds a zero byte,
// which no file name can.
const SQChar *loader_args(HSQUIRRELVM v, SQBool &printerror)
{
    printerror = SQFalse;
    if (sq_gettop(v) >= 3)
        sq_getbool(v, 3, &printerror);
    return whole_cstring(v, 2);
}

SQInteger io_loadfile(HSQUIRRELVM v)
{
    SQBool printerror;
    const SQChar *path = loader_args(v, printerror);
    if (!path)
        return sq_throwerror(v, "cannot open the file");
    if (SQ_FAILED(sqstd_loadfile(v, path, printerror)))
        return SQ_ERROR;
    return 1;
}

SQInteger io_dofile(HSQUIRRELVM v)
{
    SQBool printerror;
    const SQChar *path = loader_args(v, printerror);
    if (!path)
        return sq_throwerror(v, "cannot open the file");
    sq_push(v, 1); // this function's `this` becomes the file's
    if (SQ_FAILED(sqstd_dofile(v, path, SQTrue, printerror)))
        return SQ_ERROR;
    return 1;
}

SQInteger io_writeclosuretofile(HSQUIRRELVM v)
{
    const SQChar *path = whole_cstring(v, 2);
    if (!path)
        return sq_throwerror(v, "cannot open the file");
    sq_push(v, 3);
    if (SQ_FAILED(sqstd_writeclosuretofile(v, path)))
        return SQ_ERROR;
    return 0;
}

const SQRegFunction io_functions[] = {
    {"loadfile", io_loadfile, -2, ".sb"},
    {"dofile", io_dofile, -2, ".sb"},
    {"writeclosuretofile", io_writeclosuretofile, 3, ".sc"},
    {nullptr, nullptr, 0, nullptr},
};

// table[name] = a file instance over a standard stream, not owned.
void add_standard_stream(HSQUIRRELVM v, const SQChar *name, std::FILE *handle)
{
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sqstd_createfile(v, handle, SQFalse))) {
        sq_pop(v, 1);
        return;
    }
    sq_newslot(v, -3, SQFalse);
}

} // namespace

SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool owns)
{
    auto *stream = new SQFile(file, owns != SQFalse);
    if (!stream)
        return sq_throwerror(v, "out of memory");
    return sqstd_stream_push_instance(v, "std_file", SQSTD_FILE_TYPE_TAG, stream);
}

SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE *file)
{
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG, SQFalse)) || !p)
        return sq_throwerror(v, "not a file");
    *file = static_cast<SQFile *>(p)->Handle();
    return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v)
{
    if (SQ_FAILED(sqstd_declare_stream_class(v, "std_file", SQSTD_FILE_TYPE_TAG, "file",
                                             file_methods, io_functions)))
        return SQ_ERROR;
    add_standard_stream(v, "stdout", stdout);
    add_standard_stream(v, "stdin", stdin);
    add_standard_stream(v, "stderr", stderr);
    return SQ_OK;
}
