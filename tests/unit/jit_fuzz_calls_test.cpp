// Differential fuzzing of calls made from compiled code. Each random
// program defines a few callees (pure numeric functions, functions that
// write a table or an array passed to them, a bounded recursion, a method
// of a class, closures over an outer, a closure writing the calling loop's
// own locals through its outers) and callers that use them: functions
// (compiled by the function compiler, which may call only callees without
// side effects) and loops (compiled by the loop compiler, which leaves
// through a side exit after a call). Half-way the program perturbs what
// the compiled code assumed: an argument turns into a float, an array
// element into a string, a global callee is replaced, a closure in an array
// by one of another shape. The program's transcript (results, errors and
// the state the callees wrote) must be the same with the JIT off and with
// the JIT compiling at the first entry.
//
// CTest runs a seeded slice. For a long run:
//   TAZU_JIT_FUZZ_PROGRAMS=100000 TAZU_JIT_FUZZ_SEED=1
//       build/release/tests/tazu_unit_tests --gtest_filter='JitFuzzCalls.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "../../jit/sqjit.h"
#include "../../jit/sqjit_diag.h"
#include "squirrel.h"

namespace
{

class CallProgramGenerator
{
  public:
    explicit CallProgramGenerator(uint64_t seed) : rng(seed) {}

    std::string Generate()
    {
        std::string src =
            "local S = { n = 0, m = 1 };\n"
            "local A = [1, 2, 3, 4, 5];\n"
            "local out = [];\n"
            "class Cell { v = 0; constructor(x) { v = x; } function get(k) { return " +
            Expr("k", "3") +
            "; } }\n"
            "local cells = [Cell(1), Cell(2), Cell(3)];\n"
            "local function make(k) { return function(x) { return " +
            Expr("x", "k") +
            "; }; }\n"
            "local closures = [make(1), make(2), make(3)];\n";
        // Callees: pure ones, ones with side effects, a recursion.
        src += "function p0(x) { return " + Expr("x", "2") + "; }\n";
        src += "function p1(x, y) { local z = " + Expr("x", "y") + "; return " + Expr("z", "x") +
               "; }\n";
        src += "function e0(s, x) { s.n = s.n + x; return " + Expr("x", "s.m") + "; }\n";
        src += "function e1(a, i, x) { a[i] = " + Expr("x", "a[i]") + "; return a[i]; }\n";
        src += "function r0(x) { if (x < 1) return " + Pick({"0", "1", "x"}) +
               "; return r0(x - 1) + " + Expr("x", "1") + "; }\n";
        // Function-mode callers: pure callees only compile; the others stay
        // interpreted but must still behave.
        int callers = Int(1, 3);
        for (int k = 0; k < callers; k++)
            src += "function f" + std::to_string(k) + "(s, a, x, y) { local r = " + Call("x", "y") +
                   "; r = r + " + Call("y", "x") + "; return r; }\n";
        // The calling loop runs in a function called twice, with the world
        // perturbed in between, so that its compiled code meets both.
        int steps = Int(4, 40), turn = Int(1, steps);
        // Sometimes a closure made by `run` writes its locals through its
        // outers, and the loop calls it and reads them.
        captured = Int(0, 3) == 0;
        src += "function run(S, A, cells, closures, lo, hi, bump) {\n";
        src += "  local total = 0;\n";
        if (captured)
            src += "  local c = 0, cf = 0.5;\n"
                   "  local own = function(d) { c += d; cf += 1.0; return c; };\n";
        src += "  for (local i = lo; i < hi; i++) {\n";
        src += "    local v = i + bump;\n";
        int statements = Int(1, 4);
        for (int k = 0; k < statements; k++)
            src += "    " + LoopStatement(callers) + "\n";
        src += captured ? "  }\n  return total + c + cf;\n}\n" : "  }\n  return total;\n}\n";
        std::string args = "S, A, cells, closures, ";
        std::string value_turn = std::to_string(Int(0, steps));
        src +=
            "local total = run(" + args + "0, " + std::to_string(turn) + ", " + value_turn + ");\n";
        src += Perturbation() + "\n";
        src += "total += run(" + args + std::to_string(turn) + ", " + std::to_string(steps) + ", " +
               value_turn + ");\n";
        src += "out.append(total); out.append(S.n); out.append(S.m);\n"
               "foreach (x in A) out.append(x);\n"
               "local text = \"\"; foreach (x in out) text += x + \",\";\n"
               "return text;\n";
        return src;
    }

  private:
    std::mt19937_64 rng;
    bool captured = false; // `run` has locals its closure `own` writes

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string Pick(std::initializer_list<const char *> items)
    {
        auto it = items.begin();
        std::advance(it, Int(0, (int)items.size() - 1));
        return *it;
    }
    std::string Expr(const std::string &a, const std::string &b)
    {
        switch (Int(0, 6)) {
        case 0: return a + " + " + b;
        case 1: return a + " - " + b;
        case 2: return a + " * " + b;
        case 3: return "(" + a + " + 1) % 7";
        case 4: return a + " * 2 - " + b;
        case 5: return "(" + a + " < " + b + " ? " + a + " : " + b + ")";
        default: return a;
        }
    }
    // The second run's addend: a float fails the first run's guards.
    std::string Perturbed() { return Pick({"0.5", "1.0", "-3", "0"}); }
    std::string Perturbation()
    {
        switch (Int(0, 5)) {
        case 0: return "A[" + std::to_string(Int(0, 4)) + "] = \"s\";";
        case 1: return "::p0 <- function(x) { return x - 1; };";
        case 2: return "closures[1] = function(x) { return x * 3; };";
        case 3: return "S.m = 2.5;";
        case 4: return "cells[0] = Cell(0.5);";
        default: return "A[0] = 1.5;";
        }
    }
    // A call of one of the callees on operand expressions a and b.
    std::string Call(const std::string &a, const std::string &b)
    {
        switch (Int(0, 5)) {
        case 0: return "p0(" + a + ")";
        case 1: return "p1(" + a + ", " + b + ")";
        case 2: return "e0(s, " + a + ")";
        case 3: return "e1(a, " + std::to_string(Int(0, 4)) + ", " + a + ")";
        case 4: return "r0(" + std::to_string(Int(0, 6)) + ")";
        default: return "p0(" + b + ") + 1";
        }
    }
    std::string LoopStatement(int callers)
    {
        switch (Int(0, 8)) {
        case 0: return "total += p0(v);";
        case 1: return "total += e0(S, v);";
        case 2: return "total += e1(A, i % 5, v);";
        case 3: return "total += f" + std::to_string(Int(0, callers - 1)) + "(S, A, v, i);";
        case 4: return "total += closures[i % 3](v);";
        case 5: return "total += cells[i % 3].get(v);";
        case 6: return "e0(S, 1); total += A[i % 5];";
        case 7:
            if (captured)
                return Pick({"total += own(v) + c;", "own(1); total += c * 2 + cf;"});
            return "total += r0(i % 5) + p1(v, i);";
        default: return "total += r0(i % 5) + p1(v, i);";
        }
    }
};

// Runs the program on a fresh runtime; its transcript, or the error. With
// the JIT, statistics count what ran natively.
std::string RunCallProgram(const std::string &src, bool jit)
{
    sqjit_diag_reset();
    sqjit_configure(jit ? "1" : nullptr, jit ? "stats" : nullptr, "0");
    HSQUIRRELVM v = sq_open(1024);
    std::string transcript;
    if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "fuzz", SQFalse))) {
        transcript = "compile error";
    } else {
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
            sq_getlasterror(v);
            const SQChar *e = nullptr;
            transcript = SQ_SUCCEEDED(sq_getstring(v, -1, &e)) ? std::string("error ") + e
                                                               : std::string("error");
        } else {
            const SQChar *s = nullptr;
            transcript = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "no text";
        }
    }
    sq_close(v);
    return transcript;
}

int64_t FuzzNumber(const char *name, int64_t fallback)
{
    const char *s = std::getenv(name);
    return s && *s ? std::strtoll(s, nullptr, 10) : fallback;
}

TEST(JitFuzzCalls, RandomCallersAndCalleesBehaveAsInterpreted)
{
    int64_t programs = FuzzNumber("TAZU_JIT_FUZZ_PROGRAMS", 300);
    int64_t seed = FuzzNumber("TAZU_JIT_FUZZ_SEED", 20240601);
    int64_t mismatches = 0, native_loops = 0, native_functions = 0;
    for (int64_t n = 0; n < programs; n++) {
        CallProgramGenerator gen((uint64_t)(seed * 1000003 + n));
        std::string src = gen.Generate();
        if (std::getenv("TAZU_JIT_FUZZ_SHOW"))
            std::printf("--- program %lld\n%s", (long long)n, src.c_str());
        std::string interpreted = RunCallProgram(src, false);
        std::string native = RunCallProgram(src, true);
        native_loops += sqjit_diag_stats.loop_exec > 0;
        native_functions += sqjit_diag_stats.exec_success + sqjit_diag_stats.direct_success > 0;
        if (interpreted != native) {
            mismatches++;
            ADD_FAILURE() << "program " << n << " (seed " << seed << ") differs:\n"
                          << src << "--- interpreted\n"
                          << interpreted << "\n--- JIT\n"
                          << native;
            if (mismatches >= 5)
                break;
        }
    }
    sqjit_diag_reset();
    sqjit_configure(nullptr, nullptr, nullptr);
    std::printf("[jit-fuzz] calls: %lld programs, %lld with the calling loop run natively, %lld "
                "with functions run natively, %lld mismatches\n",
                (long long)programs, (long long)native_loops, (long long)native_functions,
                (long long)mismatches);
    // The generator must keep exercising native calls, not only rejections.
    EXPECT_GT(native_loops, programs / 5);
}

} // namespace
