// The blob library: SQBlob, the in-memory stream, and the script class
// `blob` over it (indexing by byte, iteration, resizing, byte swapping,
// cloning), with the global byte-order functions.
#include <cstring>

#include "sqmem.h"
#include "sqstdblob.h"
#include "sqstdblobimpl.h"

// ---- SQBlob ------------------------------------------------------------------

SQBlob::~SQBlob()
{
    // The buffer is freed only when the blob owns it, and the size handed back to the VM allocator
    // is the capacity, the count Reserve or Resize last obtained from it.
    if (_owns && _buf)
        sq_vm_free(_buf, static_cast<SQUnsignedInteger>(_allocated));
}

bool SQBlob::Init(SQInteger size)
{
    // Checked here so that a negative or oversized request never reaches Reserve. On success the
    // capacity is the size, or one byte for an empty blob, and the position is zero.
    if (size < 0 || size > SQBLOB_MAX_SIZE)
        return false;
    // Even an empty blob gets a buffer, so that its address is never null.
    if (!Reserve(size > 0 ? size : 1))
        return false;
    _size = size;
    _ptr = 0;
    return true;
}

bool SQBlob::InitCopy(const SQBlob &source)
{
    if (!Init(source._size))
        return false;
    // An empty source has nothing to copy: Init's single byte is already zero from Reserve. The
    // copy's position starts at 0 whatever the source's was.
    if (_size)
        std::memcpy(_buf, source._buf, static_cast<size_t>(_size));
    return true;
}

bool SQBlob::Reserve(SQInteger n)
{
    // Reserve never shrinks: any request at or under the current capacity succeeds without
    // touching the buffer.
    if (n <= _allocated)
        return true;
    // A borrowed buffer cannot be reallocated, so growth past its capacity fails.
    if (!_owns || n > SQBLOB_MAX_SIZE)
        return false;
    auto *fresh = static_cast<unsigned char *>(sq_vm_realloc(
        _buf, static_cast<SQUnsignedInteger>(_allocated), static_cast<SQUnsignedInteger>(n)));
    if (!fresh)
        return false;
    // Only the newly added tail is zeroed, which keeps every byte past the size zero. For example,
    // growing from 4 to 8 clears bytes 4 to 7.
    std::memset(fresh + _allocated, 0, static_cast<size_t>(n - _allocated));
    _buf = fresh;
    _allocated = n;
    return true;
}

SQInteger SQBlob::Read(void *buffer, SQInteger size)
{
    if (size <= 0 || _ptr >= _size)
        return 0;
    // The read is clamped to what is left. With size 10 and position 7, a request for 5 copies 3
    // bytes and leaves the position at 10, so the next read returns 0.
    SQInteger n = size < _size - _ptr ? size : _size - _ptr;
    std::memcpy(buffer, _buf + _ptr, static_cast<size_t>(n));
    _ptr += n;
    return n;
}

SQInteger SQBlob::Write(const void *buffer, SQInteger size)
{
    if (size <= 0)
        return 0;
    // Tested as a subtraction so that _ptr + size cannot overflow: a write whose end would pass
    // the maximum writes nothing.
    if (size > SQBLOB_MAX_SIZE - _ptr)
        return 0;
    SQInteger end = _ptr + size;
    if (end > _allocated) {
        // The source may lie inside this blob's own buffer (a blob written
        // into itself): find it again after the buffer moves.
        const auto *src = static_cast<const unsigned char *>(buffer);
        bool inside = _buf && src >= _buf && src < _buf + _allocated;
        SQInteger offset = inside ? src - _buf : 0;
        // Doubling the content size makes repeated appends cheap. When the doubled block cannot be
        // had, the exact end is tried instead. Example: size 100, capacity 100, writing 10 bytes
        // at position 100 reserves 200.
        SQInteger doubled = _size <= SQBLOB_MAX_SIZE / 2 ? 2 * _size : SQBLOB_MAX_SIZE;
        if (!Reserve(doubled > end ? doubled : end) && !Reserve(end))
            return 0;
        if (inside)
            buffer = _buf + offset;
    }
    // memmove rather than memcpy, since a blob written into itself may have overlapping source and
    // destination.
    std::memmove(_buf + _ptr, buffer, static_cast<size_t>(size));
    _ptr = end;
    // Because the position never exceeds the size, writing only extends the content, never leaves
    // a gap in it.
    if (end > _size)
        _size = end;
    return size;
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin)
{
    SQInteger base;
    // A failed seek returns -1 and leaves the position unchanged. For example, SQ_SEEK_CUR at
    // position 3 with offset -5 fails the range check below.
    switch (origin) {
    case SQ_SEEK_SET: base = 0; break;
    case SQ_SEEK_CUR: base = _ptr; break;
    case SQ_SEEK_END:
        if (offset > 0)
            return -1;
        base = _size;
        break;
    default: return -1;
    }
    // base + offset within [0, _size], without overflowing.
    if (offset < -base || offset > _size - base)
        return -1;
    _ptr = base + offset;
    return 0;
}

bool SQBlob::Resize(SQInteger n)
{
    // A borrowed buffer is refused outright, even when n equals its capacity.
    if (!_owns || n < 0 || n > SQBLOB_MAX_SIZE)
        return false;
    // Resize sets the capacity, not the content: growing a blob of size 4 to 10 adds zeroed room
    // but Len stays 4.
    if (n > _allocated) {
        if (!Reserve(n))
            return false;
    } else if (n < _allocated) {
        // Shrinking: the block gets exactly n bytes (at least one, so that a
        // blob of capacity 0 still has a buffer to grow from).
        SQInteger keep = n > 0 ? n : 1;
        auto *fresh = static_cast<unsigned char *>(
            sq_vm_realloc(_buf, static_cast<SQUnsignedInteger>(_allocated),
                          static_cast<SQUnsignedInteger>(keep)));
        if (!fresh)
            return false;
        _buf = fresh;
        _allocated = keep;
        // The single spare byte is kept zero, like every byte past the size.
        if (n == 0)
            _buf[0] = 0;
    }
    // Shrinking below the content cuts it and pulls the position back, so _ptr stays within [0,
    // _size].
    if (_size > n)
        _size = n;
    if (_ptr > n)
        _ptr = n;
    return true;
}

void SQBlob::Swap2()
{
    // A trailing odd byte stays put: size 5 swaps bytes 0–1 and 2–3 only.
    for (SQInteger i = 0; i + 1 < _size; i += 2) {
        unsigned char t = _buf[i];
        _buf[i] = _buf[i + 1];
        _buf[i + 1] = t;
    }
}

void SQBlob::Swap4()
{
    // Each whole group of four is reversed; up to three trailing bytes are left as they are.
    for (SQInteger i = 0; i + 3 < _size; i += 4) {
        unsigned char a = _buf[i], b = _buf[i + 1];
        _buf[i] = _buf[i + 3];
        _buf[i + 1] = _buf[i + 2];
        _buf[i + 2] = b;
        _buf[i + 3] = a;
    }
}

// ---- The script class ----------------------------------------------------------

namespace
{

// The native blob of the instance at idx, or null after raising the error.
SQBlob *blob_at(HSQUIRRELVM v, SQInteger idx)
{
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG, SQTrue)))
        return nullptr;
    auto *blob = static_cast<SQBlob *>(p);
    // A missing pointer and a blob that fails IsValid give the same script error.
    if (!blob || !blob->IsValid()) {
        sq_throwerror(v, "the blob is invalid");
        return nullptr;
    }
    return blob;
}

// A new zero-filled blob, or null after raising the error.
SQBlob *make_blob(HSQUIRRELVM v, SQInteger size)
{
    // Both limits are checked before allocating, so the script gets a specific message instead of
    // a generic memory failure.
    if (size < 0) {
        sq_throwerror(v, "cannot create blob with negative size");
        return nullptr;
    }
    if (size > SQBLOB_MAX_SIZE) {
        sq_throwerror(v, "blob size too large");
        return nullptr;
    }
    auto *blob = new SQBlob();
    if (!blob || !blob->Init(size)) {
        delete blob;
        // The size was checked above, so an Init failure here can only be a failed allocation.
        sq_throwerror(v, "out of memory");
        return nullptr;
    }
    return blob;
}

SQInteger blob_constructor(HSQUIRRELVM v)
{
    SQInteger size = 0;
    // Without a size argument the blob starts empty.
    if (sq_gettop(v) >= 2)
        sq_getinteger(v, 2, &size);
    SQBlob *blob = make_blob(v, size);
    if (!blob)
        return SQ_ERROR;
    return sqstd_stream_attach(v, 1, SQSTD_BLOB_TYPE_TAG, blob);
}

SQInteger blob_resize(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // Checked here for its own message; Resize would also refuse a negative size.
    if (size < 0)
        return sq_throwerror(v, "cannot resize blob to negative size");
    if (!self->Resize(size))
        return sq_throwerror(v, "resize failed");
    return 0;
}

SQInteger blob_swap2(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    self->Swap2();
    return 0;
}

SQInteger blob_swap4(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    self->Swap4();
    return 0;
}

SQInteger blob__set(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    SQInteger idx = 0, val = 0;
    sq_getinteger(v, 2, &idx);
    sq_getinteger(v, 3, &val);
    if (idx < 0 || idx >= self->Len())
        return sq_throwerror(v, "index out of range");
    // Only the low byte of the value is stored, so assigning 300 stores 44.
    self->GetBuf()[idx] = static_cast<unsigned char>(val);
    // The assigned value is pushed back as the result of the assignment.
    sq_push(v, 3);
    return 1;
}

SQInteger blob__get(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    // Only byte indices are the blob's own: any other key is "not here", a
    // null error, so that the lookup goes on to the class.
    if (!(sq_gettype(v, 2) & SQT_NUMERIC)) {
        sq_pushnull(v);
        return sq_throwobject(v);
    }
    SQInteger idx = 0;
    sq_getinteger(v, 2, &idx);
    if (idx < 0 || idx >= self->Len())
        return sq_throwerror(v, "index out of range");
    // Bytes are unsigned, so a script always reads a value from 0 to 255.
    sq_pushinteger(v, self->GetBuf()[idx]);
    return 1;
}

SQInteger blob__typeof(HSQUIRRELVM v)
{
    sq_pushstring(v, "blob", -1);
    return 1;
}

SQInteger blob__nexti(HSQUIRRELVM v)
{
    SQBlob *self = blob_at(v, 1);
    if (!self)
        return SQ_ERROR;
    if (sq_gettype(v, 2) == SQT_NULL) {
        // An empty blob has no first index: iteration ends at once.
        if (self->Len() == 0)
            return 0;
        sq_pushinteger(v, 0);
        return 1;
    }
    if (sq_gettype(v, 2) != SQT_INTEGER)
        return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    SQInteger idx = 0;
    sq_getinteger(v, 2, &idx);
    // Each call yields the following index, and the last index or any out-of-range one ends the
    // loop. For length 3: null gives 0, 0 gives 1, 1 gives 2, and 2 ends iteration.
    if (idx >= 0 && idx < self->Len() - 1) {
        sq_pushinteger(v, idx + 1);
        return 1;
    }
    return 0;
}

SQInteger blob__cloned(HSQUIRRELVM v)
{
    // Slot 2 holds the original; slot 1 is the new instance that receives the copy.
    SQBlob *source = blob_at(v, 2);
    if (!source)
        return SQ_ERROR;
    auto *copy = new SQBlob();
    if (!copy || !copy->InitCopy(*source)) {
        delete copy;
        return sq_throwerror(v, "out of memory");
    }
    if (SQ_FAILED(sqstd_stream_attach(v, 1, SQSTD_BLOB_TYPE_TAG, copy)))
        return SQ_ERROR;
    return 0;
}

// The count includes the instance, and a negative count means at least that many arguments, so the
// constructor's size is optional. In the masks, x is an instance, n a number and the dot any type.
const SQRegFunction blob_methods[] = {
    {"constructor", blob_constructor, -1, "xn"},
    {"resize", blob_resize, 2, "xn"},
    {"swap2", blob_swap2, 1, "x"},
    {"swap4", blob_swap4, 1, "x"},
    {"_set", blob__set, 3, "xnn"},
    {"_get", blob__get, 2, "x."},
    {"_typeof", blob__typeof, 1, "x"},
    {"_nexti", blob__nexti, 2, "x"},
    {"_cloned", blob__cloned, 2, "xx"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Byte-order functions -------------------------------------------------------

SQInteger bloblib_casti2f(HSQUIRRELVM v)
{
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The low 32 bits of the integer are reinterpreted as a single-precision float; memcpy does
    // this without breaking aliasing rules.
    auto bits = static_cast<uint32_t>(i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    sq_pushfloat(v, f);
    return 1;
}

SQInteger bloblib_castf2i(HSQUIRRELVM v)
{
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    sq_pushinteger(v, static_cast<SQInteger>(bits));
    return 1;
}

SQInteger bloblib_swap2(HSQUIRRELVM v)
{
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // Only the low 16 bits are swapped and the rest dropped: 0x1234 gives 0x3412.
    auto s = static_cast<uint16_t>(i);
    sq_pushinteger(v, static_cast<uint16_t>((s << 8) | (s >> 8)));
    return 1;
}

uint32_t byteswap32(uint32_t x)
{
    // Reverses the four bytes, so 0x11223344 becomes 0x44332211.
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

SQInteger bloblib_swap4(HSQUIRRELVM v)
{
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The swapped value is unsigned, so it is pushed as a non-negative integer.
    sq_pushinteger(v, byteswap32(static_cast<uint32_t>(i)));
    return 1;
}

SQInteger bloblib_swapfloat(HSQUIRRELVM v)
{
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = byteswap32(bits);
    std::memcpy(&f, &bits, sizeof f);
    sq_pushfloat(v, f);
    return 1;
}

const SQRegFunction bloblib_functions[] = {
    {"casti2f", bloblib_casti2f, 2, ".n"},     {"castf2i", bloblib_castf2i, 2, ".n"},
    {"swap2", bloblib_swap2, 2, ".n"},         {"swap4", bloblib_swap4, 2, ".n"},
    {"swapfloat", bloblib_swapfloat, 2, ".n"}, {nullptr, nullptr, 0, nullptr},
};

} // namespace

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size)
{
    SQBlob *blob = make_blob(v, size);
    if (!blob)
        return nullptr;
    if (SQ_FAILED(sqstd_stream_push_instance(v, "std_blob", SQSTD_BLOB_TYPE_TAG, blob)))
        return nullptr;
    // The returned buffer belongs to the blob instance left on top of the stack and lives as long
    // as that instance does.
    return blob->GetBuf();
}

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr)
{
    SQBlob *blob = blob_at(v, idx);
    if (!blob)
        return SQ_ERROR;
    *ptr = blob->GetBuf();
    return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx)
{
    SQUserPointer p = nullptr;
    // The last argument is false here, so a mismatch raises no error and the caller sees only -1.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG, SQFalse)) || !p)
        return -1;
    return static_cast<SQBlob *>(p)->Len();
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v)
{
    // The methods go on the `blob` class and the byte-order functions into the table on top of the
    // stack.
    return sqstd_declare_stream_class(v, "std_blob", SQSTD_BLOB_TYPE_TAG, "blob", blob_methods,
                                      bloblib_functions);
}
