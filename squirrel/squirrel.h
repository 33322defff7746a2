// Public header of the script engine: the basic scalar types, the tagged value
// record shared by the engine and every native module, the host callback
// types, and the runtime allocator. The embedding functions are declared here
// as they are added.
#pragma once

#include <cstddef>
#include <cstdint>

struct SQVM;
struct SQTable;
struct SQArray;
struct SQString;
struct SQClosure;
struct SQGenerator;
struct SQNativeClosure;
struct SQUserData;
struct SQFunctionProto;
struct SQRefCounted;
struct SQClass;
struct SQInstance;
struct SQDelegable;
struct SQOuter;
struct SQWeakRef;
struct SQSharedState;

using SQInteger = int64_t;
using SQUnsignedInteger = uint64_t;
using SQInt32 = int32_t;
using SQUnsignedInteger32 = uint32_t;
using SQHash = uint64_t;
using SQFloat = float;  // script floats are single precision everywhere
using SQUserPointer = void *;
using SQBool = SQUnsignedInteger;
using SQRESULT = SQInteger;
using SQChar = char;
using HSQUIRRELVM = SQVM *;

constexpr SQBool SQTrue = 1;
constexpr SQBool SQFalse = 0;

#define SQ_OK (0)
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)

// Reserved results of a native function: suspend the VM, or a tail call was set up.
#define SQ_SUSPEND_FLAG (-666)
#define SQ_TAILCALL_FLAG (-777)

// Type tags: one raw bit per type in the low 24 bits, property flags above.
#define SQT_RAW_MASK 0x00FFFFFF
#define SQT_CANBEFALSE 0x01000000
#define SQT_DELEGABLE 0x02000000
#define SQT_NUMERIC 0x04000000
#define SQT_REFCOUNTED 0x08000000

#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

enum SQObjectType : uint32_t {
    SQT_NULL = _RT_NULL | SQT_CANBEFALSE,
    SQT_INTEGER = _RT_INTEGER | SQT_NUMERIC | SQT_CANBEFALSE,
    SQT_FLOAT = _RT_FLOAT | SQT_NUMERIC | SQT_CANBEFALSE,
    SQT_BOOL = _RT_BOOL | SQT_CANBEFALSE,
    SQT_STRING = _RT_STRING | SQT_REFCOUNTED,
    SQT_TABLE = _RT_TABLE | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_ARRAY = _RT_ARRAY | SQT_REFCOUNTED,
    SQT_USERDATA = _RT_USERDATA | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_CLOSURE = _RT_CLOSURE | SQT_REFCOUNTED,
    SQT_NATIVECLOSURE = _RT_NATIVECLOSURE | SQT_REFCOUNTED,
    SQT_GENERATOR = _RT_GENERATOR | SQT_REFCOUNTED,
    SQT_USERPOINTER = _RT_USERPOINTER,
    SQT_THREAD = _RT_THREAD | SQT_REFCOUNTED,
    SQT_FUNCPROTO = _RT_FUNCPROTO | SQT_REFCOUNTED,
    SQT_CLASS = _RT_CLASS | SQT_REFCOUNTED,
    SQT_INSTANCE = _RT_INSTANCE | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_WEAKREF = _RT_WEAKREF | SQT_REFCOUNTED,
    SQT_OUTER = _RT_OUTER | SQT_REFCOUNTED,
};

#define ISREFCOUNTED(t) ((t) & SQT_REFCOUNTED)

// Payload of a value: exactly 8 bytes. A float occupies the low 4 bytes and
// the upper 4 bytes are kept 0, so the payload word compares equal for equal
// floats and the truthiness rule can test the word.
union SQObjectValue {
    SQTable *pTable;
    SQArray *pArray;
    SQClosure *pClosure;
    SQOuter *pOuter;
    SQGenerator *pGenerator;
    SQNativeClosure *pNativeClosure;
    SQString *pString;
    SQUserData *pUserData;
    SQInteger nInteger;
    SQFloat fFloat;
    SQUserPointer pUserPointer;
    SQFunctionProto *pFunctionProto;
    SQRefCounted *pRefCounted;
    SQDelegable *pDelegable;
    SQVM *pThread;
    SQClass *pClass;
    SQInstance *pInstance;
    SQWeakRef *pWeakRef;
    SQUnsignedInteger raw;
};

// The tagged value record: a 32-bit tag, then the payload at offset 8.
struct SQObject {
    SQObjectType _type;
    SQObjectValue _unVal;
};

static_assert(sizeof(SQObject) == 16, "value record is 16 bytes");
static_assert(offsetof(SQObject, _unVal) == 8, "payload sits at offset 8");

// Host callbacks.
using SQFUNCTION = SQInteger (*)(HSQUIRRELVM);
using SQRELEASEHOOK = SQInteger (*)(SQUserPointer, SQInteger size);
using SQCOMPILERERROR = void (*)(HSQUIRRELVM, const SQChar *desc, const SQChar *source,
                                 SQInteger line, SQInteger column);
using SQPRINTFUNCTION = void (*)(HSQUIRRELVM, const SQChar *, ...);
using SQDEBUGHOOK = void (*)(HSQUIRRELVM, SQInteger type, const SQChar *sourcename,
                             SQInteger line, const SQChar *funcname);
using SQWRITEFUNC = SQInteger (*)(SQUserPointer, SQUserPointer, SQInteger);
using SQREADFUNC = SQInteger (*)(SQUserPointer, SQUserPointer, SQInteger);
using SQLEXREADFUNC = SQInteger (*)(SQUserPointer);

// Registration record of a native function (default delegates, libraries).
struct tagSQRegFunction {
    const SQChar *name;
    SQFUNCTION f;
    SQInteger nparamscheck;
    const SQChar *typemask;
};
using SQRegFunction = tagSQRegFunction;

// The runtime allocator.
void *sq_malloc(SQUnsignedInteger size);
void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(void *p, SQUnsignedInteger size);

// Runtime.
HSQUIRRELVM sq_open(SQInteger initialstacksize);
void sq_close(HSQUIRRELVM v);
SQInteger sq_collectgarbage(HSQUIRRELVM v);
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);
