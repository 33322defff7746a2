// Tiny functions the JIT runs by fixed routines (getters, setters, abs,
// min, max, clamp): every result, fallback and error is the interpreter's.
function count_of(o) { return o.count; }
function second(o) { return o.items[1]; }
function item(o, i) { return o.items[i]; }
function guarded_item(o, i) { if (typeof i == "integer") return o.items[i]; throw null; }
function abs(x) { return x < 0 ? -x : x; }
function min(a, b) { return a < b ? a : b; }
function max(a, b) { return a > b ? a : b; }
function clamp(x, lo, hi) { return x < lo ? lo : (x > hi ? hi : x); }
function set_xy(o, a, b) { o.x = a; o.y = b; return o; }
function set_item(o, i, v) { if (typeof i == "integer") return o.items[i] = v; throw null; }
function set_two(o, v) { o.items[0] = v; o.items = [v, v]; }

class Box {
    items = null;
    count = 3;
    constructor() { items = [1, 2, 3]; }
    function size() { return this.items.len(); }
    function set_count(n) { this.count = n; }
}

local proto_table = {count = 99};
local with_delegate = {}.setdelegate(proto_table);
local show = function(v) { return typeof v + ":" + v; };
print(show(count_of({count = 5})) + " " + show(count_of(with_delegate)) + "\n");
try { count_of({}); } catch (e) { print("caught: " + e + "\n"); }
local b = Box();
print(show(count_of(b)) + " " + show(second(b)) + " " + show(item(b, 2)) + " " + b.size() + "\n");
b.items = "abc";
try { print(b.size() + "\n"); } catch (e) { print("caught: " + e + "\n"); }
b.items = [4, 5.5];
print(show(item(b, 1)) + " " + show(guarded_item(b, 0)) + "\n");
try { item(b, 5); } catch (e) { print("caught: " + e + "\n"); }
try { guarded_item(b, "1"); } catch (e) { print("caught: " + e + "\n"); }
try { guarded_item(b, 1.0); } catch (e) { print("caught: " + e + "\n"); }
print(show(abs(-3)) + " " + show(abs(2.5)) + " " + show(abs(-2.5)) + " " + show(abs(0)) + "\n");
print(show(min(3, 2.5)) + " " + show(min(2, 3)) + " " + show(max(2.0, 2)) + " " + show(max(7, 3)) + "\n");
print(show(clamp(5, 0, 10)) + " " + show(clamp(-1, 0, 10)) + " " + show(clamp(11, 0, 10.5)) + "\n");
try { print(show(clamp(5, 0, "x")) + "\n"); } catch (e) { print("caught: " + e + "\n"); }
try { print(show(clamp(-5, 0, "x")) + "\n"); } catch (e) { print("caught: " + e + "\n"); }
try { abs("s"); } catch (e) { print("caught: " + e + "\n"); }
local t = {x = 0, y = 0};
set_xy(t, 1, 2);
print(t.x + " " + t.y + "\n");
// The second key is missing: nothing may be stored twice, and the
// interpreter raises its error after the first store.
local u = {x = 0};
try { set_xy(u, 3, 4); } catch (e) { print("caught: " + e + " x=" + u.x + "\n"); }
local o = {items = [0, 0]};
print(show(set_item(o, 1, 9)) + " " + o.items[1] + "\n");
try { set_item(o, 2, 1); } catch (e) { print("caught: " + e + "\n"); }
set_two(o, 6);
print(o.items.len() + " " + o.items[0] + "\n");
b.set_count(8);
print(b.count + "\n");
