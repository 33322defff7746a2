// Differential fuzzing of compiled member and outer accesses: random methods
// of a class read and write the fields of `this` and of an argument, read
// and write outer variables, test conditions joined by || and &&, sometimes
// loop, and end with or without a value. A fixed sequence of calls runs once
// with the JIT off and once compiling at the first entry; between calls the
// program changes what the compiled code assumed: a field becomes a float or
// a string, the argument or `this` is an instance of another class with the
// same field names at other positions or a table, an outer becomes a float.
// Every result or error, and every field and outer after every call, must be
// identical in both runs (a store undone twice or not at all shows there).
//
// CTest runs a seeded slice. For a long run:
//   TAZU_JIT_FUZZ_PROGRAMS=100000 TAZU_JIT_FUZZ_SEED=1
//       build/release/tests/tazu_unit_tests --gtest_filter='JitFuzz.RandomMethods*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "../../jit/sqjit.h"
#include "../../jit/sqjit_proto.h"
#include "compile_helpers.h"
#include "jit_fuzz_support.h"
#include "sqarray.h"
#include "sqclosure.h"
#include "sqcompiler.h"
#include "sqstate.h"
#include "sqvm.h"

namespace
{

class MemberProgramGenerator
{
  public:
    explicit MemberProgramGenerator(uint64_t seed) : rng(seed) {}

    std::string Generate()
    {
        strings = Chance(50);
        out = "local cnt = " + Number() + ", k = " + Number() + ";\n";
        out += "class A {\n  x = " + Number() + ";\n  y = 0.5;\n  z = " + Number() + ";\n";
        for (int m = 0; m < 2; m++) {
            out += "  function m" + std::to_string(m) + "(o) {\n";
            // (Before the locals exist, l0 and l1 would name members of this.)
            locals = false;
            out += "    local l0 = " + Expr(1) + ", l1 = " + Expr(1) + ";\n";
            locals = true;
            for (int n = Pick(1, 5); n > 0; n--)
                Statement(2, "    ");
            if (Chance(70))
                out += "    return " + Expr(2) + ";\n";
            out += "  }\n";
        }
        out += "}\n";
        // The same fields elsewhere, after a counted one.
        out += "class B {\n  s = \"b\";\n  z = 4;\n  y = 1.5;\n  x = -2;\n}\n";
        out += "local a1 = A(), a2 = A(), b1 = B(), t1 = {x = 1, y = 2.0, z = 3};\n";
        out += "local out = [];\n";
        out += "local function state() { foreach (v in [a1.x, a1.y, a1.z, a2.x, a2.y, a2.z, "
               "b1.x, b1.y, b1.z, cnt, k]) out.append(v); }\n";
        int calls = Pick(4, 14);
        for (int c = 0; c < calls; c++) {
            if (c > 1 && Chance(35))
                out += Mutation() + ";\n";
            std::string m = "m" + std::to_string(Pick(0, 1));
            static const char *const args[] = {"a1", "a2", "a2", "b1", "t1", "a1"};
            std::string arg = args[Pick(0, 5)];
            // (Not a tail call: the call enters the method's own frame.)
            std::string call = c > 1 && Chance(15) ? "A." + m + ".call(b1, " + arg + ")"
                                                   : "a1." + m + "(" + arg + ")";
            out += "try { local r = " + call +
                   "; out.append(r); } catch (e) { "
                   "out.append(\"error \" + e); }\nstate();\n";
        }
        out += "return out;\n";
        return out;
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::string Number()
    {
        static const char *const lits[] = {"0", "1", "-3", "7", "100", "2.5", "-0.5", "12"};
        return lits[Pick(0, 7)];
    }
    std::string Field()
    {
        static const char *const f[] = {"x", "y", "z"};
        return f[Pick(0, 2)];
    }
    std::string Place()
    {
        switch (Pick(0, 5)) {
        case 0:
        case 1:
        case 2: return "this." + Field();
        case 3: return "o." + Field();
        case 4: return "cnt";
        default:
            if (!locals)
                return "cnt";
            return Chance(50) ? "l0" : "l1";
        }
    }
    std::string Expr(int depth)
    {
        if (depth <= 0 || Chance(35)) {
            switch (Pick(0, 5)) {
            case 0: return Number();
            case 1: return "k";
            default: return Place();
            }
        }
        switch (Pick(0, 4)) {
        case 0: return "(" + Expr(depth - 1) + " + " + Expr(depth - 1) + ")";
        case 1: return "(" + Expr(depth - 1) + " - " + Expr(depth - 1) + ")";
        case 2: return "(" + Expr(depth - 1) + " * " + Expr(depth - 1) + ")";
        case 3: return "-" + Expr(depth - 1);
        default: return Expr(depth - 1);
        }
    }
    std::string Compare()
    {
        static const char *const ops[] = {"<", ">", "<=", ">=", "==", "!="};
        return Expr(1) + " " + ops[Pick(0, 5)] + " " + Expr(1);
    }
    std::string Condition()
    {
        switch (Pick(0, 3)) {
        case 0: return Compare() + " || " + Compare();
        case 1: return Compare() + " && " + Compare();
        default: return Compare();
        }
    }
    void Statement(int depth, const std::string &indent)
    {
        switch (depth > 0 ? Pick(0, 7) : Pick(0, 3)) {
        case 0:
        case 1: out += indent + Place() + " = " + Expr(2) + ";\n"; return;
        case 2: out += indent + (Chance(80) ? "cnt++;\n" : "this." + Field() + " += 1;\n"); return;
        case 3: out += indent + "o." + Field() + " = " + Expr(1) + ";\n"; return;
        case 4:
        case 5:
            out += indent + "if (" + Condition() + ") {\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "} else {\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "}\n";
            return;
        case 6:
            out += indent + "if (" + Condition() + ") return" +
                   (Chance(50) ? ";\n" : " " + Expr(1) + ";\n");
            return;
        default: {
            // Sometimes more stores than the undo area holds.
            // (Not with strings, which a loop of 40 could double 40 times.)
            std::string bound = !strings && Chance(30) ? "40" : std::to_string(Pick(0, 3));
            std::string i = "i" + std::to_string(depth);
            out += indent + "for (local " + i + " = 0; " + i + " < " + bound + "; " + i + "++) {\n";
            Statement(depth - 1, indent + "  ");
            out += indent + "}\n";
            return;
        }
        }
    }
    std::string Mutation()
    {
        static const char *const objs[] = {"a1", "a2", "b1"};
        std::string obj = objs[Pick(0, 2)];
        switch (Pick(0, 4)) {
        case 0: return obj + "." + Field() + " = " + Number();
        // A counted value: a string, which compares by its text (two arrays
        // would compare by address, which differs between the runs).
        case 1: return obj + "." + Field() + " = " + (strings ? "\"s\"" : "-0.5");
        case 2: return "k = " + Number();
        case 3: return "cnt = " + Number();
        default: return obj + "." + Field() + " = " + (Chance(50) ? "true" : "1.25");
        }
    }

    std::mt19937_64 rng;
    std::string out;
    bool locals = true;
    bool strings = false; // fields may become strings (and loops stay short)
};

// The values of the program's result, each as exact text (floats by their
// bits).
std::string Transcript(const SQObjectPtr &result)
{
    if (type(result) != SQT_ARRAY)
        return std::string("not an array: ") + GetTypeName(result);
    std::string s;
    char buf[64];
    const SQArray *values = _array(result);
    for (SQUnsignedInteger i = 0; i < values->_values.size(); i++) {
        const SQObjectPtr &e = values->_values[i];
        switch (type(e)) {
        case SQT_INTEGER: std::snprintf(buf, sizeof buf, "%lld", (long long)_integer(e)); break;
        case SQT_FLOAT: {
            uint32_t bits;
            std::memcpy(&bits, &_float(e), sizeof bits);
            std::snprintf(buf, sizeof buf, "f%08x", bits);
            break;
        }
        case SQT_BOOL: std::snprintf(buf, sizeof buf, "%s", _integer(e) ? "true" : "false"); break;
        case SQT_STRING:
            s += _stringval(e);
            buf[0] = 0;
            break;
        default: std::snprintf(buf, sizeof buf, "%s", GetTypeName(e)); break;
        }
        s += buf;
        s += " ";
    }
    return s;
}

// Runs the program in v (every reference it takes is dropped on return);
// native_methods receives how many of A's methods have generated code.
std::string RunIn(HSQUIRRELVM v, const std::string &src, int *native_methods)
{
    compile_helpers::Reader reader{&src, 0};
    SQObjectPtr proto;
    *native_methods = 0;
    if (!Compile(v, compile_helpers::read_byte, &reader, "members", proto, false, false))
        return "compile error";
    SQObjectPtr main(
        SQClosure::Create(_ss(v), _funcproto(proto), _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
    SQInteger base = v->_top;
    v->Push(v->_roottable);
    SQObjectPtr result;
    bool ok = v->Call(main, 1, base, result, false);
    v->Pop(v->_top - base);
    for (SQInteger f = 0; f < _funcproto(proto)->function_count; f++) {
        const SQObjectPtr &inner = _funcproto(proto)->functions[f];
        if (type(inner) != SQT_FUNCPROTO)
            continue;
        const SQJitProto *jp = _funcproto(inner)->jit_state;
        if (jp && jp->native && jp->native->kind == 0)
            (*native_methods)++;
    }
    return ok ? Transcript(result) : "error";
}

// Runs the program on a fresh runtime.
std::string RunMemberProgram(const std::string &src, bool jit, int *native_methods)
{
    sqjit_configure(jit ? "1" : nullptr, nullptr, "0");
    HSQUIRRELVM v = sq_open(1024);
    std::string transcript = RunIn(v, src, native_methods);
    sq_close(v);
    return transcript;
}

TEST(JitFuzz, RandomMethodsOnFieldsAndOutersBehaveAsInterpreted)
{
    int64_t programs = EnvNumber("TAZU_JIT_FUZZ_PROGRAMS", 400);
    int64_t seed = EnvNumber("TAZU_JIT_FUZZ_SEED", 20240601);
    // TAZU_JIT_FUZZ_FIRST: start at that program of the seed's sequence.
    int64_t first = EnvNumber("TAZU_JIT_FUZZ_FIRST", 0);
    int64_t compiled = 0, mismatches = 0;
    for (int64_t n = first; n < first + programs; n++) {
        MemberProgramGenerator gen((uint64_t)(seed * 1000033 + n));
        std::string src = gen.Generate();
        int off_native, on_native;
        if (n == first && std::getenv("TAZU_JIT_FUZZ_SHOW"))
            std::printf("%s\n", src.c_str()), std::fflush(stdout);
        std::string interpreted = RunMemberProgram(src, false, &off_native);
        std::string native = RunMemberProgram(src, true, &on_native);
        compiled += on_native;
        EXPECT_EQ(off_native, 0);
        if (n == first && std::getenv("TAZU_JIT_FUZZ_SHOW"))
            std::printf("%s\n", native.c_str());
        if (ReportMismatch(n, seed, src, interpreted, native, mismatches))
            break;
    }
    sqjit_configure(nullptr, nullptr, nullptr);
    std::printf("[jit-fuzz] members: %lld programs, %lld methods compiled natively, %lld "
                "mismatches\n",
                (long long)programs, (long long)compiled, (long long)mismatches);
    // The generator must keep exercising native code, not only rejections.
    EXPECT_GT(compiled, programs / 5);
}

} // namespace
