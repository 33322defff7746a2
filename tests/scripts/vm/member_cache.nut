// Member reads by a literal key are cached per instruction. Every write to
// the table must invalidate the entry, and an entry made for one object or
// class must not be used for another.
function read(t) { try { return t.x; } catch (e) { return "error: " + e; } }
function call(t) { try { return t.m(); } catch (e) { return "error: " + e; } }

local t = {x = 1, m = @() "m1"};
local steps = [
    ["first read", function() {}],
    ["assign", function() { t.x = 2; }],
    ["assign through a register key", function() { local k = "x"; t[k] = 3; }],
    ["new slot replaces", function() { t.x <- 4; }],
    ["compound update", function() { t.x += 1; }],
    ["increment", function() { t.x++; }],
    ["rawset", function() { t.rawset("x", 7); }],
    ["other keys added (rehash)", function() { for (local i = 0; i < 100; i++) t["k" + i] <- i; }],
    ["assign after rehash", function() { t.x = 8; }],
    ["other keys removed", function() { for (local i = 0; i < 100; i++) delete t["k" + i]; }],
    ["delete", function() { delete t.x; }],
    ["added again", function() { t.x <- 9; }],
    ["rawdelete", function() { t.rawdelete("x"); }],
    ["added by rawset", function() { t.rawset("x", 10); }],
    ["clear", function() { t.clear(); }],
    ["added after clear", function() { t.x <- 11; }],
    ["delegate only", function() { delete t.x; t.setdelegate({x = "from delegate"}); }],
    ["delegate changed", function() { t.getdelegate().x = "delegate changed"; }],
    ["own slot shadows the delegate", function() { t.x <- 12; }],
];
foreach (s in steps) {
    s[1]();
    // Read twice: the first read may fill the cache, the second hits it.
    local first = read(t), second = read(t);
    print(s[0] + ": " + first + (first == second ? "" : " then " + second) + "\n");
}

// Methods called through the cache see replacement.
t.m <- @() "m1";
print("method: " + call(t) + "\n");
t.m = @() "m2";
print("method replaced: " + call(t) + "\n");
delete t.m;
print("method deleted: " + call(t) + "\n");

// The same instruction reading different tables, including tables that die
// and new ones that may reuse their memory.
local results = "";
for (local i = 0; i < 6; i++) results += " " + read({x = i});
print("fresh tables:" + results + "\n");
local a = {x = "a"}, b = {x = "b"}, n = {y = 0};
print("alternating: " + read(a) + read(b) + read(a) + read(b) + ", then " + read(n) + "\n");

// Instance fields and methods; a subclass instance never uses an entry made
// for its base class, even though its fields sit at other positions.
class Base { x = "base field"; function m() { return "base method"; } }
class Sub extends Base { y = 0; x = "sub field"; function m() { return "sub method"; } }
class Other { z = 0; x = "other field"; }
local bi = Base(), si = Sub(), oi = Other();
print("instances: " + read(bi) + ", " + read(si) + ", " + read(oi) + ", " + read(bi) + "\n");
bi.x = "base assigned";
print("instance field assigned: " + read(bi) + ", " + read(Base()) + "\n");
print("methods: " + call(bi) + ", " + call(si) + ", " + call(oi) + "\n");

// Reads through the class itself give default values and methods.
print("class reads: " + read(Base) + ", " + read(Sub) + ", " + read(Other) + "\n");
class Open { x = "first default"; }
print("class default: " + read(Open) + "\n");
Open.x <- "second default";
print("class default replaced: " + read(Open) + ", instance gets " + read(Open()) + "\n");

// A field declared under a method's name hides the method, on a class that
// has no instance yet.
class Shadowed { function x() { return "method"; } }
print("class method: " + typeof read(Shadowed) + "\n");
Shadowed.x <- "field";
print("shadowed by a field: " + read(Shadowed) + ", instance gets " + read(Shadowed()) + "\n");

// Instance fields that hold weak references are read through them.
class Holder { x = null; }
local h = Holder();
(function() {
    local target = {};
    h.x = target.weakref();
    print("weak field: " + (read(h) == target) + "\n");
})();
print("weak field after the target died: " + read(h) + "\n");

// A table with a _get delegate: reads of missing keys always reach it.
local counter = 0;
local dyn = {}.setdelegate({ function _get(k) { counter++; return counter; } });
print("dynamic: " + read(dyn) + " " + read(dyn) + " " + read(dyn) + "\n");
dyn.x <- "own";
print("dynamic with own slot: " + read(dyn) + "\n");
delete dyn.x;
print("dynamic after the delete: " + read(dyn) + "\n");
