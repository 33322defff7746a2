// Script functions called from C: every scope, results and out values
// going back, GErrors as callback arguments, GClosures, and an error
// raised inside a callback (reported; C gets 0).
local M = import("GIMarshallingTests");
local R = import("Regress");

print(R.test_callback(@() 5) + " " + R.test_multi_callback(@() 2) + "\n");
print(M.callback_one_out_parameter(@() 1.5) + "\n");
local r = M.callback_return_value_and_multiple_out_parameters(@() [5, 6, 7]);
print(r[0] + " " + r[1] + " " + r[2] + "\n");
R.test_gerror_callback(function(e) { print(e.domain + " " + e.code + " " + e.message + "\n") });

// Notified scope: kept until the destroy notify; async: one call.
local calls = 0;
print(R.test_callback_destroy_notify(function() { calls++; return 3 }) + "\n");
print(R.test_callback_thaw_notifications() + " after " + calls + " calls\n");
R.test_callback_async(@() 8);
print(R.test_callback_thaw_async() + "\n");

print(R.test_closure(@() 42) + " " + R.test_closure_one_arg(@(x) x * 2, 21) + "\n");

print(R.test_callback(function() { throw "boom" }) + "\n");
