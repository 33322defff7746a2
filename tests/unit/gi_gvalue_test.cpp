// GValues both ways, directly and through GValue parameters of
// GIMarshallingTests, and GVariants to script values.
#include <cstring>

#include "gi_fixture.h"

namespace
{

// Adds to GiTest a helper that turns a GValue into one "type:text" string, so each case checks the
// script type and the value with a single comparison.
class GiGValueTest : public GiTest
{
  protected:
    // Converts `value` to a script value and returns its text form with its
    // type, like "integer:-5".
    std::string pushed(const GValue *value)
    {
        // tazu_push_gvalue leaves the converted value on top; the type name and the text form are
        // then pushed over it, and restoring `top` drops all of them at once.
        SQInteger top = sq_gettop(vm);
        tazu_push_gvalue(vm, value);
        std::string text;
        sq_typeof(vm, -1);
        const char *type = nullptr;
        sq_getstring(vm, -1, &type);
        text = type;
        sq_pop(vm, 1);
        // For null the text form is "null", which gives "null:null". For arrays the text after the
        // colon varies, which is why callers compare only a prefix.
        sq_tostring(vm, -1);
        const char *s = nullptr;
        sq_getstring(vm, -1, &s);
        text += std::string(":") + s;
        sq_settop(vm, top);
        return text;
    }
};

// Each case compiles "return <source>" and runs it to get a script value, stores it into a GValue
// of the case's type with tazu_get_gvalue, then converts it back with pushed. G_TYPE_UINT64 with
// -1 comes back as -1: the all-ones 64 bits are read back as a signed script integer.
TEST_F(GiGValueTest, ScalarsConvertBothWays)
{
    struct Case {
        GType type;
        const char *source; // script expression for the value
        const char *expected;
    } cases[] = {
        {G_TYPE_BOOLEAN, "true", "bool:true"},
        {G_TYPE_CHAR, "-5", "integer:-5"},
        {G_TYPE_UCHAR, "250", "integer:250"},
        {G_TYPE_INT, "-7", "integer:-7"},
        {G_TYPE_UINT, "4294967295", "integer:4294967295"},
        {G_TYPE_LONG, "-9000000000", "integer:-9000000000"},
        {G_TYPE_ULONG, "9000000000", "integer:9000000000"},
        {G_TYPE_INT64, "-9223372036854775807", "integer:-9223372036854775807"},
        {G_TYPE_UINT64, "-1", "integer:-1"},
        {G_TYPE_FLOAT, "1.5", "float:1.5"},
        {G_TYPE_DOUBLE, "2.25", "float:2.25"},
        {G_TYPE_STRING, "\"text\"", "string:text"},
        {G_TYPE_STRING, "null", "null:null"},
        {G_TYPE_STRV, "[\"a\", \"b\"]", "array:"},
    };
    for (const auto &c : cases) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, c.type);
        std::string source = std::string("return ") + c.source;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), source.size(), "t", SQTrue)));
        sq_pushroottable(vm);
        // With retval set, the result is pushed above the compiled closure, so it sits at -1 and
        // the later pop of 2 removes both.
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)));
        ASSERT_EQ(tazu_get_gvalue(vm, -1, &value), 0) << g_type_name(c.type);
        sq_pop(vm, 2);
        std::string text = pushed(&value);
        // Only the first strlen(expected) characters are compared. For G_TYPE_STRV, "array:"
        // matches whatever text the array gets.
        EXPECT_EQ(text.substr(0, std::strlen(c.expected)), c.expected) << g_type_name(c.type);
        g_value_unset(&value);
    }
}

// Each refused value must make tazu_get_gvalue return a negative result and leave the exact
// message as the VM's last error.
TEST_F(GiGValueTest, RefusalsNameTheProblem)
{
    struct Case {
        GType type;
        const char *source;
        const char *message;
    } cases[] = {
        {G_TYPE_INT, "\"x\"", "tazu: GValue of type gint expects integer, got string"},
        {G_TYPE_OBJECT, "1", "tazu: expected a GObject instance"},
        {G_TYPE_PARAM, "1", "tazu: unsupported GValue type"},
        {G_TYPE_VARIANT, "1", "tazu: GVariant GValue requires a GVariant instance"},
    };
    for (const auto &c : cases) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, c.type);
        // Assigning to a global prints nothing and raises nothing, so run returns an empty string.
        EXPECT_EQ(run(std::string("bad <- ") + c.source), "");
        sq_pushroottable(vm);
        sq_pushstring(vm, "bad", -1);
        sq_get(vm, -2);
        EXPECT_LT(tazu_get_gvalue(vm, -1, &value), 0);
        // The error is pushed above the root table and `bad`, which is why three values are
        // popped.
        sq_getlasterror(vm);
        const char *message = nullptr;
        sq_getstring(vm, -1, &message);
        EXPECT_STREQ(message, c.message);
        sq_pop(vm, 3);
        g_value_unset(&value);
    }
}

TEST_F(GiGValueTest, GValueParametersTakeAndGiveScriptValues)
{
    bind_all("GIMarshallingTests",
             {"gvalue_return", "gvalue_in", "gvalue_int64_in", "gvalue_out", "gvalue_int64_out",
              "gvalue_inout", "gvalue_out_caller_allocates", "gvalue_in_with_modification",
              "gvalue_flat_array", "return_gvalue_flat_array", "gvalue_copy", "gvalue_round_trip"});
    EXPECT_EQ(run("print(gvalue_return() + \" \" + gvalue_out() + \" \" + gvalue_int64_out())"),
              "42 42 9223372036854775807");
    // The in-out call's expected text, "42 string", shows that it gives back a string for an
    // integer argument.
    EXPECT_EQ(
        run("gvalue_in(42); gvalue_int64_in(9223372036854775807); gvalue_in_with_modification(42);"
            "print(gvalue_inout(42) + \" \" + typeof gvalue_inout(42))"),
        "42 string");
    EXPECT_EQ(run("print(gvalue_out_caller_allocates())"), "42");
    // Concatenation traces the element types: 42 + "42" gives "4242", then + true gives
    // "4242true". So the integer, string and bool each survive the round trip.
    EXPECT_EQ(run("gvalue_flat_array([42, \"42\", true]);"
                  "local a = return_gvalue_flat_array(); print(a[0] + a[1] + a[2])"),
              "4242true");
    EXPECT_EQ(run("print(gvalue_copy(\"s\") + gvalue_round_trip(7))"), "s7");
    // A table has no GValue form; the refusal reaches the script as an error, which run reports
    // after "ERROR: ".
    EXPECT_EQ(run("gvalue_in({})"), "ERROR: tazu: cannot make a GValue from this value");
}

// Each case parses GVariant text, pushes the converted value, and checks its type and text. The
// uint64 maximum turns into -1 as a signed script integer.
TEST_F(GiGValueTest, VariantsBecomePlainValues)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"true", "bool:true"},        {"byte 200", "integer:200"},
        {"int16 -3", "integer:-3"},   {"uint64 18446744073709551615", "integer:-1"},
        {"handle 5", "integer:5"},    {"1.5", "float:1.5"},
        {"'text'", "string:text"},    {"objectpath '/a/b'", "string:/a/b"},
        {"<42>", "integer:42"},       {"just 'x'", "string:x"},
        {"@ms nothing", "null:null"}, {"b'bytes'", "string:bytes"},
        {"(1, 'two')", "array:"},     {"{'k': <1>}", "table:"},
    };
    for (const auto &c : cases) {
        GVariant *variant = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
        ASSERT_NE(variant, nullptr) << c.text;
        g_variant_ref_sink(variant);
        SQInteger top = sq_gettop(vm);
        tazu_push_gvariant(vm, variant);
        sq_typeof(vm, -1);
        const char *type = nullptr;
        sq_getstring(vm, -1, &type);
        std::string text = type;
        sq_pop(vm, 1);
        // Arrays and tables have no fixed text form, so only their type is compared, followed by a
        // bare colon.
        if (text != "array" && text != "table") {
            sq_tostring(vm, -1);
            const char *s = nullptr;
            sq_getstring(vm, -1, &s);
            text += std::string(":") + s;
        } else {
            text += ":";
        }
        EXPECT_EQ(text, c.expected) << c.text;
        // Nested values: the tuple's second element, the dictionary's value.
        if (std::string(c.text) == "(1, 'two')") {
            // Leaves only the converted container on the stack, so that after the key is pushed it
            // sits at -2.
            sq_settop(vm, top + 1);
            // The tuple became an array, so index 1 holds its second element, 'two'.
            sq_pushinteger(vm, 1);
            sq_get(vm, -2);
            const char *s = nullptr;
            sq_getstring(vm, -1, &s);
            EXPECT_STREQ(s, "two");
        }
        if (std::string(c.text) == "{'k': <1>}") {
            sq_settop(vm, top + 1);
            // The dictionary became a table keyed by its string keys. The boxed <1> arrives
            // unwrapped as the integer 1.
            sq_pushstring(vm, "k", -1);
            sq_get(vm, -2);
            SQInteger n = 0;
            sq_getinteger(vm, -1, &n);
            EXPECT_EQ(n, 1);
        }
        sq_settop(vm, top);
        g_variant_unref(variant);
    }
}

} // namespace
