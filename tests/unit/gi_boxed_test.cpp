// Records, boxed values, unions, GBytes and GVariants as values, enums and
// flags, GErrors as values, fundamental instances that are not GObjects,
// and the boxed ownership registry.
#include "gi_fixture.h"

namespace
{

// Binds the record, union, Variant and Bytes classes before each test, because the scripts test
// instanceof against them and call their methods; each test then binds only the functions it uses.
class GiBoxedTest : public GiTest
{
  protected:
    void SetUp() override
    {
        GiTest::SetUp();
        // Binding happens after the base setup, and each name becomes a class the scripts can
        // refer to directly.
        for (const char *name : {"BoxedStruct", "SimpleStruct", "PointerStruct", "Union"})
            bind_class("GIMarshallingTests", name);
        bind_class("GLib", "Variant");
        bind_class("GLib", "Bytes");
    }
};

// Records returned by functions come back as instances that can be passed to their own methods,
// such as inv. Mismatched records are expected to fail with the argument's name and both type
// names.
TEST_F(GiBoxedTest, RecordsGoBackToCheckedParameters)
{
    bind_words("GIMarshallingTests",
               "boxed_struct_returnv boxed_struct_out boxed_struct_inout simple_struct_returnv "
               "pointer_struct_returnv union_returnv");
    EXPECT_EQ(run("local b = boxed_struct_returnv(); b.inv(); boxed_struct_out().inv();"
                  "print(b instanceof BoxedStruct)"),
              "true");
    EXPECT_EQ(
        run("simple_struct_returnv().inv(); pointer_struct_returnv().inv(); union_returnv().inv();"
            "print(\"ok\")"),
        "ok");
    // The callee frees the in value of a transfer-full in-out record: it
    // gets a copy, and the script keeps its own.
    EXPECT_EQ(run("local b = boxed_struct_returnv(); local r = boxed_struct_inout(b); b.inv();"
                  "print(r instanceof BoxedStruct)"),
              "true");
    EXPECT_EQ(run("boxed_struct_inout(simple_struct_returnv())"),
              "ERROR: tazu: argument 'struct_': expected GIMarshallingTests.BoxedStruct, got "
              "GIMarshallingTests.SimpleStruct");
    // call runs SimpleStruct's method with a Union instance as `this`, so the check on the
    // instance itself is exercised, not only the argument check.
    EXPECT_EQ(run("SimpleStruct.inv.call(union_returnv())"),
              "ERROR: tazu: instance: expected GIMarshallingTests.SimpleStruct, got "
              "GIMarshallingTests.Union");
}

// Arrays of records, both inline and as pointers: the elements must be read at the record's own
// size and offsets.
TEST_F(GiBoxedTest, RecordArraysUseTheRecordSize)
{
    bind_words("GIMarshallingTests", "array_fixed_out_struct array_zero_terminated_return_struct "
                                     "gptrarray_boxed_struct_full_return");
    // Two inline records of the struct's real size: the second one is read
    // at its own offset (its fields are 6 and 7, which simple_struct_inv
    // checks).
    EXPECT_EQ(run("local a = array_fixed_out_struct(); a[1].inv(); print(a.len())"), "2");
    EXPECT_EQ(run("local a = array_zero_terminated_return_struct(); print(a.len() + \" \" + (a[2] "
                  "instanceof BoxedStruct))"),
              "3 true");
    EXPECT_EQ(
        run("local a = gptrarray_boxed_struct_full_return(); print(a.len() + \" \" + a[2].long_)"),
        "3 44");
    // The expected "7 6 6" shows that the fields of the first element and of the second element
    // are read separately.
    EXPECT_EQ(run("local a = array_fixed_out_struct(); print(a[0].long_ + \" \" + a[0].int8 + \" "
                  "\" + a[1].long_)"),
              "7 6 6");
}

// `b <-` creates a root-table slot, so the instance outlives the run and can be looked up by
// pointer_of. The registry is expected to report G_TYPE_BYTES while b holds the value, and 0 once
// b is set to null.
TEST_F(GiBoxedTest, OwnedBoxedValuesAreFreedWithTheirInstance)
{
    bind_words("GIMarshallingTests", "gbytes_full_return gbytes_none_in");
    EXPECT_EQ(run("b <- gbytes_full_return(); gbytes_none_in(b); local d = b.get_data();"
                  "print(d.len() + \" \" + d[1] + \" \" + d[3])"),
              "4 49 51");
    // A GBytes instance passes as a byte array with its length.
    bind("GIMarshallingTests", "array_uint8_in");
    EXPECT_EQ(run("array_uint8_in(Bytes.new(\"abcd\")); print(\"ok\")"), "ok");
    // The pointer is read while b still refers to the instance; after `b = null` the name no
    // longer leads to it.
    gpointer bytes = pointer_of("b");
    EXPECT_EQ(tazu_boxed_owned_type(bytes), G_TYPE_BYTES);
    EXPECT_EQ(run("b = null"), "");
    EXPECT_EQ(tazu_boxed_owned_type(bytes), 0u);
}

// A constructed Variant must not stay floating and must be registered as owned. The same
// two-element list is then passed under all three transfer modes, and each must still print "27
// Hello".
TEST_F(GiBoxedTest, VariantsAsInstancesAndInArrays)
{
    bind_words("GIMarshallingTests",
               "array_gvariant_none_in array_gvariant_container_in array_gvariant_full_in");
    // A constructed variant is an instance that owns it (floating refs sunk).
    EXPECT_EQ(run("v <- Variant.new_int32(27); print(v instanceof Variant)"), "true");
    gpointer variant = pointer_of("v");
    ASSERT_NE(variant, nullptr);
    EXPECT_FALSE(g_variant_is_floating(static_cast<GVariant *>(variant)));
    EXPECT_EQ(tazu_boxed_owned_type(variant), G_TYPE_VARIANT);
    for (const char *fn :
         {"array_gvariant_none_in", "array_gvariant_container_in", "array_gvariant_full_in"}) {
        std::string source = std::string("local r = ") + fn +
                             "([v, Variant.new_string(\"Hello\")]); print(r[0] + \" \" + r[1])";
        EXPECT_EQ(run(source), "27 Hello") << fn;
    }
}

// Enums and flags cross as integers, so "0 1 2" are the plain values. A GError returned or given
// out is an instance with domain, code and message. One raised by the call is caught in the script
// with the same fields.
TEST_F(GiBoxedTest, EnumsFlagsAndGErrorValues)
{
    bind_words("GIMarshallingTests",
               "enum_returnv enum_in enum_inout genum_returnv genum_in flags_returnv flags_in "
               "flags_inout no_type_flags_returnv gerror gerror_out gerror_out_transfer_none "
               "gerror_return gerror_array_in");
    EXPECT_EQ(run("enum_in(enum_returnv()); genum_in(genum_returnv()); flags_in(flags_returnv());"
                  "print(enum_inout(42) + \" \" + flags_inout(flags_returnv()) + \" \" + "
                  "no_type_flags_returnv())"),
              "0 1 2");
    // A GError value is an instance, not a thrown error.
    EXPECT_EQ(
        run("local e = gerror_return(); print(e.domain + \" \" + e.code + \" \" + e.message)"),
        "gi-marshalling-tests-gerror-domain 5 gi-marshalling-tests-gerror-message");
    EXPECT_EQ(run("local r = gerror_out(); print(r[0].message + \" / \" + r[1])"),
              "gi-marshalling-tests-gerror-message / we got an error, life is shit");
    EXPECT_EQ(run("local r = gerror_out_transfer_none(); print(r[0].code + \" / \" + r[1])"),
              "5 / we got an error, life is shit");
    EXPECT_EQ(
        run("try { gerror() } catch (e) { print(e.domain + \" \" + e.code + \" \" + e.message) }"),
        "gi-marshalling-tests-gerror-domain 5 gi-marshalling-tests-gerror-message");
    EXPECT_EQ(run("try { gerror_array_in([1, 2, 3]) } catch (e) { print(e.code) }"), "5");
}

// Fundamental types keep their own reference count, which the test reads directly from memory
// right after the instance header. Taking another reference through ref.call must raise it from 1
// to 2, and clearing g must drop it back to 1.
TEST_F(GiBoxedTest, FundamentalInstancesUseTheirOwnReferences)
{
    bind_class("Regress", "TestFundamentalObject");
    bind_class("Regress", "TestFundamentalSubObject");
    bind_class("GObject", "ParamSpec");
    bind_words("GIMarshallingTests", "param_spec_return param_spec_out");
    EXPECT_EQ(run("f <- TestFundamentalSubObject.new(\"data\"); print(f instanceof "
                  "TestFundamentalSubObject)"),
              "true");
    auto *fundamental = static_cast<gint *>(pointer_of("f"));
    ASSERT_NE(fundamental, nullptr);
    // The instance header is a GTypeInstance; the count follows it.
    gint *refcount =
        reinterpret_cast<gint *>(reinterpret_cast<char *>(fundamental) + sizeof(GTypeInstance));
    EXPECT_EQ(*refcount, 1);
    EXPECT_EQ(run("g <- TestFundamentalObject.ref.call(f)"), "");
    EXPECT_EQ(*refcount, 2);
    EXPECT_EQ(run("g = null"), "");
    EXPECT_EQ(*refcount, 1);

    EXPECT_EQ(run("p <- param_spec_return(); q <- param_spec_out(); print(p instanceof ParamSpec)"),
              "true");
    // A returned ParamSpec instance is expected to hold exactly one reference, so the binding
    // neither leaks a reference nor drops its own.
    auto *param = static_cast<TazuParam *>(pointer_of("p"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->ref_count, 1u);
    EXPECT_STREQ(g_param_spec_get_name(param), "test-param");
}

} // namespace
