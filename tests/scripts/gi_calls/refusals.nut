// What the bridge refuses, and the messages it gives.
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

attempt("string for int", @() M.int8_in_max("x"));
attempt("int for bool", @() M.boolean_in_true(1));
attempt("null for string", @() M.utf8_none_in(null));
attempt("too many", @() M.int8_in_max(1, 2));
attempt("gtype", @() M.gtype_in(1));
attempt("list", @() M.glist_int_none_in([-1, 0, 1, 2]));
attempt("fixed size", @() M.array_fixed_int_in([1, 2]));
attempt("string array", @() M.array_string_in(7));
attempt("table for callback", @() R.test_callback({}));
attempt("callback counts", @() R.test_callback_destroy_notify(@() 1, null));
attempt("GValue from table", @() M.gvalue_in({}));
attempt("record by value", @() M.gvalue_flat_array_round_trip(1, 2, 3));
attempt("caller-allocated array of unknown size", @() R.test_array_struct_out_caller_alloc());
