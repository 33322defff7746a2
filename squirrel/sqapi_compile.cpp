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

struct BufferSource {
    const SQChar *buf;
    SQInteger size;
};

// The whole buffer is one run; a zero byte in it ends the source.
SQInteger buffer_block(SQUserPointer up, const SQChar **block)
{
    auto *b = static_cast<BufferSource *>(up);
    *block = b->buf;
    SQInteger n = b->size;
    b->size = 0;
    return n;
}

// Compiles from the source and pushes a closure of the unit's prototype.
SQRESULT compile_source(HSQUIRRELVM v, const SQLexSource &source, const SQChar *sourcename,
                        SQBool raiseerror)
{
    SQObjectPtr proto;
    if (!Compile(v, source, sourcename, proto, raiseerror != 0, _ss(v)->_debuginfo))
        return SQ_ERROR;
    SQWeakRef *root = nullptr;
    if (type(v->_roottable) == SQT_TABLE)
        root = _table(v->_roottable)->GetWeakRef(SQT_TABLE);
    v->Push(SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(proto), root)));
    return SQ_OK;
}

} // namespace

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename,
                    SQBool raiseerror)
{
    return compile_source(v, SQLexSource{read, nullptr, p}, sourcename, raiseerror);
}

SQRESULT sq_compileblocks(HSQUIRRELVM v, SQLEXBLOCKFUNC read, SQUserPointer p,
                          const SQChar *sourcename, SQBool raiseerror)
{
    return compile_source(v, SQLexSource{nullptr, read, p}, sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                          SQBool raiseerror)
{
    BufferSource source{s, size < 0 ? 0 : size};
    return sq_compileblocks(v, buffer_block, &source, sourcename, raiseerror);
}
