// Differential fuzzing of the function compiler: random numeric functions
// (integers and floats, mixed, with division, modulo, shifts, comparisons,
// branches, bounded loops, table and array stores) are run once with the JIT
// off and once with the JIT compiling at the first entry, on fresh runtimes,
// with the same sequence of calls. The calls change argument types half-way
// (an integer parameter becomes a float, a table loses a key, an index runs
// out of range), so that guards fail in the middle of native runs. Every
// call's result or error, and the contents of the table and the array the
// function writes to, must be identical in both runs.
//
// A second kind of program keeps the function compiler out (a TYPEOF at its
// start) so that its first loop is compiled by the loop compiler: nested
// loops, breaks, stores, locals that change type, values read after the
// loop, and sometimes enough iterations to pass the store log's
// checkpoint. A third kind calls the recognised shapes (getters, setters,
// abs, min, max, clamp) with arguments of every kind: tables with and
// without the key or with it only in a delegate, instances whose field is a
// string, missing keys, mixed integers and floats.
//
// CTest runs a seeded slice. For a long run:
//   TAZU_JIT_FUZZ_PROGRAMS=100000 TAZU_JIT_FUZZ_SEED=1
//       build/release/tests/tazu_unit_tests --gtest_filter='JitFuzz.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../jit/sqjit.h"
#include "../../jit/sqjit_proto.h"
#include "compile_helpers.h"
#include "jit_fuzz_support.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqcompiler.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

namespace
{

// Builds the source of one random function
//   function(p1, p2, p3, t, a) { ... }
// over integer locals i0..i2, float locals f0..f1 (f0..f3 in loop
// programs), a table t with integer fields x and z and a float field y, and
// an array a of five numbers.
class ProgramGenerator
{
  public:
    explicit ProgramGenerator(uint64_t seed) : rng(seed) {}

    // loops: the function compiler is kept out and the body has a loop.
    std::string Generate(bool loops = false)
    {
        out.clear();
        loop_depth = 0;
        float_vars = loops ? 4 : 2;
        out += "return function(p1, p2, p3, t, a) {\n";
        if (loops)
            out += "  local tag = typeof p1;\n";
        // The locals start from parameters and constants only.
        out += "  local i0 = p1 + " + IntLiteral() + ", i1 = " + IntLiteral() + ", i2 = p3;\n";
        out += "  local f0 = " + FloatLiteral() + ", f1 = t.y;\n";
        if (loops) // more floats than the loop has XMM homes for, some from parameters
            out += "  local f2 = p2 * 0.5, f3 = " + FloatLiteral() + ";\n";
        int n = Pick(1, 8);
        int loop_at = loops ? Pick(0, n - 1) : -1;
        for (int k = 0; k < n; k++) {
            if (k == loop_at)
                Loop(2, "  ");
            else
                Statement(2, "  ");
        }
        out += "  return " + ReturnExpr() + ";\n}\n";
        return out;
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::string IntVar()
    {
        static const char *const vars[] = {"i0", "i1", "i2", "p1", "p2", "p3"};
        return vars[Pick(0, 5)];
    }
    std::string FloatVar() { return "f" + std::to_string(Pick(0, float_vars - 1)); }

    std::string IntLiteral()
    {
        switch (Pick(0, 9)) {
        case 0: return "2147483647";
        case 1: return "-2147483647";
        case 2: return "1099511627776"; // beyond 32 bits: a literal, no immediate
        case 3: return "0";
        case 4: return "-3";
        default: return std::to_string(Pick(-20, 100));
        }
    }

    std::string FloatLiteral()
    {
        static const char *const lits[] = {"0.5", "1.0", "-2.25", "3.0", "0.0", "100.0", "1e20"};
        return lits[Pick(0, 6)];
    }

    std::string IntExpr(int depth)
    {
        if (depth <= 0 || Chance(30)) {
            switch (Pick(0, 6)) {
            case 0:
            case 1:
            case 2: return IntVar();
            case 3: return IntLiteral();
            case 4: return Chance(50) ? "t.x" : "t.z";
            case 5: return "a[" + std::to_string(Pick(0, 1) * 3) + "]";
            default: return "a[" + IntVar() + " & 3]";
            }
        }
        switch (Pick(0, 12)) {
        case 0:
        case 12: return "(" + IntExpr(depth - 1) + " + " + IntExpr(depth - 1) + ")";
        case 1: return "(" + IntExpr(depth - 1) + " - " + IntExpr(depth - 1) + ")";
        case 2: return "(" + IntExpr(depth - 1) + " * " + IntExpr(depth - 1) + ")";
        case 3: {
            // Modulo by a constant (positive, zero or negative) or a value.
            std::string divisor = Chance(60) ? std::to_string(Pick(-4, 9)) : IntExpr(depth - 1);
            return "(" + IntExpr(depth - 1) + " % " + divisor + ")";
        }
        case 4:
            if (Chance(20)) // integer division: the function stays interpreted
                return "(" + IntExpr(depth - 1) + " / " + std::to_string(Pick(1, 7)) + ")";
            return "(" + IntExpr(depth - 1) + " * " + IntLiteral() + ")";
        case 5: {
            static const char *const ops[] = {"&", "|", "^", "<<", ">>", ">>>"};
            return "(" + IntExpr(depth - 1) + " " + ops[Pick(0, 5)] + " " + IntExpr(depth - 1) +
                   ")";
        }
        case 6: return "(-" + IntExpr(depth - 1) + ")";
        case 7:
            return "(" + BoolExpr(depth - 1) + " ? " + IntExpr(depth - 1) + " : " +
                   IntExpr(depth - 1) + ")";
        case 8: return IntVar() + "++";
        case 9:
            if (Chance(25)) // mixed: a float result
                return "(" + IntExpr(depth - 1) + " + " + FloatExpr(depth - 1) + ")";
            return "(" + IntExpr(depth - 1) + " - " + IntVar() + ")";
        default: return IntVar();
        }
    }

    std::string FloatExpr(int depth)
    {
        if (depth <= 0 || Chance(30)) {
            switch (Pick(0, 4)) {
            case 0:
            case 1: return FloatVar();
            case 2: return FloatLiteral();
            case 3: return "t.y";
            default: return "a[2]";
            }
        }
        static const char *const ops[] = {"+", "-", "*", "/"};
        switch (Pick(0, 5)) {
        case 0:
        case 1:
        case 2:
            return "(" + FloatExpr(depth - 1) + " " + ops[Pick(0, 3)] + " " + FloatExpr(depth - 1) +
                   ")";
        case 3:
            return "(" + BoolExpr(depth - 1) + " ? " + FloatExpr(depth - 1) + " : " +
                   FloatExpr(depth - 1) + ")";
        case 4:
            if (Chance(25)) // mixed
                return "(" + FloatExpr(depth - 1) + " * " + IntExpr(depth - 1) + ")";
            return "(" + FloatExpr(depth - 1) + " * " + FloatVar() + ")";
        default: return FloatVar();
        }
    }

    std::string BoolExpr(int depth)
    {
        static const char *const cmps[] = {"<", "<=", ">", ">=", "==", "!="};
        if (Chance(60))
            return IntExpr(depth) + " " + cmps[Pick(0, 5)] + " " + IntExpr(depth);
        if (Chance(25)) // an integer compared with a float
            return IntExpr(depth) + " " + cmps[Pick(0, 3)] + " " + FloatExpr(depth);
        return FloatExpr(depth) + " " + cmps[Pick(0, 3)] + " " + FloatExpr(depth);
    }

    std::string ReturnExpr()
    {
        switch (Pick(0, 5)) {
        case 0: return FloatExpr(2);
        case 1: return BoolExpr(1);
        case 2: return "[" + IntExpr(1) + ", " + FloatExpr(1) + ", 7]";
        case 3: return IntVar();
        default: return IntExpr(3);
        }
    }

    void Statement(int depth, const std::string &indent)
    {
        int choice = depth <= 0 ? Pick(0, 6) : Pick(0, 10);
        switch (choice) {
        case 0:
        case 1: out += indent + IntVar() + " = " + IntExpr(2) + ";\n"; break;
        case 2: out += indent + FloatVar() + " = " + FloatExpr(2) + ";\n"; break;
        case 3:
            if (Chance(5))
                out += indent + "t.w = " + IntExpr(1) + ";\n"; // no such slot: an error
            else if (Chance(50))
                out += indent + "t." + (Chance(50) ? "x" : "z") + " = " + IntExpr(2) + ";\n";
            else
                out += indent + "t.y = " + FloatExpr(2) + ";\n";
            break;
        case 4: {
            std::string index = Chance(70) ? std::to_string(Pick(0, 4)) : "(" + IntVar() + " & 7)";
            std::string value = Chance(60) ? IntExpr(2) : FloatExpr(2);
            out += indent + "a[" + index + "] = " + value + ";\n";
            break;
        }
        case 5: out += indent + IntVar() + (Chance(50) ? "++" : "--") + ";\n"; break;
        case 6:
            if (Chance(30)) {
                // A local changes type on one path only.
                out +=
                    indent + "if (" + BoolExpr(1) + ") " + IntVar() + " = " + FloatExpr(1) + ";\n";
            } else {
                out += indent + "if (" + BoolExpr(1) + ") " + IntVar() + " = " + IntExpr(1) + ";\n";
            }
            break;
        case 7:
        case 8:
            out += indent + "if (" + BoolExpr(2) + ") {\n";
            Statement(depth - 1, indent + "  ");
            Statement(depth - 1, indent + "  ");
            out += indent + "} else {\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "}\n";
            break;
        default: Loop(depth, indent); break;
        }
    }

    void Loop(int depth, const std::string &indent)
    {
        if (loop_depth >= 2) {
            out += indent + IntVar() + " += " + IntExpr(1) + ";\n";
            return;
        }
        std::string k = "k" + std::to_string(loop_depth);
        loop_depth++;
        // Mostly short loops; sometimes long enough for a checkpoint.
        std::string bound = Chance(10)   ? "300"
                            : Chance(20) ? IntVar() + " & 7"
                                         : std::to_string(Pick(0, 5));
        if (Chance(25)) {
            // A while loop with a break.
            out += indent + "local " + k + " = 0;\n";
            out += indent + "while (" + k + " < " + bound + ") {\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "  if (" + BoolExpr(1) + ") break;\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "  " + k + "++;\n";
            out += indent + "}\n";
        } else {
            out += indent + "for (local " + k + " = 0; " + k + " < " + bound + "; " + k + "++) {\n";
            Statement(depth - 1, indent + "  ");
            if (Chance(30)) // a constant assigned in the loop, read after it
                out += indent + "  i1 = " + IntLiteral() + ";\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "}\n";
        }
        loop_depth--;
    }

    std::mt19937_64 rng;
    std::string out;
    int loop_depth = 0;
    int float_vars = 2;
};

// A value as exact text: floats by their bits, containers element by element.
void Describe(const SQObject &o, std::string &s, int depth = 0)
{
    char buf[64];
    switch (type(o)) {
    case SQT_INTEGER: s += "i" + std::to_string(_integer(o)); break;
    case SQT_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &_float(o), 4);
        std::snprintf(buf, sizeof buf, "f%08x", bits);
        s += buf;
        break;
    }
    case SQT_BOOL: s += _integer(o) ? "true" : "false"; break;
    case SQT_NULL: s += "null"; break;
    case SQT_STRING: s += "s:" + std::string(_stringval(o), (size_t)_string(o)->_len); break;
    case SQT_ARRAY: {
        s += "[";
        if (depth < 3)
            for (SQInteger i = 0; i < _array(o)->Size(); i++) {
                Describe(_array(o)->_values[(SQUnsignedInteger)i], s, depth + 1);
                s += ",";
            }
        s += "]";
        break;
    }
    case SQT_TABLE: {
        s += "{";
        SQObjectPtr key, val, pos((SQInteger)0);
        SQInteger next;
        while (depth < 3 && (next = _table(o)->Next(false, pos, key, val)) != -1) {
            Describe(key, s, depth + 1);
            s += "=";
            Describe(val, s, depth + 1);
            s += ",";
            pos = SQObjectPtr(next);
        }
        s += "}";
        break;
    }
    case SQT_INSTANCE: {
        // The fields, in the order of the class's member table.
        s += "<";
        SQObjectPtr key, val, pos((SQInteger)0);
        SQInteger next;
        SQInstance *inst = _instance(o);
        while (depth < 3 && (next = inst->_class->_members->Next(false, pos, key, val)) != -1) {
            if (_isfield(val)) {
                Describe(key, s, depth + 1);
                s += "=";
                Describe(inst->_values[_member_idx(val)], s, depth + 1);
                s += ",";
            }
            pos = SQObjectPtr(next);
        }
        s += ">";
        break;
    }
    default: s += GetTypeName(o); break;
    }
}

struct Runtime {
    HSQUIRRELVM v = sq_open(1024);
    ~Runtime() { sq_close(v); }
    SQSharedState *ss() const { return _ss(v); }
    SQObjectPtr str(const char *s) const { return SQObjectPtr(SQString::Create(ss(), s, -1)); }
};

std::string LastError(HSQUIRRELVM v)
{
    if (type(v->_lasterror) == SQT_STRING)
        return std::string(_stringval(v->_lasterror), (size_t)_string(v->_lasterror)->_len);
    return GetTypeName(v->_lasterror);
}

// Compiles the program, then calls the function it returns with a fixed
// sequence of arguments; returns the transcript (results, errors and the
// table and array after every call). *compiled tells whether the JIT made
// native code for the function.
std::string RunProgram(const std::string &src, bool jit, bool *compiled)
{
    sqjit_configure(jit ? "1" : nullptr, nullptr, "0");
    Runtime rt;
    HSQUIRRELVM v = rt.v;
    compile_helpers::Reader reader{&src, 0};
    SQObjectPtr proto;
    if (!Compile(v, compile_helpers::read_byte, &reader, "fuzz", proto, false, false))
        return "compile error: " + LastError(v);
    SQObjectPtr main(SQClosure::Create(rt.ss(), _funcproto(proto),
                                       _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
    auto call = [&](const SQObjectPtr &fn, const std::vector<SQObjectPtr> &args,
                    SQObjectPtr &result) {
        SQInteger base = v->_top;
        v->Push(v->_roottable);
        for (const SQObjectPtr &arg : args)
            v->Push(arg);
        bool ok = v->Call(fn, (SQInteger)args.size() + 1, base, result, false);
        v->Pop(v->_top - base);
        return ok;
    };
    SQObjectPtr fn;
    if (!call(main, {}, fn) || type(fn) != SQT_CLOSURE)
        return "main failed: " + LastError(v);

    SQTable *t = SQTable::Create(rt.ss(), 4);
    SQObjectPtr table(t);
    t->NewSlot(rt.str("x"), SQObjectPtr((SQInteger)3));
    t->NewSlot(rt.str("y"), SQObjectPtr((SQFloat)1.5f));
    t->NewSlot(rt.str("z"), SQObjectPtr((SQInteger)-7));
    SQArray *arr = SQArray::Create(rt.ss(), 0);
    SQObjectPtr array(arr);
    for (SQObjectPtr e :
         {SQObjectPtr((SQInteger)1), SQObjectPtr((SQInteger)2), SQObjectPtr((SQFloat)0.25f),
          SQObjectPtr((SQInteger)4), SQObjectPtr((SQInteger)5)})
        arr->Append(e);

    using P = SQObjectPtr;
    std::vector<std::vector<SQObjectPtr>> calls = {
        {P((SQInteger)5), P((SQInteger)-2), P((SQInteger)9), table, array},
        {P((SQInteger)1), P((SQInteger)0), P((SQInteger)-1), table, array},
        {P((SQInteger)-13), P((SQInteger)7), P((SQInteger)3), table, array},
        {P((SQInteger)2), P((SQFloat)2.5f), P((SQInteger)4), table, array}, // a float parameter
        {P((SQInteger)INT64_MAX), P((SQInteger)INT64_MIN), P((SQInteger)63), table, array},
        {P((SQFloat)-1.0f), P((SQInteger)3), P((SQInteger)1), table, array},
    };
    std::string transcript;
    for (size_t k = 0; k < calls.size(); k++) {
        if (k == 2)
            arr->_values[4] = rt.str("s"); // a counted element: reads fail, stores release it
        if (k == 3)
            arr->_values[3] = SQObjectPtr(true); // an element that is a bool
        if (k == 4)
            t->Remove(rt.str("z")); // a member read or store now misses
        if (k == 5)
            arr->_values[1] = SQObjectPtr((SQFloat)-0.0f); // an element changes type
        SQObjectPtr result;
        if (call(fn, calls[k], result)) {
            transcript += "ok ";
            Describe(result, transcript);
        } else {
            transcript += "error " + LastError(v);
        }
        transcript += " t=";
        Describe(table, transcript);
        transcript += " a=";
        Describe(array, transcript);
        transcript += "\n";
    }
    SQFunctionProto *fp = _closure(fn)->_function;
    *compiled = fp->jit_state && (fp->jit_state->native || fp->jit_state->loop_count > 0);
    return transcript;
}

void FuzzPrograms(bool loops)
{
    int64_t programs = EnvNumber("TAZU_JIT_FUZZ_PROGRAMS", 400);
    int64_t seed = EnvNumber("TAZU_JIT_FUZZ_SEED", 20240601);
    int64_t compiled_count = 0, mismatches = 0;
    for (int64_t n = 0; n < programs; n++) {
        ProgramGenerator gen((uint64_t)(seed * 1000003 + n));
        std::string src = gen.Generate(loops);
        bool compiled_off = false, compiled_on = false;
        std::string interpreted = RunProgram(src, false, &compiled_off);
        std::string native = RunProgram(src, true, &compiled_on);
        compiled_count += compiled_on;
        EXPECT_FALSE(compiled_off);
        if (ReportMismatch(n, seed, src, interpreted, native, mismatches))
            break;
    }
    sqjit_configure(nullptr, nullptr, nullptr);
    std::printf("[jit-fuzz] %s: %lld programs, %lld compiled natively, %lld mismatches\n",
                loops ? "loops" : "functions", (long long)programs, (long long)compiled_count,
                (long long)mismatches);
    // The generator must keep exercising native code, not only rejections.
    EXPECT_GT(compiled_count, programs / 5);
}

TEST(JitFuzz, RandomNumericFunctionsBehaveAsInterpreted)
{
    FuzzPrograms(false);
}

TEST(JitFuzz, RandomLoopsBehaveAsInterpreted)
{
    FuzzPrograms(true);
}

// Shape functions called with random arguments; the main chunk returns
// every result or error in an array.
std::string ShapeProgram(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char *const values[] = {
        "3", "-4", "2.5", "-0.5", "0", "\"s\"", "null", "9223372036854775807", "1e30", "-7.0",
    };
    static const char *const objects[] = {
        "{count = 5, items = [1, 2.5, 3]}",
        "{items = [4]}",
        "{}",
        "with_delegate",
        "Box()",
        "box_with_string",
        "{count = \"c\", items = \"abc\"}",
        "[1, 2]",
    };
    static const char *const indices[] = {"0", "1", "2", "-1", "\"1\"", "1.0", "5"};
    std::string src =
        "class Box { count = 3; items = null; constructor() { items = [7, 8.5, 9]; }\n"
        "  function size() { return this.items.len(); }\n"
        "  function set_count(n) { this.count = n; } }\n"
        "local with_delegate = {}.setdelegate({count = 99, items = [0]});\n"
        "local box_with_string = Box(); box_with_string.items = \"xyz\";\n"
        "function count_of(o) { return o.count; }\n"
        "function first(o) { return o.items[0]; }\n"
        "function item(o, i) { return o.items[i]; }\n"
        "function guarded(o, i) { if (typeof i == \"integer\") return o.items[i]; throw null; }\n"
        "function size(o) { return o.items.len(); }\n"
        "function abs(x) { return x < 0 ? -x : x; }\n"
        "function min(a, b) { return a < b ? a : b; }\n"
        "function max(a, b) { return a > b ? a : b; }\n"
        "function clamp(x, lo, hi) { return x < lo ? lo : (x > hi ? hi : x); }\n"
        "function set_pair(o, a, b) { o.count = a; o.items = b; return o; }\n"
        "function set_item(o, i, v) { if (typeof i == \"integer\") return o.items[i] = v; "
        "throw null; }\n"
        "local out = [];\n"
        "local function note(f) { try { out.append(f()); } catch (e) { out.append(\"error \" + "
        "e); } }\n";
    int calls = pick(5, 40);
    for (int c = 0; c < calls; c++) {
        std::string v1 = values[pick(0, 9)], v2 = values[pick(0, 9)], v3 = values[pick(0, 9)];
        std::string o = objects[pick(0, 7)], i = indices[pick(0, 6)];
        std::string call;
        switch (pick(0, 11)) {
        case 0: call = "count_of(" + o + ")"; break;
        case 1: call = "first(" + o + ")"; break;
        case 2: call = "item(" + o + ", " + i + ")"; break;
        case 3: call = "guarded(" + o + ", " + i + ")"; break;
        case 4: call = "size(" + o + ")"; break;
        case 5: call = "abs(" + v1 + ")"; break;
        case 6: call = "min(" + v1 + ", " + v2 + ")"; break;
        case 7: call = "max(" + v1 + ", " + v2 + ")"; break;
        case 8: call = "clamp(" + v1 + ", " + v2 + ", " + v3 + ")"; break;
        case 9: {
            // The object is kept, so that what the setter left is compared.
            src += "local o" + std::to_string(c) + " = " + o + ";\n";
            std::string name = "o" + std::to_string(c);
            call = "[set_pair(" + name + ", " + v1 + ", [" + v2 + "]), " + name + "]";
            break;
        }
        case 10: {
            src += "local o" + std::to_string(c) + " = " + o + ";\n";
            std::string name = "o" + std::to_string(c);
            call = "[set_item(" + name + ", " + i + ", " + v1 + "), " + name + "]";
            break;
        }
        default: call = "Box().size() + with_delegate.count"; break;
        }
        // Each call is made a few times so that native runs follow the
        // compilation.
        for (int r = pick(1, 3); r > 0; r--)
            src += "note(@() " + call + ");\n";
    }
    src += "return out;\n";
    return src;
}

std::string RunShapeProgram(const std::string &src, bool jit, int64_t *native_runs)
{
    sqjit_configure(jit ? "1" : nullptr, nullptr, "0");
    Runtime rt;
    HSQUIRRELVM v = rt.v;
    compile_helpers::Reader reader{&src, 0};
    SQObjectPtr proto;
    if (!Compile(v, compile_helpers::read_byte, &reader, "shapes", proto, false, false))
        return "compile error: " + LastError(v);
    SQObjectPtr main(SQClosure::Create(rt.ss(), _funcproto(proto),
                                       _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
    SQInteger base = v->_top;
    v->Push(v->_roottable);
    SQObjectPtr result;
    bool ok = v->Call(main, 1, base, result, false);
    v->Pop(v->_top - base);
    std::string transcript = ok ? "" : "error " + LastError(v);
    Describe(result, transcript);
    *native_runs = 0;
    for (SQInteger f = 0; f < _funcproto(proto)->function_count; f++) {
        const SQObjectPtr &inner = _funcproto(proto)->functions[f];
        if (type(inner) == SQT_FUNCPROTO && _funcproto(inner)->jit_state &&
            _funcproto(inner)->jit_state->native && _funcproto(inner)->jit_state->native->kind > 0)
            (*native_runs)++;
    }
    return transcript;
}

TEST(JitFuzz, RandomShapeCallsBehaveAsInterpreted)
{
    int64_t programs = EnvNumber("TAZU_JIT_FUZZ_PROGRAMS", 400);
    int64_t seed = EnvNumber("TAZU_JIT_FUZZ_SEED", 20240601);
    int64_t shaped = 0, mismatches = 0;
    for (int64_t n = 0; n < programs; n++) {
        std::string src = ShapeProgram((uint64_t)(seed * 7919 + n));
        int64_t off_runs, on_runs;
        std::string interpreted = RunShapeProgram(src, false, &off_runs);
        std::string native = RunShapeProgram(src, true, &on_runs);
        shaped += on_runs;
        if (n == 0 && std::getenv("TAZU_JIT_FUZZ_SHOW"))
            std::printf("%s\n%s\n", src.c_str(), native.c_str());
        EXPECT_EQ(off_runs, 0);
        if (ReportMismatch(n, seed, src, interpreted, native, mismatches))
            break;
    }
    sqjit_configure(nullptr, nullptr, nullptr);
    std::printf("[jit-fuzz] shapes: %lld programs, %lld shape functions compiled, %lld "
                "mismatches\n",
                (long long)programs, (long long)shaped, (long long)mismatches);
    EXPECT_GT(shaped, programs);
}

} // namespace
