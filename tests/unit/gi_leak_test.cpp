// Ten thousand rounds of calls that hand ownership across the bridge both
// ways: transfer-full strings, string vectors, arrays, lists, hash tables,
// objects, records, GValues, variants and callback results. Leak detection
// of the sanitizer build checks that everything is freed; the resident set
// growth over the loop (printed) must stay small in the plain build, where
// freed memory is reused at once (the address sanitizer quarantines it).
#include <fstream>
#include <string>

#include "proc_status.h"
#include "gi_fixture.h"

namespace
{

TEST_F(GiTest, TenThousandOwnershipRoundsLeakNothing)
{
    bind_class("GIMarshallingTests", "Object");
    bind_class("GIMarshallingTests", "BoxedStruct");
    bind_class("GLib", "Variant");
    bind_class("Regress", "TestObj");
    bind_words(
        "GIMarshallingTests",
        "utf8_full_return utf8_full_out utf8_full_inout gstrv_return garray_utf8_full_return "
        "gptrarray_utf8_full_return glist_utf8_full_return ghashtable_utf8_full_return "
        "array_struct_take_in bytearray_full_return gvalue_copy array_gvariant_full_in "
        "array_zero_terminated_return_unichar garray_utf8_full_inout "
        "gptrarray_utf8_container_inout");
    bind_words("Regress", "test_callback_return_full test_owned_gerror_callback test_closure");
    const std::string round =
        "function round() {\n"
        "  local s = utf8_full_return() + utf8_full_out() + utf8_full_inout(\"const ♥ utf8\");\n"
        "  local n = gstrv_return().len() + garray_utf8_full_return().len() +\n"
        "    gptrarray_utf8_full_return().len() + glist_utf8_full_return().len() +\n"
        "    ghashtable_utf8_full_return().len() + bytearray_full_return().len() +\n"
        "    array_zero_terminated_return_unichar().len();\n"
        "  local a = [\"0\", \"1\", \"2\"];\n"
        "  n += garray_utf8_full_inout(a).len() + gptrarray_utf8_container_inout(a).len();\n"
        "  local o = Object.full_return();\n"
        "  local o2 = Object.full_inout(Object.new(42));\n"
        "  local b = []; for (local i = 1; i <= 3; i++) { local r = BoxedStruct(); r.long_ = i; "
        "b.append(r) }\n"
        "  array_struct_take_in(b);\n"
        "  n += gvalue_copy(\"text\").len();\n"
        "  n += array_gvariant_full_in([Variant.new_int32(27), "
        "Variant.new_string(\"Hello\")]).len();\n"
        "  test_callback_return_full(function() { return TestObj.new_from_file(\"x\") });\n"
        "  test_owned_gerror_callback(function(e) { n += e.code });\n"
        "  n += test_closure(function() { return 1 });\n"
        "  return n;\n"
        "}\n"
        "function rounds(count) { local n = 0; for (local i = 0; i < count; i++) n = round(); "
        "return n }\n";
    ASSERT_EQ(run(round + "print(rounds(1))"), "61");
    // Warm-up: caches, class instances and allocator pools reach their size.
    ASSERT_EQ(run("print(rounds(1000))"), "61");
    collect();
    long before = status_kib("VmRSS:");
    ASSERT_EQ(run("print(rounds(10000))"), "61");
    collect();
    long growth = status_kib("VmRSS:") - before;
    std::printf("[leak-loop] resident set growth over 10000 rounds: %ld KiB\n", growth);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(growth, 2048) << "the loop keeps memory it should have freed";
#endif
}

} // namespace
