// Equality and ordering across types, with NaN and infinities, and the
// errors of values that cannot be ordered. Every value is held in a variable
// so that the interpreter compares it.
local nan = 0.0 / 0.0, inf = 1.0 / 0;
local values = [
    ["nan", nan], ["inf", inf], ["-inf", -inf], ["1", 1], ["1.0", 1.0], ["2", 2],
    ["null", null], ["\"a\"", "a"], ["true", true], ["false", false],
];
local ops = [
    ["==", @(a, b) a == b], ["!=", @(a, b) a != b], ["<", @(a, b) a < b],
    ["<=", @(a, b) a <= b], [">", @(a, b) a > b], [">=", @(a, b) a >= b],
    ["<=>", @(a, b) a <=> b],
];
local header = "left right:";
foreach (op in ops) header += " " + op[0];
print(header + "\n");
foreach (x in values) {
    foreach (y in values) {
        local line = x[0] + " " + y[0] + ":";
        foreach (op in ops) {
            try {
                line += " " + op[1](x[1], y[1]);
            } catch (e) {
                line += " E";
            }
        }
        print(line + "\n");
    }
}

// Conditions compile to compare-and-jump instructions: the same results.
local branch = function(a, b) {
    local r = "";
    if (a < b) r += "<"; if (a <= b) r += "<="; if (a > b) r += ">"; if (a >= b) r += ">=";
    while (a == b) { r += "=="; break; }
    return r == "" ? "none" : r;
};
foreach (p in [[nan, nan], [nan, 1], [1, nan], [1, 1.0], [null, 0], ["b", "a"], [-inf, inf],
                [1.5, 2.5], [2.5, 1.5], [-0.0, 0.0], [nan, 1.0], [1.0, nan], [nan, -nan]])
    print("branch " + branch(p[0], p[1]) + "\n");

// Mixed numbers compare as single-precision floats.
local big = 16777217, bigf = 16777216.0;
print("16777217 == 16777216.0: " + (big == bigf) + ", <=>: " + (big <=> bigf) + "\n");
local neg0 = -0.0, pos0 = 0.0;
print("-0.0 == 0.0: " + (neg0 == pos0) + ", <=>: " + (neg0 <=> pos0) + "\n");

// Strings: bytes compared as signed 8-bit values, then by length.
local strs = [["a", "b"], ["\x80", "a"], ["ab", "abc"], ["abc", "ab"], ["", "a"], ["b", "a"]];
foreach (p in strs) print("strings " + (p[0] <=> p[1]) + " " + (p[0] < p[1]) + "\n");
local built = "x"; built += "y";
print("built == \"xy\": " + (built == "xy") + ", <=>: " + (built <=> "xy") + "\n");

// Objects: identity for equality; without _cmp, ordering by address is only
// consistent (a < b and b > a agree); different types cannot be ordered.
local t1 = {}, t2 = {};
print("tables: " + (t1 == t2) + " " + (t1 == t1) + " " + (t1 <=> t1) + " " +
      ((t1 < t2) == (t2 > t1)) + "\n");
local errors = [
    ["table", {}, "integer", 1], ["string", "x", "float", 2.5], ["array", [], "table", {}],
    ["integer", 1, "string", "1"], ["bool", true, "integer", 1], ["float", 0.1, "bool", false],
];
foreach (c in errors) {
    try {
        local r = c[1] < c[3];
        print(c[0] + " < " + c[2] + " did not fail\n");
    } catch (e) {
        print(c[0] + " < " + c[2] + ": " + e + "\n");
    }
}

// _cmp decides the ordering of instances of a class that has it; the
// three-way comparison returns its result as it is.
class Num {
    v = 0;
    constructor(x) { v = x; }
    function _cmp(o) { return v == 99 ? 42 : v - o.v; }
}
local a = Num(1), b = Num(3), weird = Num(99);
print("Num: " + (a < b) + " " + (a > b) + " " + (a <=> b) + " " + (weird <=> a) + " " +
      (a == Num(1)) + "\n");
class BadCmp { function _cmp(o) { return "no"; } }
try { local r = BadCmp() < BadCmp(); } catch (e) print("BadCmp: " + e + "\n");
class ThrowCmp { function _cmp(o) { throw "cmp failed"; } }
try { local r = ThrowCmp() <=> ThrowCmp(); } catch (e) print("ThrowCmp: " + e + "\n");
try { local r = a < 1; } catch (e) print("Num < 1: " + e + "\n");

// Sorting uses the same ordering.
local arr = [3, 1.5, -inf, "z", null, 2];
try { arr.sort(); } catch (e) print("sort: " + e + "\n");
local nums = [3, 1.5, -inf, null, 2, inf];
nums.sort();
local text = "";
foreach (n in nums) text += " " + n;
print("sorted:" + text + "\n");
