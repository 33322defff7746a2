// Arithmetic, bitwise and negation on values held in registers (so the
// interpreter computes them, not the compiler), through the inline fast paths
// and through the general operator routine. Each row: left, operator, right.
local MAX = 9223372036854775807, MIN = -9223372036854775807 - 1;
// Containers print as their type name, so that no address reaches the output.
local show = @(v) typeof v == "array" || typeof v == "table" ? typeof v : v;
local binary = {
    "+": @(a, b) a + b, "-": @(a, b) a - b, "*": @(a, b) a * b, "/": @(a, b) a / b,
    "%": @(a, b) a % b, "&": @(a, b) a & b, "|": @(a, b) a | b, "^": @(a, b) a ^ b,
    "<<": @(a, b) a << b, ">>": @(a, b) a >> b, ">>>": @(a, b) a >>> b,
    // Compound assignment goes through the same routines.
    "+=": function(a, b) { a += b; return a; },
    "-=": function(a, b) { a -= b; return a; },
    "*=": function(a, b) { a *= b; return a; },
    "/=": function(a, b) { a /= b; return a; },
    "%=": function(a, b) { a %= b; return a; },
};
local cases = [
    // Integers wrap around modulo 2^64.
    [MAX, "+", 1], [MIN, "-", 1], [MAX, "*", 2], [MAX, "+=", 1], [MIN, "-=", 1],
    [4611686018427387904, "*", 4],
    // Truncating division; the remainder takes the dividend's sign.
    [-7, "/", 2], [7, "/", -2], [-7, "%", 2], [7, "%", -2], [-7, "%", -2], [7, "%", 3],
    [MIN, "/", 1], [MIN, "%", -1], [MIN, "%=", -1], [MIN, "%", 7],
    // Mixed and float operands are single precision.
    [1, "+", 0.5], [0.5, "-", 1], [2, "/", 4.0], [7.5, "%", 2], [-7.5, "%", 2],
    [0.1, "+", 0.2], [16777216.0, "+", 1], [16777217, "*", 1.0], [1, "/", 3.0],
    [7.0, "/", 0], [-7.0, "/", 0], [7, "/", 0.0], [1e20, "*", 10], [3.0, "*=", 2],
    // Strings concatenate with the other operand's text.
    ["s", "+", 5], [5, "+", "s"], ["", "+", 0.1], ["", "+", 1e20], ["x", "+", null],
    [true, "+", "y"], ["f", "+", 2.5], ["n", "+=", -1],
    // Bitwise operators; shift counts are taken modulo 64.
    [12, "&", 10], [12, "|", 10], [12, "^", 10], [1, "<<", 63], [1, "<<", 64], [1, "<<", 65],
    [-8, ">>", 1], [-8, ">>>", 60], [MIN, ">>", 63], [MIN, ">>>", 63], [5, "<<", -1],
    // Errors.
    [7, "/", 0], [7, "%", 0], [7, "/=", 0], [7, "%=", 0], [MIN, "/", -1], [MIN, "/=", -1],
    [[], "+", 1], [{}, "-", 1], [null, "*", 2], [1, "/", null], [1, "%", "a"], ["a", "-", 1],
    [true, "+", 1], [[], "+=", 1],
    [1.5, "<<", 1], ["a", "|", 1], [1, "&", 2.0], [null, "^", 1],
];
foreach (c in cases) {
    local text = show(c[0]) + " " + c[1] + " " + show(c[2]) + " -> ";
    try {
        print(text + binary[c[1]](c[0], c[2]) + "\n");
    } catch (e) {
        print(text + "error: " + e + "\n");
    }
}

// Unary operators.
local unary = [
    ["-", @(a) -a, [5, -0.0, 2.5, MIN, {}, "s", null]],
    ["~", @(a) ~a, [5, -1, MIN, 1.0, "s"]],
    ["!", @(a) !a, [0, 0.0, -0.0, "", null, [], 1]],
];
foreach (u in unary) {
    foreach (v in u[2]) {
        try {
            print(u[0] + show(v) + " -> " + u[1](v) + "\n");
        } catch (e) {
            print(u[0] + show(v) + " -> error: " + e + "\n");
        }
    }
}

// Local increments: integers wrap in place, floats add, other values go
// through the general addition (strings append, others fail).
local i = MAX; i++; print("MAX++ -> " + i + "\n");
local j = MIN; j--; print("MIN-- -> " + j + "\n");
local f = 1.5; f--; ++f; ++f; print("1.5-- ++ ++ -> " + f + "\n");
local s = "n"; s++; print("\"n\"++ -> " + s + "\n");
local k = 5; local old = k++; print("k++ gave " + old + ", k = " + k + "\n");
local g = 0.5; local oldg = g--; print("g-- gave " + oldg + ", g = " + g + "\n");
local n = null;
try { n++; } catch (e) print("null++ -> error: " + e + "\n");
try { local m = n--; } catch (e) print("null-- -> error: " + e + "\n");

// Compound updates of members and elements.
local t = {x = 1, s = "a", a = []};
t.x += 4; t.x *= 3; print("t.x -> " + t.x + "\n");
local oldx = t.x++; print("t.x++ gave " + oldx + ", t.x = " + t.x + "\n");
--t.x; print("--t.x -> " + t.x + "\n");
t.s += 1; t.s += null; print("t.s -> " + t.s + "\n");
local arr = [5, 1.5]; arr[0] -= 7; arr[1] *= 2; arr[0]++; print("arr -> " + arr[0] + " " + arr[1] + "\n");
try { t.a += 1; } catch (e) print("t.a += 1 -> error: " + e + "\n");
try { t.nothing += 1; } catch (e) print("t.nothing += 1 -> error: " + e + "\n");
try { t.x /= 0; } catch (e) print("t.x /= 0 -> error: " + e + ", t.x = " + t.x + "\n");
try { arr[5]++; } catch (e) print("arr[5]++ -> error: " + e + "\n");
