// Values both ways through GIMarshallingTests: limits, strings with every
// transfer, fixed-size and zero-terminated arrays, growable arrays, byte
// arrays, GValues and GVariant-free plain results. The library asserts on
// what it receives, so every in-value that returns was right.
local M = import("GIMarshallingTests");

function join(a) {
    local s = "";
    foreach (i, v in a)
        s += (i ? "," : "") + v;
    return s;
}

print(M.int8_return_min() + " " + M.uint32_return() + " " + M.uint64_return() + "\n");
M.int64_in_min(-9223372036854775807 - 1);
M.uint8_in(255);
print(M.int16_inout_min_max(-32768) + " " + M.boolean_inout_true_false(true) + "\n");

// Strings: none and full, in every direction.
print(M.utf8_full_return() + " | " + M.utf8_none_out() + "\n");
print((M.utf8_full_inout("const ♥ utf8") == "") + " " + M.utf8_dangling_out() + "\n");

// Numeric arrays of every width are built for real; lengths fill themselves.
M.array_in([-1, 0, 1, 2]);
M.array_int64_in([-1, 0, 1, 2]);
M.array_bool_in([true, false, true, true]);
M.array_enum_in([0, 1, 42]);
M.array_fixed_short_in([-1, 0, 1, 2]);
M.garray_uint64_none_in([0, -1]);
M.bytearray_none_in("\x00" + "1\xff3");
print(join(M.array_fixed_int_return()) + " / " + join(M.array_inout([-1, 0, 1, 2])) + "\n");
print(join(M.garray_utf8_full_inout(["0", "1", "2"])) + " / " + join(M.gstrv_return()) + "\n");
print(join(M.array_unichar_out()) + " / " + M.bytearray_full_return().len() + "\n");

// GValues take plain script values and give them back.
M.gvalue_in(42);
print(M.gvalue_return() + " " + M.gvalue_inout(42) + " " + M.gvalue_out_caller_allocates() + "\n");
