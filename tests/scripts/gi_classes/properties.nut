// Properties as members, through get_property and set_property, of every
// type PropertiesObject has; and the errors of reading and writing them.
local Marshalling = import("GIMarshallingTests");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

local p = tazu.new_object(Marshalling.PropertiesObject, {some_int = 3, some_string = "made"});
print("from new_object: " + p.some_int + " " + p.some_string + "\n");
local values = [
    ["some_boolean", true], ["some_char", -128], ["some_uchar", 255], ["some_int", -2147483648],
    ["some_uint", 4294967295], ["some_long", -9223372036854775807], ["some_ulong", 42],
    ["some_int64", 9223372036854775807], ["some_uint64", 123], ["some_float", 0.5],
    ["some_double", 1.25], ["some_string", "text"], ["some_enum", Marshalling.GEnum.value3],
    ["some_flags", Marshalling.Flags.value1 | Marshalling.Flags.value2], ["some_strv", ["x", "y"]],
    ["some_gvalue", 17]
];
foreach (pair in values) {
    p[pair[0]] = pair[1];
    local back = p[pair[0]];
    if (typeof back == "array")
        back = "[" + back.reduce(@(a, b) a + " " + b) + "]";
    print(pair[0] + " = " + back + "\n");
}
local object = Marshalling.Object.new(9);
p.some_object = object;
print("some_object.int = " + p.some_object.int + "\n");
local boxed = Marshalling.BoxedStruct();
boxed.long_ = 99;
p.set_property("some-boxed-struct", boxed);
print("some-boxed-struct.long_ = " + p.get_property("some-boxed-struct").long_ + "\n");
print("readonly: " + p.some_readonly + "\n");

print(fails(@() p.no_such_property) + "\n");
print(fails(@() p.no_such_property = 1) + "\n");
print(fails(@() p.some_readonly = 1) + "\n");
print(fails(@() p.some_enum = 7) + "\n");
print(fails(@() p.some_int = "text") + "\n");
// Members of the instance default delegate are not properties.
print("getclass: " + (p.getclass() == Marshalling.PropertiesObject) + "\n");
