// Objects, records and fundamental instances through import: instances are
// checked against the parameter's type before C sees them, records travel
// in arrays by pointer and by value, fundamental instances keep their own
// references, and variants made by constructors are instances.
local M = import("GIMarshallingTests");
local R = import("Regress");

function attempt(what, f) {
    try {
        f();
        print(what + ": accepted\n");
    } catch (e) {
        print(what + ": " + e + "\n");
    }
}

local o = M.Object.new(42);
o.none_in();
print((o instanceof M.Object) + " " + o.int + "\n");
attempt("object of another type", @() R.func_obj_null_in(o));
// A method remembers the last instance type that passed its check: neither
// an instance of the class nor one of a subclass lets another type through.
o.method();
attempt("method on another type", @() M.Object.method.call(R.TestObj.new_from_file("x")));
M.Object.method.call(tazu.new_object(M.SubObject, {int = 42}));
attempt("again after a subclass", @() M.Object.method.call(R.TestObj.new_from_file("x")));
attempt("method on a record", @() M.Object.method.call(M.BoxedStruct()));
attempt("instance without a pointer", @() R.func_obj_null_in(R.TestObj.instance()));

function records(kind) {
    local a = [];
    for (local i = 1; i <= 3; i++) {
        local r = kind();
        r.long_ = i;
        a.append(r);
    }
    return a;
}
M.array_struct_in(records(M.BoxedStruct));
M.array_struct_value_in(records(M.BoxedStruct));
M.array_simple_struct_in(records(M.SimpleStruct));
M.array_struct_take_in(records(M.BoxedStruct));
local fixed = M.array_fixed_out_struct();
print(fixed[0].long_ + " " + fixed[1].long_ + " " + fixed[1].int8 + "\n");
// Records stored inline in arrays C hands over with each transfer: copied
// out of an array that goes, read where C keeps it; and given inline.
function ints(a) {
    local s = "";
    foreach (r in a)
        s += r.some_int + " ";
    return s;
}
local none = R.test_array_struct_out_none();
local container = R.test_array_struct_out_container();
local full = R.test_array_struct_out_full_fixed();
collectgarbage();
print(ints(none) + "/ " + ints(container) + "/ " + ints(full) + "\n");
function structs(values) {
    return values.map(function(v) { local r = R.TestStructA(); r.some_int = v; return r });
}
R.test_array_struct_in_none(structs([301, 302, 303]));
R.test_array_struct_in_full(structs([201, 202]));
attempt("record of another type", @() M.array_struct_in([M.BoxedStruct(), M.SimpleStruct()]));

local f = R.TestFundamentalSubObject.new("data");
local g = f.ref();
print((g instanceof R.TestFundamentalObject) + " " + (M.param_spec_return() instanceof GObject.ParamSpec) + "\n");

local v = GLib.Variant.new_int32(27);
print(M.array_gvariant_full_in([v, GLib.Variant.new_string("Hello")])[1] + "\n");
