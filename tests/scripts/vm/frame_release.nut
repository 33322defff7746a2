// What a returning function leaves in its frame does not outlive the call,
// even where that frame overlaps the caller's temporary registers; and the
// caller's result register may itself be one of those registers.

// A cycle made in a callee is unreachable as soon as the callee returns.
function make_cycle() {
    local t = {name = "cycle"};
    t.me <- t;
    return 0;
}
function find_cycle() {
    make_cycle();
    local found = resurrectunreachable();
    local names = [];
    if (found != null)
        foreach (o in found)
            if (typeof o == "table" && "name" in o)
                names.append(o.name);
    return names;
}
collectgarbage();
print("resurrected: " + find_cycle().len() + "\n");

function make_cycle2() {
    local a = [], b = [a];
    a.append(b);
    return 1;
}
function count_collected() {
    make_cycle2();
    return collectgarbage();
}
print("collected something: " + (count_collected() > 0) + "\n");

// A weak reference to a callee's temporary reads null once the call is over.
function weak_to_local() {
    local o = {};
    return o.weakref();
}
function check_weak() {
    local w = weak_to_local();
    local before = w.ref() == null;
    collectgarbage();
    return before + " " + (w.ref() == null);
}
print("weak gone: " + check_weak() + "\n");

// Every counted value of the left frame is released, also those below a
// slot whose release freed its object, with numbers between them.
function weak_to_locals() {
    local a = {}, n = 1, b = [], f = 2.5, c = {x = {}}, s = "s" + n;
    return [a.weakref(), b.weakref(), c.weakref(), c.x.weakref()];
}
// (A weak reference read from an array reads as what it refers to.)
local dead = 0;
foreach (w in weak_to_locals())
    if (w == null)
        dead++;
print("weak all gone: " + dead + "\n");

// Results land in a register among the callee's arguments (a callee held in
// a local makes the call's target its `this` slot).
class Point {
    x = 0;
    constructor(v) { x = v; }
}
function twice(v) { return v * 2; }
function call_with(fn, v) {
    local r = fn(v);
    return r;
}
print("script: " + call_with(twice, 21) + "\n");
print("native: " + call_with(abs, -5) + "\n");
print("class: " + call_with(Point, 3).x + "\n");
print("native class: " + typeof call_with(blob, 4) + " " + call_with(blob, 4).len() + "\n");

// A returned local that a closure also captured keeps its value in both.
local keep = null;
function share() {
    local v = [10];
    keep = @() v;
    return v;
}
local got = share();
got[0] = 11;
print("shared: " + got[0] + " " + keep()[0] + " " + (got == keep()) + "\n");

// A generator made by a callee held in a local.
function gen(n) {
    for (local i = 0; i < n; i++)
        yield i;
}
local g = call_with(gen, 3), seen = [];
foreach (v in g)
    seen.append(v);
print("generator: " + seen.len() + "\n");

// A counted value among plain numbers is released whatever register it
// occupies: frames of growing size with one table after k numbers.
local alive = [];
for (local k = 0; k < 10; k++) {
    local src = "local refs = vargv[0]; return function() {";
    for (local i = 0; i < k; i++)
        src += " local n" + i + " = " + i + ";";
    src += " local t = {}; refs.append(t.weakref()); return 0; }";
    local f = compilestring(src)(alive);
    f();
    if (alive.top().ref() != null)
        print("table kept after " + k + " numbers\n");
}
print("tables released: " + alive.len() + "\n");
