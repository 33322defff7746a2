// Calls made from compiled code: every result and side effect must be the
// interpreter's, whether the callee runs natively, fails a guard, changes
// under the call site or raises. (Run with the JIT off and at threshold 0.)

// A root-table function calling itself; later called with floats, which
// its compiled code does not take.
function fib(n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
print(fib(20) + " " + fib(10.0) + " " + fib(21) + "\n");

// Recursion deeper than native calls may nest.
function depth(n) {
    if (n == 0) return 0;
    return depth(n - 1) + 1;
}
print(depth(3000) + "\n");

// The global the call site looks up is replaced while the caller is hot.
function twice(x) { return x * 2; }
function apply_twice(x) { return twice(x) + 1; }
local sum = 0;
for (local i = 0; i < 40; i++) {
    if (i == 20) ::twice <- function(x) { return x * 3; };
    sum += apply_twice(i);
}
print(sum + "\n");

// A callee with a side effect, called from a function whose own guard
// fails after the call: the effect happens once per call.
local counter = { n = 0 };
function bump(t) { t.n = t.n + 1; return 1; }
function bump_and_add(t, v) { local r = bump(t); return r + v; }
local got = 0;
for (local i = 0; i < 6; i++) got += bump_and_add(counter, i < 3 ? i : i + 0.5);
print(counter.n + " " + got + "\n");

// The same from a loop, whose own guard fails after the call in the last
// iterations (an element turns into a string): no call is made twice.
local weights = [1, 2, 3, 4, 5, 6, 7, 8, "9", "10"];
local seen = 0;
counter.n = 0;
for (local i = 0; i < 10; i++) {
    bump(counter);
    seen += weights[i];
}
print(counter.n + " " + seen + "\n");

// Closures with outers, called through an array element and a local; one
// element is replaced by a function of another shape half-way.
local function make_adder(k) { return function(x) { return x + k; }; }
local function make_scaler(k) { return function(x) { return x * k; }; }
local function make_counter() {
    local c = 0;
    return function() { c++; return c; };
}
local adders = [make_adder(1), make_adder(10), make_adder(100)];
local next = make_counter();
local total = 0;
for (local i = 0; i < 30; i++) {
    if (i == 15) adders[1] = make_scaler(2);
    local f = adders[i % 3];
    total += f(i) + next();
}
print(total + " " + next() + "\n");

// Methods found through the class of instances held in an array.
class Point {
    x = 0;
    constructor(v) { x = v; }
    function scaled(k) { return k * 2; }
}
local points = [Point(1), Point(2), Point(3)];
local scaled = 0;
for (local i = 0; i < 9; i++) scaled += points[i % 3].scaled(i);
print(scaled + "\n");

// A closure bound to an environment sees it as `this`.
function who(x) { return this.offset + x; }
local env = { offset = 1000 };
local bound = who.bindenv(env);
local bsum = 0;
for (local i = 0; i < 3; i++) bsum += bound(i);
print(bsum + "\n");

// A callee that raises once its input changes: the error is the
// interpreter's, and the effects before it happened once.
function checked(x) {
    if (x == 0) throw "zero at " + x;
    return x * 2;
}
function count_until_error() {
    local done = 0;
    try {
        for (local i = 5; i >= -1; i--) done += checked(i);
    } catch (e) {
        print(e + " after " + done + "\n");
    }
}
count_until_error();

// A function without a return value, and calls whose result is dropped.
function nothing(x) { local y = x; }
local nulls = 0;
for (local i = 0; i < 5; i++) {
    nothing(i);
    if (nothing(i) == null) nulls++;
}
print(nulls + "\n");

// What a nested native call left in its frame goes when the run ends, as
// the interpreter's returns would drop it.
function inner(o) { return 1; }
function outer(o) { return inner(o) + 1; }
local held = {};
local watch = held.weakref();
local two = 0;
for (local i = 0; i < 3; i++) two += outer(held);
held = null;
print(two + " " + (watch.ref() == null) + "\n");

// A closure called from a loop writes the loop function's locals through
// its outers: the loop sees each new value.
local function captured(n) {
    local x = 0, s = 0, f = 0.5;
    local bump = function() {
        x++;
        f += 1.0;
    };
    for (local i = 0; i < n; i++) {
        bump();
        s += x;
        s += f;
    }
    return s + " " + x + " " + f;
}
for (local k = 0; k < 3; k++)
    print("captured: " + captured(2000) + "\n");
