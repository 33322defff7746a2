// The script host as other parts of the runtime use it: the root VM found
// from a thread, running source text and files, and an error report that
// leaves the error being reported in place for the code that called.
#include "host_fixture.h"

namespace
{

using HostTest = HostFixture;

TEST_F(HostTest, EveryThreadFindsTheRootVM)
{
    EXPECT_EQ(tazu_root_vm(v), v);
    HSQUIRRELVM thread = sq_newthread(v, 64);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(tazu_root_vm(thread), v);
    sq_pop(v, 1);
}

TEST_F(HostTest, DoBufferReportsCompileAndRuntimeErrors)
{
    SQInteger top = sq_gettop(v);
    const char ok[] = "answer <- 6 * 7";
    EXPECT_EQ(tazu_vm_dobuffer(v, ok, sizeof ok - 1, "unit"), SQ_OK);
    EXPECT_EQ(host_errors, "");

    const char bad[] = "local = 1";
    EXPECT_TRUE(SQ_FAILED(tazu_vm_dobuffer(v, bad, sizeof bad - 1, "unit")));
    EXPECT_EQ(host_errors.rfind("unit line = (1) column = (", 0), 0u) << host_errors;

    host_errors.clear();
    const char raise[] = "throw { message = \"boom\", domain = \"unit\", code = 3 }";
    EXPECT_TRUE(SQ_FAILED(tazu_vm_dobuffer(v, raise, sizeof raise - 1, "unit")));
    EXPECT_EQ(host_errors.rfind("\nAN ERROR HAS OCCURRED [unit:3: boom]\n\nCALLSTACK\n", 0), 0u)
        << host_errors;
    EXPECT_EQ(sq_gettop(v), top);

    // The root-table slot made by the first buffer is there.
    sq_pushroottable(v);
    sq_pushstring(v, "answer", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 42);
    sq_settop(v, top);
}

TEST_F(HostTest, TheReportedErrorStaysTheLastError)
{
    // The handler looks up "message", "domain" and "code" on the error; the
    // failed lookups must not replace the error the caller gets back.
    const char src[] = "throw 12345";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, sizeof src - 1, "unit", SQTrue)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    EXPECT_NE(host_errors.find("[12345]"), std::string::npos);
    sq_getlasterror(v);
    SQInteger n = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &n)));
    EXPECT_EQ(n, 12345);
    sq_pop(v, 1);
}

TEST_F(HostTest, NoErrorFunctionMeansNoReport)
{
    sq_setprintfunc(v, sq_getprintfunc(v), nullptr);
    const char raise[] = "throw \"silent\"";
    EXPECT_TRUE(SQ_FAILED(tazu_vm_dobuffer(v, raise, sizeof raise - 1, "unit")));
    EXPECT_EQ(host_errors, "");
}

TEST_F(HostTest, DoFileRunsWithTheRootTable)
{
    EXPECT_TRUE(SQ_FAILED(tazu_vm_dofile(v, "/nonexistent/tazu/script.nut")));
    EXPECT_EQ(host_errors, "");
}

} // namespace
