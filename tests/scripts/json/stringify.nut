// json.stringify: layout with and without an indent, numbers, escapes, the
// values JSON cannot hold, the nesting limit and `_tojson`.
local J = import("lib/dump.nut");
local S = tazu.json.stringify;

function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

// Layout: one key per table keeps the order independent of hashing.
local doc = { outer = { list = [1, [], {}, [true, null]] } };
print(S(doc) + "\n");
print(S(doc, 2) + "\n");
print(S([[1, 2], { k = "v" }], 4) + "\n");
print(S([], 4) + " " + S({}, 4) + "\n");
print(S([1, [2]], 40) == S([1, [2]], 16) ? "indent 40 is 16\n" : "indent 40 differs\n");
print(S([1], -3) + " " + S([1], "2") + " " + S([1], 2.0) + "\n");

// Scalars.
foreach (v in [null, true, false, 0, -7, 9223372036854775807, -9223372036854775807 - 1, 3.0,
               0.1, -0.0, 1.5, 1e30, 1e-30, 16777216.0, 0.333333343267])
    print(S(v) + "\n");
print(attempt(@() S(0.0 / 0.0)) + "\n");
print(attempt(@() S(1e30 * 1e30)) + "\n");
print(attempt(@() S(-1e30 * 1e30)) + "\n");

// Escapes: the two-character forms, \u00XX for the other control bytes,
// everything else (slash, UTF-8, bytes above 127) copied as it is.
print(S("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f é\xff") + "\n");
print(S("a\x00b") + "\n");
print(S({ ["k\n\"ey"] = 1 }) + "\n");

// Values JSON cannot hold.
print(attempt(@() S(print)) + "\n");
print(attempt(@() S(function() {})) + "\n");
print(attempt(@() S([1, blob(2)])) + "\n");
print(attempt(@() S({ [1] = 2 })) + "\n");
print(attempt(@() S()) + "\n");

// Nesting: 128 levels below the top are written, deeper or cyclic is not.
local nested = 1;
for (local i = 0; i < 128; i++) nested = [nested];
print(S(nested).len() + "\n");
nested = [nested];
print(attempt(@() S(nested)) + "\n");
local t = {};
for (local i = 0; i < 130; i++) t = { a = t };
print(attempt(@() S(t)) + "\n");
local cyc = { name = "me" };
cyc.self <- cyc;
print(attempt(@() S(cyc)) + "\n");
local cyca = [];
cyca.append(cyca);
print(attempt(@() S(cyca)) + "\n");

// _tojson: a class method or an instance's own member, its result written in
// place at the same indentation.
class Point {
    x = 0; y = 0;
    constructor(x, y) { this.x = x; this.y = y; }
    function _tojson() { return { xy = [x, y] }; }
}
print(S([Point(1, 2)], 2) + "\n");
class Wrapper {
    inner = null;
    constructor(inner) { this.inner = inner; }
    function _tojson() { return inner; }
}
print(S(Wrapper(Wrapper(Point(3, 4)))) + "\n");
class Plain {}
print(attempt(@() S(Plain())) + "\n");
class NotAFunction { _tojson = 5; }
print(attempt(@() S(NotAFunction())) + "\n");
// A _tojson that returns its own instance ends with the nesting error.
class Self { function _tojson() { return this; } }
print(attempt(@() S(Self())) + "\n");
class Fresh { function _tojson() { return Fresh(); } }
print(attempt(@() S({ v = Fresh() })) + "\n");
// A _tojson that shrinks the array being written.
local shrinking = [];
class Shrink { function _tojson() { shrinking.clear(); return "gone"; } }
shrinking.extend([Shrink(), 2, 3]);
print(attempt(@() S(shrinking)) + "\n");

// Round trips: parse(stringify(x)) gives x back.
local values = [null, true, 0, -1, 9223372036854775807, 0.5, -2.25, 1e-7, 3.4028234e38, "",
                "text \"quoted\" \\ \n\t\x00 é", [], {}, [1, [2, [3, { a = [] }]]],
                { a = 1, b = [true, false], c = { d = "e", f = null }, g = -0.125 }];
foreach (v in values) {
    foreach (indent in [0, 3]) {
        local back = tazu.json.parse(S(v, indent));
        if (J.dump(back) != J.dump(v))
            print("round trip changed " + J.dump(v) + " into " + J.dump(back) + "\n");
    }
}
print("round trips done\n");
