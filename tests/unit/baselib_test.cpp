// The global functions and constants of the base library, run as scripts
// through the embedding API.
#include "baselib_fixture.h"

#include <vector>

using BaseLib = BaseLibTest;

// The sizes are in bytes for this build: one-byte characters, eight-byte integers and four-byte
// floats.
TEST_F(BaseLib, VersionConstants)
{
    EXPECT_EQ(Eval("_version_"), "\"Squirrel 3.2 stable\"");
    EXPECT_EQ(Eval("_versionnumber_"), "320");
    EXPECT_EQ(Eval("[_charsize_, _intsize_, _floatsize_]"), "[1, 8, 4]");
}

TEST_F(BaseLib, RegisteredFunctionsCarryTheirNamesAndChecks)
{
    // A paramscheck of 2 counts the implicit this plus one argument. A null typecheck means print
    // checks no types.
    EXPECT_EQ(Eval("print.getinfos()"),
              "{\"name\": \"print\", \"native\": true, \"paramscheck\": 2, \"typecheck\": null}");
    // ".n": any value, then integer|float (raw-type bits 2 and 4).
    EXPECT_EQ(Eval("getstackinfos.getinfos().typecheck"), "[-1, 6]");
    // With only this passed, print fails the count of 2.
    EXPECT_EQ(Error("print()"), "wrong number of parameters");
    // Parameters are numbered from the first one after this. A string is outside the integer|float
    // mask.
    EXPECT_EQ(Error("array(\"3\")"),
              "parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
}

TEST_F(BaseLib, Assert)
{
    // assert passes on any true value and returns nothing, so the statements' own 5 is shown.
    EXPECT_EQ(Run("assert(1); assert(true, \"no\"); return 5;"), "5");
    EXPECT_EQ(Error("assert(0)"), "assertion failed");
    // A false condition with a second argument raises that argument. A non-string such as 42
    // becomes its text, and an array becomes its printed identity, so only its prefix is compared.
    EXPECT_EQ(Error("assert(null, \"custom\")"), "custom");
    EXPECT_EQ(Error("assert(false, 42)"), "42");
    EXPECT_EQ(Error("assert(0.0, [1])").rfind("(array : 0x", 0), 0u);
    EXPECT_EQ(Error("assert()"), "wrong number of parameters");
}

TEST_F(BaseLib, PrintAndErrorGoToTheHostFunctions)
{
    // print writes its argument unchanged, so "%s" stays literal. No separator or newline is added
    // between calls, and error's text goes to err, not out.
    EXPECT_EQ(Run("print(\"a%sb\"); print(1); print(2.5); print(null); error(true);"), "null");
    EXPECT_EQ(out, "a%sb12.5null");
    EXPECT_EQ(err, "true");
    // The _tostring metamethod is honoured, and its failure propagates.
    EXPECT_EQ(Run("class C { function _tostring() { return \"C!\"; } } print(C());"), "null");
    // out accumulates across Run calls within one test, because the fixture never clears it.
    EXPECT_EQ(out, "a%sb12.5nullC!");
    EXPECT_EQ(Error("class D { function _tostring() { throw \"bad\"; } } print(D());"), "bad");
}

TEST_F(BaseLib, PrintWithoutHostFunctionDoesNothing)
{
    // With no host functions, print and error produce nothing and the script carries on to return
    // 3.
    sq_setprintfunc(v, nullptr, nullptr);
    EXPECT_EQ(Run("print(1); error(2); return 3;"), "3");
}

TEST_F(BaseLib, ArrayConstructor)
{
    // A float size is truncated (2.9 gives 2). Two separate array(2, []) calls build two different
    // literals, so their elements differ.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"array(3)", "[null, null, null]"},
        {"array(2, 0)", "[0, 0]"},
        {"array(2.9)", "[null, null]"},
        {"array(0, 1)", "[]"},
        {"array(2, [])[0] == array(2, [])[1]", "false"},
    };
    for (auto &[expr, expected] : cases)
        EXPECT_EQ(Eval(expr), expected) << expr;
    // The fill value is shared, not copied.
    EXPECT_EQ(Run("local a = array(2, []); a[0].append(1); return a;"), "[[1], [1]]");
    // -1.0e30 is checked as negative before any size limit. 1 << 40 is rejected as too large even
    // with no fill value.
    EXPECT_EQ(Error("array(-1)"), "negative size");
    EXPECT_EQ(Error("array(1 << 40)"), "array size too large");
    EXPECT_EQ(Error("array(0x7fffffffffffffff, 1)"), "array size too large");
    EXPECT_EQ(Error("array(-1.0e30)"), "negative size");
}

TEST_F(BaseLib, TypeIgnoresTypeofMetamethod)
{
    // type reports raw type names. The script closure show and the native print both report
    // "function".
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"type(null)", "\"null\""},
        {"type(1)", "\"integer\""},
        {"type(1.0)", "\"float\""},
        {"type(true)", "\"bool\""},
        {"type(\"\")", "\"string\""},
        {"type({})", "\"table\""},
        {"type([])", "\"array\""},
        {"type(print)", "\"function\""},
        {"type(show)", "\"function\""},
        {"type({}.weakref())", "\"weakref\""},
        {"type(newthread(show))", "\"thread\""},
    };
    for (auto &[expr, expected] : cases)
        EXPECT_EQ(Eval(expr), expected) << expr;
    // type ignores _typeof while typeof honours it, and a class reports "class".
    EXPECT_EQ(Run("class C { function _typeof() { return \"custom\"; } }"
                  "local c = C(); return [type(c), typeof c, type(C)];"),
              "[\"instance\", \"custom\", \"class\"]");
}

TEST_F(BaseLib, RootAndConstTables)
{
    // setroottable returns the old root, which is put back before returning. Without that, Run's
    // trailing lookup of show in the root table would fail.
    EXPECT_EQ(Run("local t = { x = 1 }; local old = setroottable(t);"
                  "local now = getroottable(); setroottable(old);"
                  "return [now == t, old == getroottable(), now.x];"),
              "[true, true, 1]");
    EXPECT_EQ(Error("setroottable(1)"), "invalid type");
    EXPECT_EQ(Run("local c = { k = 2 }; local old = setconsttable(c);"
                  "local now = getconsttable(); setconsttable(old);"
                  "return [now == c, old == getconsttable()];"),
              "[true, true]");
    EXPECT_EQ(Error("setconsttable(null)"), "invalid type, expected table");
}

TEST_F(BaseLib, CompileString)
{
    // compilestring returns a closure. call supplies its this, and without a name the source is
    // "unnamedbuffer".
    EXPECT_EQ(Eval("compilestring(\"return 1\")()"), "1");
    EXPECT_EQ(Eval("compilestring(\"return this.x\").call({ x = 7 })"), "7");
    EXPECT_EQ(Eval("compilestring(\"return 1\", \"named\").getinfos().src"), "\"named\"");
    EXPECT_EQ(Eval("compilestring(\"return 1\").getinfos().src"), "\"unnamedbuffer\"");
    // Embedded zero bytes do not end the source.
    EXPECT_EQ(Eval("compilestring(\"local a = \\\"x\\\\0y\\\"; return a.len()\")()"), "3");
}

namespace
{
int compile_handler_calls = 0;
void CountingCompileHandler(HSQUIRRELVM, const SQChar *, const SQChar *, SQInteger, SQInteger)
{
    compile_handler_calls++;
}
} // namespace

TEST_F(BaseLib, CompileStringErrorBypassesTheCompileErrorHandler)
{
    // The counter is global, so it is reset before this test's own count.
    compile_handler_calls = 0;
    sq_setcompilererrorhandler(v, CountingCompileHandler);
    // A compile error in compilestring is raised as a script error carrying the message. The
    // host's compile handler is not called.
    EXPECT_EQ(Error("compilestring(\"return (\")"), "expression expected");
    EXPECT_EQ(compile_handler_calls, 0);
    EXPECT_EQ(Error("compilestring(1)"),
              "parameter 1 has an invalid type 'integer' ; expected: 'string'");
}

TEST_F(BaseLib, CalleeAndDummy)
{
    // callee returns the closure that is currently running, so it equals f.
    EXPECT_EQ(Run("function f() { return callee(); } return f() == f;"), "true");
    EXPECT_EQ(Eval("dummy()"), "null");
    // At the outermost level there is no calling closure.
    sq_pushroottable(v);
    sq_pushstring(v, "callee", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    // Called straight from the host with the root table as this, there is no script frame. sq_call
    // removes the argument but leaves the callee closure, so the root table and callee remain for
    // the pop of 2.
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(LastError(), "no closure in the calls stack");
    sq_pop(v, 2);
}

TEST_F(BaseLib, GetStackInfos)
{
    EXPECT_EQ(Run("function f(a, b) {\n"
                  "    local c = a + b;\n"
                  "    return getstackinfos(1);\n"
                  "}\n"
                  "local i = f(1, 2), names = [];\n"
                  "foreach (k, _ in i.locals) names.append(k);\n"
                  "names.sort();\n"
                  "return [i.func, i.src, i.line, names, i.locals.a, i.locals.c];"),
              "[\"f\", \"test\", 4, [\"a\", \"b\", \"c\", \"this\"], 1, 3]");
    // Level 0 is getstackinfos itself: native, so it has no line, no locals and src "NATIVE".
    EXPECT_EQ(Eval("getstackinfos(0)"),
              "{\"func\": \"getstackinfos\", \"line\": -1, \"locals\": {}, \"src\": \"NATIVE\"}");
    // Levels beyond the stack, or negative ones, give null rather than an error.
    EXPECT_EQ(Eval("[getstackinfos(1000), getstackinfos(-1)]"), "[null, null]");
}

TEST_F(BaseLib, ErrorHandlerAndDebugHook)
{
    // acall raises errors (the handler runs before the error leaves the
    // callee), pacall does not.
    EXPECT_EQ(Run("local log = [];"
                  "seterrorhandler(function(e) { log.append(e); });"
                  "try { (function() { throw \"boom\"; }).acall([null]); }"
                  "catch (e) { log.append(\"caught \" + e); }"
                  "try { (function() { throw \"x\"; }).pacall([null]); }"
                  "catch (e) { log.append(\"caught \" + e); }"
                  "seterrorhandler(null);"
                  "try { (function() { throw \"y\"; }).acall([null]); } catch (e) {}"
                  "return log;"),
              "[\"boom\", \"caught boom\", \"caught x\"]");
    // The hook records only events whose name is "hooked", so the first call contributes two
    // events. After setdebughook(null), the second call adds none.
    EXPECT_EQ(Run("local events = [];"
                  "setdebughook(function(ev, src, line, name) {"
                  "    if (name == \"hooked\") events.append(ev); });"
                  "function hooked() { return 1; }"
                  "hooked(); setdebughook(null); hooked();"
                  "return events;"),
              "[99, 114]");
}

TEST_F(BaseLib, EnableDebugInfoAddsLineEventsToLaterCompilations)
{
    // Line events appear only for code compiled while debug info is on, so the first run adds none
    // (off is 0). The second reports the code's three lines. enabledebuginfo takes any value by
    // truth, so false and null switch it off and 1 on.
    EXPECT_EQ(Run("local lines = [];"
                  "setdebughook(function(ev, src, line, name) {"
                  "    if (ev == 'l' && src == \"dbg\") lines.append(line); });"
                  "local code = \"local a = 1\\nlocal b = 2\\nreturn a + b\";"
                  "enabledebuginfo(false);"
                  "compilestring(code, \"dbg\")();"
                  "local off = lines.len();"
                  "enabledebuginfo(1);"
                  "compilestring(code, \"dbg\")();"
                  "enabledebuginfo(null);"
                  "setdebughook(null);"
                  "return [off, lines];"),
              "[0, [1, 2, 3]]");
}

TEST_F(BaseLib, Threads)
{
    // The thread's function gets the root table as this. It is idle before the call and again
    // after returning 2 + 3.
    EXPECT_EQ(Run("local t = newthread(function(a, b) {"
                  "    return this == getroottable() ? a + b : -1; });"
                  "return [t.getstatus(), t.call(2, 3), t.getstatus()];"),
              "[\"idle\", 5, \"idle\"]");
    // call(1) stops at suspend with 2, leaving the thread suspended. wakeup(5) makes y 5, so it
    // returns 105 and is idle again.
    EXPECT_EQ(Run("local t = newthread(function(x) {"
                  "    local y = suspend(x + 1);"
                  "    return y + 100; });"
                  "local r = [t.getstatus()]; t.call(1); r.append(t.getstatus());"
                  "r.append(t.wakeup(5)); r.append(t.getstatus());"
                  "return r;"),
              "[\"idle\", \"suspended\", 105, \"idle\"]");
    // A thread can be called again once it has finished.
    EXPECT_EQ(Run("local t = newthread(@(x) x * 3); return [t.call(1), t.call(2)];"), "[3, 6]");
    // An integer fails the function parameter check of newthread.
    EXPECT_EQ(Error("newthread(1)"),
              "parameter 1 has an invalid type 'integer' ; expected: 'function|function'");
    // Below a native call (here map's callback) a thread cannot suspend.
    EXPECT_EQ(Error("newthread(function() { return [1].map(@(x) suspend(x)); }).call()"),
              "cannot suspend through native calls/metamethods");
}

TEST_F(BaseLib, SuspendValueReachesTheWaitingCall)
{
    // Trace: call(1) suspends with 1 + 1 = 2. wakeup(10) sets y to 10 and suspends with 20.
    // wakeup(5) sets z to 5 and returns 105.
    EXPECT_EQ(Run("local t = newthread(function(x) {"
                  "    local y = suspend(x + 1);"
                  "    local z = suspend(y * 2);"
                  "    return z + 100; });"
                  "return [t.call(1), t.wakeup(10), t.wakeup(5)];"),
              "[2, 20, 105]");
    // Without a value the waiting call receives null.
    EXPECT_EQ(Run("local t = newthread(function() { suspend(); return 1; });"
                  "return [t.call(), t.wakeup()];"),
              "[null, 1]");
}

TEST_F(BaseLib, CollectGarbage)
{
    // The cycles are made by one script and collected by the next: stale
    // registers of a running frame may still reach values it made.
    EXPECT_EQ(Run("function mk() { local a = {}, b = { a = a }; a.b <- b; }"
                  "collectgarbage(); mk();"),
              "null");
    // The first collection frees the table pair a and b that reference each other, giving 2. The
    // next finds nothing left, giving 0.
    EXPECT_EQ(Eval("collectgarbage()"), "2");
    EXPECT_EQ(Eval("collectgarbage()"), "0");
    EXPECT_EQ(Run("function mk() { local a = []; a.append(a); } mk();"), "null");
    // Instead of freeing, resurrectunreachable returns the unreachable values in an array. Its one
    // element is the array that contains itself.
    EXPECT_EQ(Run("local r = resurrectunreachable();"
                  "return [type(r), r.len(), r[0][0] == r[0]];"),
              "[\"array\", 1, true]");
    // Once collected, nothing unreachable remains, so the result is null.
    EXPECT_EQ(Run("collectgarbage(); return resurrectunreachable();"), "null");
}
