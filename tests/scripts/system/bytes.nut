// tazu.bytes_from_array and tazu.bytes_to_array.
function show(a) {
    local parts = [];
    foreach (v in a) parts.append(v.tostring());
    return "[" + (parts.len() ? parts.reduce(@(x, y) x + "," + y) : "") + "]";
}

local s = tazu.bytes_from_array([72, 105, 289]);
print(s.len() + " " + s.slice(0, 2) + " " + s[2] + "\n");
print("empty: \"" + tazu.bytes_from_array([]) + "\" " + tazu.bytes_from_array([]).len() + "\n");
print(show(tazu.bytes_to_array("a\x00b")) + "\n");
print(show(tazu.bytes_to_array("\xff\x80\x7f")) + "\n");
print(show(tazu.bytes_to_array("")) + "\n");
// Negative and large values keep their low byte; floats and bools are what
// the embedding API reads as integers.
print(show(tazu.bytes_to_array(tazu.bytes_from_array([-1, 256, 511, 65.9, true]))) + "\n");
// Strings and arrays pass through unchanged.
local arr = [1, 2];
print((tazu.bytes_to_array(arr) == arr) + " " + (tazu.bytes_from_array("xyz") == "xyz") + "\n");
// All 256 byte values survive a round trip.
local all = [];
for (local i = 0; i < 256; i++) all.append(i);
print((show(tazu.bytes_to_array(tazu.bytes_from_array(all))) == show(all)) + "\n");

foreach (call in [@() tazu.bytes_from_array(), @() tazu.bytes_from_array(5),
                  @() tazu.bytes_from_array({}), @() tazu.bytes_from_array([1, "2"]),
                  @() tazu.bytes_from_array([1, null]), @() tazu.bytes_to_array(),
                  @() tazu.bytes_to_array(5), @() tazu.bytes_to_array(null)]) {
    try { call(); } catch (e) { print(e + "\n"); }
}
