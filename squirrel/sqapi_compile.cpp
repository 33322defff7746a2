// Embedding functions of the compiler: compiling from a reader or from a
// buffer into a closure of the main prototype, pushed on the VM stack. (The
// compile-error handler and the line-instruction switch are plain settings
// of the shared state, kept with the other settings in sqapi.cpp.)
#include "sqclosure.h"
#include "sqcompiler.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

namespace
{

struct BufferReader {
    const SQChar *buf;
    SQInteger size;
    SQInteger pos;
};

// Bytes are handed out unsigned: a byte of 128 or more is a character, not
// an error. The end of the buffer is 0.
SQInteger buffer_reader(SQUserPointer up)
{
    auto *r = static_cast<BufferReader *>(up);
    if (r->pos >= r->size)
        return 0;
    return (SQInteger)(unsigned char)r->buf[r->pos++];
}

} // namespace

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename,
                    SQBool raiseerror)
{
    SQObjectPtr proto;
    if (!Compile(v, read, p, sourcename, proto, raiseerror != 0, _ss(v)->_debuginfo))
        return SQ_ERROR;
    SQWeakRef *root = nullptr;
    if (type(v->_roottable) == SQT_TABLE)
        root = _table(v->_roottable)->GetWeakRef(SQT_TABLE);
    v->Push(SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(proto), root)));
    return SQ_OK;
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                          SQBool raiseerror)
{
    BufferReader reader{s, size < 0 ? 0 : size, 0};
    return sq_compile(v, buffer_reader, &reader, sourcename, raiseerror);
}
