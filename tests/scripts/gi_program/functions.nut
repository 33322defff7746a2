// A program calling the conformance libraries through import: namespace
// functions with in, out and in-out values, arrays, lists and hash tables,
// callbacks, GErrors, enumerations and constants. The C side checks what it
// receives, so a call that returns proves what the script passed.
local Regress = import("Regress");
local Marshalling = import("GIMarshallingTests");

function show(what, value) {
    local text;
    switch (typeof value) {
    case "array":
        text = "[" + value.map(@(v) v.tostring()).reduce(@(a, b) a + ", " + b) + "]";
        break;
    case "table":
        local keys = [];
        foreach (k, v in value)
            keys.append(k);
        keys.sort();
        text = "{" + keys.map(@(k) k + "=" + value[k]).reduce(@(a, b) a + ", " + b) + "}";
        break;
    default:
        text = value == null ? "null" : value.tostring();
    }
    print(what + ": " + text + "\n");
}

// Scalars and strings.
show("test_boolean(true)", Regress.test_boolean(true));
show("test_int8(-128)", Regress.test_int8(-128));
show("test_uint64(max)", Regress.test_uint64(-1));
show("test_double(0.5)", Regress.test_double(0.5));
show("test_utf8_const_return", Regress.test_utf8_const_return());
show("int8_in_max", Marshalling.int8_in_max(127));

// Out and in-out values: one out value alone, several as an array.
show("test_utf8_out", Regress.test_utf8_out());
show("int_out_out", Marshalling.int_out_out());
show("test_multi_double_args", Regress.test_multi_double_args(1.0));
show("test_int_out_utf8 (length hidden)", Regress.test_int_out_utf8("hello"));
show("int_inout_max_min", Marshalling.int_inout_max_min(2147483647));

// Arrays, lists, hash tables.
show("test_array_int_in", Regress.test_array_int_in([1, 2, 3, 4]));
show("test_array_int_out", Regress.test_array_int_out());
show("test_strv_in", Regress.test_strv_in(["1", "2", "3"]));
show("test_glist_nothing_return", Regress.test_glist_nothing_return());
show("test_ghash_nothing_return", Regress.test_ghash_nothing_return());

// Callbacks: called while the function runs, with user data hidden.
local calls = 0;
show("test_callback", Regress.test_callback(function() {
    calls++;
    return 42;
}));
show("test_callback_user_data", Regress.test_callback_user_data(@() 7));
show("callback calls", calls);

// Enumerations in and out of calls.
show("test_enum_param(value3)", Regress.test_enum_param(Regress.TestEnum.value3));
show("genum_returnv == value3",
     Marshalling.genum_returnv() == Marshalling.GEnum.value3);

// Constants.
show("INT_CONSTANT", Regress.INT_CONSTANT);
show("STRING_CONSTANT", Regress.STRING_CONSTANT);
show("BOOL_CONSTANT", Regress.BOOL_CONSTANT);

// A GError raised by the library is thrown as a GError instance.
try {
    Marshalling.gerror();
} catch (e) {
    show("gerror", e.domain + " " + e.code + " " + e.message);
}

// Six arguments in registers with out values, and seven (with the GError
// location) past them; negative integers keep their sign either way.
show("torture 0", Regress.test_torture_signature_0(-3, "h\xc3\xa9llo", 4));
show("torture 1", Regress.test_torture_signature_1(-5, "ab", 2));
try {
    Regress.test_torture_signature_1(5, "ab", 3);
} catch (e) {
    show("torture 1 with odd m", e.message);
}

// Wrong calls are refused before the library is reached.
foreach (call in [@() Regress.test_int8(), @() Regress.test_callback("no function")]) {
    try {
        call();
    } catch (e) {
        show("refused", e);
    }
}
