// Libraries loaded at their first use: a stub called before its library is
// loaded resolves it and reaches the real function with every argument
// intact, and a library or function that cannot be found is reported
// without touching the slots. libm serves as the library: its functions
// take floating-point arguments, which travel in the vector registers the
// resolver must preserve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tazu_platform_delayload.h"

// clang-format off
#define TEST_MATH_FUNCTIONS(X, L) X(L, fma) X(L, ldexp) X(L, remquo)
#define TEST_MISSING_FUNCTIONS(X, L) X(L, tazu_test_function_nobody_defines)
// clang-format on

TAZU_DELAYED_LIBRARY(test_math_library, "libm.so.6", TEST_MATH_FUNCTIONS)
TAZU_DELAYED_LIBRARY(test_missing_function_library, "libm.so.6", TEST_MISSING_FUNCTIONS)

namespace
{

// Calls through pointers, so that the compiler cannot fold the calls into
// constants and really enters the stubs.
double (*volatile call_fma)(double, double, double) = fma;
double (*volatile call_ldexp)(double, int) = ldexp;
double (*volatile call_remquo)(double, double, int *) = remquo;

TEST(DelayloadTest, FirstCallLoadsTheLibraryAndKeepsEveryArgument)
{
    // CTest runs each test in a process of its own; in one run of the whole
    // program another test may have called these functions first.
    if (test_math_library.loaded)
        GTEST_SKIP() << "libm was loaded by an earlier test of this process";
    void *before = tazu_delayed_fma;
    // Mixed integer and vector-register arguments, on the resolver's path.
    EXPECT_EQ(call_ldexp(0.75, 4), 12.0);
    EXPECT_TRUE(test_math_library.loaded);
    EXPECT_NE(tazu_delayed_fma, before);
    // Three vector-register arguments, now straight through the slot.
    EXPECT_EQ(call_fma(2.0, 3.0, 0.5), 6.5);
    int quotient = 0;
    EXPECT_EQ(call_remquo(7.0, 2.0, &quotient), -1.0);
    EXPECT_EQ(quotient & 7, 4);
    std::string error;
    EXPECT_TRUE(tazu_platform_delayload(test_math_library, error));
    EXPECT_TRUE(error.empty());
}

TEST(DelayloadTest, MissingLibraryOrFunctionIsReportedAndChangesNothing)
{
    TazuDelayedLibrary absent = {"libtazu-test-absent.so.0",
                                 test_missing_function_library_functions, 1, false};
    void *before = tazu_delayed_tazu_test_function_nobody_defines;
    std::string error;
    EXPECT_FALSE(tazu_platform_delayload(absent, error));
    EXPECT_EQ(error.rfind("cannot load libtazu-test-absent.so.0: ", 0), 0u) << error;
    EXPECT_FALSE(absent.loaded);

    error.clear();
    EXPECT_FALSE(tazu_platform_delayload(test_missing_function_library, error));
    EXPECT_EQ(error, "cannot load libm.so.6: no function tazu_test_function_nobody_defines");
    EXPECT_FALSE(test_missing_function_library.loaded);
    EXPECT_EQ(tazu_delayed_tazu_test_function_nobody_defines, before);
}

} // namespace
