// Records: constructing plain, boxed and union records, their fields by
// type, embedded records written through views, methods and constructors,
// and the refusals (opaque records, string fields, unknown fields).
local Regress = import("Regress");
local Marshalling = import("GIMarshallingTests");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

// The C methods assert the field values they receive.
local simple = Marshalling.SimpleStruct();
simple.long_ = 6;
simple.int8 = 7;
simple.method();
local boxed = Marshalling.BoxedStruct();
boxed.long_ = 42;
boxed.inv();
print("constructed: " + simple.long_ + " " + simple.int8 + " " + boxed.long_ + "\n");

local returned = Marshalling.BoxedStruct.returnv();
print("returned: " + returned.long_ + " " + returned.string_ + " " + returned.g_strv.len() + "\n");

local a = Regress.TestStructA();
a.some_int = 1;
a.some_int8 = 2;
a.some_double = 3.5;
a.some_enum = Regress.TestEnum.value3;
local b = Regress.TestStructB();
b.some_int8 = 8;
b.nested_a.some_int = 11; // a view into b
local copy = b.clone();
print("nested: " + copy.nested_a.some_int + " " + copy.some_int8 + "\n");

local x = Regress.TestBoxed.new_alternative_constructor1(5);
local y = Regress.TestBoxed.new_alternative_constructor3("5");
print("boxed equal: " + x.equals(y) + "\n");
x.nested_a.some_int = 1;
print("after writing x.nested_a: " + x.equals(y) + "\n");
print("TestBoxedB: " + Regress.TestBoxedB.new(3, 4).some_long + "\n");

local fixed = Regress.TestStructFixedArray();
fixed.frob();
print("fixed array: " + fixed.array.reduce(@(s, v) s + v) + "\n");

print(fails(@() Regress.TestBoxedD()) + "\n");
print(fails(@() boxed.string_ = "text") + "\n");
print(fails(@() b.nested_a = Regress.TestStructA()) + "\n");
print(fails(@() a.no_such_field) + "\n");
print(fails(@() a.no_such_field = 1) + "\n");
print(fails(@() a.some_int = "one") + "\n");
print(fails(@() Marshalling.SimpleStruct.method.call(a)) + "\n");
