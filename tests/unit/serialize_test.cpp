// Closure streams: the byte format, round trips of prototypes and closures,
// every read and write error, the verification of loaded bytecode, and
// random or mangled input (run under the sanitizer build for crashes and
// leaks).
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "sqclosure.h"
#include "sqcompiler.h"
#include "sqfuncproto.h"
#include "sqserialize.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqverify.h"
#include "sqvm.h"

namespace
{

// These are the reader's and writer's messages. They are compared verbatim with the VM's last
// error, so they must match the library's text byte for byte.
const std::string kReadError =
    "io error, read function failure, the origin stream could be corrupted/trucated";
const std::string kCorrupted = "invalid or corrupted closure stream";
const std::string kWriteError = "io error (write function failure)";

using ByteVec = std::vector<unsigned char>;

// --- byte sinks and sources ----------------------------------------------------

struct Sink {
    ByteVec bytes;
    SQInteger capacity = -1; // refuse writes beyond this many bytes (-1: no limit)
    // Counts the writes attempted after the sink failed. The tests expect zero, which means the
    // writer stops at its first short write.
    int calls_after_failure = 0;
    bool failed = false;
};

// Appends bytes up to capacity. The write that crosses the limit stores only what fits, returns
// that short count and marks the sink failed; later calls store nothing and return 0. Example:
// with capacity 5 and 3 bytes stored, a 4-byte write stores 2 and returns 2.
SQInteger sink_write(SQUserPointer up, SQUserPointer data, SQInteger size)
{
    auto *s = static_cast<Sink *>(up);
    if (s->failed) {
        s->calls_after_failure++;
        return 0;
    }
    SQInteger n = size;
    if (s->capacity >= 0 && (SQInteger)s->bytes.size() + size > s->capacity) {
        // When the sink is already exactly full this is 0, so the crossing write stores nothing
        // but still fails the sink.
        n = s->capacity - (SQInteger)s->bytes.size();
        s->failed = true;
    }
    auto *p = static_cast<unsigned char *>(data);
    s->bytes.insert(s->bytes.end(), p, p + n);
    return n;
}

// Reads from a borrowed vector, which must outlive the source. pos never passes the vector's size.
struct Source {
    const ByteVec &bytes;
    size_t pos = 0;
};

// Copies at most what is left and returns that count, so near the end a read comes back short and
// at the end it returns 0. With 10 bytes and pos 8, a request for 4 yields 2. The loader must
// report such a short read as its read error.
SQInteger source_read(SQUserPointer up, SQUserPointer data, SQInteger size)
{
    auto *s = static_cast<Source *>(up);
    size_t n = std::min((size_t)size, s->bytes.size() - s->pos);
    if (n)
        std::memcpy(data, s->bytes.data() + s->pos, n);
    s->pos += n;
    return (SQInteger)n;
}

// Streams written byte by byte from the format description, independently
// of the writer under test.
struct Bytes {
    // Every multi-byte field is appended little-endian, whatever the host order, so an expected
    // stream is a fixed byte sequence. Each method returns *this, so fields chain in stream order.
    ByteVec b;
    Bytes &raw(const void *p, size_t n)
    {
        auto *c = static_cast<const unsigned char *>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Bytes &text(const char *s) { return raw(s, std::strlen(s)); }
    Bytes &u8(unsigned x)
    {
        b.push_back((unsigned char)x);
        return *this;
    }
    // 0x01020304 becomes 04 03 02 01.
    Bytes &u32(uint32_t x)
    {
        for (int i = 0; i < 4; i++)
            b.push_back((unsigned char)(x >> (8 * i)));
        return *this;
    }
    // Negative numbers are written in two's complement: -1 becomes eight 0xFF bytes, and INT64_MIN
    // becomes seven zero bytes followed by 0x80.
    Bytes &i64(int64_t x)
    {
        for (int i = 0; i < 8; i++)
            b.push_back((unsigned char)((uint64_t)x >> (8 * i)));
        return *this;
    }
    // Each section of a prototype opens with this 4-byte tag, and the reader checks every one.
    Bytes &part() { return text("TRAP"); }
    // A value record is a 32-bit type tag followed by its payload. The tags are written as plain
    // numbers, so these helpers do not depend on the writer's definitions. Bool and integer
    // payloads take 8 bytes; a float takes 4.
    Bytes &vnull() { return u32(0x01000001); }
    Bytes &vbool(bool x) { return u32(0x01000008).i64(x ? 1 : 0); }
    Bytes &vint(int64_t x) { return u32(0x05000002).i64(x); }
    Bytes &vfloat(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return u32(0x05000004).u32(bits);
    }
    // A string record is its tag, a 64-bit length and the raw bytes with no terminator, so
    // embedded zeros survive.
    Bytes &vstr(const std::string &s)
    {
        return u32(0x08000010).i64((int64_t)s.size()).raw(s.data(), s.size());
    }
    // The same field order as the in-memory record pinned by the instruction layout test: B as 4
    // bytes, then op, A, C and D.
    Bytes &ins(SQOpcode op, unsigned a, int32_t bv, unsigned c, unsigned d)
    {
        return u32((uint32_t)bv).u8(op).u8(a).u8(c).u8(d);
    }
    // The magic, then three 32-bit sizes (1, 8, 4) that the reader compares with its own
    // character, integer and float sizes.
    Bytes &head() { return text("RIQS").u32(1).u32(8).u32(4); }
    Bytes &counts(std::initializer_list<int64_t> n)
    {
        for (int64_t x : n)
            i64(x);
        return *this;
    }
    // A complete minimal prototype: `this` only, one return instruction.
    Bytes &minimal_proto()
    {
        // The prototype head: a tag, the source name, the name, a tag, then counts for no
        // literals, the single parameter "this" and one instruction.
        part().vstr("m.nut").vstr("main").part().counts({0, 1, 0, 0, 0, 0, 1, 0});
        // One tagged section each for literals, parameters, outers, locals, line marks and
        // defaults; all are empty except the parameter name.
        part().part().vstr("this").part().part().part().part();
        // The instruction section holding one return, then the empty section of nested functions.
        part().ins(SQOP_RETURN, 255, 0, 0, 0).part();
        // The closing fields: stack size 1, a one-byte generator flag and a 64-bit varargs flag,
        // both 0.
        return i64(1).u8(0).i64(0);
    }
};

SQInstruction I(SQOpcode op, int a = 0, int b = 0, int c = 0, int d = 0)
{
    return SQInstruction(op, a, b, c, d);
}

// With A at 255 the verifier does not check the return's B operand, as the case "return null
// ignores B" shows.
const SQInstruction kReturnNull = SQInstruction(SQOP_RETURN, 255);

// Everything a hand-built prototype can carry.
struct Shape {
    // For a local outer, source is a register of the enclosing function; for an outer of an outer,
    // it is an index into the enclosing function's outers.
    struct Outer {
        SQOuterType kind;
        SQObjectPtr source;
        const char *name;
    };
    struct Local {
        const char *name;
        SQUnsignedInteger slot, first, last;
    };
    // Defaults to a single null return, so a shape with nothing set builds a prototype that loads.
    std::vector<SQInstruction> code{kReturnNull};
    std::vector<SQObjectPtr> literals;
    std::vector<SQObjectPtr> params; // filled with "this" when empty, unless bare
    bool bare = false;
    std::vector<Outer> outers;
    std::vector<Local> locals;
    std::vector<SQLineMark> lines;
    std::vector<SQInteger> defaults;
    std::vector<SQObjectPtr> functions;
    // Four registers: the frame the verifier cases are written against.
    SQInteger stack_size = 4;
    bool generator = false, varargs = false;
    SQObjectPtr name, source;
};

class StreamTest : public RuntimeTest
{
  protected:
    // Takes the shape by value, so adding "this" never changes the caller's copy. Nested
    // prototypes must already be built into functions.
    SQObjectPtr Build(Shape s)
    {
        // bare is the only way to get a prototype with no parameters, which the verifier refuses.
        if (s.params.empty() && !s.bare)
            s.params.push_back(str("this"));
        SQFunctionProto *f = SQFunctionProto::Create(
            ss(), (SQInteger)s.code.size(), (SQInteger)s.literals.size(),
            (SQInteger)s.params.size(), (SQInteger)s.functions.size(), (SQInteger)s.outers.size(),
            (SQInteger)s.lines.size(), (SQInteger)s.locals.size(), (SQInteger)s.defaults.size());
        // p owns the new prototype from here on; f stays valid only while p lives.
        SQObjectPtr p(f);
        f->name = s.name;
        f->source_name = s.source;
        f->stack_size = s.stack_size;
        f->is_generator = s.generator;
        f->has_varargs = s.varargs;
        for (size_t i = 0; i < s.code.size(); i++)
            f->instructions[i] = s.code[i];
        for (size_t i = 0; i < s.literals.size(); i++)
            f->literals[i] = s.literals[i];
        for (size_t i = 0; i < s.params.size(); i++)
            f->parameters[i] = s.params[i];
        // Outer names become strings of this runtime; kind and source are stored as given.
        for (size_t i = 0; i < s.outers.size(); i++)
            f->outers[i] = SQOuterVar(str(s.outers[i].name), s.outers[i].source, s.outers[i].kind);
        for (size_t i = 0; i < s.locals.size(); i++) {
            f->local_vars[i].name = str(s.locals[i].name);
            f->local_vars[i].slot = s.locals[i].slot;
            f->local_vars[i].first_op = s.locals[i].first;
            f->local_vars[i].last_op = s.locals[i].last;
        }
        for (size_t i = 0; i < s.lines.size(); i++)
            f->lines[i] = s.lines[i];
        for (size_t i = 0; i < s.defaults.size(); i++)
            f->default_params[i] = s.defaults[i];
        for (size_t i = 0; i < s.functions.size(); i++)
            f->functions[i] = s.functions[i];
        return p;
    }

    // The closure-level writer (refuses prototypes with outers).
    ByteVec Save(const SQObjectPtr &proto)
    {
        // The temporary closure has no root, so it brings no binding into the stream.
        SQObjectPtr closure(SQClosure::Create(ss(), _funcproto(proto), nullptr));
        Sink sink;
        // On failure this records a test failure with the VM's message and still returns whatever
        // bytes were written.
        EXPECT_TRUE(sq_save_closure(v, _closure(closure), &sink, sink_write)) << LastError();
        return sink.bytes;
    }

    // Head, sizes and tail around the prototype writer, so that streams the
    // closure-level writer refuses can be produced too.
    ByteVec SaveRaw(const SQObjectPtr &proto)
    {
        Sink sink;
        Bytes h;
        h.head();
        // The sink starts out holding the head, so the prototype writer appends right after it.
        // The tail tag then closes the stream the way the closure writer does.
        sink.bytes = h.b;
        EXPECT_TRUE(_funcproto(proto)->Save(v, &sink, sink_write)) << LastError();
        Bytes t;
        t.text("LIAT");
        sink.bytes.insert(sink.bytes.end(), t.b.begin(), t.b.end());
        return sink.bytes;
    }

    bool Load(const ByteVec &bytes, SQObjectPtr &out, HSQUIRRELVM vm = nullptr)
    {
        Source src{bytes};
        return sq_load_closure(vm ? vm : v, &src, source_read, out);
    }

    // Loads and expects failure with `message`; the output stays untouched.
    void ExpectLoadError(const ByteVec &bytes, const std::string &message)
    {
        // The output starts as the integer 42, so any write to it by a failed load would show.
        SQObjectPtr out(SQInteger(42));
        EXPECT_FALSE(Load(bytes, out));
        EXPECT_EQ(LastError(), message);
        EXPECT_EQ(type(out), SQT_INTEGER);
    }

    std::string LastError(HSQUIRRELVM vm = nullptr) const
    {
        vm = vm ? vm : v;
        // A missing or non-string error reads as "(no error)", so a failing message check prints
        // something readable.
        if (type(vm->_lasterror) != SQT_STRING)
            return "(no error)";
        // Built with the stored length, so embedded zeros are kept.
        return std::string(_stringval(vm->_lasterror), (size_t)_string(vm->_lasterror)->_len);
    }
};

// Two values are the same literal: same type and same payload (floats by
// their bits, strings by their bytes).
void ExpectSameValue(const SQObject &a, const SQObject &b, const std::string &what)
{
    ASSERT_EQ(type(a), type(b)) << what;
    switch (type(a)) {
    case SQT_STRING:
        EXPECT_EQ(std::string(_stringval(a), (size_t)_string(a)->_len),
                  std::string(_stringval(b), (size_t)_string(b)->_len))
            << what;
        break;
    case SQT_NULL: break;
    // Bools, integers and floats compare by raw payload bits, so NaN matches itself and -0.0
    // differs from 0.0, as a byte-exact round trip requires.
    default: EXPECT_EQ(_rawval(a), _rawval(b)) << what;
    }
}

// Compares field by field and recurses into nested functions. Each count is asserted before its
// array is walked, so a mismatch stops the comparison instead of reading past the shorter array.
void ExpectSameProto(const SQFunctionProto *a, const SQFunctionProto *b)
{
    ExpectSameValue(a->name, b->name, "name");
    ExpectSameValue(a->source_name, b->source_name, "source name");
    EXPECT_EQ(a->stack_size, b->stack_size);
    EXPECT_EQ(a->is_generator, b->is_generator);
    EXPECT_EQ(a->has_varargs, b->has_varargs);
    ASSERT_EQ(a->instruction_count, b->instruction_count);
    // Instructions are compared as raw bytes, which covers every operand.
    EXPECT_EQ(0, std::memcmp(a->instructions, b->instructions,
                             sizeof(SQInstruction) * (size_t)a->instruction_count));
    ASSERT_EQ(a->literal_count, b->literal_count);
    for (SQInteger i = 0; i < a->literal_count; i++)
        ExpectSameValue(a->literals[i], b->literals[i], "literal " + std::to_string(i));
    ASSERT_EQ(a->parameter_count, b->parameter_count);
    for (SQInteger i = 0; i < a->parameter_count; i++)
        ExpectSameValue(a->parameters[i], b->parameters[i], "parameter");
    ASSERT_EQ(a->outer_count, b->outer_count);
    for (SQInteger i = 0; i < a->outer_count; i++) {
        EXPECT_EQ(a->outers[i].kind, b->outers[i].kind);
        ExpectSameValue(a->outers[i].source, b->outers[i].source, "outer source");
        ExpectSameValue(a->outers[i].name, b->outers[i].name, "outer name");
    }
    ASSERT_EQ(a->local_var_count, b->local_var_count);
    for (SQInteger i = 0; i < a->local_var_count; i++) {
        ExpectSameValue(a->local_vars[i].name, b->local_vars[i].name, "local name");
        EXPECT_EQ(a->local_vars[i].slot, b->local_vars[i].slot);
        EXPECT_EQ(a->local_vars[i].first_op, b->local_vars[i].first_op);
        EXPECT_EQ(a->local_vars[i].last_op, b->local_vars[i].last_op);
    }
    ASSERT_EQ(a->line_count, b->line_count);
    for (SQInteger i = 0; i < a->line_count; i++) {
        EXPECT_EQ(a->lines[i].line, b->lines[i].line);
        EXPECT_EQ(a->lines[i].first_op, b->lines[i].first_op);
    }
    ASSERT_EQ(a->default_param_count, b->default_param_count);
    for (SQInteger i = 0; i < a->default_param_count; i++)
        EXPECT_EQ(a->default_params[i], b->default_params[i]);
    ASSERT_EQ(a->function_count, b->function_count);
    for (SQInteger i = 0; i < a->function_count; i++) {
        ASSERT_EQ(type(a->functions[i]), SQT_FUNCPROTO);
        ASSERT_EQ(type(b->functions[i]), SQT_FUNCPROTO);
        ExpectSameProto(_funcproto(a->functions[i]), _funcproto(b->functions[i]));
    }
}

} // namespace

// --- round trips -----------------------------------------------------------------

class StreamRoundTrip : public StreamTest
{
  protected:
    // A compilation unit with varargs, literals of every kind, locals, line
    // marks, and nested functions: one with a default parameter, an outer of
    // the unit and a nested function capturing that outer in turn, and a
    // generator.
    SQObjectPtr Rich()
    {
        // innermost captures outer 0 of its enclosing function, inner's x, and returns it. Loading
        // this kind of outer requires inner to have that outer.
        Shape innermost;
        innermost.name = str("innermost");
        innermost.outers = {{SQOUTER_OUTER, SQObjectPtr(SQInteger(0)), "x"}};
        innermost.stack_size = 2;
        innermost.code = {I(SQOP_GET_OUTER, 1, 0), I(SQOP_RETURN, 1, 1)};

        Shape inner;
        inner.name = str("inner");
        inner.source = str("rich.nut");
        inner.params = {str("this"), str("a"), str("b")};
        // The default value lives in unit register 5, which the unit's LOAD_INT fills.
        inner.defaults = {5};
        // inner captures unit register 2, where the unit keeps its local x.
        inner.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(2)), "x"}};
        inner.locals = {{"this", 0, 0, 3}, {"a", 1, 0, 3}, {"b", 2, 0, 3}};
        inner.lines = {{10, 0}, {11, 2}};
        // CLOSURE 3 0 255 builds functions[0], innermost; C at 255 means no environment register.
        inner.code = {I(SQOP_GET_OUTER, 3, 0), I(SQOP_ADD, 3, 1, 3), I(SQOP_CLOSURE, 3, 0, 255),
                      I(SQOP_RETURN, 1, 3)};
        inner.functions = {Build(innermost)};

        Shape gen;
        gen.name = str("gen");
        gen.generator = true;
        gen.stack_size = 2;
        // B of -7 checks that a negative B operand survives the round trip.
        gen.code = {I(SQOP_LOAD_INT, 1, -7), I(SQOP_YIELD, 1, 1, 2), kReturnNull};

        Shape unit;
        unit.name = str("main");
        unit.source = str("rich.nut");
        unit.varargs = true;
        unit.params = {str("this"), str("vargv")};
        unit.stack_size = 6;
        // A 1000-byte string with a zero in the middle checks that strings are read by their
        // length, not up to a terminator.
        std::string long_text(1000, 'q');
        long_text[500] = '\0';
        // Covers null, both bools, the integer extremes, signed zero, NaN and infinity, and
        // strings that are empty, short, hold a zero and a high byte, or are long. Index 11 is
        // "hello", which the unit's first instruction loads.
        unit.literals = {SQObjectPtr(),
                         SQObjectPtr(true),
                         SQObjectPtr(false),
                         SQObjectPtr(SQInteger(0)),
                         SQObjectPtr(std::numeric_limits<SQInteger>::min()),
                         SQObjectPtr(std::numeric_limits<SQInteger>::max()),
                         SQObjectPtr(1.5f),
                         SQObjectPtr(-0.0f),
                         SQObjectPtr(std::numeric_limits<SQFloat>::quiet_NaN()),
                         SQObjectPtr(-std::numeric_limits<SQFloat>::infinity()),
                         str(""),
                         str("hello"),
                         str("a\0b\xff", 4),
                         str(long_text.data(), (SQInteger)long_text.size())};
        unit.locals = {{"this", 0, 0, 5}, {"vargv", 1, 0, 5}, {"x", 2, 1, 5}};
        unit.lines = {{1, 0}, {2, 1}, {4, 3}};
        // Register 2 receives "hello", register 5 receives 7 (inner's default), and registers 3
        // and 4 receive the closures of inner and gen.
        unit.code = {I(SQOP_LOAD_LITERAL, 2, 11), I(SQOP_LOAD_INT, 5, 7),
                     I(SQOP_CLOSURE, 3, 0, 255), I(SQOP_CLOSURE, 4, 1, 255), I(SQOP_RETURN, 1, 3)};
        unit.functions = {Build(inner), Build(gen)};
        return Build(unit);
    }
};

TEST_F(StreamRoundTrip, KeepsEveryFieldOfEveryPrototype)
{
    SQObjectPtr proto = Rich();
    // The hand-built tree must be valid, or the round trip proves nothing.
    ASSERT_TRUE(sq_verify_proto(_funcproto(proto)));
    ByteVec bytes = Save(proto);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "RIQS", 4));

    SQObjectPtr loaded;
    ASSERT_TRUE(Load(bytes, loaded)) << LastError();
    ASSERT_EQ(type(loaded), SQT_CLOSURE);
    SQClosure *c = _closure(loaded);
    ExpectSameProto(_funcproto(proto), c->_function);
    // Loading builds a new prototype tree rather than handing back the original.
    EXPECT_NE(c->_function, _funcproto(proto));
    EXPECT_TRUE(c->_function->has_varargs);
    EXPECT_TRUE(_funcproto(c->_function->functions[1])->is_generator);

    // Bound to the loading VM's root table, weakly; nothing else bound.
    ASSERT_NE(c->_root, nullptr);
    EXPECT_EQ(type(c->_root->_obj), SQT_TABLE);
    EXPECT_EQ(c->_root->_obj._unVal.pTable, _table(v->_roottable));
    EXPECT_EQ(c->_env, nullptr);
    EXPECT_EQ(c->_base, nullptr);

    // Writing the loaded closure again gives the same bytes.
    EXPECT_EQ(Save(SQObjectPtr(c->_function)), bytes);
}

TEST_F(StreamRoundTrip, LoadsIntoAnotherRuntime)
{
    ByteVec bytes = Save(Rich());
    // A second runtime. It is closed only after loaded has been released by leaving the inner
    // block.
    HSQUIRRELVM other = sq_open(1024);
    {
        SQObjectPtr loaded;
        ASSERT_TRUE(Load(bytes, loaded, other)) << LastError(other);
        SQFunctionProto *f = _closure(loaded)->_function;
        EXPECT_EQ(f->_sharedstate, _ss(other));
        // Literal 11, "hello", is reinterned in the loading runtime's shared state.
        EXPECT_EQ(_string(f->literals[11])->_sharedstate, _ss(other));
        EXPECT_EQ(_closure(loaded)->_root->_obj._unVal.pTable, _table(other->_roottable));
        // Rich() builds a fresh tree in the first runtime, so the comparison is by value, not
        // identity.
        ExpectSameProto(_funcproto(Rich()), f);
    }
    sq_close(other);
}

// The exact bytes of a small stream, spelled out field by field.
TEST_F(StreamTest, WritesTheDocumentedFormat)
{
    // The child has no name, one default, a local outer of unit register 1 and the generator flag,
    // so the expected bytes cover each of those fields.
    Shape child;
    child.source = str("g.nut");
    child.params = {str("this"), str("a")};
    child.defaults = {1};
    child.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(1)), "y"}};
    child.stack_size = 2;
    child.generator = true;

    Shape unit;
    unit.name = str("main");
    unit.source = str("g.nut");
    unit.stack_size = 2;
    unit.literals = {str("k"), SQObjectPtr(2.5f)};
    unit.locals = {{"this", 0, 0, 1}};
    unit.lines = {{3, 0}};
    unit.code = {I(SQOP_LOAD_LITERAL, 1, 0), I(SQOP_RETURN, 1, 1)};
    unit.functions = {Build(child)};
    SQObjectPtr proto = Build(unit);

    Bytes e;
    e.head();
    // Source comes before name. The counts are 2 literals, 1 parameter, 0 outers, 1 local, 1 line
    // mark, 0 defaults, 2 instructions and 1 function.
    e.part().vstr("g.nut").vstr("main").part().counts({2, 1, 0, 1, 1, 0, 2, 1});
    e.part().vstr("k").vfloat(2.5f);
    e.part().vstr("this");
    e.part();
    // A local record: the name, slot 0, first op 0, last op 1.
    e.part().vstr("this").i64(0).i64(0).i64(1);
    e.part().i64(3).i64(0);
    e.part();
    e.part().ins(SQOP_LOAD_LITERAL, 1, 0, 0, 0).ins(SQOP_RETURN, 1, 1, 0, 0);
    e.part();
    {
        // The nested prototype is written inline in the unit's function section, and its null name
        // is a null value record.
        e.part().vstr("g.nut").vnull().part().counts({0, 2, 1, 0, 0, 1, 1, 0});
        e.part();
        e.part().vstr("this").vstr("a");
        // An outer record: the kind as a 64-bit field (0 for a local), the source value, then the
        // name.
        e.part().i64(0).vint(1).vstr("y");
        e.part();
        e.part();
        // The default parameter is a bare 64-bit register number.
        e.part().i64(1);
        e.part().ins(SQOP_RETURN, 255, 0, 0, 0);
        e.part();
        // The child's tail: stack 2, generator byte 1, varargs 0.
        e.i64(2).u8(1).i64(0);
    }
    // The unit's own tail comes after its nested functions, then the stream's closing tag.
    e.i64(2).u8(0).i64(0);
    e.text("LIAT");

    // The hand-written bytes must equal the writer's output and must also load into the same
    // prototype.
    EXPECT_EQ(Save(proto), e.b);
    SQObjectPtr loaded;
    ASSERT_TRUE(Load(e.b, loaded)) << LastError();
    ExpectSameProto(_funcproto(proto), _closure(loaded)->_function);
}

TEST_F(StreamTest, LoadsValuesOfEveryStorableType)
{
    Bytes e;
    e.head();
    // Six literals, with a null source and a null name.
    e.part().vnull().vnull().part().counts({6, 1, 0, 0, 0, 0, 1, 0});
    // Bool payloads are full 64-bit fields, and the float goes in as its 4-byte bit pattern.
    e.part().vnull().vbool(true).vbool(false).vint(-5).vfloat(-0.25f).vstr(std::string("x\0y", 3));
    e.part().vstr("this").part().part().part().part();
    e.part().ins(SQOP_RETURN, 255, 0, 0, 0).part();
    e.i64(1).u8(0).i64(0).text("LIAT");
    SQObjectPtr loaded;
    ASSERT_TRUE(Load(e.b, loaded)) << LastError();
    SQFunctionProto *f = _closure(loaded)->_function;
    EXPECT_EQ(type(f->name), SQT_NULL);
    EXPECT_EQ(type(f->literals[0]), SQT_NULL);
    EXPECT_EQ(type(f->literals[1]), SQT_BOOL);
    EXPECT_EQ(_rawval(f->literals[1]), 1u);
    EXPECT_EQ(_rawval(f->literals[2]), 0u);
    EXPECT_EQ(_integer(f->literals[3]), -5);
    EXPECT_EQ(type(f->literals[4]), SQT_FLOAT);
    EXPECT_EQ(_float(f->literals[4]), -0.25f);
    EXPECT_EQ(_rawval(f->literals[4]) >> 32, 0u); // upper payload bytes stay zero
    ASSERT_EQ(type(f->literals[5]), SQT_STRING);
    EXPECT_EQ(_string(f->literals[5])->_len, 3);
    EXPECT_EQ(std::memcmp(_stringval(f->literals[5]), "x\0y", 3), 0);
    // Strings are interned in the loading runtime.
    EXPECT_EQ(_string(f->literals[5]), _string(str("x\0y", 3)));
}

// --- write errors -------------------------------------------------------------------

TEST_F(StreamRoundTrip, WriteFailureAtAnyByteStopsTheWriter)
{
    // For every length from 0 up to one byte short of the full stream, the sink refuses writes
    // past that length. Each save must fail with the write error and make no further call after
    // its first short write.
    SQObjectPtr proto = Rich();
    const size_t full = Save(proto).size();
    SQObjectPtr closure(SQClosure::Create(ss(), _funcproto(proto), nullptr));
    for (size_t cut = 0; cut < full; cut++) {
        Sink sink;
        sink.capacity = (SQInteger)cut;
        // Clears the previous round's error, so the message checked belongs to this call.
        v->_lasterror.Null();
        EXPECT_FALSE(sq_save_closure(v, _closure(closure), &sink, sink_write)) << cut;
        EXPECT_EQ(LastError(), kWriteError) << cut;
        EXPECT_EQ(sink.calls_after_failure, 0) << cut;
    }
}

TEST_F(StreamTest, RefusesValuesAndClosuresItCannotStore)
{
    Shape with_table;
    // A table literal is refused with a message naming its type.
    with_table.literals = {SQObjectPtr(SQTable::Create(ss(), 0))};
    SQObjectPtr closure(SQClosure::Create(ss(), _funcproto(Build(with_table)), nullptr));
    Sink sink;
    EXPECT_FALSE(sq_save_closure(v, _closure(closure), &sink, sink_write));
    EXPECT_EQ(LastError(), "cannot serialize a table");

    Shape captures;
    captures.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(0)), "x"}};
    // A prototype with outers is refused before a single byte is written.
    SQObjectPtr bound(SQClosure::Create(ss(), _funcproto(Build(captures)), nullptr));
    Sink sink2;
    EXPECT_FALSE(sq_save_closure(v, _closure(bound), &sink2, sink_write));
    EXPECT_EQ(LastError(), "a closure with free variables bound cannot be serialized");
    EXPECT_TRUE(sink2.bytes.empty());
}

// --- read errors --------------------------------------------------------------------

TEST_F(StreamRoundTrip, TruncationAnywhereIsAReadError)
{
    // Every proper prefix, including the empty one and cuts inside a tag, must be reported as a
    // read error rather than corruption. So the reader checks the count of each read before
    // looking at the bytes.
    ByteVec bytes = Save(Rich());
    for (size_t len = 0; len < bytes.size(); len++) {
        ByteVec cut(bytes.begin(), bytes.begin() + (long)len);
        SCOPED_TRACE(len);
        ExpectLoadError(cut, kReadError);
    }
}

TEST_F(StreamRoundTrip, EveryTagIsChecked)
{
    ByteVec bytes = Save(Rich());
    // Every head, part and tail tag of the stream (the rich prototype holds
    // no string that contains one).
    std::vector<size_t> tags;
    // Collects every position where any of the three tags appears.
    for (size_t i = 0; i + 4 <= bytes.size(); i++) {
        if (!std::memcmp(&bytes[i], "TRAP", 4) || !std::memcmp(&bytes[i], "RIQS", 4) ||
            !std::memcmp(&bytes[i], "LIAT", 4))
            tags.push_back(i);
    }
    // head, tail, and 10 per prototype (4 of them).
    ASSERT_EQ(tags.size(), 2u + 10u * 4u);
    for (size_t at : tags) {
        for (int k = 0; k < 4; k++) {
            ByteVec bad = bytes;
            // XOR with 0x20 flips the case of an ASCII letter, so each mutant differs from a real
            // tag in one byte and must be rejected as corruption.
            bad[at + (size_t)k] ^= 0x20;
            SCOPED_TRACE(at + (size_t)k);
            ExpectLoadError(bad, kCorrupted);
        }
    }
}

TEST_F(StreamTest, RecordedTypeSizesMustMatch)
{
    // Each entry differs from the expected 1, 8, 4 in at least one size; the last one zeroes all
    // three.
    const struct {
        uint32_t char_size, int_size, float_size;
    } sizes[] = {{2, 8, 4}, {1, 4, 4}, {1, 8, 8}, {0, 0, 0}};
    for (const auto &s : sizes) {
        Bytes e;
        e.text("RIQS").u32(s.char_size).u32(s.int_size).u32(s.float_size).minimal_proto();
        e.text("LIAT");
        ExpectLoadError(e.b, kCorrupted);
    }
    // The same stream with the right sizes loads, so the failures above come from the sizes alone.
    Bytes good;
    good.head().minimal_proto().text("LIAT");
    SQObjectPtr out;
    EXPECT_TRUE(Load(good.b, out)) << LastError();
}

TEST_F(StreamTest, CountsAreValidatedBeforeAllocating)
{
    // literals, parameters, outers, locals, lines, defaults, instructions, functions
    const std::vector<std::vector<int64_t>> bad = {
        {-1, 1, 0, 0, 0, 0, 1, 0},
        {0, -1, 0, 0, 0, 0, 1, 0},
        {0, 1, -1, 0, 0, 0, 1, 0},
        {0, 1, 0, -1, 0, 0, 1, 0},
        {0, 1, 0, 0, -1, 0, 1, 0},
        {0, 1, 0, 0, 0, -1, 1, 0},
        {0, 1, 0, 0, 0, 0, -1, 0},
        {0, 1, 0, 0, 0, 0, 1, -1},
        {0, 1, 0, 0, 0, 0, 0, 0},         // no instructions
        {0, 1, 0, 0, 0, 0, 33554401, 0},  // one instruction past 256 MiB
        {16777201, 0, 0, 0, 0, 0, 1, 0},  // 16 * literals past the limit
        {0, 0, 6710880, 0, 0, 0, 1, 0},   // 40 * outers past the limit
        {INT64_MAX, 1, 0, 0, 0, 0, 1, 0}, // would overflow the size
        {0, 1, 0, 0, 0, 0, INT64_MAX / 8 + 1, 0},
        {INT64_MAX / 16, INT64_MAX / 16, 0, 0, 0, 0, 1, 0},
    };
    // Each stream ends right after its counts, so any count the reader accepted would fail as a
    // short read. Corruption therefore shows the counts are refused before any allocation or
    // further read. Zero instructions, the per-array and total size bounds, and totals that
    // overflow 64 bits are all refused.
    for (const auto &c : bad) {
        Bytes e;
        e.head().part().vnull().vnull().part();
        for (int64_t n : c)
            e.i64(n);
        SCOPED_TRACE(::testing::PrintToString(c));
        ExpectLoadError(e.b, kCorrupted);
    }
    // Exactly at the limit the counts are accepted; the missing data then
    // fails as a short read.
    Bytes at_limit;
    // 33554400 instructions pass the count checks, while 33554401 with one parameter is refused
    // above.
    at_limit.head().part().vnull().vnull().part().counts({0, 0, 0, 0, 0, 0, 33554400, 0});
    ExpectLoadError(at_limit.b, kReadError);
}

TEST_F(StreamTest, StringLengthsAreBounded)
{
    // Cases: a negative length, one just over the bound, one far over it, and the most negative
    // 64-bit value.
    const int64_t bad[] = {-1, 0x4000001, int64_t(1) << 30, INT64_MIN};
    for (int64_t len : bad) {
        Bytes e;
        // The string record sits where the source name is read, so its length is the first thing
        // checked.
        e.head().part().u32(0x08000010).i64(len).text("abc");
        SCOPED_TRACE(len);
        ExpectLoadError(e.b, kCorrupted);
    }
    // The largest allowed length passes the bound and then runs out of data.
    Bytes e;
    // 0x4000000 is the largest accepted length; with only 3 bytes after it, the read runs short.
    e.head().part().u32(0x08000010).i64(0x4000000).text("abc");
    ExpectLoadError(e.b, kReadError);
}

TEST_F(StreamTest, OnlyStorableValueTypesAreRead)
{
    const struct {
        uint32_t tag;
        std::string message;
    } cases[] = {
        {0x0A000020, "cannot serialize a table"},
        {0x08000040, "cannot serialize a array"},
        {0x08000100, "cannot serialize a function"},
        {0x00000800, "cannot serialize a userdata"},
        {0x08002000, "cannot serialize a function"},
        {0x00000002, kCorrupted}, // integer bit without its flags
        {0x12345678, kCorrupted},
        {0, kCorrupted},
    };
    for (const auto &c : cases) {
        Bytes e;
        // The tag under test sits where the name is read. Two 64-bit fields follow, so a reader
        // that accepts the tag still has a payload to read.
        e.head().part().vstr("s").u32(c.tag).i64(0).i64(0);
        SCOPED_TRACE(c.tag);
        // Tags of types that cannot be stored give a message naming the type; unknown tags give
        // corruption.
        ExpectLoadError(e.b, c.message);
    }
}

// Flags and small enumerations must hold one of their values.
TEST_F(StreamTest, OutOfRangeFlagsAreCorruption)
{
    // Builds a unit with one bool literal and one nested function that has one outer. Each
    // argument lands in the field it tests: the bool payload, the outer kind, and the unit's
    // generator byte and varargs field.
    auto stream = [](int64_t bool_payload, int64_t outer_kind, unsigned generator,
                     int64_t varargs) {
        Bytes e;
        e.head();
        e.part().vnull().vnull().part().counts({1, 1, 0, 0, 0, 0, 1, 1});
        e.part().u32(0x01000008).i64(bool_payload);
        e.part().vstr("this").part().part().part().part();
        e.part().ins(SQOP_RETURN, 255, 0, 0, 0).part();
        {
            e.part().vnull().vnull().part().counts({0, 1, 1, 0, 0, 0, 1, 0});
            e.part().part().vstr("this");
            // The nested outer refers to unit register 0, inside the unit's one-register frame.
            e.part().i64(outer_kind).vint(0).vstr("x");
            e.part().part().part().part().ins(SQOP_RETURN, 255, 0, 0, 0).part();
            e.i64(1).u8(0).i64(0);
        }
        e.i64(1).u8(generator).i64(varargs).text("LIAT");
        return e.b;
    };
    SQObjectPtr out;
    // The first stream loads. A 2 in any of the four fields, or a -1 for the outer kind, is
    // corruption.
    ASSERT_TRUE(Load(stream(1, 0, 1, 0), out)) << LastError();
    ExpectLoadError(stream(2, 0, 1, 0), kCorrupted);
    ExpectLoadError(stream(1, 2, 1, 0), kCorrupted);
    ExpectLoadError(stream(1, -1, 1, 0), kCorrupted);
    ExpectLoadError(stream(1, 0, 2, 0), kCorrupted);
    ExpectLoadError(stream(1, 0, 1, 2), kCorrupted);
}

TEST_F(StreamTest, NestingDepthIsLimited)
{
    // chain(levels) stacks levels prototypes above a leaf, each one the only function of its
    // parent.
    auto chain = [this](int levels) {
        SQObjectPtr p = Build(Shape());
        for (int i = 0; i < levels; i++) {
            Shape s;
            s.functions = {p};
            p = Build(s);
        }
        return p;
    };
    SQObjectPtr out;
    // The writer accepts both depths; only the reader enforces SQ_MAX_FUNCTION_NESTING.
    EXPECT_TRUE(Load(Save(chain(SQ_MAX_FUNCTION_NESTING)), out)) << LastError();
    out.Null();
    ExpectLoadError(Save(chain(SQ_MAX_FUNCTION_NESTING + 1)), kCorrupted);
}

// --- verification of loaded code ------------------------------------------------------

// The code under test runs in a nested function of 4 registers, 2 literals,
// 1 nested function and 1 outer.
struct CodeCase {
    const char *what;
    std::vector<SQInstruction> code;
    bool ok;
};

class StreamVerify : public StreamTest
{
  protected:
    // The code goes into nested function f, which has 4 registers, the literals 2^40 and "k", one
    // nested function and one outer of unit register 0. f sits inside a unit that also has 4
    // registers.
    SQObjectPtr Wrap(const std::vector<SQInstruction> &code)
    {
        Shape f;
        f.name = str("f");
        f.code = code;
        f.literals = {SQObjectPtr(SQInteger(1) << 40), str("k")};
        f.functions = {Build(Shape())};
        f.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(0)), "x"}};
        Shape unit;
        unit.functions = {Build(f)};
        return Build(unit);
    }

    // The same verdict from the verifier and from loading a stream.
    void Check(const SQObjectPtr &unit, bool ok, const char *what)
    {
        // why holds the verifier's reason, which is printed when its verdict is wrong.
        SQChar why[256];
        bool verdict = sq_verify_proto(_funcproto(unit), why, sizeof(why));
        EXPECT_EQ(verdict, ok) << what << ": " << why;
        SQObjectPtr out;
        // SaveRaw writes through the prototype writer, so loading runs the same verifier.
        bool loaded = Load(SaveRaw(unit), out);
        EXPECT_EQ(loaded, ok) << what;
        if (!ok) {
            // The loader reports every verifier refusal as corruption, without the verifier's
            // reason.
            EXPECT_EQ(LastError(), kCorrupted) << what;
        }
    }

    void Run(const std::vector<CodeCase> &cases)
    {
        for (const CodeCase &c : cases)
            Check(Wrap(c.code), c.ok, c.what);
    }
};

namespace
{
// Most cases end with this return, so falling off the end of the code, which is itself an error,
// does not decide them.
const SQInstruction R = kReturnNull;
} // namespace

TEST_F(StreamVerify, RegisterOperands)
{
    // The frame holds registers 0-3, and each failing case puts one operand at 4 or 255. For call,
    // set and yield results, 255 means the result is discarded; elsewhere it is simply out of
    // range. The compound cases pack the object register into B's upper 16 bits and the value
    // register into the low bits: (1 << 16) | 2 is object 1, value 2, while 0x102 in the low half
    // is refused.
    Run({
        {"move within the frame", {I(SQOP_MOVE, 3, 0), R}, true},
        {"move target past the frame", {I(SQOP_MOVE, 4, 0), R}, false},
        {"move source past the frame", {I(SQOP_MOVE, 0, 4), R}, false},
        {"move target 255", {I(SQOP_MOVE, 255, 0), R}, false},
        {"move source 255", {I(SQOP_MOVE, 0, 255), R}, false},
        {"move2 last operand", {I(SQOP_MOVE2, 0, 1, 2, 4), R}, false},
        {"call, discarded result", {I(SQOP_CALL, 255, 0, 1, 3), R}, true},
        {"call arguments past the frame", {I(SQOP_CALL, 0, 0, 1, 4), R}, false},
        {"call without this", {I(SQOP_CALL, 0, 0, 1, 0), R}, false},
        {"call callee past the frame", {I(SQOP_CALL, 0, 4, 1, 1), R}, false},
        {"tail call arguments", {I(SQOP_TAIL_CALL, 255, 0, 2, 3), R}, false},
        {"prepare call this slot", {I(SQOP_PREPARE_CALL, 0, 1, 2, 4), R}, false},
        {"set, discarded result", {I(SQOP_SET, 255, 0, 1, 2), R}, true},
        {"set value past the frame", {I(SQOP_SET, 255, 0, 1, 4), R}, false},
        {"new slot target past the frame", {I(SQOP_NEW_SLOT, 4, 0, 1, 2), R}, false},
        {"delete slot without a target", {I(SQOP_DELETE_SLOT, 255, 0, 1), R}, false},
        {"get key", {I(SQOP_GET, 0, 1, 4), R}, false},
        {"add", {I(SQOP_ADD, 3, 2, 1), R}, true},
        {"mod operand", {I(SQOP_MOD, 3, 4, 1), R}, false},
        {"equal with a register", {I(SQOP_EQUAL, 0, 3, 2, 0), R}, true},
        {"equal register past the frame", {I(SQOP_EQUAL, 0, 4, 2, 0), R}, false},
        {"return a register", {I(SQOP_RETURN, 1, 3), R}, true},
        {"return past the frame", {I(SQOP_RETURN, 1, 4), R}, false},
        {"return null ignores B", {I(SQOP_RETURN, 255, 99), R}, true},
        {"load nulls to the top", {I(SQOP_LOAD_NULLS, 1, 3), R}, true},
        {"load nulls past the top", {I(SQOP_LOAD_NULLS, 1, 4), R}, false},
        {"load nulls negative count", {I(SQOP_LOAD_NULLS, 1, -1), R}, false},
        {"increment local", {I(SQOP_INCREMENT_LOCAL, 4, 4, 0, 1), R}, false},
        {"post increment", {I(SQOP_POST_INCREMENT, 0, 1, 4, 255), R}, false},
        {"compound: object, value and key",
         {I(SQOP_COMPOUND_ARITH, 0, (1 << 16) | 2, 3, '+'), R},
         true},
        {"compound: object past the frame",
         {I(SQOP_COMPOUND_ARITH, 0, (4 << 16) | 2, 3, '+'), R},
         false},
        {"compound: value past the frame",
         {I(SQOP_COMPOUND_ARITH, 0, (1 << 16) | 4, 3, '+'), R},
         false},
        {"compound: stray bits", {I(SQOP_COMPOUND_ARITH, 0, (1 << 16) | 0x102, 3, '+'), R}, false},
        {"compound: negative pair", {I(SQOP_COMPOUND_ARITH, 0, -1, 3, '+'), R}, false},
        {"closure environment", {I(SQOP_CLOSURE, 0, 0, 4), R}, false},
        {"closure without environment", {I(SQOP_CLOSURE, 0, 0, 255), R}, true},
        {"yield keeps every register", {I(SQOP_YIELD, 255, 0, 4), R}, true},
        {"yield keeps more than the frame", {I(SQOP_YIELD, 255, 0, 5), R}, false},
        {"yield a register past the frame", {I(SQOP_YIELD, 1, 4, 0), R}, false},
        {"yield null with B 255", {I(SQOP_YIELD, 255, 255, 0), R}, true},
        {"foreach registers", {I(SQOP_FOREACH, 0, 1, 1), I(SQOP_POST_FOREACH, 0, 1), R}, true},
        {"foreach iterator past the frame",
         {I(SQOP_FOREACH, 0, 1, 2), I(SQOP_POST_FOREACH, 0, 1), R},
         false},
        {"trap target register", {I(SQOP_PUSH_TRAP, 4, 1), I(SQOP_POP_TRAP, 1), R}, false},
        {"throw", {I(SQOP_THROW, 4)}, false},
        {"attributes below the key", {I(SQOP_NEW_SLOT_ATTRIBUTES, 1, 0, 1, 2), R}, true},
        {"attributes below register 0", {I(SQOP_NEW_SLOT_ATTRIBUTES, 1, 0, 0, 2), R}, false},
        {"close outers at the top", {I(SQOP_CLOSE_OUTERS, 0, 4), R}, true},
        {"close outers past the top", {I(SQOP_CLOSE_OUTERS, 0, 5), R}, false},
        {"class base and attributes", {I(SQOP_NEW_OBJECT, 0, -1, 255, 2), R}, true},
        {"class base past the frame", {I(SQOP_NEW_OBJECT, 0, 4, 255, 2), R}, false},
        {"class attributes past the frame", {I(SQOP_NEW_OBJECT, 0, 1, 4, 2), R}, false},
        {"append a register", {I(SQOP_APPEND_ARRAY, 0, 3, 0, 0), R}, true},
        {"append a register past the frame", {I(SQOP_APPEND_ARRAY, 0, 4, 0, 0), R}, false},
    });
}

TEST_F(StreamVerify, IndexOperandsAndSubCodes)
{
    // The pool has 2 literals, so index 1 is the last valid one and 2 or a negative index is
    // refused. APPEND_ARRAY's C picks a register (0), a literal (1) or an immediate (2), and 5 is
    // refused. NEW_OBJECT's D picks a table (0) or an array (1), 3 is refused, and its size B is
    // bounded. Opcodes 61 and 255 lie past SQOP_LAST.
    Run({
        {"last literal", {I(SQOP_LOAD_LITERAL, 0, 1), R}, true},
        {"literal past the pool", {I(SQOP_LOAD_LITERAL, 0, 2), R}, false},
        {"negative literal", {I(SQOP_LOAD_LITERAL, 0, -1), R}, false},
        {"second literal of a pair", {I(SQOP_LOAD_LITERAL2, 0, 1, 1, 2), R}, false},
        {"pair", {I(SQOP_LOAD_LITERAL2, 0, 1, 1, 0), R}, true},
        {"member literal", {I(SQOP_GET_LITERAL, 0, 2, 1), R}, false},
        {"method literal", {I(SQOP_PREPARE_CALL_LITERAL, 0, 2, 1, 2), R}, false},
        {"equal with a literal", {I(SQOP_EQUAL, 0, 1, 2, 255), R}, true},
        {"equal with a literal past the pool", {I(SQOP_NOT_EQUAL, 0, 2, 2, 255), R}, false},
        {"append a literal", {I(SQOP_APPEND_ARRAY, 0, 1, 1, 255), R}, true},
        {"append a literal past the pool", {I(SQOP_APPEND_ARRAY, 0, 2, 1, 255), R}, false},
        {"append an immediate", {I(SQOP_APPEND_ARRAY, 0, -123456, 2, 255), R}, true},
        {"append kind 5", {I(SQOP_APPEND_ARRAY, 0, 0, 5, 255), R}, false},
        {"nested function", {I(SQOP_CLOSURE, 0, 1, 255), R}, false},
        {"negative nested function", {I(SQOP_CLOSURE, 0, -1, 255), R}, false},
        {"outer", {I(SQOP_GET_OUTER, 0, 0), R}, true},
        {"outer past the array", {I(SQOP_GET_OUTER, 0, 1), R}, false},
        {"negative outer", {I(SQOP_GET_OUTER, 0, -1), R}, false},
        {"set outer past the array", {I(SQOP_SET_OUTER, 255, 1, 0), R}, false},
        {"bitwise unsigned shift", {I(SQOP_BITWISE, 0, 1, 2, 6), R}, true},
        {"bitwise sub-code 1", {I(SQOP_BITWISE, 0, 1, 2, 1), R}, false},
        {"bitwise sub-code 7", {I(SQOP_BITWISE, 0, 1, 2, 7), R}, false},
        {"three-way compare", {I(SQOP_COMPARE, 0, 1, 2, 5), R}, true},
        {"compare sub-code 1", {I(SQOP_COMPARE, 0, 1, 2, 1), R}, false},
        {"compare sub-code 6", {I(SQOP_COMPARE_JUMP, 0, 0, 2, 6), R}, false},
        {"compound operator '^'", {I(SQOP_COMPOUND_ARITH, 0, (1 << 16) | 2, 3, '^'), R}, false},
        {"table presized for its entries", {I(SQOP_NEW_OBJECT, 0, 2, 0, 0), R}, true},
        {"array presized far beyond its code", {I(SQOP_NEW_OBJECT, 0, 100000, 0, 1), R}, false},
        {"table of negative size", {I(SQOP_NEW_OBJECT, 0, -1, 0, 0), R}, false},
        {"object kind 3", {I(SQOP_NEW_OBJECT, 0, 0, 0, 3), R}, false},
        {"member flags beyond static and attributes",
         {I(SQOP_NEW_SLOT_ATTRIBUTES, 4, 0, 1, 2), R},
         false},
        {"opcode 61", {I((SQOpcode)61), R}, false},
        {"opcode 255", {I((SQOpcode)255), R}, false},
    });
}

TEST_F(StreamVerify, ControlFlowStaysInsideTheCode)
{
    // Jump targets count from the instruction after the jump: B 0 lands on the next one, and -1
    // lands on the jump itself. In two instructions, B 1 from index 0 reaches index 2, past the
    // end. A bad jump is refused even when no path reaches it. The last instruction may not fall
    // through, but a throw may end the code.
    Run({
        {"jump to the next instruction", {I(SQOP_JUMP, 0, 0), R}, true},
        {"jump to itself", {I(SQOP_LOAD_INT, 0, 1), I(SQOP_JUMP, 0, -1), R}, true},
        {"jump past the end", {I(SQOP_JUMP, 0, 1), R}, false},
        {"jump before the start", {I(SQOP_JUMP, 0, -2), R}, false},
        {"huge jump", {I(SQOP_JUMP, 0, INT32_MAX), R}, false},
        {"conditional jump to the end", {I(SQOP_JUMP_IF_FALSE, 0, 1), R, R}, true},
        {"conditional jump past the end", {I(SQOP_JUMP_IF_FALSE, 0, 2), R, R}, false},
        {"and past the end", {I(SQOP_AND, 0, 2, 1), R, R}, false},
        {"or backwards out", {I(SQOP_OR, 0, -3, 1), R, R}, false},
        {"compare-jump past the end", {I(SQOP_COMPARE_JUMP, 0, 2, 1, 3), R, R}, false},
        {"last instruction falls off", {I(SQOP_LOAD_INT, 0, 1)}, false},
        {"conditional jump as last instruction", {R, I(SQOP_JUMP_IF_FALSE, 0, -2)}, false},
        {"throw ends the code", {I(SQOP_LOAD_INT, 0, 1), I(SQOP_THROW, 0)}, true},
        {"unreachable bad jump", {R, I(SQOP_JUMP, 0, 100), R}, false},
        // FOREACH may continue 0, 1 or B+1 instructions after itself;
        // POST_FOREACH jumps from its own position.
        {"foreach skipping past the end", {I(SQOP_FOREACH, 0, 0, 1), R}, false},
        {"foreach exit past the end",
         {I(SQOP_FOREACH, 0, 2, 1), I(SQOP_POST_FOREACH, 0, 1), R},
         false},
        {"post-foreach counts from itself", {I(SQOP_POST_FOREACH, 0, 1), R}, true},
        {"post-foreach past the end", {I(SQOP_POST_FOREACH, 0, 2), R}, false},
        {"post-foreach back to the start", {I(SQOP_POST_FOREACH, 0, -1), R}, false},
        // The handler starts B instructions after the one that follows the trap.
        {"trap handler", {I(SQOP_PUSH_TRAP, 0, 2), I(SQOP_POP_TRAP, 1), R, R}, true},
        {"trap handler past the end", {I(SQOP_PUSH_TRAP, 0, 3), I(SQOP_POP_TRAP, 1), R, R}, false},
    });
}

TEST_F(StreamVerify, ExceptionTrapsStayBalanced)
{
    // Trap depth must be zero at a return or tail call, but a yield is allowed inside a trap. Pops
    // may not exceed pushes, a loop may not push on every pass, and all paths into an instruction
    // must arrive with the same depth. In the first case the handler is at 0 + 1 + 3 = 4, and the
    // jump at 3 skips it to reach the return at 5.
    Run({
        {"try/catch",
         {I(SQOP_PUSH_TRAP, 1, 3), I(SQOP_LOAD_INT, 0, 1), I(SQOP_POP_TRAP, 1), I(SQOP_JUMP, 0, 1),
          I(SQOP_LOAD_INT, 0, 2), R},
         true},
        {"nested traps popped together",
         {I(SQOP_PUSH_TRAP, 1, 5), I(SQOP_PUSH_TRAP, 1, 2), I(SQOP_POP_TRAP, 2), R,
          I(SQOP_POP_TRAP, 1), R, R},
         true},
        {"return inside a trap", {I(SQOP_PUSH_TRAP, 0, 1), R, R}, false},
        {"tail call inside a trap",
         {I(SQOP_PUSH_TRAP, 0, 3), I(SQOP_TAIL_CALL, 255, 0, 1, 1), I(SQOP_POP_TRAP, 1), R, R},
         false},
        {"yield inside a trap",
         {I(SQOP_PUSH_TRAP, 0, 3), I(SQOP_YIELD, 255, 0, 4), I(SQOP_POP_TRAP, 1), R, R},
         true},
        {"pop without push", {I(SQOP_POP_TRAP, 1), R}, false},
        {"pop more than pushed", {I(SQOP_PUSH_TRAP, 0, 2), I(SQOP_POP_TRAP, 2), R, R}, false},
        {"push on every loop iteration", {I(SQOP_PUSH_TRAP, 0, 1), I(SQOP_JUMP, 0, -2), R}, false},
        {"paths meet with different depths",
         {I(SQOP_JUMP_IF_FALSE, 0, 1), I(SQOP_PUSH_TRAP, 0, 1), I(SQOP_POP_TRAP, 1), R},
         false},
    });
}

TEST_F(StreamVerify, PrototypeDescriptions)
{
    // Puts the function under test in a unit of the given frame size (4 below), because defaults
    // and local outers name the unit's registers.
    auto unit_with = [this](const Shape &f, SQInteger unit_stack) {
        Shape unit;
        unit.stack_size = unit_stack;
        unit.functions = {Build(f)};
        return Build(unit);
    };
    struct Case {
        const char *what;
        Shape f;
        bool ok;
    };
    std::vector<Case> cases;
    // Each case starts from a valid function with 3 registers and parameters this and a, then
    // applies one edit.
    auto add = [&](const char *what, bool ok, auto edit) {
        Shape f;
        f.stack_size = 3;
        f.params = {str("this"), str("a")};
        edit(f);
        cases.push_back({what, f, ok});
    };
    add("plain", true, [](Shape &) {});
    // 255 registers is the largest frame accepted; 256, a negative size, or a frame smaller than
    // the parameter count is refused.
    add("stack of 255", true, [](Shape &f) { f.stack_size = 255; });
    add("stack of 256", false, [](Shape &f) { f.stack_size = 256; });
    add("negative stack", false, [](Shape &f) { f.stack_size = -1; });
    add("more parameters than registers", false, [](Shape &f) { f.stack_size = 1; });
    add("no parameters", false, [](Shape &f) {
        f.params.clear();
        f.bare = true;
    });
    add("varargs without vargv", false, [this](Shape &f) {
        f.params = {str("this")};
        f.varargs = true;
    });
    add("unnamed parameter", false, [](Shape &f) { f.params[1] = SQObjectPtr(); });
    add("integer as function name", false, [](Shape &f) { f.name = SQObjectPtr(SQInteger(1)); });
    add("float as source name", false, [](Shape &f) { f.source = SQObjectPtr(1.0f); });
    // Defaults name unit registers 0-3. Giving one default per parameter is refused, because
    // "this" cannot have a default.
    add("default from the last register of the unit", true, [](Shape &f) { f.defaults = {3}; });
    add("default past the unit's frame", false, [](Shape &f) { f.defaults = {4}; });
    add("default in a negative register", false, [](Shape &f) { f.defaults = {-1}; });
    add("default for this", false, [](Shape &f) { f.defaults = {0, 1}; });
    // Local slots must lie below the function's own 3 registers.
    add("local in the last register", true, [](Shape &f) { f.locals = {{"a", 2, 0, 0}}; });
    add("local past the frame", false, [](Shape &f) { f.locals = {{"a", 3, 0, 0}}; });
    add("outer of the unit's last register", true, [](Shape &f) {
        f.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(3)), "x"}};
    });
    add("outer past the unit's frame", false, [](Shape &f) {
        f.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(4)), "x"}};
    });
    // An outer of an outer needs the unit to have that outer, and this unit has none.
    add("outer of an outer the unit lacks", false, [](Shape &f) {
        f.outers = {{SQOUTER_OUTER, SQObjectPtr(SQInteger(0)), "x"}};
    });
    add("outer with a float source", false, [](Shape &f) {
        f.outers = {{SQOUTER_LOCAL, SQObjectPtr(1.0f), "x"}};
    });
    for (const Case &c : cases)
        Check(unit_with(c.f, 4), c.ok, c.what);

    // A unit has no enclosing function to capture from.
    Shape unit;
    // A unit's own local outer has nothing to refer to, so it is refused even at register 0.
    unit.outers = {{SQOUTER_LOCAL, SQObjectPtr(SQInteger(0)), "x"}};
    Check(Build(unit), false, "outer of the unit");
}

// --- random and mangled input ------------------------------------------------------

// Known outcomes of loading: success, or one of the reader's messages.
void ExpectKnownOutcome(bool ok, const std::string &error, const SQObjectPtr &out)
{
    // A successful load must also pass the verifier on its own; a failure must carry one of the
    // reader's known messages.
    if (ok) {
        ASSERT_EQ(type(out), SQT_CLOSURE);
        EXPECT_TRUE(sq_verify_proto(_closure(out)->_function));
        return;
    }
    EXPECT_TRUE(error == kReadError || error == kCorrupted ||
                error.rfind("cannot serialize a ", 0) == 0)
        << error;
}

TEST_F(StreamRoundTrip, RandomBytesNeverCrash)
{
    std::mt19937 rng(20240611);
    Bytes head;
    // Odd rounds start with a valid head and first tag, so the random bytes reach the prototype
    // reader instead of failing at the magic.
    head.head().part();
    for (int round = 0; round < 20000; round++) {
        ByteVec bytes;
        if (round % 2)
            bytes = head.b; // get past the head to reach the prototype reader
        size_t len = rng() % 200;
        for (size_t i = 0; i < len; i++)
            bytes.push_back((unsigned char)rng());
        SQObjectPtr out;
        bool ok = Load(bytes, out);
        ExpectKnownOutcome(ok, LastError(), out);
    }
}

TEST_F(StreamRoundTrip, MangledStreamsNeverCrash)
{
    const ByteVec good = Save(Rich());
    std::mt19937 rng(7);
    int accepted = 0;
    // Edits of the counts make the reader allocate up to its 256 MiB bound
    // before the data runs out, which makes each round slow.
    for (int round = 0; round < 1500; round++) {
        ByteVec bytes = good;
        // Makes one to four edits, each of which overwrites a byte, flips one bit, inserts a byte
        // or erases up to 8 bytes.
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits && !bytes.empty(); e++) {
            size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] = (unsigned char)rng(); break;
            case 1: bytes[at] ^= (unsigned char)(1u << (rng() % 8)); break;
            case 2: bytes.insert(bytes.begin() + (long)at, (unsigned char)rng()); break;
            default:
                bytes.erase(bytes.begin() + (long)at,
                            bytes.begin() + (long)std::min(bytes.size(), at + 1 + rng() % 8));
                break;
            }
        }
        SQObjectPtr out;
        bool ok = Load(bytes, out);
        ExpectKnownOutcome(ok, LastError(), out);
        accepted += ok;
    }
    // Some edits only touch payloads (string bytes, immediates) and load.
    EXPECT_GT(accepted, 0);
}

// Mangled instruction records: the structure stays valid, so each stream
// reaches the verifier; whatever it accepts must write back unchanged.
TEST_F(StreamRoundTrip, MangledInstructionsAreVerified)
{
    SQObjectPtr proto = Rich();
    const ByteVec good = Save(proto);
    // Offsets of the unit's instruction records: the unit's code is the only
    // place where its 5 records appear in this order.
    const SQFunctionProto *f = _funcproto(proto);
    const size_t code_bytes = sizeof(SQInstruction) * (size_t)f->instruction_count;
    // The writer stores the instruction bytes as they are in memory, so searching for them locates
    // the unit's code in the stream.
    auto first = std::search(good.begin(), good.end(),
                             reinterpret_cast<const unsigned char *>(f->instructions),
                             reinterpret_cast<const unsigned char *>(f->instructions) + code_bytes);
    ASSERT_NE(first, good.end());
    const size_t code_at = (size_t)(first - good.begin());

    std::mt19937 rng(99);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 4000; round++) {
        ByteVec bytes = good;
        int edits = 1 + (int)(rng() % 3);
        for (int e = 0; e < edits; e++) {
            // Edits stay inside the unit's code. A third of them write a value from 0 to 7, small
            // enough to be a valid register or sub-code; the rest write any byte.
            size_t at = code_at + rng() % code_bytes;
            bytes[at] = (rng() % 3) ? (unsigned char)rng() : (unsigned char)(rng() % 8);
        }
        SQObjectPtr out;
        if (Load(bytes, out)) {
            accepted++;
            // An accepted stream must write back byte for byte, so the loader keeps the code
            // exactly as it was read.
            EXPECT_EQ(Save(SQObjectPtr(_closure(out)->_function)), bytes);
        } else {
            rejected++;
            // The structure is intact, so every refusal must come from the verifier and be
            // reported as corruption.
            EXPECT_EQ(LastError(), kCorrupted);
        }
    }
    EXPECT_GT(accepted, 0);
    // Both outcomes must occur, or the edits are not exercising the verifier.
    EXPECT_GT(rejected, 0);
}

// --- compiled programs --------------------------------------------------------------

namespace
{

// Programs covering every statement and expression form the compiler knows.
// Each prints what it computes; `tazu` stand-ins make async code run
// synchronously.
const char *const kPrelude = "::tazu <- { __make_async = function(f) { return f },"
                             "            __await = function(x) { return x } }\n";

// Each program is compiled, run, saved, loaded and run again. "big" has no text here; Programs()
// generates it with big_program.
const struct {
    const char *name;
    const char *source;
} kPrograms[] = {
    {"closures",
     "local function counter() { local n = 0; return function() { n += 1; return n } }\n"
     "local c = counter(); c(); c(); print(c())\n"
     "local x = 10\n"
     "local function f() { local y = 1; return function() { return function() { return x + y } } "
     "}\n"
     "print(f()()())\n"
     "local fs = [null, null, null]\n"
     "for (local i = 0; i < 3; i++) { local j = i * 2; fs[i] = @() j }\n"
     "foreach (g in fs) print(g())\n"},
    {"parameters",
     "function g(a, b = 5, c = \"z\") { return a + b + c }\n"
     "print(g(1)); print(g(1, 2)); print(g(1, 2, \"y\"))\n"
     "function h(a, ...) { local s = a; foreach (i, v in vargv) s += v * i; return s }\n"
     "print(h(1)); print(h(1, 2, 3, 4))\n"
     "local l = @(a, b = 3) a * b; print(l(4)); print(l(4, 5))\n"
     "function fact(n, acc = 1) { if (n <= 1) return acc; return fact(n - 1, acc * n) }\n"
     "print(fact(15))\n"},
    {"generators",
     "function gen(n) { for (local i = 0; i < n; i++) yield i * i; return null }\n"
     "foreach (v in gen(4)) print(v)\n"
     "local g = gen(3); print(resume g); print(resume g); print(resume g); print(resume g)\n"
     "function fib(n) { local a = 0, b = 1; while (n-- > 0) { yield a; local t = a; a = b; "
     "b = t + b } }\n"
     "local f = fib(10); local s = 0; for (local i = 0; i < 10; i++) s += resume f\n"
     "resume f; print(s)\n"
     "function guarded() { try { yield 1; yield 2 } catch (e) { yield e } }\n"
     "foreach (v in guarded()) print(v)\n"},
    {"classes",
     "class A { x = 1; static s = 2; constructor(v) { x = v } function get() { return x }\n"
     "          function _add(o) { return A(x + o.x) } }\n"
     "class B extends A { y = null; constructor(v) { base.constructor(v); y = v * 2 }\n"
     "                    function get() { return base.get() * 10 + y } }\n"
     "local b = B(3); print(b.get()); print(b instanceof A); print(A.s)\n"
     "print((A(1) + A(2)).get())\n"
     "class C </ tag = \"c\" /> { </ doc = \"m\" /> m = 3; static function st() { return 4 } }\n"
     "print(C.st()); print(C().m)\n"
     "local D = class extends A { function get() { return -1 } }; print(D(0).get())\n"
     "local t = B(1); t.x += 5; t.y++; print(t.x + t.y)\n"},
    {"exceptions",
     "function t() {\n"
     "  local out = 0\n"
     "  for (local i = 0; i < 6; i++) {\n"
     "    try { if (i == 4) break; if (i == 1) continue; out += i } catch (e) { }\n"
     "  }\n"
     "  try { throw \"boom\" } catch (e) { return e + out }\n"
     "}\n"
     "print(t())\n"
     "function t2() { try { try { return 1 } catch (e) { return 2 } } catch (e) { return 3 } }\n"
     "print(t2())\n"
     "function t3() { try { local z = null; z.f() } catch (e) { return \"caught\" } }\n"
     "print(t3())\n"
     "function t4() { while (true) { try { try { throw 7 } catch (e) { throw e + 1 } }\n"
     "                  catch (e) { return e } } }\n"
     "print(t4())\n"
     "foreach (i in [1, 2]) { try { if (i == 1) continue; print(i) } catch (e) {} }\n"},
    {"switch and loops",
     "function sw(v) { switch (v) { case 1: return \"one\"; case \"two\": return 2;\n"
     "  case 3: case 4: local r = v * 10; return r; default: return \"other\" } }\n"
     "print(sw(1)); print(sw(\"two\")); print(sw(4)); print(sw(null))\n"
     "local n = 0; do { n++ } while (n < 5); print(n)\n"
     "while (n > 0) { n -= 2; if (n == 1) break }; print(n)\n"
     "for (;;) { n++; if (n > 3) break }; print(n)\n"
     "local s = 0; for (local i = 0, j = 10; i < j; i++, j--) s += i * j; print(s)\n"
     "foreach (k, v in \"ab\") print(k + v)\n"
     "local total = 0\n"
     "for (local i = 0; i < 4; i++) { switch (i) { case 2: continue; default: total += i } }\n"
     "print(total)\n"},
    {
        "containers",
        "local t = { a = 1, [\"b\"] = 2, \"c\": 3, function f() { return a } }\n"
        "t.d <- 4; print(delete t.a); print(\"b\" in t); print(\"a\" in t)\n"
        "local arr = [1, 2.5, \"s\", true, null, -2147483648, 0x7fffffffffffffff, 1e10, -0.0]\n"
        "foreach (v in arr) print(v)\n"
        "local m = [[1, 2], { k = [3] }]; print(m[1].k[0] + m[0][1])\n"
        "local c = clone t; c.b = 9; print(t.b + c.b)\n"
        "local o = Obj() { x = 1, [\"y\"] = 2 } \n"
        "print(o.x + o.y)\n",
    },
    {"operators",
     "local o = { v = 1 }; o.v += 5; o.v *= 2; o.v -= 1; o.v /= 3; o.v %= 3; print(o.v)\n"
     "o.v++; ++o.v; local p = o.v--; --o.v; print(p + o.v)\n"
     "local i = 0; i++; ++i; i += 2; i--; print(i)\n"
     "local k = \"k\"; o[k] <- 2; o[k] += 3; print(o.k)\n"
     "print((5 & 3) | (1 << 4) ^ 2); print(-16 >> 2); print(-16 >>> 60); print(~5)\n"
     "print(1 <=> 2); print(2 > 1 && 1 >= 1); print(0 || null); print(1 < 2 ? \"y\" : \"n\")\n"
     "print(typeof o); print(typeof 1.5); print(!o); print(-i)\n"
     "print(1 == 1.0); print(\"a\" != \"b\"); print(7 % -3); print(7.5 / 2)\n"
     "local s = \"x\"; s += \"y\"; s += 1; print(s)\n"
     "print(::print == print)\n"},
    {"constants", "enum Color { Red, Green = 5, Blue }\n"
                  "const K = 7; const S = \"str\"; const F = -1.5\n"
                  "print(Color.Blue + K); print(S + F); print(Color.Green)\n"
                  "print(__LINE__); print(__FILE__)\n"},
    {"async", "async function work(x) { local y = await x; return y * 2 }\n"
              "print(work(21))\n"
              "local obj = { async function m() { return await 5 } }\n"
              "print(obj.m())\n"
              "local a = async function() { return 3 }; print(a())\n"},
    {"environments",
     "local env = { v = 42 }\n"
     "local f = function[env]() { return v }; print(f())\n"
     "local function lf[env]() { return this.v + 1 } print(lf())\n"
     "class KV { v = 7; function get() { return (@() this.v)() } } print(KV().get())\n"
     "::rootfn <- function() { return \"root\" } print(rootfn())\n"
     "::T <- {}; function T::m() { return \"member\" } print(T.m())\n"},
    {"exception traps in every kind of block",
     "function maze(n) {\n"
     "  local log = \"\"\n"
     "  for (local i = 0; i < n; i++) {\n"
     "    try {\n"
     "      switch (i % 4) {\n"
     "        case 0: try { if (i > 4) break; log += \"a\" } catch (e) { log += \"x\" } break\n"
     "        case 1: try { try { continue } catch (e) { } } catch (e) { }\n"
     "        case 2:\n"
     "          foreach (k in [1, 2]) { try { if (k == 2) break; log += \"f\" } catch (e) { } }\n"
     "          break\n"
     "        default: try { throw i } catch (e) { log += e; if (e > 5) return log }\n"
     "      }\n"
     "    } catch (e) { log += \"!\" }\n"
     "    local j = 0\n"
     "    do { try { j++; if (j == 2) continue; if (j > 3) break } catch (e) { } } while (j < 9)\n"
     "    log += j\n"
     "  }\n"
     "  return log\n"
     "}\n"
     "print(maze(10))\n"
     "function g() { try { yield 1; try { yield 2; return } catch (e) { } } catch (e) { } }\n"
     "foreach (v in g()) print(v)\n"},
    {"big", nullptr}, // big_program()
};

// 250 locals in one function, 300 distinct literals, and a conditional
// jump over several thousand instructions.
std::string big_program()
{
    // Locals v0 to v249 each hold their own index, and the return adds v0 and every seventh local
    // from v1.
    std::string s = "function big() {\n";
    for (int i = 0; i < 250; i++)
        s += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    s += "return v0";
    for (int i = 1; i < 250; i += 7)
        s += " + v" + std::to_string(i);
    s += "\n}\nprint(big())\nlocal lits = [";
    for (int i = 0; i < 300; i++)
        s += "\"s" + std::to_string(i) + "\" ";
    // The if body is 1500 lines long, so the jump taken when the condition fails spans thousands
    // of instructions.
    s += "]\nprint(lits[299])\nlocal acc = 0\nif (acc == 0) {\n";
    for (int i = 0; i < 1500; i++)
        s += "acc += " + std::to_string(i % 7) + "; acc -= 1\n";
    s += "}\nprint(acc)\n";
    return s;
}

struct TextReader {
    const std::string &text;
    size_t pos = 0;
};

SQInteger text_read(SQUserPointer up)
{
    // Gives the compiler one byte per call and returns 0 once the text runs out. The unsigned cast
    // keeps bytes at or above 0x80 from turning negative.
    auto *r = static_cast<TextReader *>(up);
    return r->pos < r->text.size() ? (SQInteger)(unsigned char)r->text[r->pos++] : 0;
}

} // namespace

class CompiledStreams : public StreamTest
{
  protected:
    void SetUp() override
    {
        // The base fixture creates v first, and Prepare needs it.
        StreamTest::SetUp();
        Prepare(v);
    }

    // print(x) appends x and a newline to `output`; `Obj` is a table factory
    // used for initializer blocks.
    void Prepare(HSQUIRRELVM vm)
    {
        // Print is static and finds this fixture through the VM's foreign pointer, so Prepare must
        // run on a VM before any program on it prints.
        vm->_foreignptr = this;
        SQNativeClosure *nc = SQNativeClosure::Create(_ss(vm), Print, 0);
        _table(vm->_roottable)
            ->NewSlot(SQObjectPtr(SQString::Create(_ss(vm), "print", -1)), SQObjectPtr(nc));
        SQObjectPtr setup;
        // The prelude and Obj are defined by running a compiled program, so they live in the root
        // table that every later run sees.
        ASSERT_TRUE(CompileText(vm, std::string(kPrelude) + "::Obj <- class { x = 0; y = 0 }",
                                false, setup));
        SQObjectPtr result;
        ASSERT_TRUE(RunProto(vm, setup, result)) << LastError(vm);
    }

    static SQInteger Print(HSQUIRRELVM vm)
    {
        SQObjectPtr s;
        // Slot stackbase holds this, so stackbase + 1 is the first argument. A failed conversion
        // returns -1, an error.
        if (!vm->ToString(vm->_stack[vm->_stackbase + 1], s))
            return -1;
        auto *self = static_cast<CompiledStreams *>(vm->_foreignptr);
        self->output.append(_stringval(s), (size_t)_string(s)->_len);
        self->output += "\n";
        // 0 means the call returns no value.
        return 0;
    }

    bool CompileText(HSQUIRRELVM vm, const std::string &text, bool lineinfo, SQObjectPtr &proto)
    {
        TextReader reader{text};
        // Every program gets the source name "program.nut", which the constants program prints
        // through __FILE__. lineinfo adds line instructions.
        return ::Compile(vm, text_read, &reader, "program.nut", proto, false, lineinfo);
    }

    SQObjectPtr ClosureIn(HSQUIRRELVM vm, const SQObjectPtr &proto)
    {
        // Binds the closure weakly to this VM's root table, the way a loaded closure is bound.
        return SQObjectPtr(SQClosure::Create(_ss(vm), _funcproto(proto),
                                             _table(vm->_roottable)->GetWeakRef(SQT_TABLE)));
    }

    bool RunClosure(HSQUIRRELVM vm, const SQObjectPtr &closure, SQObjectPtr &result)
    {
        // Pushes the root table as this and calls with that one argument. It then pops back to
        // base whether or not the call succeeded, so repeated runs leave the stack height
        // unchanged.
        SQInteger base = vm->_top;
        vm->Push(vm->_roottable);
        bool ok = vm->Call(closure, 1, base, result, false);
        vm->Pop(vm->_top - base);
        return ok;
    }

    bool RunProto(HSQUIRRELVM vm, const SQObjectPtr &proto, SQObjectPtr &result)
    {
        return RunClosure(vm, ClosureIn(vm, proto), result);
    }

    std::string Text(const SQObjectPtr &o)
    {
        SQObjectPtr s;
        if (!v->ToString(o, s))
            return "<no text>";
        return std::string(_stringval(s), (size_t)_string(s)->_len);
    }

    std::vector<std::pair<std::string, std::string>> Programs()
    {
        std::vector<std::pair<std::string, std::string>> all;
        // big_program is regenerated on every call.
        for (const auto &p : kPrograms)
            all.emplace_back(p.name, p.source ? p.source : big_program());
        return all;
    }

    // Collects the text programs print; tests clear it before each run they compare.
    std::string output;
};

TEST_F(CompiledStreams, CompilerOutputPassesTheVerifier)
{
    for (const auto &[name, text] : Programs()) {
        for (bool lineinfo : {false, true}) {
            SCOPED_TRACE(name + (lineinfo ? " with line instructions" : ""));
            SQObjectPtr proto;
            ASSERT_TRUE(CompileText(v, text, lineinfo, proto)) << LastError();
            SQChar why[256];
            EXPECT_TRUE(sq_verify_proto(_funcproto(proto), why, sizeof(why))) << why;
        }
    }
}

TEST_F(CompiledStreams, LoadedProgramsRunAsCompiled)
{
    for (const auto &[name, text] : Programs()) {
        for (bool lineinfo : {false, true}) {
            SCOPED_TRACE(name + (lineinfo ? " with line instructions" : ""));
            SQObjectPtr proto;
            ASSERT_TRUE(CompileText(v, text, lineinfo, proto)) << LastError();
            // The original run's output becomes the expected text. A program that printed nothing
            // would make the comparison empty, hence the check below.
            output.clear();
            SQObjectPtr result;
            ASSERT_TRUE(RunProto(v, proto, result)) << LastError();
            const std::string expected = output;
            EXPECT_FALSE(expected.empty());

            SQObjectPtr loaded;
            // The program is saved, loaded, compared field by field, then run on the same VM.
            ASSERT_TRUE(Load(Save(proto), loaded)) << LastError();
            ExpectSameProto(_funcproto(proto), _closure(loaded)->_function);
            output.clear();
            ASSERT_TRUE(RunClosure(v, loaded, result)) << LastError();
            EXPECT_EQ(output, expected);
        }
    }
}

TEST_F(CompiledStreams, LoadedClosureSeesTheLoadingRootTable)
{
    SQObjectPtr proto;
    // Both inner and the unit read who from their root table.
    ASSERT_TRUE(CompileText(v, "function inner() { return who } return inner() + \"/\" + who",
                            false, proto));
    ByteVec bytes = Save(proto);

    HSQUIRRELVM other = sq_open(1024);
    {
        _table(other->_roottable)
            ->NewSlot(SQObjectPtr(SQString::Create(_ss(other), "who", -1)),
                      SQObjectPtr(SQString::Create(_ss(other), "second", -1)));
        // Each runtime gets a different value for who, so each result shows which root table was
        // used.
        _table(v->_roottable)->NewSlot(str("who"), str("first"));
        SQObjectPtr loaded, result;
        ASSERT_TRUE(Load(bytes, loaded, other)) << LastError(other);
        ASSERT_TRUE(RunClosure(other, loaded, result)) << LastError(other);
        ASSERT_EQ(type(result), SQT_STRING);
        // Both lookups resolve through the loading runtime's root table.
        EXPECT_STREQ(_stringval(result), "second/second");
        ASSERT_TRUE(RunProto(v, proto, result)) << LastError();
        EXPECT_STREQ(_stringval(result), "first/first");
    }
    sq_close(other);
}

TEST_F(CompiledStreams, ClosuresCapturingOutersCannotBeSaved)
{
    SQObjectPtr proto, result;
    // Running the unit returns a closure that has captured x.
    ASSERT_TRUE(CompileText(v, "local x = 1; return function() { return x }", false, proto));
    ASSERT_TRUE(RunProto(v, proto, result)) << LastError();
    ASSERT_EQ(type(result), SQT_CLOSURE);
    Sink sink;
    EXPECT_FALSE(sq_save_closure(v, _closure(result), &sink, sink_write));
    EXPECT_EQ(LastError(), "a closure with free variables bound cannot be serialized");
    // The unit that creates it can be saved: its nested function describes
    // the capture, the unit itself captures nothing.
    SQObjectPtr loaded;
    ASSERT_TRUE(Load(Save(proto), loaded)) << LastError();
    ASSERT_TRUE(RunClosure(v, loaded, result)) << LastError();
    ASSERT_EQ(type(result), SQT_CLOSURE);
    SQObjectPtr value;
    // The closure built by the reloaded unit still captures x, so calling it returns 1.
    ASSERT_TRUE(RunClosure(v, result, value)) << LastError();
    EXPECT_EQ(_integer(value), 1);
}

namespace
{

// Byte ranges of the instruction records of every prototype of a tree within
// a stream written from it.
void collect_code_ranges(const SQFunctionProto *f, const ByteVec &bytes,
                         std::vector<std::pair<size_t, size_t>> &ranges)
{
    // Each code section follows a part tag, so searching for the tag plus the instruction bytes
    // finds it more reliably than the bytes alone, and the range starts after the 4-byte tag. A
    // prototype whose code is not found adds nothing, and prototypes with identical code get the
    // same range.
    ByteVec needle = {'T', 'R', 'A', 'P'};
    auto *code = reinterpret_cast<const unsigned char *>(f->instructions);
    const size_t len = sizeof(SQInstruction) * (size_t)f->instruction_count;
    needle.insert(needle.end(), code, code + len);
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    if (at != bytes.end())
        ranges.emplace_back((size_t)(at - bytes.begin()) + 4, len);
    for (SQInteger i = 0; i < f->function_count; i++)
        collect_code_ranges(_funcproto(f->functions[i]), bytes, ranges);
}

} // namespace

// The point of the verifier: whatever it accepts, the interpreter can run
// without reading or writing outside its frames and arrays. Mutants of
// compiled programs that load are run in a child process with a time limit
// (an accepted mutant may well loop forever); the child must end normally,
// which under the sanitizer build also means without any memory error.
TEST_F(CompiledStreams, AcceptedMutantsRunSafely)
{
    std::vector<ByteVec> streams;
    std::vector<std::vector<std::pair<size_t, size_t>>> ranges;
    for (const auto &[name, text] : Programs()) {
        SQObjectPtr proto;
        ASSERT_TRUE(CompileText(v, text, false, proto)) << LastError();
        streams.push_back(Save(proto));
        ranges.emplace_back();
        collect_code_ranges(_funcproto(proto), streams.back(), ranges.back());
        ASSERT_FALSE(ranges.back().empty()) << name;
    }

    std::mt19937 rng(4242);
    int ran = 0, timed_out = 0;
    // Stops after 300 loaded mutants or 20000 rounds, whichever comes first.
    for (int round = 0; round < 20000 && ran < 300; round++) {
        const size_t which = rng() % streams.size();
        ByteVec bytes = streams[which];
        // Picks the code range of one prototype of the chosen program.
        const auto &r = ranges[which][rng() % ranges[which].size()];
        std::string edits;
        for (int e = 1 + (int)(rng() % 2); e > 0; e--) {
            const size_t at = r.first + rng() % r.second;
            // Half the edits write a value from 0 to 7, the other half any byte.
            const unsigned char value =
                (rng() % 2) ? (unsigned char)(rng() % 8) : (unsigned char)rng();
            bytes[at] = value;
            edits += " [" + std::to_string(at) + "]=" + std::to_string(value);
        }
        SQObjectPtr loaded;
        if (!Load(bytes, loaded)) {
            // Every refusal is expected to come from the verifier.
            ASSERT_EQ(LastError(), kCorrupted);
            continue;
        }
        ran++;
        // Flushes stdio buffers so the child does not write the parent's pending output a second
        // time.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            itimerval limit{};
            // Sets a one-shot 300 ms real-time timer. SIGALRM's default action ends the child, and
            // the parent counts that as a timeout.
            limit.it_value.tv_usec = 300000;
            setitimer(ITIMER_REAL, &limit, nullptr);
            SQObjectPtr result;
            RunClosure(v, loaded, result); // a runtime error is a fine outcome
            // _exit ends the child without running exit handlers or static destructors, which
            // would act on state copied from the parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Mutants that loop are expected to time out; that is not a failure.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            timed_out++;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << kPrograms[which].name << edits << ": status " << status;
    }
    EXPECT_EQ(ran, 300);
    // Most runs must finish, or the test checks little.
    EXPECT_LT(timed_out, ran / 2);
}

// The embedding API around the closure stream: the 2-byte bytecode tag in
// front of it, and the values it refuses to write.
TEST_F(StreamTest, ApiChecksTheBytecodeTag)
{
    const char src[] = "return 7";
    // The compiled closure is left on the stack, and top records that height.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, sizeof(src) - 1, "t.nut", SQFalse)));
    const SQInteger top = sq_gettop(v);
    Sink sink;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, sink_write, &sink))) << LastError();
    ASSERT_GE(sink.bytes.size(), 2u);
    EXPECT_EQ(sink.bytes[0], 0xFA);
    EXPECT_EQ(sink.bytes[1], 0xFA);

    // A sink that takes nothing fails on the tag, before the closure.
    Sink full;
    // The 2-byte tag does not fit in 1 byte, so the first write fails and nothing further is
    // attempted.
    full.capacity = 1;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, sink_write, &full)));
    EXPECT_EQ(LastError(), "io error");
    EXPECT_EQ(full.calls_after_failure, 0);
    EXPECT_EQ(sq_gettop(v), top);

    // Round trip through the API: the read pushes a closure that runs.
    Source whole{sink.bytes};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, source_read, &whole))) << LastError();
    ASSERT_EQ(sq_gettop(v), top + 1);
    ASSERT_EQ(type(v->Top()), SQT_CLOSURE);
    // The root table is the call's this, and SQTrue leaves the result, 7, on the stack.
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << LastError();
    EXPECT_EQ(_integer(v->Top()), 7);
    sq_settop(v, top);

    const struct {
        ByteVec bytes;
        // Empty and one-byte inputs fail while reading the tag, and a wrong second byte fails the
        // tag check. A bare tag fails inside the closure reader, and a wrong magic after it is
        // corruption. No failure changes the stack height.
        const char *message;
    } bad[] = {
        {{}, "io error"},
        {{0xFA}, "io error"},
        {{0xFA, 0xFB, 'R', 'I', 'Q', 'S'}, "invalid stream"},
        {{0xFA, 0xFA}, kReadError.c_str()},
        {{0xFA, 0xFA, 'R', 'I', 'Q', 'X'}, kCorrupted.c_str()},
    };
    for (const auto &c : bad) {
        Source s{c.bytes};
        EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, source_read, &s)));
        EXPECT_EQ(LastError(), c.message) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(sq_gettop(v), top);
    }

    // Only script closures can be written.
    sq_pushinteger(v, 3);
    Sink other;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, sink_write, &other)));
    EXPECT_EQ(LastError(), "wrong argument type, expected 'function' got '3'");
    EXPECT_TRUE(other.bytes.empty());
    // top - 1 drops both the integer and the compiled closure.
    sq_settop(v, top - 1);
}

// The verifier checks operands, not the types of the values in registers: a
// stream may append to a register that holds no array. The VM refuses that
// with an error instead of treating the value as an array.
TEST_F(CompiledStreams, AppendToSomethingElseIsAnError)
{
    // Each case makes register 1 a table, a null or an integer, then appends to it twice: once
    // from register 2 and once the immediate 7.
    const struct {
        SQInstruction make;
        const char *message;
    } cases[] = {
        {I(SQOP_NEW_OBJECT, 1, 0, 0, SQNEWOBJ_TABLE), "attempt to append to a table"},
        {I(SQOP_LOAD_NULLS, 1, 1), "attempt to append to a null"},
        {I(SQOP_LOAD_INT, 1, 5), "attempt to append to a integer"},
    };
    for (const auto &c : cases) {
        Shape s;
        s.stack_size = 3;
        // SQAPPEND_STACK takes B as a register and SQAPPEND_INT takes it as an immediate. The
        // stream loads because the verifier checks only operands.
        s.code = {c.make, I(SQOP_LOAD_INT, 2, 7), I(SQOP_APPEND_ARRAY, 1, 2, SQAPPEND_STACK),
                  I(SQOP_APPEND_ARRAY, 1, 7, SQAPPEND_INT, 255), I(SQOP_RETURN, 1, 1), kReturnNull};
        SQObjectPtr loaded, result;
        ASSERT_TRUE(Load(Save(Build(s)), loaded)) << LastError();
        EXPECT_FALSE(RunClosure(v, loaded, result)) << c.message;
        // Each message names the type of the value in register 1.
        EXPECT_EQ(LastError(), c.message);
    }
}
