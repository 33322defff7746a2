// Value conversion through calls into GIMarshallingTests: scalars at their
// limits in every direction, strings with each transfer, objects with their
// references, and GValues. The library asserts on what it receives, so a
// wrong in-value aborts the test process.
#include "gi_fixture.h"

namespace
{

// p is prepended to every case and prints its argument followed by a newline, so each printed
// value ends in \n in the expected strings. The error rows in the tables end without one.
const char *const kLine = "function p(x) { print(x + \"\\n\") }\n";

// One table row: the names in functions are bound from GIMarshallingTests, then source runs after
// p's definition, and expected must equal the whole output of run.
struct ScriptCase {
    const char *functions; // space-separated names to bind
    const char *source;
    const char *expected;
};

class GiValueTest : public GiTest
{
  protected:
    // Binding happens just before each run. The source is streamed into the failure message so
    // that a failing row can be found among the many rows of a table.
    void check(const ScriptCase &c)
    {
        bind_words("GIMarshallingTests", c.functions);
        EXPECT_EQ(run(std::string(kLine) + c.source), c.expected) << c.source;
    }
};

// The in-out rows pass one limit and expect the other back: int8_inout_max_min(127) gives -128,
// int16_inout_min_max(-32768) gives 32767, and uint8_inout(255) gives 0. size_return prints -1
// just as uint64 does. Several outs arrive as one array, so (1, 2, 3) prints 3:123 and a return
// plus an out prints 6,7. The int64 minimum is written as -9223372036854775807 - 1 because
// 9223372036854775808 does not fit a signed 64-bit literal.
TEST_F(GiValueTest, IntegersAtTheirLimitsInEveryDirection)
{
    const ScriptCase cases[] = {
        {"int8_return_max int8_return_min", "p(int8_return_max()); p(int8_return_min())",
         "127\n-128\n"},
        {"int8_in_max int8_in_min", "int8_in_max(127); int8_in_min(-128); p(\"ok\")", "ok\n"},
        {"int8_out_max int8_out_min", "p(int8_out_max()); p(int8_out_min())", "127\n-128\n"},
        {"int8_inout_max_min", "p(int8_inout_max_min(127))", "-128\n"},
        {"uint8_return uint8_in uint8_inout",
         "p(uint8_return()); uint8_in(255); p(uint8_inout(255))", "255\n0\n"},
        {"int16_return_max int16_in_min int16_inout_min_max",
         "p(int16_return_max()); int16_in_min(-32768); p(int16_inout_min_max(-32768))",
         "32767\n32767\n"},
        {"uint16_return uint16_in", "p(uint16_return()); uint16_in(65535)", "65535\n"},
        {"int32_return_min int32_in_max int32_out_min",
         "p(int32_return_min()); int32_in_max(2147483647); p(int32_out_min())",
         "-2147483648\n-2147483648\n"},
        {"uint32_return uint32_in uint32_out",
         "p(uint32_return()); uint32_in(4294967295); p(uint32_out())", "4294967295\n4294967295\n"},
        {"int64_return_max int64_in_min int64_inout_max_min",
         "p(int64_return_max()); int64_in_min(-9223372036854775807 - 1);"
         "p(int64_inout_max_min(9223372036854775807))",
         "9223372036854775807\n-9223372036854775808\n"},
        // A uint64 above the signed range reads as negative; the same bits go back.
        {"uint64_return uint64_in uint64_inout",
         "local u = uint64_return(); p(u); uint64_in(u); p(uint64_inout(u))", "-1\n0\n"},
        {"short_return_max long_return_min ssize_return_max size_return",
         "p(short_return_max()); p(long_return_min()); p(ssize_return_max()); p(size_return())",
         "32767\n-9223372036854775808\n9223372036854775807\n-1\n"},
        {"int_three_in_three_out",
         "local r = int_three_in_three_out(1, 2, 3); p(r.len() + \":\" + r[0] + r[1] + r[2])",
         "3:123\n"},
        {"int_return_out", "local r = int_return_out(); p(r[0] + \",\" + r[1])", "6,7\n"},
        {"int_out_out", "local r = int_out_out(); p(r[0] + \",\" + r[1])", "6,7\n"},
    };
    for (const auto &c : cases)
        check(c);
}

// The in-out boolean turns true into false. Doubles are compared against a bound rather than
// printed, so rounding to the script's float cannot change the result. time_t passes 1234567890
// in, reads it back from the return, and gets 0 from the in-out.
TEST_F(GiValueTest, BooleansFloatsAndTimes)
{
    const ScriptCase cases[] = {
        {"boolean_return_true boolean_return_false",
         "p(boolean_return_true()); p(boolean_return_false())", "true\nfalse\n"},
        {"boolean_in_true boolean_in_false boolean_out_true",
         "boolean_in_true(true); boolean_in_false(false); p(boolean_out_true())", "true\n"},
        {"boolean_inout_true_false", "p(boolean_inout_true_false(true))", "false\n"},
        // Script floats are 32-bit: G_MAXFLOAT survives, doubles are rounded.
        {"float_return float_in float_inout",
         "local f = float_return(); float_in(f); p(float_inout(f) > 0 && float_inout(f) < 1e-37)",
         "true\n"},
        {"double_return double_out", "p(double_return() > 1e30); p(double_out() > 1e30)",
         "true\ntrue\n"},
        {"time_t_return time_t_in time_t_inout",
         "p(time_t_return()); time_t_in(1234567890); p(time_t_inout(1234567890))",
         "1234567890\n0\n"},
    };
    for (const auto &c : cases)
        check(c);
}

// Every return and out value, whatever its transfer, must read back exactly "const ♥ utf8", so the
// multibyte character has to survive both directions. Both in-out rows expect an empty string
// back. The dangling out arrives as null. The last row passes null only for the one argument that
// allows none.
TEST_F(GiValueTest, StringsWithEveryTransfer)
{
    const ScriptCase cases[] = {
        {"utf8_none_return utf8_full_return", "p(utf8_none_return()); p(utf8_full_return())",
         "const ♥ utf8\nconst ♥ utf8\n"},
        {"utf8_none_in", "utf8_none_in(\"const ♥ utf8\"); p(\"ok\")", "ok\n"},
        {"utf8_none_out utf8_full_out", "p(utf8_none_out()); p(utf8_full_out())",
         "const ♥ utf8\nconst ♥ utf8\n"},
        // The callee frees the in value of a transfer-full in-out string.
        {"utf8_none_inout utf8_full_inout",
         "p(utf8_none_inout(\"const ♥ utf8\") == \"\");"
         "p(utf8_full_inout(\"const ♥ utf8\") == \"\")",
         "true\ntrue\n"},
        {"utf8_dangling_out", "p(utf8_dangling_out())", "null\n"},
        {"int_one_in_utf8_two_in_one_allows_none",
         "int_one_in_utf8_two_in_one_allows_none(1, null, \"3\"); p(\"ok\")", "ok\n"},
    };
    for (const auto &c : cases)
        check(c);
}

// Type refusals name the parameter as C declares it, such as 'v' and 'utf8'. A null for a
// non-nullable string is refused before any call, and a GType parameter is unsupported. An extra
// argument reports the count given and the count expected, which appears twice here as 1 or 1 and
// 0 or 0.
TEST_F(GiValueTest, RefusalsAndNullability)
{
    const ScriptCase cases[] = {
        {"int8_in_max", "int8_in_max(\"x\")",
         "ERROR: tazu: argument 'v': expected integer, got string"},
        {"boolean_in_true", "boolean_in_true(1)",
         "ERROR: tazu: argument 'v': expected bool, got integer"},
        {"utf8_none_in", "utf8_none_in(null)", "ERROR: tazu: argument 'utf8' is not nullable"},
        {"gtype_in", "gtype_in(1)", "ERROR: tazu: unsupported argument type"},
        {"int8_in_max", "int8_in_max(1, 2)",
         "ERROR: int8_in_max: wrong number of arguments (got 2, expected 1 or 1)"},
        {"int8_return_max", "int8_return_max(1)",
         "ERROR: int8_return_max: wrong number of arguments (got 1, expected 0 or 0)"},
    };
    for (const auto &c : cases)
        check(c);
}

// The call cannot reach utf8_full_in's C code, so the bridge raises the invocation GError. The
// script catches it as an instance with domain g-invoke-error-quark and a non-empty message.
TEST_F(GiValueTest, UndefinedSymbolsRaiseTheInvocationGError)
{
    bind("GIMarshallingTests", "utf8_full_in");
    EXPECT_EQ(run("try { utf8_full_in(\"const ♥ utf8\") } catch (e) {"
                  "  print(typeof e + \" \" + e.domain + \" \" + (e.message.len() > 0)) }"),
              "instance g-invoke-error-quark true");
}

} // namespace

namespace
{

// Every test starts with these three classes bound; the scripts refer to them by their short names
// Object, SubObject and TestObj.
class GiObjectTest : public GiTest
{
  protected:
    void SetUp() override
    {
        GiTest::SetUp();
        bind_class("GIMarshallingTests", "Object");
        bind_class("GIMarshallingTests", "SubObject");
        bind_class("Regress", "TestObj");
    }

    // The reference count of the object held by the global `name`.
    guint refcount(const char *name)
    {
        // A global that holds no native pointer is counted as 0 rather than passed to G_OBJECT.
        gpointer up = pointer_of(name);
        return up ? G_OBJECT(up)->ref_count : 0;
    }
};

// A transfer-full result is held only by the script, so its count is exactly 1. For none_return,
// the count before is read first and only the change is checked: a second wrapper adds one, and
// dropping that global takes it back off.
TEST_F(GiObjectTest, ReferencesFollowTheTransfer)
{
    // Transfer full hands over the only reference; transfer none adds one.
    EXPECT_EQ(run("full <- Object.full_return(); none <- Object.none_return()"), "");
    EXPECT_EQ(refcount("full"), 1u);
    guint before = refcount("none");
    EXPECT_EQ(run("none2 <- Object.none_return()"), "");
    EXPECT_EQ(refcount("none"), before + 1);
    EXPECT_EQ(run("none2 = null"), "");
    EXPECT_EQ(refcount("none"), before);
    EXPECT_EQ(run("out <- Object.full_out()"), "");
    EXPECT_EQ(refcount("out"), 1u);
}

TEST_F(GiObjectTest, ObjectsAndMethodsRoundTrip)
{
    // The method sets the object's int through a property; method() asserts it.
    EXPECT_EQ(run("local o = Object.new(1); o.method_with_default_implementation(42); o.method();"
                  "o.none_in(); print(o instanceof Object)"),
              "true");
    // Each wrap is a new instance; a derived type uses its own class.
    EXPECT_EQ(run("local a = Object.none_return(); local b = Object.none_return(); print(a == b)"),
              "false");
    // A transfer-none in-out object comes back wrapped as a script instance.
    EXPECT_EQ(run("local o = Object.new(42); local r = Object.none_inout(o); print(typeof r)"),
              "instance");
}

// The nullable obj parameter accepts a TestObj or null. It refuses another class or a string,
// naming what it got.
TEST_F(GiObjectTest, InstancesOfTheWrongTypeAreRefused)
{
    bind("Regress", "func_obj_null_in");
    EXPECT_EQ(
        run("func_obj_null_in(Object.new(1))"),
        "ERROR: tazu: argument 'obj': expected Regress.TestObj, got GIMarshallingTests.Object");
    EXPECT_EQ(run("func_obj_null_in(\"x\")"),
              "ERROR: tazu: argument 'obj': expected Regress.TestObj, got string");
    EXPECT_EQ(
        run("func_obj_null_in(TestObj.new_from_file(\"x\")); func_obj_null_in(null); print(1)"),
        "1");
    // A method called with an instance of the wrong class is refused, and so is one called with a
    // plain table.
    EXPECT_EQ(run("Object.method.call(TestObj.new_from_file(\"x\"))"),
              "ERROR: tazu: instance: expected GIMarshallingTests.Object, got Regress.TestObj");
    EXPECT_EQ(run("Object.method.call({})"), "ERROR: tazu: method called on non-instance");
    // Calling the class directly yields an instance with no native pointer, which cannot be passed
    // as an argument.
    EXPECT_EQ(run("func_obj_null_in(TestObj())"),
              "ERROR: tazu: argument 'obj': instance of Regress.TestObj has no native pointer");
}

// Although the callee dropped a reference on the object it received, o still counts 1 and is
// distinct from r. The reference given up was therefore an extra one taken for the call.
TEST_F(GiObjectTest, TransferFullInOutTakesItsOwnReference)
{
    // The callee unrefs the object it takes and returns a new one.
    EXPECT_EQ(run("o <- Object.new(42); r <- Object.full_inout(o); print(o == r)"), "false");
    EXPECT_EQ(refcount("o"), 1u);
    EXPECT_EQ(refcount("r"), 1u);
}

} // namespace
