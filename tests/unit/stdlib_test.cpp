// Tests of the string, math and system libraries and the error-reporting
// helpers through the embedding API: what native callers of sqstd_format,
// sqstd_pushstringf and sqstd_throwerrorf see, and the exact output of the
// standard error handlers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "sqstdaux.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "squirrel.h"

namespace
{

// Output of the VM's print and error functions, per test.
std::string printed;
std::string errors;

// A `va_list` can be read only once, so the length is first measured on a copy. The text is then
// formatted into a buffer one byte longer for `vsnprintf`'s terminating zero, which is cut off
// afterwards. A result of zero or an encoding error appends nothing.
void append_formatted(std::string &to, const SQChar *fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return;
    std::string piece(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(piece.data(), piece.size(), fmt, args);
    piece.resize(static_cast<size_t>(n));
    to += piece;
}

// Matches the print callback signature of `sq_setprintfunc` and appends to `printed`.
void capture_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    append_formatted(printed, fmt, args);
    va_end(args);
}

// Same as the print capture, but appends to `errors`.
void capture_error(HSQUIRRELVM, const SQChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    append_formatted(errors, fmt, args);
    va_end(args);
}

class StdlibTest : public ::testing::Test
{
  protected:
    // The capture buffers are global, so each test starts by emptying them. The libraries register
    // into the table on top of the stack, which is why the root table is pushed first and popped
    // after.
    void SetUp() override
    {
        printed.clear();
        errors.clear();
        v = sq_open(1024);
        ASSERT_NE(v, nullptr);
        sq_setprintfunc(v, capture_print, capture_error);
        sq_pushroottable(v);
        sqstd_register_systemlib(v);
        sqstd_register_mathlib(v);
        sqstd_register_stringlib(v);
        sq_pop(v, 1);
        // The error handlers print through the error function installed above.
        sqstd_seterrorhandlers(v);
    }
    void TearDown() override { sq_close(v); }

    // The last error as text.
    std::string lasterror()
    {
        // `sq_getlasterror` pushes the error. If it is not a string, `sq_getstring` fails and the
        // placeholder text stays.
        sq_getlasterror(v);
        const SQChar *s = "(not a string)";
        sq_getstring(v, -1, &s);
        std::string result = s;
        // Pops the error so the caller's stack is unchanged.
        sq_pop(v, 1);
        return result;
    }

    // Compiles and runs source with the root table as `this`; false when it
    // failed to compile or raised.
    bool run(const char *source, bool raiseerror = true)
    {
        // The saved top lets `sq_settop` discard the closure, `this` and any result in one step.
        SQInteger top = sq_gettop(v);
        // `raiseerror` also decides whether compile errors reach the error function; a later test
        // relies on this.
        if (SQ_FAILED(sq_compilebuffer(v, source, static_cast<SQInteger>(std::strlen(source)),
                                       "test", raiseerror)))
            return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, raiseerror));
        sq_settop(v, top);
        return ok;
    }

    // Pushes one argument of a call.
    void push(int n) { sq_pushinteger(v, n); }
    void push(SQInteger n) { sq_pushinteger(v, n); }
    // Overloads are chosen by each argument's C++ type: an int literal becomes an integer, a
    // double a float narrowed to `SQFloat`, a literal a string.
    void push(double f) { sq_pushfloat(v, static_cast<SQFloat>(f)); }
    void push(bool b) { sq_pushbool(v, b); }
    void push(const char *s) { sq_pushstring(v, s, -1); }
    void push(const std::string &s)
    {
        sq_pushstring(v, s.data(), static_cast<SQInteger>(s.size()));
    }

    // The value at idx as text: scalars as the VM prints them, a
    // {begin, end} span as "b-e", an array as its items joined by blanks.
    std::string text(SQInteger idx)
    {
        switch (sq_gettype(v, idx)) {
        case SQT_NULL: return "null";
        case SQT_BOOL: {
            SQBool b;
            sq_getbool(v, idx, &b);
            return b ? "true" : "false";
        }
        case SQT_INTEGER: {
            SQInteger n;
            sq_getinteger(v, idx, &n);
            return std::to_string(n);
        }
        case SQT_FLOAT: {
            SQFloat f;
            sq_getfloat(v, idx, &f);
            char buf[64];
            // `%g` prints, for example, 1.5 as "1.5" and 2.0 as "2".
            std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(f));
            return buf;
        }
        case SQT_STRING: {
            const SQChar *s;
            SQInteger len;
            sq_getstringandsize(v, idx, &s, &len);
            // The explicit length keeps embedded zero bytes.
            return std::string(s, len);
        }
        case SQT_TABLE: {
            std::string r;
            for (const char *key : {"begin", "end"}) {
                sq_pushstring(v, key, -1);
                // Pushing the key shifts a negative index down by one, so -1 becomes -2; a
                // positive index is unaffected.
                if (SQ_FAILED(sq_get(v, idx < 0 ? idx - 1 : idx)))
                    return "table";
                // Fetched values are rendered recursively and joined with "-". For example, {begin
                // = 1, end = 4} becomes "1-4".
                r += (r.empty() ? "" : "-") + text(-1);
                sq_pop(v, 1);
            }
            return r;
        }
        case SQT_ARRAY: {
            std::string r;
            // Items are rendered one by one and joined with a blank, so an empty string item shows
            // as two adjacent blanks.
            for (SQInteger i = 0; i < sq_getsize(v, idx); i++) {
                sq_pushinteger(v, i);
                sq_get(v, idx < 0 ? idx - 1 : idx);
                r += (i ? " " : "") + text(-1);
                sq_pop(v, 1);
            }
            return r;
        }
        default: return "other";
        }
    }

    // Calls a root-table function, or the method of the value on top of the
    // stack when name starts with '.', and returns its result as text, or
    // "error: " and the message.
    template <typename... Args> std::string call(const char *name, Args... args)
    {
        SQInteger top = sq_gettop(v);
        bool method = name[0] == '.';
        if (method) {
            sq_pushstring(v, name + 1, -1);
            // The method is looked up on the value just below the name.
            if (SQ_FAILED(sq_get(v, -2)))
                return "error: no member " + std::string(name + 1);
            // A copy of the object goes above the method to serve as `this`.
            sq_push(v, -2);
        } else {
            sq_pushroottable(v);
            sq_pushstring(v, name, -1);
            if (SQ_FAILED(sq_get(v, -2))) {
                sq_settop(v, top);
                return "error: no function " + std::string(name);
            }
            // For a root function, the root table is pushed again as its `this`.
            sq_pushroottable(v);
        }
        (push(args), ...);
        std::string result;
        // The count includes `this`. The result is kept on the stack, and error handlers are not
        // run, so failures print nothing.
        if (SQ_SUCCEEDED(sq_call(v, 1 + sizeof...(Args), SQTrue, SQFalse))) {
            result = text(-1);
        } else {
            result = "error: " + lasterror();
        }
        // Drops the function, its arguments and the result; for a method, the object stays below
        // and remains on top.
        sq_settop(v, top);
        return result;
    }

    // Constructs a regexp and leaves it on top of the stack; false when the
    // constructor raised.
    bool newregexp(const char *pattern)
    {
        // The root table is removed after the lookup so that the class sits alone on top.
        sq_pushroottable(v);
        sq_pushstring(v, "regexp", -1);
        sq_get(v, -2);
        sq_remove(v, -2);
        // The root table serves as `this`, and the pattern is the single argument.
        sq_pushroottable(v);
        sq_pushstring(v, pattern, -1);
        // On success the instance lies above the class; on failure only the
        // class is left, replaced by null so the stack has the same shape.
        bool ok = SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse));
        if (ok) {
            // Removes the class beneath the new instance.
            sq_remove(v, -2);
        } else {
            sq_pop(v, 1);
            sq_pushnull(v);
        }
        return ok;
    }

    HSQUIRRELVM v = nullptr;
};

TEST_F(StdlibTest, FormatReadsTheValuesAfterTheFormatString)
{
    // The values are read from the slots above the format string given by index 1.
    sq_pushstring(v, "%s=%d (%.1f)", -1);
    sq_pushstring(v, "x", -1);
    sq_pushinteger(v, 42);
    sq_pushfloat(v, 2.25f);
    SQChar *out = nullptr;
    SQInteger len = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, 1, &len, &out)));
    EXPECT_EQ(std::string(out, len), "x=42 (2.2)");
    // The result lives in the scratch buffer and is zero terminated.
    EXPECT_EQ(out[len], '\0');

    sq_settop(v, 0);
    sq_pushstring(v, "%d %d", -1);
    sq_pushinteger(v, 1);
    // There are two `%d` fields but only one value.
    EXPECT_TRUE(SQ_FAILED(sqstd_format(v, 1, &len, &out)));
    EXPECT_EQ(lasterror(), "not enough parameters for the given format string");

    // A format string given from the top has no values after it.
    sq_settop(v, 0);
    sq_pushinteger(v, 5);
    sq_pushstring(v, "[%d]", -1);
    // Index -1 is the top, so no values follow the format string.
    EXPECT_TRUE(SQ_FAILED(sqstd_format(v, -1, &len, &out)));
    EXPECT_EQ(lasterror(), "not enough parameters for the given format string");
    sq_settop(v, 0);
    sq_pushstring(v, "[%d]", -1);
    sq_pushinteger(v, 5);
    // Index -2 addresses the string, with the 5 above it as its value.
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, -2, &len, &out)));
    EXPECT_EQ(std::string(out, len), "[5]");
}

TEST_F(StdlibTest, PushStringfGrowsPastItsFirstBuffer)
{
    // 1000 characters exceed the first buffer `sqstd_pushstringf` tries.
    std::string long_text(1000, 'z');
    sqstd_pushstringf(v, "<%s|%d>", long_text.c_str(), 7);
    const SQChar *s = nullptr;
    SQInteger len = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstringandsize(v, -1, &s, &len)));
    EXPECT_EQ(std::string(s, len), "<" + long_text + "|7>");
    sq_pop(v, 1);

    // An argument inside the scratch buffer is read before anything reuses it.
    SQChar *pad = sq_getscratchpad(v, 600);
    std::memset(pad, 'q', 599);
    pad[599] = '\0';
    sqstd_pushstringf(v, "%s%s", pad, pad);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstringandsize(v, -1, &s, &len)));
    // 599 bytes twice gives 1198.
    EXPECT_EQ(len, 1198);
    EXPECT_EQ(std::string(s, len), std::string(1198, 'q'));
}

TEST_F(StdlibTest, ThrowErrorfRaisesTheFormattedMessage)
{
    // `sqstd_throwerrorf` returns a failure and leaves the formatted message as the last error.
    EXPECT_TRUE(SQ_FAILED(sqstd_throwerrorf(v, "bad value %d in %s", 5, "slot")));
    EXPECT_EQ(lasterror(), "bad value 5 in slot");
    std::string long_text(700, 'e');
    // A 700-character message checks that long error texts are not cut short.
    EXPECT_TRUE(SQ_FAILED(sqstd_throwerrorf(v, "%s!", long_text.c_str())));
    EXPECT_EQ(lasterror(), long_text + "!");
}

TEST_F(StdlibTest, StringFunctionsThroughCalls)
{
    // `%5.2f` of 3.14159 gives " 3.14", and `%-4d` pads 7 on the right to "7   ".
    EXPECT_EQ(call("format", "%5.2f|%-4d|%s|%%", 3.14159, 7, "x"), " 3.14|7   |x|%");
    EXPECT_EQ(call("format", "%d"), "error: not enough parameters for the given format string");
    // A width that runs past the allowed field length is rejected.
    EXPECT_EQ(call("format", "%100d", 1), "error: width format too long");
    // Parameter 1 is the first argument after `this`.
    EXPECT_EQ(call("format", 5),
              "error: parameter 1 has an invalid type 'integer' ; expected: 'string'");
    // Empty pieces are kept: "a,,b" gives "a", "" and "b", which render as "a  b".
    EXPECT_EQ(call("split", "a,,b", ","), "a  b");
    // With true as the third argument, empty pieces are dropped.
    EXPECT_EQ(call("split", "a,,b", ",", true), "a b");
    EXPECT_EQ(call("split", "a", ""), "error: empty separators string");
    // A tab becomes `\x09` and a double quote gets a backslash.
    EXPECT_EQ(call("escape", "a\tb\""), "a\\x09b\\\"");
    EXPECT_EQ(call("strip", " \t x y \n"), "x y");
    EXPECT_EQ(call("startswith", "hello", "he"), "true");
    EXPECT_EQ(call("endswith", "hello", "he"), "false");
}

TEST_F(StdlibTest, RegexpThroughCalls)
{
    ASSERT_TRUE(newregexp("a*ab"));
    // `search` returns a {begin, end} table, rendered as a span.
    EXPECT_EQ(call(".search", "aaab"), "1-4");
    EXPECT_EQ(call(".match", "aaab"), "false");
    EXPECT_EQ(call(".subexpcount"), "1");
    // `call` restored the stack to the regexp, so `typeof` pushes its type name above it.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_typeof(v, -1)));
    EXPECT_EQ(text(-1), "regexp");
    sq_pop(v, 1);
    // 9 lies past the end of the four-character subject.
    EXPECT_EQ(call(".search", "aaab", 9), "error: invalid starting position");
    // Pops the regexp.
    sq_pop(v, 1);

    ASSERT_TRUE(newregexp("(\\d+)-(\\d+)"));
    // `capture` returns the whole match followed by one span per group.
    EXPECT_EQ(call(".capture", "x 12-345"), "2-8 2-4 5-8");
    EXPECT_EQ(call(".capture", "none"), "null");
    // Calling the constructor on an instance that is already built raises.
    EXPECT_EQ(call(".constructor", "x"), "error: invalid regexp object");
    sq_pop(v, 1);

    // A failed construction leaves a null on top, which is popped after the error is read.
    EXPECT_FALSE(newregexp("[b-a]"));
    EXPECT_EQ(lasterror(), "invalid range");
    sq_pop(v, 1);
}

TEST_F(StdlibTest, MathAndSystemThroughCalls)
{
    EXPECT_EQ(call("abs", SQInteger(4294967301)), "5");
    EXPECT_EQ(call("abs", SQInteger(-2147483648)), "-2147483648");
    EXPECT_EQ(call("floor", 2.5), "2");
    // Halfway cases round away from zero.
    EXPECT_EQ(call("round", -2.5), "-3");
    EXPECT_EQ(call("isnan", 0.0), "false");
    EXPECT_EQ(call("pow", 2, 10), "1024");
    EXPECT_EQ(call("sqrt", "x"),
              "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
    EXPECT_EQ(call("getenv", "TAZU_SURELY_UNSET_VARIABLE_42"), "null");
    // `system` returns the exit status of the command.
    EXPECT_EQ(call("system", "exit 7"), "7");
    EXPECT_EQ(call("remove", "/nonexistent/tazu/file"), "error: remove() failed");
    // `date` is called by hand with the time 0 and a format character.
    sq_pushroottable(v);
    sq_pushstring(v, "date", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    sq_pushinteger(v, 0);
    sq_pushinteger(v, 'u');
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    std::string fields;
    for (const char *key : {"year", "month", "day", "wday", "yday", "hour", "min", "sec"}) {
        sq_pushstring(v, key, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << key;
        fields += text(-1) + " ";
        sq_pop(v, 1);
    }
    // The fields of time 0: month counts from 0 and weekday 4 is the epoch's day.
    EXPECT_EQ(fields, "1970 0 1 4 0 0 0 0 ");
}

TEST_F(StdlibTest, CompileErrorsArePrintedWithTheirPosition)
{
    EXPECT_FALSE(run("local x = ;"));
    // The report starts with the source name given by `run`, followed by the position.
    EXPECT_EQ(errors.rfind("test line = (1) column = (", 0), 0u) << errors;
    EXPECT_NE(errors.find(") : error "), std::string::npos) << errors;
    EXPECT_EQ(errors.back(), '\n');

    // Without error reporting nothing is printed.
    errors.clear();
    // With `raiseerror` off, the compiler sends nothing to the error function.
    EXPECT_FALSE(run("local x = ;", false));
    EXPECT_EQ(errors, "");
}

TEST_F(StdlibTest, RuntimeErrorsPrintTheReportCallStackAndLocals)
{
    EXPECT_FALSE(run("function inner(a) {\n"
                     "    local s = \"text\", f = 1.5, b = true, n = null, t = {}, arr = [];\n"
                     "    throw \"boom\";\n"
                     "}\n"
                     "inner(42);\n"));
    EXPECT_EQ(errors.rfind("\nAN ERROR HAS OCCURRED [boom]\n\nCALLSTACK\n", 0), 0u) << errors;
    EXPECT_NE(errors.find("*FUNCTION [inner()] test line [3]\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("\nLOCALS\n"), std::string::npos) << errors;
    for (const char *line : {"[a] 42\n", "[s] \"text\"\n", "[f] 1.5\n", "[b] true\n", "[n] NULL\n",
                             "[t] TABLE\n", "[arr] ARRAY\n"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << " in " << errors;
    // Error reports go only to the error function, never to print.
    EXPECT_EQ(printed, "");

    errors.clear();
    EXPECT_FALSE(run("throw 12;"));
    // A value that is not a string is reported as "unknown".
    EXPECT_EQ(errors.rfind("\nAN ERROR HAS OCCURRED [unknown]\n\nCALLSTACK\n", 0), 0u) << errors;
}

TEST_F(StdlibTest, NoErrorFunctionMeansNoOutput)
{
    // Without an error function, neither script failures nor a direct `sqstd_printcallstack` print
    // anything.
    sq_setprintfunc(v, capture_print, nullptr);
    EXPECT_FALSE(run("throw \"quiet\";"));
    EXPECT_FALSE(run("local x = ;"));
    sqstd_printcallstack(v);
    EXPECT_EQ(errors, "");
}

TEST_F(StdlibTest, PrintfGoesThroughThePrintFunction)
{
    // `printf` formats in the script and sends the text through the print function.
    EXPECT_TRUE(run("printf(\"%s-%03d\\n\", \"a\", 7);"));
    EXPECT_EQ(printed, "a-007\n");
    sq_setprintfunc(v, nullptr, capture_error);
    // With no print function the text is dropped, and the call still succeeds.
    EXPECT_TRUE(run("printf(\"lost\");"));
    EXPECT_EQ(printed, "a-007\n");
}

TEST_F(StdlibTest, RegexpInstancesFreeTheirPatterns)
{
    // Under the leak checker, a pattern not released with its instance shows.
    EXPECT_TRUE(run("local r = regexp(\"(a+)b\");\n"
                    "for (local i = 0; i < 100; i++) regexp(\"[a-z]+\" + i);\n"
                    "r.capture(\"xaab\");\n"));
    // An unclosed group fails to construct; `run` suppresses the report, and the message stays as
    // the last error.
    EXPECT_FALSE(run("regexp(\"(\");", false));
    EXPECT_EQ(lasterror(), "expected paren");
}

} // namespace
