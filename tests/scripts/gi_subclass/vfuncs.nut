// Virtual-function overrides of a script subclass of
// GIMarshallingTests.Object, called by the library's C code, which checks
// what the overrides give back: return values, out and in-out parameters,
// enums and flags, objects of each transfer, a C callback, a GError, a
// default implementation and a deep hierarchy.
local GIM = import("GIMarshallingTests");
local GLib = import("GLib");

local seen = [];
local Sub = tazu.register_class({
    name = "ScriptMarshallingObject",
    parent = GIM.Object,
    overrides = {
        method_int8_in = function(self, v) { seen.append("method_int8_in " + v); },
        method_int8_out = @(self) 42,
        method_int8_arg_and_out_caller = @(self, arg) arg + 1,
        method_int8_arg_and_out_callee = @(self, arg) arg + 2,
        method_str_arg_out_ret = @(self, arg) [arg + "!", 7],
        vfunc_return_value_only = @(self) 4242,
        vfunc_one_out_parameter = @(self) 1.5,
        vfunc_multiple_out_parameters = @(self) [2.5, 3.5],
        vfunc_one_inout_parameter = @(self, a) a * 2,
        vfunc_multiple_inout_parameters = @(self, a, b) [a * 2, b * 3],
        vfunc_return_value_and_one_out_parameter = @(self) [5, 42],
        vfunc_return_value_and_multiple_out_parameters = @(self) [5, 42, 99],
        vfunc_return_value_and_one_inout_parameter = @(self, a) [49, a * 2],
        vfunc_return_value_and_multiple_inout_parameters = @(self, a, b) [49, a * 2, b * 3],
        vfunc_array_out_parameter = @(self) [1.5, 2.5, 3.5],
        vfunc_caller_allocated_out_parameter = @(self) "in a GValue",
        vfunc_return_enum = @(self) GIM.Enum.value2,
        vfunc_out_enum = @(self) GIM.Enum.value3,
        vfunc_return_flags = @(self) GIM.Flags.value2,
        vfunc_out_flags = @(self) GIM.Flags.value3,
        vfunc_return_object_transfer_none = @(self) tazu.new_object(GIM.Object, {int = 1}),
        vfunc_return_object_transfer_full = @(self) tazu.new_object(GIM.Object, {int = 2}),
        vfunc_out_object_transfer_none = @(self) tazu.new_object(GIM.Object, {int = 3}),
        vfunc_out_object_transfer_full = @(self) tazu.new_object(GIM.Object, {int = 4}),
        vfunc_with_callback = function(self, cb) { seen.append("callback " + cb(17)); },
        vfunc_meth_with_err = function(self, x) {
            if (x == 0)
                throw tazu.GError("my-domain", 7, "zero is not allowed");
            if (x < 0)
                throw "negative";
            if (x == 2)
                throw GLib.Error.new_literal(GLib.quark_from_string("glib-domain"), 3, "from GLib");
            return true;
        },
    },
});

local obj = tazu.new_object(Sub, {int = 0});
print("class: " + (obj instanceof Sub) + " " + (obj instanceof GIM.Object) + "\n");
obj.method_int8_in(5);
obj.int8_in(6);
print("int8_out: " + obj.method_int8_out() + "\n");
print("arg_and_out_caller: " + obj.method_int8_arg_and_out_caller(10) + "\n");
print("arg_and_out_callee: " + obj.method_int8_arg_and_out_callee(10) + "\n");
local r = obj.method_str_arg_out_ret("abc");
print("str_arg_out_ret: " + r + "\n");
print("return_value_only: " + obj.vfunc_return_value_only() + "\n");
print("one_out: " + obj.vfunc_one_out_parameter() + "\n");
r = obj.vfunc_multiple_out_parameters();
print("multiple_out: " + r[0] + " " + r[1] + "\n");
print("one_inout: " + obj.vfunc_one_inout_parameter(4.0) + "\n");
r = obj.vfunc_multiple_inout_parameters(1.0, 2.0);
print("multiple_inout: " + r[0] + " " + r[1] + "\n");
r = obj.vfunc_return_value_and_one_out_parameter();
print("ret_and_one_out: " + r[0] + " " + r[1] + "\n");
r = obj.vfunc_return_value_and_multiple_out_parameters();
print("ret_and_multiple_out: " + r[0] + " " + r[1] + " " + r[2] + "\n");
r = obj.vfunc_return_value_and_one_inout_parameter(21);
print("ret_and_one_inout: " + r[0] + " " + r[1] + "\n");
r = obj.vfunc_return_value_and_multiple_inout_parameters(21, 11);
print("ret_and_multiple_inout: " + r[0] + " " + r[1] + " " + r[2] + "\n");
r = obj.vfunc_array_out_parameter();
print("array_out: " + r.len() + " " + r[0] + " " + r[2] + "\n");
print("caller_allocated_out: " + obj.vfunc_caller_allocated_out_parameter() + "\n");
print("enums: " + obj.vfunc_return_enum() + " " + obj.vfunc_out_enum() + "\n");
print("flags: " + obj.vfunc_return_flags() + " " + obj.vfunc_out_flags() + "\n");
// The C side reports the reference count and floating state of the object
// straight after the override returned it.
foreach (name in ["return_object_transfer_none", "return_object_transfer_full",
                  "out_object_transfer_none", "out_object_transfer_full"]) {
    r = obj["get_ref_info_for_vfunc_" + name]();
    print(name + ": refs " + r[0] + " floating " + r[1] + "\n");
}
obj.call_vfunc_with_callback();
print("with_error 1: " + obj.vfunc_meth_with_error(1) + "\n");
foreach (x in [0, -1, 2]) {
    try {
        obj.vfunc_meth_with_error(x);
        print("no error\n");
    } catch (e) {
        print("with_error " + x + ": " + e.domain + " " + e.code + " " + e.message + "\n");
    }
}
foreach (line in seen)
    print(line + "\n");
