// A runtime per test for the base library and default delegate tests, driven
// only through the embedding API: scripts are compiled with sq_compilebuffer
// and run with sq_call, and print/error output is captured with
// sq_setprintfunc. A small script prelude defines show(x), which renders a
// value as text: strings quoted, floats always with a decimal point or an
// exponent, arrays in brackets, tables with their keys sorted.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "squirrel.h"

class BaseLibTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        v = sq_open(1024);
        sq_setsharedforeignptr(v, this);
        sq_setprintfunc(v, PrintFn, ErrorFn);
        ASSERT_TRUE(RunRaw(kPrelude)) << LastError();
    }
    void TearDown() override
    {
        EXPECT_EQ(sq_gettop(v), 0) << "the test left values on the stack";
        sq_close(v);
    }

    static BaseLibTest *Of(HSQUIRRELVM vm)
    {
        return static_cast<BaseLibTest *>(sq_getsharedforeignptr(vm));
    }
    static void Append(std::string &to, const SQChar *fmt, va_list args)
    {
        char buf[4096];
        int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
        if (n > 0)
            to.append(buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
    }
    static void PrintFn(HSQUIRRELVM vm, const SQChar *fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        Append(Of(vm)->out, fmt, args);
        va_end(args);
    }
    static void ErrorFn(HSQUIRRELVM vm, const SQChar *fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        Append(Of(vm)->err, fmt, args);
        va_end(args);
    }

    // The VM's last error as text (its type name in angle brackets when it
    // is not a string).
    std::string LastError()
    {
        sq_getlasterror(v);
        std::string text;
        const SQChar *s;
        SQInteger len;
        if (SQ_SUCCEEDED(sq_getstringandsize(v, -1, &s, &len))) {
            text.assign(s, (size_t)len);
        } else {
            sq_typeof(v, -1);
            sq_getstring(v, -1, &s);
            text = std::string("<") + s + ">";
            sq_pop(v, 1);
        }
        sq_pop(v, 1);
        return text;
    }

    // Compiles and runs src with the root table as `this`; on success the
    // script's return value is left on the stack when keep is set.
    bool RunRaw(const std::string &src, bool keep = false)
    {
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQFalse))) {
            compile_failed = true;
            return false;
        }
        compile_failed = false;
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, keep ? SQTrue : SQFalse, SQFalse))) {
            sq_settop(v, top);
            return false;
        }
        if (keep)
            sq_remove(v, -2);
        else
            sq_settop(v, top);
        return true;
    }

    // Runs the statements and returns show() of their return value, or
    // "error: <message>" when they fail.
    std::string Run(const std::string &stmts)
    {
        if (!RunRaw("return show((function() {\n" + stmts + "\n})())", true)) {
            if (compile_failed)
                ADD_FAILURE() << "compile error: " << LastError() << "\n" << stmts;
            return "error: " + LastError();
        }
        const SQChar *s = "";
        sq_getstring(v, -1, &s);
        std::string text = s;
        sq_pop(v, 1);
        return text;
    }

    // show() of one expression.
    std::string Eval(const std::string &expr) { return Run("return (" + expr + ");"); }

    // The error message of failing statements ("<no error>" if they succeed).
    std::string Error(const std::string &stmts)
    {
        std::string r = Run(stmts);
        return r.rfind("error: ", 0) == 0 ? r.substr(7) : "<no error> " + r;
    }

    static constexpr const char *kPrelude = R"(
function show(x) {
    switch (type(x)) {
    case "string":
        return "\"" + x + "\"";
    case "float": {
        local s = x.tostring();
        foreach (c in s)
            if (c == '.' || c == 'e' || c == 'n')
                return s;
        return s + ".0";
    }
    case "array": {
        local s = "[";
        foreach (i, e in x)
            s += (i ? ", " : "") + show(e);
        return s + "]";
    }
    case "table": {
        local keys = [];
        foreach (k, _ in x)
            keys.append(k);
        keys.sort(@(a, b) show(a) <=> show(b));
        local s = "{";
        foreach (i, k in keys)
            s += (i ? ", " : "") + show(k) + ": " + show(x[k]);
        return s + "}";
    }
    case "null":
        return "null";
    case "integer":
    case "bool":
        return x.tostring();
    default:
        return type(x);
    }
}
)";

    HSQUIRRELVM v = nullptr;
    std::string out, err;
    bool compile_failed = false;
};
