// Record classes against the conformance libraries: construction (plain and
// boxed, opaque refused), fields read and written by type (the C side
// asserts what it receives), embedded records, methods and constructors,
// and who frees the memory.
#include "gi_classes_fixture.h"

namespace
{

using RecordClassTest = GiClassesTest;

// A freshly constructed SimpleStruct reads 0 0 although three arguments were given. A BoxedStruct
// reads 0, null and an empty g_strv. The writes are never printed; only the C-side checks see
// them. TestStructA's clone must carry every written value, including the int8 minimum -128 and
// the double 2.5, and must be an instance of the same class.
TEST_F(RecordClassTest, ConstructedRecordsStartZeroedAndFieldWritesReachC)
{
    expose("GIMarshallingTests", "SimpleStruct");
    expose("GIMarshallingTests", "BoxedStruct");
    expose("GIMarshallingTests", "Union");
    expose("Regress", "TestStructA");
    // inv and method assert the field values in C.
    EXPECT_EQ(script(R"(
        local s = GIMarshallingTests.SimpleStruct(1, 2, 3) // arguments are ignored
        say(s.long_, s.int8)
        s.long_ = 6
        s.int8 = 7
        s.method()
        s.inv()
        local b = GIMarshallingTests.BoxedStruct()
        say(b.long_, b.string_, b.g_strv.len()) // a null vector reads as empty
        b.long_ = 42
        b.inv()
        local u = GIMarshallingTests.Union()
        u.long_ = 42
        u.method()
        local a = Regress.TestStructA()
        a.some_int = -5
        a.some_int8 = -128
        a.some_double = 2.5
        a.some_enum = 1
        local c = a.clone()
        say(c.some_int, c.some_int8, c.some_double, c.some_enum, c instanceof Regress.TestStructA)
    )"),
              "0 0\n0 null 0\n-5 -128 2.5 1 true\n")
        << errors;
}

// These records are filled by C rather than by the script. returnv gives 42, "hello" and a
// three-entry vector whose first and third entries print as 0 and 2. After frob, the ten-element
// fixed array reads 42 at index 0 and 51 at index 9, and just_int reads 7. An object stored in a
// record field reads back as a TestObj whose int is still 12.
TEST_F(RecordClassTest, RecordsFromCReadEveryFieldKind)
{
    expose("GIMarshallingTests", "BoxedStruct");
    expose("Regress", "TestStructC");
    expose("Regress", "TestObj");
    expose("Regress", "TestStructFixedArray");
    EXPECT_EQ(script(R"(
        local b = GIMarshallingTests.BoxedStruct.returnv()
        say(b.long_, b.string_, b.g_strv.len(), b.g_strv[0], b.g_strv[2])
        local c = Regress.TestStructC()
        local o = tazu.new_object(Regress.TestObj, {int = 12})
        c.obj = o
        c.another_int = 3
        say(c.another_int, c.obj.int, c.obj instanceof Regress.TestObj)
        local f = Regress.TestStructFixedArray()
        f.frob()
        say(f.just_int, f.array.len(), f.array[0], f.array[9])
    )"),
              "42 hello 3 0 2\n3 12 true\n7 10 42 51\n")
        << errors;
}

// Every field of the records with pointers, lists, arrays, unions and
// qualified types, read from zeroed memory; the scalars written back.
TEST_F(RecordClassTest, FieldsOfEveryKindReadFromZeroedRecords)
{
    for (const char *name : {"TestStructD", "TestStructE", "TestStructF", "TestStructA"})
        expose("Regress", name);
    // Zeroed memory still gives every container field a length of 0, while the union field reads
    // with length 2. The GType field some_type reads 0 but writing it is refused as an unsupported
    // type. The scalars ref_count and data7 round-trip at 3 and the 8-bit maximum 255, and data1
    // reads null.
    EXPECT_EQ(script(R"(
        local d = Regress.TestStructD()
        say(d.array1.len(), d.array2.len(), d.list.len(), d.garray.len())
        local e = Regress.TestStructE()
        say(e.some_type, e.some_union.len())
        say(fails(@() e.some_type = 5))
        local f = Regress.TestStructF()
        f.ref_count = 3
        f.data7 = 255
        say(f.ref_count, f.data1, f.data7)
    )"),
              "0 0 0 0\n0 2\ntazu: unsupported argument type\n3 null 255\n")
        << errors;
}

// A record of another type, where C expects one, is refused before C sees
// it.
TEST_F(RecordClassTest, RecordsOfTheWrongTypeAreRefused)
{
    expose("GIMarshallingTests", "SimpleStruct");
    expose("Regress", "TestStructA");
    // The method is taken from SimpleStruct's class and called with a TestStructA as its instance.
    // The refusal therefore comes from the instance check, and the message names both the expected
    // and the received class.
    EXPECT_EQ(script(R"(
        local a = Regress.TestStructA()
        say(fails(@() GIMarshallingTests.SimpleStruct.method.call(a)))
    )"),
              "tazu: instance: expected GIMarshallingTests.SimpleStruct, got Regress.TestStructA\n")
        << errors;
}

// The three alternative constructors all yield some_int8 5, from the inputs 5, (2, 3) and "5", so
// equals is true between them. Copies of TestBoxed, TestBoxedB and TestSimpleBoxedB keep their
// fields, including the long 123456789. A record filled with 5, 6 and 7.0 must equal const_return.
TEST_F(RecordClassTest, BoxedConstructorsAndMethods)
{
    expose("Regress", "TestBoxed");
    expose("Regress", "TestBoxedB");
    expose("Regress", "TestBoxedC");
    expose("Regress", "TestSimpleBoxedA");
    expose("Regress", "TestSimpleBoxedB");
    EXPECT_EQ(script(R"(
        local x = Regress.TestBoxed.new_alternative_constructor1(5)
        local y = Regress.TestBoxed.new_alternative_constructor2(2, 3)
        local z = Regress.TestBoxed.new_alternative_constructor3("5")
        say(x.some_int8, y.some_int8, z.some_int8, x.equals(y), x.equals(z))
        local copy = x.copy()
        say(copy.some_int8, copy instanceof Regress.TestBoxed)
        local bb = Regress.TestBoxedB.new(7, 123456789)
        say(bb.some_int8, bb.some_long, bb.copy().some_long)
        say(Regress.TestBoxedC.new().another_thing)
        local sa = Regress.TestSimpleBoxedA()
        sa.some_int = 5; sa.some_int8 = 6; sa.some_double = 7.0
        say(sa.equals(Regress.TestSimpleBoxedA.const_return()))
        local sb = Regress.TestSimpleBoxedB()
        sb.some_int8 = 3
        say(sb.copy().some_int8)
    )"),
              "5 5 5 true true\n5 true\n7 123456789 123456789\n42\ntrue\n3\n")
        << errors;
}

// Writing through x.nested_a changes x itself: equals turns false after writing x alone and true
// once y holds the same 9. The view survives dropping b and a collection, still reading 4.
// __tazu_parent leads back to the owning TestStructB, whose clone also holds 4. Assigning a whole
// record to the embedded field is refused.
TEST_F(RecordClassTest, EmbeddedRecordsAreViewsThatKeepTheirRecordAlive)
{
    expose("Regress", "TestBoxed");
    expose("Regress", "TestSimpleBoxedA");
    expose("Regress", "TestStructB");
    expose("Regress", "TestStructA");
    EXPECT_EQ(script(R"(
        local x = Regress.TestBoxed.new()
        local y = Regress.TestBoxed.new()
        x.nested_a.some_int = 9
        say(x.nested_a.some_int, x.equals(y))
        y.nested_a.some_int = 9
        say(x.equals(y), x.nested_a instanceof Regress.TestSimpleBoxedA)
        // The view outlives every other reference to its record.
        local b = Regress.TestStructB()
        b.nested_a.some_int8 = 4
        local view = b.nested_a
        b = null
        collectgarbage()
        say(view.some_int8)
        local c = view.__tazu_parent.clone()
        say(c.nested_a.some_int8)
        say(fails(@() x.nested_a = Regress.TestSimpleBoxedA()))
    )"),
              "9 false\ntrue true\n4\n4\n"
              "tazu: cannot replace embedded record field 'nested_a' (write its fields instead)\n")
        << errors;
}

// Unknown field reads and writes fail with the engine's plain missing-index message, without the
// tazu prefix. A refused string write leaves string_ null, and a string given to an integer field
// is refused under the argument name 'value'. TestBoxedD cannot be built by calling the class
// because its record size is zero, but its new constructor works and get_magic gives 5 for ("ab",
// 3).
TEST_F(RecordClassTest, FieldAndConstructionErrors)
{
    expose("GIMarshallingTests", "BoxedStruct");
    expose("Regress", "TestBoxedD");
    expose("Regress", "TestStructA");
    EXPECT_EQ(script(R"(
        local b = GIMarshallingTests.BoxedStruct()
        say(fails(@() b.nope))
        say(fails(@() b.nope = 1))
        say(fails(@() b.string_ = "text"))
        say(b.string_)
        say(fails(@() b.long_ = "x"))
        say(fails(@() Regress.TestBoxedD()))
        say(Regress.TestBoxedD.new("ab", 3).get_magic())
        // The class member wins over the field of the same name; the
        // instance default delegate stays reachable.
        local a = Regress.TestStructA()
        say(a.getclass() == Regress.TestStructA, typeof a.clone)
    )"),
              "the index doesn't exist\nthe index doesn't exist\n"
              "tazu: cannot write string field 'string_' (strings in records are read-only)\n"
              "null\ntazu: argument 'value': expected integer, got string\n"
              "tazu: cannot construct zero-sized GI record\n5\ntrue function\n")
        << errors;
}

// tazu_boxed_owned_type gives the boxed GType for a record the script owns, and 0 otherwise. Only
// the constructed BoxedStruct is owned; the plain SimpleStruct and the record from returnv are
// not.
TEST_F(RecordClassTest, OwnershipFollowsWhereTheRecordCameFrom)
{
    expose("GIMarshallingTests", "BoxedStruct");
    expose("GIMarshallingTests", "SimpleStruct");
    run(R"(
        constructed <- GIMarshallingTests.BoxedStruct()
        plain <- GIMarshallingTests.SimpleStruct()
        borrowed <- GIMarshallingTests.BoxedStruct.returnv()
    )");
    ASSERT_EQ(errors, "");
    // The GType is looked up by its C type name so it can be compared with what the bridge records
    // for owned records.
    GType boxed = g_type_from_name("GIMarshallingTestsBoxedStruct");
    gpointer constructed = global_pointer("constructed");
    ASSERT_NE(constructed, nullptr);
    EXPECT_EQ(tazu_boxed_owned_type(constructed), boxed);
    EXPECT_EQ(tazu_boxed_owned_type(global_pointer("plain")), 0u);
    EXPECT_EQ(tazu_boxed_owned_type(global_pointer("borrowed")), 0u);
    // Collecting the constructed instance frees its copy; the borrowed one
    // is left to C (freeing static memory would crash the sanitizer build).
    run("constructed = null; borrowed = null; plain = null; collectgarbage()");
    // The raw pointer was saved before collection. Passing it here shows that the bridge no longer
    // lists it as owned once its wrapper is gone.
    EXPECT_EQ(tazu_boxed_owned_type(constructed), 0u);
    // Calling returnv again after the borrowed wrapper was collected still reads 42, so the memory
    // it returns was left in place.
    EXPECT_EQ(run("print(GIMarshallingTests.BoxedStruct.returnv().long_)"), "42");
}

} // namespace
