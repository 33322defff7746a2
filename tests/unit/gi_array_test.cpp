// C arrays, GArray, GPtrArray, GByteArray, string vectors, lists and hash
// tables through GIMarshallingTests, in every direction and transfer the
// library offers. In-arguments are checked by the library's assertions.
#include "gi_fixture.h"

namespace
{

// j(a): the elements of an array joined by commas; t(h): the entries of a
// table as key=value, sorted.
const char *const kHelpers =
    "function j(a) { local s = \"\"; foreach (i, v in a) s += (i ? \",\" : \"\") + v; return s }\n"
    "function t(h) { local k = []; foreach (key, v in h) k.append(key + \"=\" + v); k.sort();"
    " return j(k) }\n";

// One table-driven case: the space-separated names of the GIMarshallingTests functions to bind,
// the script to run after the helpers, and the exact text the run must print, where a failing
// script is expected as a line beginning with "ERROR:".
struct ArrayCase {
    const char *functions;
    const char *source;
    const char *expected;
};

// Adds check, so that every test below is only a list of cases sent through the same bind-then-run
// steps.
class GiArrayTest : public GiTest
{
  protected:
    // Binds the case's functions before running, because the scripts call them by bare name.
    // kHelpers is put in front of the source so that j and t exist when the case uses them. The
    // source is streamed into the failure message because several cases share function names and
    // only the script tells them apart.
    void check(const ArrayCase &c)
    {
        bind_words("GIMarshallingTests", c.functions);
        EXPECT_EQ(run(std::string(kHelpers) + c.source), c.expected) << c.source;
    }
};

// C arrays whose length travels in a separate parameter, in the return, in, out and in-out
// directions. The _etc variants return a list: r[0] is the array and r[1] the extra result.
TEST_F(GiArrayTest, PlainArraysWithLengths)
{
    // Some expected outputs show the marshalling, not just the values. The in-out case grows the
    // array from four to five elements ("-2,-1,0,1,2"). array_uint8_in accepts both a string and a
    // list of integers. The unichar cases yield one element per character, so ♥ is a single
    // element rather than several bytes.
    const ArrayCase cases[] = {
        {"array_return", "print(j(array_return()))", "-1,0,1,2"},
        {"array_return_etc", "local r = array_return_etc(5, 9); print(j(r[0]) + \" \" + r[1])",
         "5,0,1,9 14"},
        {"array_in array_in_len_before array_in_guint64_len array_in_guint8_len",
         "local a = [-1, 0, 1, 2]; array_in(a); array_in_len_before(a); array_in_guint64_len(a);"
         "array_in_guint8_len(a); print(\"ok\")",
         "ok"},
        // The length parameter, given explicitly, is replaced by the real count.
        {"array_in", "array_in([-1, 0, 1, 2], 99); print(\"ok\")", "ok"},
        {"array_in_len_zero_terminated",
         "array_in_len_zero_terminated([-1, 0, 1, 2]); print(\"ok\")", "ok"},
        {"array_int64_in array_uint64_in",
         "array_int64_in([-1, 0, 1, 2]); array_uint64_in([-1, 0, 1, 2]); print(\"ok\")", "ok"},
        {"array_bool_in array_bool_out",
         "array_bool_in([true, false, true, true]); print(j(array_bool_out()))",
         "true,false,true,true"},
        {"array_enum_in array_flags_in",
         "array_enum_in([0, 1, 42]); array_flags_in([1, 2, 4]); print(\"ok\")", "ok"},
        {"array_string_in", "array_string_in([\"foo\", \"bar\"]); print(\"ok\")", "ok"},
        {"array_uint8_in",
         "array_uint8_in(\"abcd\"); array_uint8_in([97, 98, 99, 100]); print(\"ok\")", "ok"},
        {"array_in_nonzero_nonlen", "array_in_nonzero_nonlen(1, \"abcd\"); print(\"ok\")", "ok"},
        {"array_out array_out_etc", "print(j(array_out()) + \" \" + j(array_out_etc(3, 4)[0]))",
         "-1,0,1,2 3,0,1,4"},
        {"array_inout array_inout_etc",
         "print(j(array_inout([-1, 0, 1, 2])) + \" \" + j(array_inout_etc(7, [-1, 0, 1, 2], "
         "8)[0]))",
         "-2,-1,0,1,2 7,-1,0,1,8"},
        {"array_unichar_in array_unichar_out",
         "array_unichar_in(\"const ♥ utf8\"); print(j(array_unichar_out()))",
         "c,o,n,s,t, ,♥, ,u,t,f,8"},
    };
    // EXPECT_EQ inside check does not abort, so a failing case still lets the later cases run.
    for (const auto &c : cases)
        check(c);
}

// Fixed-size arrays must match their declared size exactly. Zero-terminated arrays end at their
// terminator, and a null zero-terminated return is expected to give an empty array (len 0), not
// null. Wrong shapes are expected to fail with the argument's name and the counts involved.
TEST_F(GiArrayTest, FixedSizeAndZeroTerminatedArrays)
{
    // The in-out forms show the direction works both ways. array_fixed_inout keeps four elements
    // but reverses them ("2,1,0,-1"), while the zero-terminated in-out result grows from three
    // elements to four.
    const ArrayCase cases[] = {
        // Fixed-size results hold exactly their size, zeros included.
        {"array_fixed_int_return array_fixed_short_return",
         "print(j(array_fixed_int_return()) + \" \" + j(array_fixed_short_return()))",
         "-1,0,1,2 -1,0,1,2"},
        {"array_fixed_int_in array_fixed_short_in",
         "array_fixed_int_in([-1, 0, 1, 2]); array_fixed_short_in([-1, 0, 1, 2]); print(\"ok\")",
         "ok"},
        {"array_fixed_out array_fixed_inout",
         "print(j(array_fixed_out()) + \" \" + j(array_fixed_inout([-1, 0, 1, 2])))",
         "-1,0,1,2 2,1,0,-1"},
        {"array_fixed_int_in", "array_fixed_int_in([1, 2])",
         "ERROR: tazu: argument 'ints': expected 4 elements, got 2"},
        {"array_zero_terminated_return array_zero_terminated_return_null",
         "print(j(array_zero_terminated_return()) + \" \" + "
         "array_zero_terminated_return_null().len())",
         "0,1,2 0"},
        {"array_zero_terminated_in array_zero_terminated_out array_zero_terminated_inout",
         "array_zero_terminated_in([\"0\", \"1\", \"2\"]);"
         "print(j(array_zero_terminated_out()) + \" \" + j(array_zero_terminated_inout([\"0\", "
         "\"1\", \"2\"])))",
         "0,1,2 -1,0,1,2"},
        {"array_zero_terminated_return_unichar", "print(j(array_zero_terminated_return_unichar()))",
         "c,o,n,s,t, ,♥, ,u,t,f,8"},
        {"gstrv_return gstrv_in gstrv_out gstrv_inout",
         "gstrv_in([\"0\", \"1\", \"2\"]); print(j(gstrv_return()) + \" \" + j(gstrv_out()) + \" "
         "\" + j(gstrv_inout([\"0\", \"1\", \"2\"])))",
         "0,1,2 0,1,2 -1,0,1,2"},
        {"array_string_in", "array_string_in(1)",
         "ERROR: tazu: invalid array size for string array argument"},
    };
    // As in the other tests, every case runs even after one fails.
    for (const auto &c : cases)
        check(c);
}

// GArray, GPtrArray and GByteArray under transfer none, container and full. Results are
// concatenated without separators, so "0,1,20,1,20,1,2" is three copies of "0,1,2": every transfer
// mode must give the same contents.
TEST_F(GiArrayTest, GrowableArraysAndByteArrays)
{
    // For the byte array, indexing the result gives numbers, so b[1] and b[2] print as 49 and 255,
    // and len() counts every byte. The in-out cases reuse one list `a` for all three calls, so
    // each call must leave the script's list unchanged for the next one to see "0,1,2".
    const ArrayCase cases[] = {
        {"garray_int_none_return garray_uint64_none_return",
         "print(j(garray_int_none_return()) + \" \" + j(garray_uint64_none_return()))",
         "-1,0,1,2 0,-1"},
        {"garray_utf8_none_return garray_utf8_container_return garray_utf8_full_return",
         "print(j(garray_utf8_none_return()) + j(garray_utf8_container_return()) + "
         "j(garray_utf8_full_return()))",
         "0,1,20,1,20,1,2"},
        {"garray_int_none_in garray_uint64_none_in garray_utf8_none_in garray_bool_none_in "
         "garray_unichar_none_in",
         "garray_int_none_in([-1, 0, 1, 2]); garray_uint64_none_in([0, -1]); "
         "garray_utf8_none_in([\"0\", \"1\", \"2\"]);"
         "garray_bool_none_in([true, false, true, true]); garray_unichar_none_in(\"const ♥ "
         "utf8\"); print(\"ok\")",
         "ok"},
        {"garray_utf8_none_out garray_utf8_container_out garray_utf8_full_out "
         "garray_utf8_full_out_caller_allocated",
         "print(j(garray_utf8_none_out()) + j(garray_utf8_container_out()) + "
         "j(garray_utf8_full_out()) + j(garray_utf8_full_out_caller_allocated()))",
         "0,1,20,1,20,1,20,1,2"},
        {"garray_utf8_none_inout garray_utf8_container_inout garray_utf8_full_inout",
         "local a = [\"0\", \"1\", \"2\"]; print(j(garray_utf8_none_inout(a)) + \" \" + "
         "j(garray_utf8_container_inout(a)) + \" \" + j(garray_utf8_full_inout(a)))",
         "-2,-1,0,1 -2,-1,0,1 -2,-1,0,1"},
        {"gptrarray_utf8_none_return gptrarray_utf8_container_return gptrarray_utf8_full_return",
         "print(j(gptrarray_utf8_none_return()) + j(gptrarray_utf8_container_return()) + "
         "j(gptrarray_utf8_full_return()))",
         "0,1,20,1,20,1,2"},
        {"gptrarray_utf8_none_in gptrarray_utf8_none_out gptrarray_utf8_container_out "
         "gptrarray_utf8_full_out",
         "gptrarray_utf8_none_in([\"0\", \"1\", \"2\"]); print(j(gptrarray_utf8_none_out()) + "
         "j(gptrarray_utf8_container_out()) + j(gptrarray_utf8_full_out()))",
         "0,1,20,1,20,1,2"},
        {"gptrarray_utf8_none_inout gptrarray_utf8_container_inout gptrarray_utf8_full_inout",
         "local a = [\"0\", \"1\", \"2\"]; print(j(gptrarray_utf8_none_inout(a)) + \" \" + "
         "j(gptrarray_utf8_container_inout(a)) + \" \" + j(gptrarray_utf8_full_inout(a)))",
         "-2,-1,0,1 -2,-1,0,1 -2,-1,0,1"},
        // Byte arrays carry their bytes, zeros included, as strings.
        {"bytearray_full_return bytearray_none_in",
         "local b = bytearray_full_return(); bytearray_none_in(b); print(b.len() + \" \" + b[1] + "
         "\" \" + b[2])",
         "4 49 255"},
    };
    // Each case is checked separately, as above.
    for (const auto &c : cases)
        check(c);
}

// GList, GSList and GHashTable results. t sorts its "key=value" strings before joining, so the
// hash table's iteration order never affects the expected text. The guint32 list shows that an
// unsigned element comes back as 4294967295, not -1.
TEST_F(GiArrayTest, ListsAndHashTables)
{
    // Sorting is by string, so "-1=1" comes before "0=0". The two in-direction cases are expected
    // to fail with the same message, whatever the argument is.
    const ArrayCase cases[] = {
        {"glist_int_none_return glist_uint32_none_return glist_utf8_none_return",
         "print(j(glist_int_none_return()) + \" \" + j(glist_uint32_none_return()) + \" \" + "
         "j(glist_utf8_none_return()))",
         "-1,0,1,2 0,4294967295 0,1,2"},
        {"glist_utf8_container_return glist_utf8_full_return glist_utf8_none_out "
         "glist_utf8_container_out glist_utf8_full_out",
         "print(j(glist_utf8_container_return()) + j(glist_utf8_full_return()) + "
         "j(glist_utf8_none_out()) + j(glist_utf8_container_out()) + j(glist_utf8_full_out()))",
         "0,1,20,1,20,1,20,1,20,1,2"},
        {"gslist_int_none_return gslist_utf8_full_return gslist_utf8_container_out",
         "print(j(gslist_int_none_return()) + \" \" + j(gslist_utf8_full_return()) + \" \" + "
         "j(gslist_utf8_container_out()))",
         "-1,0,1,2 0,1,2 0,1,2"},
        {"ghashtable_int_none_return ghashtable_utf8_none_return ghashtable_utf8_full_return",
         "print(t(ghashtable_int_none_return()) + \" \" + t(ghashtable_utf8_none_return()) + \" \" "
         "+ t(ghashtable_utf8_full_return()))",
         "-1=1,0=0,1=-1,2=-2 -1=1,0=0,1=-1,2=-2 -1=1,0=0,1=-1,2=-2"},
        {"ghashtable_utf8_container_out ghashtable_utf8_full_out",
         "print(t(ghashtable_utf8_container_out()) + \" \" + t(ghashtable_utf8_full_out()))",
         "-1=1,0=0,1=-1,2=-2 -1=1,0=0,1=-1,2=-2"},
        // Lists and hash tables are not taken from scripts.
        {"glist_int_none_in", "glist_int_none_in([-1, 0, 1, 2])",
         "ERROR: tazu: unsupported argument type"},
        {"ghashtable_int_none_in", "ghashtable_int_none_in({})",
         "ERROR: tazu: unsupported argument type"},
    };
    // Runs every case, continuing past failures.
    for (const auto &c : cases)
        check(c);
}

} // namespace
