// The script class `stream`: typed reads and writes, seeking and the other
// methods every native stream (blob, file) offers to scripts, and the
// declaration of the classes derived from it. The methods reach the native
// object through the instance's user pointer, checked by type tag.
#include <cstring>

#include "sqmem.h"
#include "sqstdblob.h"
#include "sqstdblobimpl.h"
#include "sqstdstream.h"

// Stream objects take their memory from the VM allocator. Because this operator is noexcept, a
// null result from sq_vm_malloc makes a new-expression yield null without running the constructor.
void *SQStream::operator new(std::size_t size) noexcept
{
    return sq_vm_malloc(static_cast<SQUnsignedInteger>(size));
}

// The sized form hands sq_vm_free the same byte count that operator new requested.
void SQStream::operator delete(void *p, std::size_t size) noexcept
{
    sq_vm_free(p, static_cast<SQUnsignedInteger>(size));
}

namespace
{

// The native stream of `this` (slot 1), or null after raising the error.
SQStream *stream_self(HSQUIRRELVM v)
{
    SQUserPointer p = nullptr;
    // Slot 1 must be an instance whose class carries the stream type tag. On failure SQ_ERROR goes
    // back as it is and no error is raised here.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_STREAM_TYPE_TAG, SQTrue)))
        return nullptr;
    auto *self = static_cast<SQStream *>(p);
    // A null pointer means no native stream was ever attached. The IsValid check lets each script
    // method reject an unusable stream in one place.
    if (!self || !self->IsValid()) {
        sq_throwerror(v, "the stream is invalid");
        return nullptr;
    }
    return self;
}

// Bytes copied per step when a stream is read into a new blob.
constexpr SQInteger READBLOB_CHUNK = 16384;

// readblob(size) reads up to size bytes into a new blob, rewound to 0, and leaves it as the
// result. Example: len 100, pos 90, size 50 gives want = 10, so one 10-byte chunk is copied.
SQInteger stream_readblob(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    SQInteger want = 0;
    sq_getinteger(v, 2, &want);
    // Never ask for more than is left when the stream knows its length; a
    // pipe does not (negative length) and is read until it runs dry.
    SQInteger len = self->Len(), pos = self->Tell();
    if (len >= 0 && pos >= 0 && pos <= len && want > len - pos)
        want = len - pos;
    if (want <= 0)
        return sq_throwerror(v, "no data left to read");

    // The new blob is pushed above the arguments, so every error path below pops it before
    // raising.
    if (!sqstd_createblob(v, 0))
        return SQ_ERROR;
    SQBlob *blob = nullptr;
    sq_getinstanceup(v, -1, reinterpret_cast<SQUserPointer *>(&blob), SQSTD_BLOB_TYPE_TAG, SQFalse);
    // Chunks keep the memory in step with what was actually read, whatever
    // the size asked for.
    unsigned char chunk[READBLOB_CHUNK];
    SQInteger total = 0;
    // The loop ends on a read error or end of data (got <= 0), or on a short read (got < step).
    // Either case keeps what was already copied.
    while (total < want) {
        SQInteger step = want - total < READBLOB_CHUNK ? want - total : READBLOB_CHUNK;
        SQInteger got = self->Read(chunk, step);
        if (got <= 0)
            break;
        // A blob that cannot grow stores fewer bytes than it was given; the partly filled blob is
        // dropped.
        if (blob->Write(chunk, got) != got) {
            sq_pop(v, 1);
            return sq_throwerror(v, "out of memory");
        }
        total += got;
        if (got < step)
            break;
    }
    // Nothing was read at all, for example a pipe that is already dry, so this is an error rather
    // than an empty blob.
    if (total == 0) {
        sq_pop(v, 1);
        return sq_throwerror(v, "no data left to read");
    }
    blob->Seek(0, SQ_SEEK_SET);
    return 1;
}

// A short read counts as failure even though the bytes it did read are already consumed from the
// stream.
bool read_exact(SQStream *self, void *dest, SQInteger size)
{
    return self->Read(dest, size) == size;
}

// readn(format) reads one value of the format's width in native byte order. Formats c, s, i and l
// are sign-extended; b and w are zero-extended. Example: the byte 0xFF reads as 255 with 'b' and
// as -1 with 'c'.
SQInteger stream_readn(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    SQInteger format = 0;
    sq_getinteger(v, 2, &format);
    bool ok = false;
    switch (format) {
    case 'l': {
        int64_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 'i': {
        int32_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 's': {
        int16_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 'w': {
        uint16_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 'c': {
        int8_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 'b': {
        uint8_t i;
        if ((ok = read_exact(self, &i, sizeof i)))
            sq_pushinteger(v, i);
        break;
    }
    case 'f': {
        float f;
        if ((ok = read_exact(self, &f, sizeof f)))
            sq_pushfloat(v, f);
        break;
    }
    case 'd': {
        double d;
        // When SQFloat is single precision, this cast rounds the double.
        if ((ok = read_exact(self, &d, sizeof d)))
            sq_pushfloat(v, static_cast<SQFloat>(d));
        break;
    }
    default: return sq_throwerror(v, "invalid format");
    }
    // Fewer bytes than the format's width raises "io error", and no value is pushed.
    if (!ok)
        return sq_throwerror(v, "io error");
    return 1;
}

// writeblob(blob) writes the whole blob and returns its size. sqstd_getblob fails when argument 2
// is not a blob.
SQInteger stream_writeblob(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &data)))
        return sq_throwerror(v, "invalid parameter");
    SQInteger size = sqstd_getblobsize(v, 2);
    // A partial write is reported as an error even though some bytes have already gone to the
    // stream.
    if (self->Write(data, size) != size)
        return sq_throwerror(v, "io error");
    sq_pushinteger(v, size);
    return 1;
}

// writen(value, format) takes the value first and the format second, and it returns null. Example:
// 300 written as 'b' stores its low byte 44, and -1 written as 'w' stores 0xFFFF.
SQInteger stream_writen(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    SQInteger format = 0, i = 0;
    SQFloat f = 0;
    sq_getinteger(v, 3, &format);
    SQInteger written = 0, expected = 0;
    // Integers keep their low bits: the format's width, in native order.
    auto put = [&](const void *p, SQInteger n) {
        expected = n;
        written = self->Write(p, n);
    };
    switch (format) {
    case 'l': {
        sq_getinteger(v, 2, &i);
        int64_t x = i;
        put(&x, sizeof x);
        break;
    }
    case 'i': {
        sq_getinteger(v, 2, &i);
        auto x = static_cast<int32_t>(i);
        put(&x, sizeof x);
        break;
    }
    case 's': {
        sq_getinteger(v, 2, &i);
        auto x = static_cast<int16_t>(i);
        put(&x, sizeof x);
        break;
    }
    case 'w': {
        sq_getinteger(v, 2, &i);
        auto x = static_cast<uint16_t>(i);
        put(&x, sizeof x);
        break;
    }
    case 'c': {
        sq_getinteger(v, 2, &i);
        auto x = static_cast<int8_t>(i);
        put(&x, sizeof x);
        break;
    }
    case 'b': {
        sq_getinteger(v, 2, &i);
        auto x = static_cast<uint8_t>(i);
        put(&x, sizeof x);
        break;
    }
    case 'f': {
        sq_getfloat(v, 2, &f);
        float x = f;
        put(&x, sizeof x);
        break;
    }
    case 'd': {
        sq_getfloat(v, 2, &f);
        double x = f;
        put(&x, sizeof x);
        break;
    }
    default: return sq_throwerror(v, "invalid format");
    }
    // Each format that is kept sets expected through put, so this compares against the width of
    // that format.
    if (written != expected)
        return sq_throwerror(v, "io error");
    return 0;
}

// seek(offset[, origin]) takes origin 'b', 'c' or 'e', and defaults to the beginning. It returns
// whatever the native Seek returns.
SQInteger stream_seek(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    SQInteger offset = 0, origin = SQ_SEEK_SET;
    sq_getinteger(v, 2, &offset);
    // Slot 1 is `this`, so a top above 2 means an origin argument was passed.
    if (sq_gettop(v) > 2) {
        SQInteger code = 0;
        sq_getinteger(v, 3, &code);
        switch (code) {
        case 'e': origin = SQ_SEEK_END; break;
        case 'c': origin = SQ_SEEK_CUR; break;
        case 'b': origin = SQ_SEEK_SET; break;
        default: return sq_throwerror(v, "invalid origin");
        }
    }
    sq_pushinteger(v, self->Seek(offset, origin));
    return 1;
}

SQInteger stream_tell(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    sq_pushinteger(v, self->Tell());
    return 1;
}

SQInteger stream_len(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    sq_pushinteger(v, self->Len());
    return 1;
}

// A native function that returns 0 gives the script null, so eos() is 1 at the end and null
// otherwise.
SQInteger stream_eos(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    if (!self->EOS())
        return 0;
    sq_pushinteger(v, 1);
    return 1;
}

SQInteger stream_flush(HSQUIRRELVM v)
{
    SQStream *self = stream_self(v);
    if (!self)
        return SQ_ERROR;
    // flush() returns 1 only when the native Flush returns 0; on any other result the script gets
    // null.
    if (self->Flush() != 0)
        return 0;
    sq_pushinteger(v, 1);
    return 1;
}

SQInteger stream_cloned(HSQUIRRELVM v)
{
    // Any clone() of a stream instance raises this error.
    return sq_throwerror(v, "this object cannot be cloned");
}

// The parameter counts include `this`, and a negative count means "at least". In the type masks, x
// is an instance and n is an integer or float.
const SQRegFunction stream_methods[] = {
    {"readblob", stream_readblob, 2, "xn"},
    {"readn", stream_readn, 2, "xn"},
    {"writeblob", stream_writeblob, -2, "xx"},
    {"writen", stream_writen, 3, "xnn"},
    {"seek", stream_seek, -2, "xnn"},
    {"tell", stream_tell, 1, "x"},
    {"len", stream_len, 1, "x"},
    {"eos", stream_eos, 1, "x"},
    {"flush", stream_flush, 1, "x"},
    {"_cloned", stream_cloned, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Registry slot that holds the base class shared by every derived stream class.
constexpr const SQChar *STREAM_REGISTRY_KEY = "std_stream";

// Pushes registry[key] (raw), or nothing and false when it is missing.
bool push_registry_value(HSQUIRRELVM v, const SQChar *key)
{
    // After a successful raw get, the value replaces the key; removing the registry below it
    // leaves one net push.
    sq_pushregistrytable(v);
    sq_pushstring(v, key, -1);
    if (SQ_FAILED(sq_rawget(v, -2))) {
        sq_pop(v, 1);
        return false;
    }
    sq_remove(v, -2);
    return true;
}

// Creates `stream` unless the runtime already has it.
bool ensure_stream_class(HSQUIRRELVM v)
{
    // A slot that exists but does not hold a class falls through and is overwritten.
    if (push_registry_value(v, STREAM_REGISTRY_KEY)) {
        bool ok = sq_gettype(v, -1) == SQT_CLASS;
        sq_pop(v, 1);
        if (ok)
            return true;
    }
    sq_pushregistrytable(v);
    sq_pushstring(v, STREAM_REGISTRY_KEY, -1);
    // The base class gets no parent. Its type tag is the one stream_self checks, and the slot is
    // set while registry, key and class are on the stack.
    if (SQ_FAILED(sq_newclass(v, SQFalse))) {
        sq_pop(v, 2);
        return false;
    }
    sq_settypetag(v, -1, SQSTD_STREAM_TYPE_TAG);
    sqstd_register_functions(v, stream_methods);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);

    // The class is also exposed as the root-table global `stream`; it is read back from the
    // registry so both names refer to one class.
    sq_pushroottable(v);
    sq_pushstring(v, "stream", -1);
    push_registry_value(v, STREAM_REGISTRY_KEY);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    return true;
}

} // namespace

// The table or class to fill must be at the stack top, and it stays there. The list ends at the
// first entry with a null name. The closure name is set so errors can name the method.
void sqstd_register_functions(HSQUIRRELVM v, const SQRegFunction *functions)
{
    for (const SQRegFunction *f = functions; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
}

// The target table must be at the stack top. Every exit restores the stack height it had on entry.
SQRESULT sqstd_declare_stream_class(HSQUIRRELVM v, const SQChar *reg_name, SQUserPointer typetag,
                                    const SQChar *name, const SQRegFunction *methods,
                                    const SQRegFunction *globals)
{
    if (sq_gettype(v, -1) != SQT_TABLE)
        return sq_throwerror(v, "table expected");
    SQInteger top = sq_gettop(v);
    if (!ensure_stream_class(v)) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    // registry[reg_name] = class reg_name extends stream { methods }
    sq_pushregistrytable(v);
    sq_pushstring(v, reg_name, -1);
    push_registry_value(v, STREAM_REGISTRY_KEY);
    // With SQTrue, sq_newclass pops the stream class pushed just above and uses it as the base, so
    // the derived class inherits the shared methods.
    if (SQ_FAILED(sq_newclass(v, SQTrue))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_settypetag(v, -1, typetag);
    sqstd_register_functions(v, methods);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);

    // table[name] = the class, then the library's global functions.
    sq_pushstring(v, name, -1);
    push_registry_value(v, reg_name);
    sq_newslot(v, -3, SQFalse);
    // The globals go into the caller's table beside the class.
    sqstd_register_functions(v, globals);
    sq_settop(v, top);
    return SQ_OK;
}

// Gives the instance at idx its native stream, releasing one it had (a
// constructor called again), and the hook that frees the stream with it.
SQRESULT sqstd_stream_attach(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag, SQStream *stream)
{
    SQUserPointer old = nullptr;
    // The stream is owned from this call on: it is deleted when no instance is found, and
    // otherwise the instance frees it through the hook.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &old, typetag, SQTrue))) {
        delete stream;
        return SQ_ERROR;
    }
    // The old pointer is freed only when this module's hook was set on it, so a pointer attached
    // by other means is left alone.
    if (old && sq_getreleasehook(v, idx) == sqstd_stream_release_hook)
        delete static_cast<SQStream *>(old);
    sq_setinstanceup(v, idx, stream);
    sq_setreleasehook(v, idx, sqstd_stream_release_hook);
    return SQ_OK;
}

// Pushes a new instance of the registry class under reg_name that owns stream; on every failure
// the stream is deleted and the stack is restored.
SQRESULT sqstd_stream_push_instance(HSQUIRRELVM v, const SQChar *reg_name, SQUserPointer typetag,
                                    SQStream *stream)
{
    SQInteger top = sq_gettop(v);
    if (!push_registry_value(v, reg_name) || sq_gettype(v, -1) != SQT_CLASS ||
        SQ_FAILED(sq_createinstance(v, -1))) {
        sq_settop(v, top);
        delete stream;
        return sq_throwerror(v, "the stream classes are not registered");
    }
    // The class below the instance is removed, so success leaves exactly one new value on the
    // stack.
    sq_remove(v, -2);
    if (SQ_FAILED(sqstd_stream_attach(v, -1, typetag, stream))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
}

// Frees the attached stream when its instance is released; the size argument is not used.
SQInteger sqstd_stream_release_hook(SQUserPointer p, SQInteger)
{
    delete static_cast<SQStream *>(p);
    return 1;
}
