// Compiled closure streams: writing and reading function prototypes
// (SQFunctionProto::Save / ::Load) and whole closures (sq_save_closure /
// sq_load_closure).
//
// Stream: head tag, the sizes of a character (1), an integer (8) and a float
// (4), the prototype of the compilation unit, tail tag. A prototype is
// written as: part tag, source name, name, part tag, eight counts, then one
// section per array, each introduced by a part tag (literals, parameters,
// outers, local variables, line marks, default parameters, instructions,
// nested prototypes), and last stack size, generator flag and varargs flag.
// Values are a 4-byte type tag and a payload; only null, bool, integer,
// float and string can be stored. Numbers are little-endian.
//
// The reader trusts nothing: every count and length is bounded before
// anything is allocated, every section tag is checked, nesting is limited,
// and the loaded tree is handed to the bytecode verifier, since the VM
// executes operands without checking them.
#include "sqserialize.h"

#include <bit>
#include <cstdio>

#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqverify.h"
#include "sqvm.h"

// Sections are read and written as the host's memory image of little-endian
// numbers and instruction records.
static_assert(std::endian::native == std::endian::little, "closure streams are little-endian");
static_assert(sizeof(SQLineMark) == 16, "a line mark is {line, first instruction}");
static_assert(sizeof(SQInteger) == 8 && sizeof(SQFloat) == 4, "stream number sizes");

namespace
{

constexpr SQUnsignedInteger32 kHeadTag = 0x53514952; // bytes R I Q S
constexpr SQUnsignedInteger32 kPartTag = 0x50415254; // bytes T R A P
constexpr SQUnsignedInteger32 kTailTag = 0x5441494C; // bytes L I A T

// Largest prototype a stream may describe, by the estimate of its size below,
// and the longest string it may hold.
constexpr SQInteger kMaxProtoBytes = 268435456;
constexpr SQInteger kMaxStringBytes = 0x4000000;

const SQChar *const kWriteError = "io error (write function failure)";
const SQChar *const kReadError =
    "io error, read function failure, the origin stream could be corrupted/trucated";
const SQChar *const kCorrupted = "invalid or corrupted closure stream";
const SQChar *const kOutOfMemory = "out of memory";

bool Fail(SQVM *v, const SQChar *message)
{
    v->_lasterror = SQString::Create(_ss(v), message);
    return false;
}

bool FailCannotSerialize(SQVM *v, SQObjectType t)
{
    SQChar buf[64];
    const SQChar *name = IdType2Name(t);
    snprintf(buf, sizeof(buf), "cannot serialize a %s", name ? name : "unknown");
    return Fail(v, buf);
}

// --- writing --------------------------------------------------------------

bool SafeWrite(SQVM *v, SQWRITEFUNC write, SQUserPointer up, const void *data, SQInteger size)
{
    if (size == 0)
        return true;
    if (write(up, const_cast<void *>(data), size) != size)
        return Fail(v, kWriteError);
    return true;
}

bool WriteTag(SQVM *v, SQWRITEFUNC write, SQUserPointer up, SQUnsignedInteger32 tag)
{
    return SafeWrite(v, write, up, &tag, sizeof(tag));
}

bool WriteInteger(SQVM *v, SQWRITEFUNC write, SQUserPointer up, SQInteger n)
{
    return SafeWrite(v, write, up, &n, sizeof(n));
}

// Instructions are written as compiled. The JIT marks the back edges of the
// loops it has compiled in the unused D operand of their jumps while the
// program runs; the marks are left out, so that a closure written after its
// loops ran natively gives the same bytes as one written before.
bool WriteInstructions(SQVM *v, SQWRITEFUNC write, SQUserPointer up,
                       const SQInstruction *instructions, SQInteger count)
{
    SQInstruction chunk[256];
    for (SQInteger done = 0; done < count;) {
        SQInteger n = count - done < 256 ? count - done : 256;
        for (SQInteger i = 0; i < n; i++) {
            chunk[i] = instructions[done + i];
            if (chunk[i].op == SQOP_JUMP)
                chunk[i]._arg3 = 0;
        }
        if (!SafeWrite(v, write, up, chunk, (SQInteger)sizeof(SQInstruction) * n))
            return false;
        done += n;
    }
    return true;
}

bool WriteObject(SQVM *v, SQUserPointer up, SQWRITEFUNC write, const SQObject &o)
{
    const SQObjectType t = type(o);
    switch (t) {
    case SQT_NULL: return WriteTag(v, write, up, t);
    case SQT_BOOL:
        return WriteTag(v, write, up, t) && WriteInteger(v, write, up, _rawval(o) != 0 ? 1 : 0);
    case SQT_INTEGER: return WriteTag(v, write, up, t) && WriteInteger(v, write, up, _integer(o));
    case SQT_FLOAT: {
        SQFloat f = _float(o);
        return WriteTag(v, write, up, t) && SafeWrite(v, write, up, &f, sizeof(f));
    }
    case SQT_STRING:
        return WriteTag(v, write, up, t) && WriteInteger(v, write, up, _string(o)->_len) &&
               SafeWrite(v, write, up, _stringval(o), _string(o)->_len);
    default: return FailCannotSerialize(v, t);
    }
}

// --- reading --------------------------------------------------------------

struct StreamReader {
    SQVM *v;
    SQUserPointer up;
    SQREADFUNC read;
};

bool SafeRead(const StreamReader &r, void *dest, SQInteger size)
{
    if (size < 0)
        return Fail(r.v, kCorrupted);
    if (size == 0)
        return true;
    if (r.read(r.up, dest, size) != size)
        return Fail(r.v, kReadError);
    return true;
}

bool CheckTag(const StreamReader &r, SQUnsignedInteger32 expected)
{
    SQUnsignedInteger32 tag;
    if (!SafeRead(r, &tag, sizeof(tag)))
        return false;
    if (tag != expected)
        return Fail(r.v, kCorrupted);
    return true;
}

bool ReadInteger(const StreamReader &r, SQInteger &n)
{
    return SafeRead(r, &n, sizeof(n));
}

bool is_known_type_tag(SQUnsignedInteger32 t)
{
    switch (t) {
    case SQT_NULL:
    case SQT_INTEGER:
    case SQT_FLOAT:
    case SQT_BOOL:
    case SQT_STRING:
    case SQT_TABLE:
    case SQT_ARRAY:
    case SQT_USERDATA:
    case SQT_CLOSURE:
    case SQT_NATIVECLOSURE:
    case SQT_GENERATOR:
    case SQT_USERPOINTER:
    case SQT_THREAD:
    case SQT_FUNCPROTO:
    case SQT_CLASS:
    case SQT_INSTANCE:
    case SQT_WEAKREF:
    case SQT_OUTER: return true;
    default: return false;
    }
}

bool ReadObject(const StreamReader &r, SQObjectPtr &o)
{
    SQUnsignedInteger32 t;
    if (!SafeRead(r, &t, sizeof(t)))
        return false;
    switch (t) {
    case SQT_NULL: o.Null(); return true;
    case SQT_BOOL: {
        SQInteger b;
        if (!ReadInteger(r, b))
            return false;
        if (b != 0 && b != 1)
            return Fail(r.v, kCorrupted);
        o = SQObjectPtr(b == 1);
        return true;
    }
    case SQT_INTEGER: {
        SQInteger n;
        if (!ReadInteger(r, n))
            return false;
        o = SQObjectPtr(n);
        return true;
    }
    case SQT_FLOAT: {
        SQFloat f;
        if (!SafeRead(r, &f, sizeof(f)))
            return false;
        o = SQObjectPtr(f);
        return true;
    }
    case SQT_STRING: {
        SQInteger len;
        if (!ReadInteger(r, len))
            return false;
        if (len < 0 || len > kMaxStringBytes)
            return Fail(r.v, kCorrupted);
        SQSharedState *ss = _ss(r.v);
        if (len == 0) {
            o = SQObjectPtr(SQString::Create(ss, "", 0));
            return true;
        }
        SQChar *buf = ss->GetScratchPad(len);
        if (!buf)
            return Fail(r.v, kOutOfMemory);
        if (!SafeRead(r, buf, len))
            return false;
        o = SQObjectPtr(SQString::Create(ss, buf, len));
        return true;
    }
    default:
        // A real type that streams cannot carry, or no type at all.
        if (is_known_type_tag(t))
            return FailCannotSerialize(r.v, (SQObjectType)t);
        return Fail(r.v, kCorrupted);
    }
}

// The eight counts of a prototype, in stream order.
struct ProtoCounts {
    SQInteger literals, parameters, outers, localvars, lines, defaults, instructions, functions;

    // Non-negative, at least one instruction, and an estimated size of at
    // most kMaxProtoBytes. Each term has a coefficient of at least 8, so once
    // every count is below the limit the sum cannot overflow.
    bool Valid() const
    {
        const SQInteger all[] = {literals, parameters, outers,       localvars,
                                 lines,    defaults,   instructions, functions};
        for (SQInteger n : all) {
            if (n < 0 || n > kMaxProtoBytes)
                return false;
        }
        if (instructions < 1)
            return false;
        SQInteger size = 256 + 8 * instructions + 16 * (literals + parameters + functions + lines) +
                         40 * (outers + localvars) + 8 * defaults;
        return size <= kMaxProtoBytes;
    }
};

bool ReadProto(const StreamReader &r, int depth, SQObjectPtr &ret)
{
    SQVM *v = r.v;
    if (depth > SQ_MAX_FUNCTION_NESTING)
        return Fail(v, kCorrupted);

    SQObjectPtr source_name, name;
    if (!CheckTag(r, kPartTag) || !ReadObject(r, source_name) || !ReadObject(r, name) ||
        !CheckTag(r, kPartTag))
        return false;

    ProtoCounts n;
    SQInteger *counts[] = {&n.literals, &n.parameters, &n.outers,       &n.localvars,
                           &n.lines,    &n.defaults,   &n.instructions, &n.functions};
    for (SQInteger *c : counts) {
        if (!ReadInteger(r, *c))
            return false;
    }
    if (!n.Valid())
        return Fail(v, kCorrupted);

    SQFunctionProto *f =
        SQFunctionProto::Create(_ss(v), n.instructions, n.literals, n.parameters, n.functions,
                                n.outers, n.lines, n.localvars, n.defaults);
    if (!f)
        return Fail(v, kOutOfMemory);
    // Owned from here on: any failure below releases the partial prototype
    // and everything already loaded into it.
    SQObjectPtr proto(f);
    f->source_name = source_name;
    f->name = name;

    if (!CheckTag(r, kPartTag))
        return false;
    for (SQInteger i = 0; i < n.literals; i++) {
        if (!ReadObject(r, f->literals[i]))
            return false;
    }

    if (!CheckTag(r, kPartTag))
        return false;
    for (SQInteger i = 0; i < n.parameters; i++) {
        if (!ReadObject(r, f->parameters[i]))
            return false;
    }

    if (!CheckTag(r, kPartTag))
        return false;
    for (SQInteger i = 0; i < n.outers; i++) {
        SQInteger kind;
        if (!ReadInteger(r, kind))
            return false;
        if (kind != SQOUTER_LOCAL && kind != SQOUTER_OUTER)
            return Fail(v, kCorrupted);
        f->outers[i].kind = (SQOuterType)kind;
        if (!ReadObject(r, f->outers[i].source) || !ReadObject(r, f->outers[i].name))
            return false;
    }

    if (!CheckTag(r, kPartTag))
        return false;
    for (SQInteger i = 0; i < n.localvars; i++) {
        SQLocalVarInfo &lv = f->local_vars[i];
        if (!ReadObject(r, lv.name) || !SafeRead(r, &lv.slot, sizeof(lv.slot)) ||
            !SafeRead(r, &lv.first_op, sizeof(lv.first_op)) ||
            !SafeRead(r, &lv.last_op, sizeof(lv.last_op)))
            return false;
    }

    if (!CheckTag(r, kPartTag) || !SafeRead(r, f->lines, (SQInteger)sizeof(SQLineMark) * n.lines))
        return false;
    if (!CheckTag(r, kPartTag) ||
        !SafeRead(r, f->default_params, (SQInteger)sizeof(SQInteger) * n.defaults))
        return false;
    if (!CheckTag(r, kPartTag) ||
        !SafeRead(r, f->instructions, (SQInteger)sizeof(SQInstruction) * n.instructions))
        return false;

    if (!CheckTag(r, kPartTag))
        return false;
    for (SQInteger i = 0; i < n.functions; i++) {
        if (!ReadProto(r, depth + 1, f->functions[i]))
            return false;
    }

    SQInteger stack_size, has_varargs;
    unsigned char is_generator;
    if (!ReadInteger(r, stack_size) || !SafeRead(r, &is_generator, 1) ||
        !ReadInteger(r, has_varargs))
        return false;
    if (is_generator > 1 || (has_varargs != 0 && has_varargs != 1))
        return Fail(v, kCorrupted);
    f->stack_size = stack_size;
    f->is_generator = is_generator == 1;
    f->has_varargs = has_varargs == 1;

    ret = std::move(proto);
    return true;
}

} // namespace

bool SQFunctionProto::Save(SQVM *v, SQUserPointer up, SQWRITEFUNC write)
{
    if (!WriteTag(v, write, up, kPartTag) || !WriteObject(v, up, write, source_name) ||
        !WriteObject(v, up, write, name) || !WriteTag(v, write, up, kPartTag))
        return false;

    const SQInteger counts[] = {literal_count,     parameter_count, outer_count,
                                local_var_count,   line_count,      default_param_count,
                                instruction_count, function_count};
    for (SQInteger c : counts) {
        if (!WriteInteger(v, write, up, c))
            return false;
    }

    if (!WriteTag(v, write, up, kPartTag))
        return false;
    for (SQInteger i = 0; i < literal_count; i++) {
        if (!WriteObject(v, up, write, literals[i]))
            return false;
    }

    if (!WriteTag(v, write, up, kPartTag))
        return false;
    for (SQInteger i = 0; i < parameter_count; i++) {
        if (!WriteObject(v, up, write, parameters[i]))
            return false;
    }

    if (!WriteTag(v, write, up, kPartTag))
        return false;
    for (SQInteger i = 0; i < outer_count; i++) {
        if (!WriteInteger(v, write, up, (SQInteger)outers[i].kind) ||
            !WriteObject(v, up, write, outers[i].source) ||
            !WriteObject(v, up, write, outers[i].name))
            return false;
    }

    if (!WriteTag(v, write, up, kPartTag))
        return false;
    for (SQInteger i = 0; i < local_var_count; i++) {
        const SQLocalVarInfo &lv = local_vars[i];
        if (!WriteObject(v, up, write, lv.name) ||
            !SafeWrite(v, write, up, &lv.slot, sizeof(lv.slot)) ||
            !SafeWrite(v, write, up, &lv.first_op, sizeof(lv.first_op)) ||
            !SafeWrite(v, write, up, &lv.last_op, sizeof(lv.last_op)))
            return false;
    }

    if (!WriteTag(v, write, up, kPartTag) ||
        !SafeWrite(v, write, up, lines, (SQInteger)sizeof(SQLineMark) * line_count))
        return false;
    if (!WriteTag(v, write, up, kPartTag) ||
        !SafeWrite(v, write, up, default_params,
                   (SQInteger)sizeof(SQInteger) * default_param_count))
        return false;
    if (!WriteTag(v, write, up, kPartTag) ||
        !WriteInstructions(v, write, up, instructions, instruction_count))
        return false;

    if (!WriteTag(v, write, up, kPartTag))
        return false;
    for (SQInteger i = 0; i < function_count; i++) {
        if (type(functions[i]) != SQT_FUNCPROTO)
            return FailCannotSerialize(v, type(functions[i]));
        if (!_funcproto(functions[i])->Save(v, up, write))
            return false;
    }

    const unsigned char generator = is_generator ? 1 : 0;
    return WriteInteger(v, write, up, stack_size) && SafeWrite(v, write, up, &generator, 1) &&
           WriteInteger(v, write, up, has_varargs ? 1 : 0);
}

bool SQFunctionProto::Load(SQVM *v, SQUserPointer up, SQREADFUNC read, SQObjectPtr &ret)
{
    StreamReader r{v, up, read};
    SQObjectPtr proto;
    if (!ReadProto(r, 0, proto))
        return false;
    if (!sq_verify_proto(_funcproto(proto)))
        return Fail(v, kCorrupted);
    ret = std::move(proto);
    return true;
}

bool sq_save_closure(SQVM *v, SQClosure *closure, SQUserPointer up, SQWRITEFUNC write)
{
    SQFunctionProto *f = closure->_function;
    // A loaded closure starts without outers; a stream cannot describe them.
    if (f->outer_count > 0)
        return Fail(v, "a closure with free variables bound cannot be serialized");
    return WriteTag(v, write, up, kHeadTag) && WriteTag(v, write, up, sizeof(SQChar)) &&
           WriteTag(v, write, up, sizeof(SQInteger)) && WriteTag(v, write, up, sizeof(SQFloat)) &&
           f->Save(v, up, write) && WriteTag(v, write, up, kTailTag);
}

bool sq_load_closure(SQVM *v, SQUserPointer up, SQREADFUNC read, SQObjectPtr &ret)
{
    StreamReader r{v, up, read};
    if (!CheckTag(r, kHeadTag) || !CheckTag(r, sizeof(SQChar)) || !CheckTag(r, sizeof(SQInteger)) ||
        !CheckTag(r, sizeof(SQFloat)))
        return false;
    SQObjectPtr proto;
    if (!SQFunctionProto::Load(v, up, read, proto) || !CheckTag(r, kTailTag))
        return false;

    SQWeakRef *root = nullptr;
    if (ISREFCOUNTED(type(v->_roottable)))
        root = _refcounted(v->_roottable)->GetWeakRef(type(v->_roottable));
    ret = SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(proto), root));
    return true;
}
