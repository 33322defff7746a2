// Loading and storing script files: sqstd_loadfile recognises a compiled
// closure stream by its tag, or decodes source text (UTF-8 with or without a
// byte-order mark, UCS-2 of either byte order) and compiles it; sqstd_dofile
// runs what was loaded; sqstd_writeclosuretofile stores a compiled closure.
//
// Plain bytes are handed to the compiler a buffer at a time. UCS-2 text is
// handed to it one byte at a time as UTF-8, the encoding of every other
// source, so that characters beyond ASCII arrive intact in strings and
// comments. Anything that stops the reader early (a read error, a zero
// byte, a broken surrogate pair) fails the load even when the part read so
// far happens to compile: a program must never run with its tail silently
// cut off.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sqcompiler.h"
#include "sqstdblobimpl.h"
#include "sqstdio.h"

namespace
{

// Bytes fetched from the file per read.
constexpr size_t SOURCE_BUFFER_SIZE = 2048;

enum class SourceEncoding { Bytes, Ucs2Le, Ucs2Be };

struct SourceReader {
    std::FILE *file;
    SourceEncoding encoding;
    unsigned char buffer[SOURCE_BUFFER_SIZE];
    size_t length = 0;
    size_t position = 0;
    bool at_end = false;
    // UTF-8 bytes of the last decoded UCS-2 character not yet handed out.
    unsigned char pending[4];
    int pending_count = 0;
    int pending_next = 0;
    // Why reading stopped before the end of the file, or null.
    const SQChar *error = nullptr;
    // The run handed out last stopped before a zero byte.
    bool zero_ahead = false;
};

bool next_byte(SourceReader *r, unsigned char *out)
{
    if (r->position == r->length) {
        if (r->at_end)
            return false;
        r->length = std::fread(r->buffer, 1, sizeof r->buffer, r->file);
        r->position = 0;
        if (r->length < sizeof r->buffer) {
            r->at_end = true;
            if (std::ferror(r->file))
                r->error = "io error";
        }
        if (r->length == 0)
            return false;
    }
    *out = r->buffer[r->position++];
    return true;
}

// One 16-bit unit; a lone final byte ends the input.
bool next_unit(SourceReader *r, uint32_t *out)
{
    unsigned char a, b;
    if (!next_byte(r, &a) || !next_byte(r, &b))
        return false;
    *out = r->encoding == SourceEncoding::Ucs2Le ? (a | (b << 8)) : ((a << 8) | b);
    return true;
}

// Plain bytes go to the compiler a buffer at a time. A zero byte ends the
// run before it; the load fails only when the compiler asks for more, that
// is when it has read up to the zero byte (as it would one byte at a time).
SQInteger read_block(SQUserPointer up, const SQChar **block)
{
    auto *r = static_cast<SourceReader *>(up);
    if (r->zero_ahead)
        r->error = "the source contains a zero byte";
    if (r->error)
        return 0;
    bool refilled = false;
    if (r->position == r->length) {
        unsigned char c;
        if (!next_byte(r, &c))
            return 0;
        r->position--; // next_byte refilled the buffer; hand out c with the rest
        refilled = true;
    }
    const unsigned char *start = r->buffer + r->position;
    // A read error while refilling ends the source after the byte that
    // came with it.
    size_t n = refilled && r->error ? 1 : r->length - r->position;
    if (const void *zero = std::memchr(start, 0, n)) {
        n = static_cast<size_t>(static_cast<const unsigned char *>(zero) - start);
        r->zero_ahead = true;
        if (n == 0) {
            r->error = "the source contains a zero byte";
            return 0;
        }
    }
    r->position += n;
    *block = reinterpret_cast<const SQChar *>(start);
    return static_cast<SQInteger>(n);
}

SQInteger read_ucs2(SQUserPointer up)
{
    auto *r = static_cast<SourceReader *>(up);
    if (r->pending_next < r->pending_count)
        return r->pending[r->pending_next++];
    if (r->error)
        return 0;
    uint32_t cp;
    if (!next_unit(r, &cp))
        return 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low;
        if (!next_unit(r, &low) || low < 0xDC00 || low > 0xDFFF) {
            r->error = "invalid surrogate pair in UCS-2 source";
            return 0;
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        r->error = "invalid surrogate pair in UCS-2 source";
        return 0;
    }
    if (cp == 0) {
        r->error = "the source contains a zero byte";
        return 0;
    }
    unsigned char *p = r->pending;
    if (cp < 0x80) {
        p[0] = static_cast<unsigned char>(cp);
        r->pending_count = 1;
    } else if (cp < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        r->pending_count = 2;
    } else if (cp < 0x10000) {
        p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        r->pending_count = 3;
    } else {
        p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        r->pending_count = 4;
    }
    r->pending_next = 1;
    return p[0];
}

// A file whose first bytes were already read to recognise its kind: they
// are served again before the rest. Seeking back instead would lose them
// on a pipe or terminal (`tazu /dev/stdin`), where rewinding does nothing.
struct HeadThenFile {
    std::FILE *file;
    const unsigned char *head;
    size_t head_left;
};

SQInteger head_then_file_read(SQUserPointer up, SQUserPointer buffer, SQInteger size)
{
    auto *source = static_cast<HeadThenFile *>(up);
    auto *out = static_cast<unsigned char *>(buffer);
    size_t from_head = std::min(source->head_left, static_cast<size_t>(size));
    std::memcpy(out, source->head, from_head);
    source->head += from_head;
    source->head_left -= from_head;
    if (static_cast<SQInteger>(from_head) == size)
        return size;
    return static_cast<SQInteger>(from_head) +
           sqstd_fread(out + from_head, 1, size - static_cast<SQInteger>(from_head), source->file);
}

SQInteger blob_write(SQUserPointer blob, SQUserPointer buffer, SQInteger size)
{
    return static_cast<SQBlob *>(blob)->Write(buffer, size);
}

// Owns the file of one load: closed on every way out.
struct FileCloser {
    std::FILE *file;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};

SQRESULT fail(HSQUIRRELVM v, SQStdLoadFailure *failure, SQStdLoadFailure why, const SQChar *msg)
{
    if (failure)
        *failure = why;
    return msg ? sq_throwerror(v, msg) : SQ_ERROR;
}

} // namespace

SQRESULT sqstd_loadfile_ex(HSQUIRRELVM v, const SQChar *filename, SQBool printerror,
                           SQStdLoadFailure *failure)
{
    if (failure)
        *failure = SQSTD_LOAD_OK;
    auto *f = static_cast<std::FILE *>(sqstd_fopen(filename, "rb"));
    if (!f)
        return fail(v, failure, SQSTD_LOAD_CANNOT_OPEN, "cannot open the file");
    FileCloser closer{f};

    unsigned char head[2];
    size_t got = std::fread(head, 1, 2, f);
    if (got < 2 && std::ferror(f))
        return fail(v, failure, SQSTD_LOAD_INVALID, "io error");
    SourceEncoding encoding = SourceEncoding::Bytes;
    bool head_is_source = false; // no byte-order mark: the bytes are text
    if (got == 2 && head[0] == 0xFA && head[1] == 0xFA) {
        HeadThenFile source{f, head, got};
        if (SQ_FAILED(sq_readclosure(v, head_then_file_read, &source)))
            return fail(v, failure, SQSTD_LOAD_INVALID, nullptr);
        return SQ_OK;
    }
    if (got == 2 && head[0] == 0xFF && head[1] == 0xFE) {
        encoding = SourceEncoding::Ucs2Le;
    } else if (got == 2 && head[0] == 0xFE && head[1] == 0xFF) {
        encoding = SourceEncoding::Ucs2Be;
    } else if (got == 2 && head[0] == 0xEF && head[1] == 0xBB) {
        unsigned char third;
        if (std::fread(&third, 1, 1, f) != 1)
            return fail(v, failure, SQSTD_LOAD_INVALID, "io error");
        if (third != 0xBF)
            return fail(v, failure, SQSTD_LOAD_INVALID, "Unrecognized encoding");
    } else {
        head_is_source = true;
    }

    SourceReader reader;
    reader.file = f;
    reader.encoding = encoding;
    if (head_is_source) {
        // The bytes read above are the start of the source.
        std::memcpy(reader.buffer, head, got);
        reader.length = got;
        reader.at_end = got < 2;
    }
    SQRESULT res = encoding == SourceEncoding::Bytes
                       ? sq_compileblocks(v, read_block, &reader, filename, printerror)
                       : sq_compile(v, read_ucs2, &reader, filename, printerror);
    if (reader.error) {
        if (SQ_SUCCEEDED(res))
            sq_pop(v, 1);
        return fail(v, failure, SQSTD_LOAD_INVALID, reader.error);
    }
    if (SQ_FAILED(res))
        return fail(v, failure, SQSTD_LOAD_COMPILE, nullptr);
    return SQ_OK;
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror)
{
    return sqstd_loadfile_ex(v, filename, printerror, nullptr);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror)
{
    if (sq_gettop(v) < 1)
        return sq_throwerror(v, "environment table expected");
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror)))
        return SQ_ERROR;
    sq_push(v, -2);
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    // The result (when kept) takes the closure's place.
    sq_remove(v, retval ? -2 : -1);
    return SQ_OK;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename)
{
    auto *stream = new SQBlob();
    if (!stream || !stream->Init(0)) {
        delete stream;
        return sq_throwerror(v, "out of memory");
    }
    if (SQ_FAILED(sq_writeclosure(v, blob_write, stream))) {
        delete stream;
        return SQ_ERROR;
    }
    SQFILE f = sqstd_fopen(filename, "wb+");
    if (!f) {
        delete stream;
        return sq_throwerror(v, "cannot open the file");
    }
    SQInteger size = stream->Len();
    bool ok = sqstd_fwrite(stream->GetBuf(), 1, size, f) == size;
    // Closing flushes: a failure there is a failed write too.
    ok = sqstd_fclose(f) == 0 && ok;
    delete stream;
    if (!ok)
        return sq_throwerror(v, "io error");
    return SQ_OK;
}
