// Public header of the script engine: the basic scalar types, the tagged value
// record shared by the engine and every native module, the host callback
// types, and the runtime allocator. The embedding functions are declared here
// as they are added.
#pragma once

#include <cstddef>
#include <cstdint>

// Forward declarations only: the value union and the API hold these types as pointers, and a
// pointer member needs no complete type.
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

// True and false as 64-bit SQBool values; any nonzero SQBool reads as true when used as a C++
// condition.
constexpr SQBool SQTrue = 1;
constexpr SQBool SQFalse = 0;

// SQ_SUCCEEDED accepts any result at or above 0, not only SQ_OK, so a positive SQRESULT also
// counts as success.
#define SQ_OK (0)
#define SQ_ERROR (-1)
// Any negative result is a failure, so the reserved flags -666 and -777 below also satisfy
// SQ_FAILED; telling either of them from SQ_ERROR needs a compare against the flag value itself.
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)

// Reserved results of a native function: suspend the VM, or a tail call was set up.
#define SQ_SUSPEND_FLAG (-666)
#define SQ_TAILCALL_FLAG (-777)

// Type tags: one raw bit per type in the low 24 bits, property flags above.
#define SQT_RAW_MASK 0x00FFFFFF
// Property flags sit in bits 24 to 27, above SQT_RAW_MASK, so masking a tag leaves just its raw
// type bit: SQT_INTEGER is 0x05000002 and masks to 0x00000002.
#define SQT_CANBEFALSE 0x01000000
#define SQT_DELEGABLE 0x02000000
#define SQT_NUMERIC 0x04000000
#define SQT_REFCOUNTED 0x08000000

// Each raw type is a distinct bit, 0 through 17, all inside the 24-bit raw mask, so a set of types
// can be written as an OR of raw bits and tested with one AND.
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

// The 32-bit underlying type makes the tag fill exactly the first 4 bytes of SQObject.
enum SQObjectType : uint32_t {
    // SQT_CANBEFALSE is carried only by null, integer, float and bool, the tags whose payload word
    // can make a value false.
    SQT_NULL = _RT_NULL | SQT_CANBEFALSE,
    SQT_INTEGER = _RT_INTEGER | SQT_NUMERIC | SQT_CANBEFALSE,
    SQT_FLOAT = _RT_FLOAT | SQT_NUMERIC | SQT_CANBEFALSE,
    SQT_BOOL = _RT_BOOL | SQT_CANBEFALSE,
    // Refcounted tags point to a heap object through the payload; a string has no SQT_DELEGABLE
    // bit, unlike table, user data and instance.
    SQT_STRING = _RT_STRING | SQT_REFCOUNTED,
    SQT_TABLE = _RT_TABLE | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_ARRAY = _RT_ARRAY | SQT_REFCOUNTED,
    SQT_USERDATA = _RT_USERDATA | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_CLOSURE = _RT_CLOSURE | SQT_REFCOUNTED,
    SQT_NATIVECLOSURE = _RT_NATIVECLOSURE | SQT_REFCOUNTED,
    SQT_GENERATOR = _RT_GENERATOR | SQT_REFCOUNTED,
    // A user pointer carries no property flag at all: it is neither refcounted nor numeric and it
    // lacks SQT_CANBEFALSE.
    SQT_USERPOINTER = _RT_USERPOINTER,
    SQT_THREAD = _RT_THREAD | SQT_REFCOUNTED,
    SQT_FUNCPROTO = _RT_FUNCPROTO | SQT_REFCOUNTED,
    SQT_CLASS = _RT_CLASS | SQT_REFCOUNTED,
    SQT_INSTANCE = _RT_INSTANCE | SQT_REFCOUNTED | SQT_DELEGABLE,
    SQT_WEAKREF = _RT_WEAKREF | SQT_REFCOUNTED,
    SQT_OUTER = _RT_OUTER | SQT_REFCOUNTED,
};

// Yields the flag bit itself, 0x08000000 or 0, not 1, so use it as a condition rather than storing
// it as a bool count.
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
    // Integers and bools both live in this 64-bit member; HashObj hashes bools and integers from
    // it alike.
    SQInteger nInteger;
    // Writing fFloat alone sets only 4 of the 8 bytes, so the zero upper half holds only if the
    // word was cleared before the float is stored.
    SQFloat fFloat;
    SQUserPointer pUserPointer;
    SQFunctionProto *pFunctionProto;
    SQRefCounted *pRefCounted;
    SQDelegable *pDelegable;
    SQVM *pThread;
    SQClass *pClass;
    SQInstance *pInstance;
    SQWeakRef *pWeakRef;
    // raw reads all 8 payload bytes at once; sq_keys_equal compares this word, which is why two
    // equal floats must also agree in the upper 4 bytes.
    SQUnsignedInteger raw;
};

// The tagged value record: a 32-bit tag, then the payload at offset 8.
struct SQObject {
    // 4 bytes of tag are followed by 4 bytes of padding, because the union's pointers and 64-bit
    // integer align it to 8.
    SQObjectType _type;
    SQObjectValue _unVal;
};

// Fails the build if the layout is anything but 4 tag bytes, 4 padding bytes and the 8-byte
// payload, for 16 in total.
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
// The allocator is sized: realloc and free both take the size the block was allocated with, so
// whoever owns a block must keep that size.
void *sq_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(void *p, SQUnsignedInteger size);

// Member handle: whether a member is a field or a method and its position.
struct SQMemberHandle {
    // sq_getmemberhandle takes a non-const pointer and fills the handle, while sq_getbyhandle and
    // sq_setbyhandle take a const one and only read _static and _index back.
    SQBool _static;
    SQInteger _index;
};

// Information on a script function (sq_getfunctioninfo).
struct SQFunctionInfo {
    SQUserPointer funcid;
    const SQChar *name;
    const SQChar *source;
    SQInteger line;
};

// Information on a frame of the call stack (sq_stackinfos).
struct SQStackInfos {
    const SQChar *funcname;
    const SQChar *source;
    SQInteger line;
};

// VM states reported by sq_getvmstate.
#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

#define SQ_MATCHTYPEMASKSTRING (-99999)

// SQT_NUMERIC appears only on integer and float, so this test accepts those two tags and no other.
#define sq_isnumeric(o) ((o)._type & SQT_NUMERIC)
// These compare the whole tag, flags included, so they match SQT_ constants and never a bare _RT_
// bit: a table's tag is 0x0A000020, equal to SQT_TABLE, not 0x20.
#define sq_istable(o) ((o)._type == SQT_TABLE)
#define sq_isarray(o) ((o)._type == SQT_ARRAY)
#define sq_isfunction(o) ((o)._type == SQT_FUNCPROTO)
#define sq_isclosure(o) ((o)._type == SQT_CLOSURE)
#define sq_isgenerator(o) ((o)._type == SQT_GENERATOR)
#define sq_isnativeclosure(o) ((o)._type == SQT_NATIVECLOSURE)
#define sq_isstring(o) ((o)._type == SQT_STRING)
#define sq_isinteger(o) ((o)._type == SQT_INTEGER)
#define sq_isfloat(o) ((o)._type == SQT_FLOAT)
#define sq_isuserpointer(o) ((o)._type == SQT_USERPOINTER)
#define sq_isuserdata(o) ((o)._type == SQT_USERDATA)
#define sq_isthread(o) ((o)._type == SQT_THREAD)
#define sq_isnull(o) ((o)._type == SQT_NULL)
#define sq_isclass(o) ((o)._type == SQT_CLASS)
#define sq_isinstance(o) ((o)._type == SQT_INSTANCE)
#define sq_isbool(o) ((o)._type == SQT_BOOL)
#define sq_isweakref(o) ((o)._type == SQT_WEAKREF)
// sq_type gives the full tag with flags; mask it with SQT_RAW_MASK to get the single raw bit.
#define sq_type(o) ((o)._type)

// The embedding API. Stack indices: i > 0 is the i-th slot of the current
// frame (1 is `this` inside a native function), i < 0 counts from the top.
// Functions returning SQRESULT give 0 on success and -1 on failure, with the
// reason in the VM's last error.

// VM and runtime.
HSQUIRRELVM sq_open(SQInteger initialstacksize);
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v);
void sq_setvmreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getvmreleasehook(HSQUIRRELVM v);
void sq_setsharedreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getsharedreleasehook(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
SQRESULT sq_suspendvm(HSQUIRRELVM v);
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror,
                     SQBool throwerror);
SQInteger sq_getvmstate(HSQUIRRELVM v);
SQInteger sq_getversion();

// Compiler.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p,
                    const SQChar *sourcename, SQBool raiseerror);
// SQChar is char, so size counts bytes of the buffer.
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size,
                          const SQChar *sourcename, SQBool raiseerror);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);

// Stack.
void sq_push(HSQUIRRELVM v, SQInteger idx);
// Removes nelemstopop values from the top; sq_poptop is the one-value case.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
SQInteger sq_cmp(HSQUIRRELVM v);
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);

// Object creation.
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
void sq_newtable(HSQUIRRELVM v);
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx);
// len is an SQInteger count of SQChar, which here means bytes.
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len);
// The parameter is an SQFloat, a float, so a double argument is narrowed to single precision at
// the call.
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread);
// Returns the full tag with its property flags, comparable with the SQT_ constants and sq_type.
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
// Reports only through b and returns no SQRESULT, so there is no failure result to check.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar **c, SQInteger *size);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p,
                        SQUserPointer *typetag);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag);
// The hook gets a pointer and a size; for user data, SQUserData::Release passes the payload and
// its recorded _size, which is the requested size plus 8.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx);
SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo *fi);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger *nparams,
                           SQInteger *nfreevars);
SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p,
                          SQUserPointer typetag, SQBool throwerror);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
// t is the full SQObjectType such as SQT_TABLE; an _RT_ bit alone is not an enumerator and needs a
// cast before it can be passed.
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, SQMemberHandle *handle);
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle *handle);
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle *handle);

// Object manipulation.
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_setconsttable(HSQUIRRELVM v);
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);

// Calls.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams);
// Whether the running native function was called by a script function, and
// so may hand its frame over with sq_tailcall.
SQBool sq_cantailcall(HSQUIRRELVM v);
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror);
const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
SQRESULT sq_getcallee(HSQUIRRELVM v);
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);

// Raw object handling.
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, SQObject *po);
// SQObject is a plain struct with no constructors, so passing it by value copies 16 bytes and runs
// no code of its own.
void sq_pushobject(HSQUIRRELVM v, SQObject obj);
void sq_addref(HSQUIRRELVM v, SQObject *po);
SQBool sq_release(HSQUIRRELVM v, SQObject *po);
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, SQObject *po);
void sq_resetobject(SQObject *po);
const SQChar *sq_objtostring(const SQObject *o);
SQBool sq_objtobool(const SQObject *o);
SQInteger sq_objtointeger(const SQObject *o);
// Returns single precision, like SQFloat everywhere else in the API.
SQFloat sq_objtofloat(const SQObject *o);
SQUserPointer sq_objtouserpointer(const SQObject *o);
SQRESULT sq_getobjtypetag(const SQObject *o, SQUserPointer *typetag);
SQUnsignedInteger sq_getvmrefcount(HSQUIRRELVM v, const SQObject *po);

// Garbage collector.
SQInteger sq_collectgarbage(HSQUIRRELVM v);
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);

// Serialization.
SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up);
SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up);

// Debugging.
void sq_setdebughook(HSQUIRRELVM v);
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si);

// Registers the base library in the root table (done by sq_open).
void sq_base_register(HSQUIRRELVM v);
