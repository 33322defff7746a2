// Methods that read and write fields of class instances, closures that write
// outer variables, logical operators and value-less returns, as compiled
// code runs them: every result is the interpreter's, also when a class, a
// field's type or an outer's type changes under the compiled code, and a
// store made before a failing check is never made twice.
class Body {
    x = 0;
    y = 0.5;
    vx = 3;
    on = true;
    constructor(x0) { this.x = x0; }
    function move() {
        this.x = this.x + this.vx;
        this.y = this.y * 2.0;
        if (this.x < 0 || this.x > 10) this.vx = -this.vx;
    }
    function dist(o) {
        local d = this.x - o.x;
        if (d < 0) d = -d;
        return d;
    }
    function lit() { return this.on && this.x > 0; }
}

// The same field names at other positions, and one of them a string.
class Other {
    pad = "p";
    vx = 1;
    x = 5;
    y = 1.0;
    on = false;
}

local a = Body(1), b = Body(8);
for (local i = 0; i < 5; i++) {
    a.move();
    b.move();
}
print(a.x + " " + a.y + " " + a.vx + " " + b.x + " " + b.vx + "\n");
print(a.dist(b) + " " + b.dist(a) + " " + a.lit() + " " + Body(-2).lit() + "\n");
local o = Other();
print(a.dist(o) + " " + o.x + "\n");
Body.move.call(o);
print(o.x + " " + o.y + " " + o.vx + " " + o.pad + "\n");
a.vx = "fast";
try { a.move(); } catch (e) { print("caught: " + e + "\n"); }
print(a.x + " " + a.y + "\n");

// A store, then a check that fails: the interpreter sees the old value.
class Acc {
    n = 0;
    m = 1;
    function bump() {
        this.n = this.n + 1;
        return this.n + this.m;
    }
    function reset() { this.n = 0; }
    function many(k) {
        for (local i = 0; i < k; i++) this.n = this.n + 1;
        return this.n;
    }
}
local c = Acc();
print(c.bump() + " " + c.bump() + "\n");
c.m = 1.5;
print(c.bump() + " " + c.n + "\n");
c.n = "text";
c.reset();
print(typeof c.n + " " + c.n + "\n");
print(c.many(3) + " " + c.many(100) + " " + c.n + "\n");

// Outer writes, and a failing check after one.
function make_pair() {
    local count = 0, k = 1;
    return {
        bump = function() {
            count++;
            return count + k;
        },
        setk = function(v) { k = v; },
        get = function() { return count; }
    };
}
local p = make_pair();
print(p.bump() + " " + p.bump() + "\n");
p.setk(0.5);
print(p.bump() + " " + p.get() + "\n");
p.setk(2);
print(p.bump() + " " + p.get() + "\n");

// Logical operators on numbers, and returns without a value.
function either(u, v) { return u || v; }
function both(u, v) { return u && v; }
function maybe(u) { if (u > 0) return u * 2; }
print(either(0, 5) + " " + either(3, 5) + " " + both(0, 5) + " " + both(3, 5) + "\n");
print(either(0.0, 2) + " " + both(1.5, 2) + "\n");
print(maybe(4) + " " + maybe(-4) + "\n");

// Loops compiled on their own (the typeof keeps the function compiler out)
// that write outers and fields, whose types change half-way.
function make_summer() {
    local c = 0, f = 0.5;
    return function(n) {
        local tag = typeof n;
        for (local i = 0; i < n; i++) {
            c = c + i;
            f = f * 1.5;
            if (i == 50) c = c + 0.5;
        }
        return c + " " + f;
    };
}
local sum = make_summer();
print(sum(10) + " " + sum(100) + " " + sum(3) + "\n");
class Walker {
    pos = 0;
    step = 2;
    function walk(n) {
        local tag = typeof n;
        for (local i = 0; i < n; i++) {
            this.pos = this.pos + this.step;
            if (this.pos > 150) this.step = 0.5;
        }
        return this.pos;
    }
}
local w = Walker();
print(w.walk(10) + " " + w.walk(100) + " " + w.walk(5) + "\n");
