// Hostile input for the compiler: truncated sources, random bytes, deep
// nesting, register exhaustion, huge strings and identifiers, unterminated
// strings and comments. Each must end in a successful compilation or in a
// compile error with a message, never in a crash, hang or stack overflow,
// and a failed compilation must leave no object behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compile_helpers.h"

namespace
{

// A fixture whose attempt() wraps every compilation, checking that success and failure are
// reported consistently and that failures leak nothing.
class Hostile : public CompilerTest
{
  protected:
    // Compiles `text` and checks the outcome's consistency; when it fails,
    // checks that the runtime holds exactly the objects it held before.
    CompileOutcome attempt(const std::string &text)
    {
        // The last error is nulled before the snapshot and again before the recount, so an error
        // value held there is not counted as an object left behind by compilation.
        v->_lasterror.Null();
        LiveObjects before = live_objects(v);
        CompileOutcome o = compile_source(v, text);
        if (o.ok) {
            EXPECT_EQ(type(o.proto), SQT_FUNCPROTO);
            // A successful compile must never have reported an error through the handler.
            EXPECT_FALSE(o.handler_called);
        } else {
            EXPECT_TRUE(o.handler_called);
            EXPECT_FALSE(o.error.empty());
            // Error positions are 1-based, so a line below 1 would mean no position was set.
            EXPECT_GE(o.line, 1);
            v->_lasterror.Null();
            EXPECT_EQ(live_objects(v), before)
                << "leak after: " << o.error << "\nsource: " << text.substr(0, 200);
        }
        return o;
    }
};

const char *const sample_program = R"(
// a bit of everything
const LIMIT = 10
enum Mode { Fast, Slow = 5 }
local data = [1, 2.5, "three", @"four""4", '5', 0x6, 07, { k = [null, true] }]
function Outer::helper(a, b = LIMIT, c = Mode.Slow) {
    local sum = 0
    for (local i = 0; i < a; i++) { sum += i * b % c; if (sum > 100) break; }
    foreach (idx, val in data) { try { sum += val } catch (e) { continue } }
    while (sum > 0) { sum -= 3 }
    do { sum++ } while (sum < 2)
    switch (sum) { case 1: return "one"; case "x": break; default: sum = -sum }
    return sum <=> 0 ? typeof sum : clone data
}
class Shape extends Base </ kind = "shape" /> {
    </ doc = "area" /> static count = 0
    constructor(w, h) { base.constructor(); this.w = w; this.h = h }
    function area() { return w * h }
    async function load(src) { local d = await fetch(src); return d.len() }
}
local s = Shape(2, 3) { extra = 1 }
local gen = function() { local n = 0; while (true) yield n++ }
local f = @(x) x >>> 1 | x << 2 & ~x ^ -x
::result <- rawcall(f, this, s.area()) in data || !(s instanceof Shape)
delete data[0]
)";

// Prefixes run from length 0, the empty source, up to one byte short of the full text.
TEST_F(Hostile, EveryPrefixOfAProgram)
{
    CompileOutcome full = attempt(sample_program);
    ASSERT_TRUE(full.ok) << full.error << " at " << full.line << ":" << full.column;
    std::string text = sample_program;
    SQInteger failures = 0;
    for (size_t n = 0; n < text.size(); n++)
        failures += !attempt(text.substr(0, n)).ok;
    // Some prefixes, such as those ending inside a string or block, must fail, so the loop is
    // known to have exercised the error paths.
    EXPECT_GT(failures, 0);
}

TEST_F(Hostile, RandomBytes)
{
    // A xorshift64 generator with a fixed seed, so every run feeds the compiler the same inputs.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Raw bytes, and bytes drawn from the characters of the language so
    // that the parser gets past the first token more often.
    const std::string alphabet = "(){}[];,.:?=<>+-*/%&|^~!@#\"'\\ \n\tabcxyz019_e"
                                 "local function class if else while for foreach return yield";
    // Odd rounds use raw bytes 0–255, and even rounds use characters drawn from the alphabet.
    // Lengths range from 0 to 119. read_byte returns 0 both at the end and for a NUL byte, so a
    // NUL in raw text ends the source early.
    for (int round = 0; round < 1500; round++) {
        std::string text;
        size_t len = next() % 120;
        for (size_t k = 0; k < len; k++) {
            if (round % 2)
                text += (char)(next() % 256);
            else
                text += alphabet[next() % alphabet.size()];
        }
        attempt(text);
    }
}

TEST_F(Hostile, TokenSoup)
{
    // Sequences of whole tokens: the compiler sees plausible code.
    const char *tokens[] = {
        "local", "x",      "=",       "function", "(",        ")",       "{",     "}",     "[",
        "]",     "if",     "else",    "while",    "return",   "1",       "\"s\"", ",",     ";",
        ".",     "+",      "class",   "extends",  "base",     "this",    "try",   "catch", "switch",
        "case",  ":",      "default", "break",    "continue", "@",       "<-",    "++",    "\n",
        "async", "await",  "const",   "enum",     "::",       "foreach", "in",    "?",     "delete",
        "yield", "resume", "</",      "/>",       "static",   "rawcall", "..."};
    // The number of entries in the token table.
    const size_t count = sizeof(tokens) / sizeof(tokens[0]);
    uint64_t state = 12345;
    for (int round = 0; round < 3000; round++) {
        std::string text;
        // A 64-bit linear congruential step gives a length of 1–40 tokens. The index uses bits
        // from 33 upward because the low bits of such a generator repeat with short periods.
        size_t len = 1 + (state = state * 6364136223846793005ull + 1442695040888963407ull) % 40;
        for (size_t k = 0; k < len; k++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            text += tokens[(state >> 33) % count];
            // The space stops adjacent tokens from fusing; "+" followed by "+" would otherwise lex
            // as "++".
            text += ' ';
        }
        attempt(text);
    }
}

TEST_F(Hostile, DeepNestingEndsInAnError)
{
    // Character-repetition cases use 100000 levels, while the cases built in loops use 20000.
    const int n = 100000;
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"parens", "x = " + std::string(n, '(') + "1" + std::string(n, ')')},
        {"unary minus", "x = " + std::string(n, '-') + "a"},
        {"not", "x = " + std::string(n, '!') + "a"},
        {"blocks", std::string(n, '{') + std::string(n, '}')},
        {"ifs",
         [] {
             std::string s;
             for (int i = 0; i < 20000; i++)
                 s += "if (a) ";
             return s + "x = 1";
         }()},
        {"functions",
         [] {
             std::string s = "x = ";
             for (int i = 0; i < 20000; i++)
                 s += "function() { return ";
             return s + "1" + std::string(20000, '}');
         }()},
        {"lambdas",
         [] {
             std::string s = "x = ";
             for (int i = 0; i < 20000; i++)
                 s += "@() ";
             return s + "1";
         }()},
        {"assignments",
         [] {
             std::string s = "x";
             for (int i = 0; i < 20000; i++)
                 s += " = x";
             return s;
         }()},
        {"or chain",
         [] {
             std::string s = "x = a";
             for (int i = 0; i < 20000; i++)
                 s += " || a";
             return s;
         }()},
        {"ternaries",
         [] {
             std::string s = "x = ";
             for (int i = 0; i < 20000; i++)
                 s += "a ? b : ";
             return s + "c";
         }()},
        {"tables", "x = " +
                       [] {
                           std::string s;
                           for (int i = 0; i < 20000; i++)
                               s += "{a = ";
                           return s + "1" + std::string(20000, '}');
                       }()},
        {"arrays", "x = " + std::string(n, '[') + std::string(n, ']')},
        {"calls", "x = " +
                      [] {
                          std::string s;
                          for (int i = 0; i < 20000; i++)
                              s += "f(";
                          return s + std::string(20000, ')');
                      }()},
        {"typeof", "x = " +
                       [] {
                           std::string s;
                           for (int i = 0; i < 20000; i++)
                               s += "typeof ";
                           return s + "a";
                       }()},
        {"classes", "x = " +
                        [] {
                            std::string s;
                            for (int i = 0; i < 20000; i++)
                                s += "class { a = ";
                            return s + "1" + std::string(20000, '}');
                        }()},
    };
    // Each case must fail with one of two messages, depending on whether the nesting limit or the
    // local-register limit is reached first.
    for (const Case &c : cases) {
        CompileOutcome o = attempt(c.text);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_TRUE(o.error == "too many nested expressions or statements" ||
                    o.error == "internal compiler error: too many locals")
            << c.name << ": " << o.error;
    }
}

TEST_F(Hostile, ModerateNestingCompiles)
{
    // Depths of 100, and 30 nested functions, must stay under the nesting limit.
    const int n = 100;
    EXPECT_TRUE(attempt("x = " + std::string(n, '(') + "1" + std::string(n, ')')).ok);
    EXPECT_TRUE(attempt(std::string(n, '{') + std::string(n, '}')).ok);
    std::string chain = "if (a) {}";
    for (int i = 0; i < n; i++)
        chain += " else if (a) {}";
    EXPECT_TRUE(attempt(chain).ok);
    std::string funcs = "x = ";
    for (int i = 0; i < 30; i++)
        funcs += "function() { return ";
    EXPECT_TRUE(attempt(funcs + "1" + std::string(30, '}')).ok);
}

// An else-if chain is no nesting: any length compiles.
TEST_F(Hostile, LongElseIfChainCompiles)
{
    // Builds 20000 tests, a == 0 through a == 19999, each followed by an empty block and then a
    // final else.
    std::string s = "local a = 1\nif (a == 0) {}";
    for (int i = 1; i < 20000; i++)
        s += " else if (a == " + std::to_string(i) + ") {}";
    CompileOutcome o = attempt(s + " else { a = 2 }");
    ASSERT_TRUE(o.ok) << o.error;
    // Every test that fails jumps to the next test; every branch that ran
    // jumps straight to the end.
    const SQFunctionProto *f = o.fn();
    // The last instruction is the target of every exit jump. A jump at j with offset arg1 lands at
    // j + 1 + arg1; for example, j = 10 with arg1 = 5 lands at 16.
    SQInteger end = f->instruction_count - 1;
    SQInteger tests = 0, exits = 0;
    for (SQInteger j = 0; j < f->instruction_count; j++) {
        const SQInstruction &i = f->instructions[j];
        if (i.op == SQOP_JUMP) {
            exits++;
            EXPECT_EQ(j + 1 + i._arg1, end) << j;
        }
        // Every SQOP_JUMP is counted as an exit, so there is one comparison and one jump per
        // tested branch, and the final else adds no jump.
        tests += i.op == SQOP_EQUAL;
    }
    EXPECT_EQ(tests, 20000);
    EXPECT_EQ(exits, 20000);
}

TEST_F(Hostile, RegisterExhaustion)
{
    // 256 locals in one function.
    std::string src = "function f() {\n";
    // Locals v0 through v255 make 256 in one function, which must exceed the register limit.
    for (int i = 0; i < 256; i++)
        src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    CompileOutcome o = attempt(src + "}");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "internal compiler error: too many locals");
    // 300 parameters.
    std::string params = "function f(p0";
    for (int i = 1; i < 300; i++)
        params += ", p" + std::to_string(i);
    o = attempt(params + ") {}");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "internal compiler error: too many locals");
    // A call with 300 arguments.
    std::string call = "f(1";
    // The initial 1 plus 300 more gives a call with 301 arguments.
    for (int i = 0; i < 300; i++)
        call += ", 1";
    o = attempt(call + ")");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "internal compiler error: too many locals");
}

TEST_F(Hostile, LongTokens)
{
    // 1 << 20 = 1048576 characters, used as a string body, an identifier and a verbatim string.
    std::string big(1 << 20, 'a');
    CompileOutcome o = attempt("x <- \"" + big + "\"");
    ASSERT_TRUE(o.ok) << o.error;
    // The stored literal keeps the full 1048576-character length, with no truncation.
    EXPECT_EQ(_string(o.fn()->literals[1])->_len, 1 << 20);
    o = attempt("local " + big + " = 1\nreturn " + big);
    EXPECT_TRUE(o.ok) << o.error;
    // Inside a verbatim string, the trailing doubled quote is an escaped quote before the closing
    // one.
    o = attempt("x = @\"" + big + "\"\"\"");
    EXPECT_TRUE(o.ok) << o.error;
    o = attempt("x = " + std::string(5000, '9'));
    EXPECT_TRUE(o.ok) << o.error; // wraps around silently
    // 5000 fractional digits must also compile.
    o = attempt("x = 1." + std::string(5000, '5'));
    EXPECT_TRUE(o.ok) << o.error;
    o = attempt("x = 1e99999");
    EXPECT_TRUE(o.ok) << o.error; // infinity
}

TEST_F(Hostile, UnterminatedConstructs)
{
    struct Case {
        std::string text;
        const char *message;
    } cases[] = {
        {"x = \"abc", "unfinished string"},
        {"x = @\"abc\n\ndef", "unfinished string"},
        {"x = '", "error parsing the string"},
        {"x = 1 /* comment", "missing \"*/\" in comment"},
        {"function f() {", "expected '}'"},
        {"local t = {", "expected 'IDENTIFIER'"},
        {"local a = [1, 2", "expression expected"},
        {"f(1, 2", "expression expected"},
        {"class C { function f() {", "expected '}'"},
        {"x = a ? b", "expected ':'"},
        {"switch (x) { case 1:", "expected '}'"},
        {"try { x = 1 }", "expected 'catch'"},
        {"enum E { A, B", "expected 'IDENTIFIER'"},
        {"x = \"a\\", "unrecognised escaper char"},
    };
    // Each truncation must be reported with exactly its listed message, not merely fail.
    for (const Case &c : cases) {
        CompileOutcome o = attempt(c.text);
        EXPECT_FALSE(o.ok) << c.text;
        EXPECT_EQ(o.error, c.message) << c.text;
    }
}

TEST_F(Hostile, ErrorMessagesAreBounded)
{
    // A 2000-character member name must still produce an error under 256 characters. rfind with
    // position 0 checks that the message starts with "invalid constant [E.qqq".
    std::string name(2000, 'q');
    CompileOutcome o = attempt("enum E { A }\nx = E." + name);
    EXPECT_FALSE(o.ok);
    EXPECT_LT(o.error.size(), 256u);
    EXPECT_EQ(o.error.rfind("invalid constant [E.qqq", 0), 0u);
}

} // namespace
