// Generators: creation runs nothing, resume runs to the next yield, foreach
// walks them, and dead or running generators are refused.
function counter(from, to) {
    print("  body starts at " + from + "\n");
    for (local i = from; i <= to; i++) yield i;
    print("  body ends\n");
    return "returned";
}
local g = counter(1, 3);
print("created: " + g.getstatus() + "\n");
foreach (k, v in g) print("foreach " + k + ": " + v + "\n");
print("after foreach: " + g.getstatus() + "\n");
try { resume g; } catch (e) print("resume dead: " + e + "\n");
foreach (v in g) print("a dead generator yields nothing\n");

// resume returns the yielded values and finally the returned value.
local r = counter(7, 8);
print("resume: " + (resume r) + " " + (resume r) + " " + (resume r) + " " + r.getstatus() + "\n");

// A foreach stops at break and the generator stays suspended.
local h = counter(1, 100);
foreach (v in h) { if (v == 2) break; }
print("after break: " + h.getstatus() + ", next " + (resume h) + "\n");

// Nested foreach over two generators, and a generator used inside another.
function pairs() {
    foreach (a in counter(1, 2)) foreach (b in counter(10, 11)) yield a * b;
}
local products = "";
foreach (p in pairs()) products += " " + p;
print("products:" + products + "\n");

// Yield without a value gives null; a generator with parameters, defaults and
// a bound environment.
function blanks() { yield; yield; }
foreach (i, v in blanks()) print("blank " + i + ": " + v + "\n");
function withdef(a, b = 5) { yield a + b; yield this.tag; }
local env = {tag = "bound this"};
local bound = withdef.bindenv(env);
foreach (v in bound(1)) print("bound: " + v + "\n");

// A generator suspended inside try keeps its handler.
function guarded() {
    try {
        yield "inside try";
        throw "raised after resume";
    } catch (e) {
        yield "caught: " + e;
    }
    yield "after";
}
foreach (v in guarded()) print("guarded: " + v + "\n");

// An error escaping a generator kills it and reaches whoever resumed it.
function failing() { yield 1; throw "generator failed"; }
local f = failing();
try { foreach (v in f) print("failing: " + v + "\n"); } catch (e) print("caught: " + e + "\n");
print("failing is " + f.getstatus() + "\n");

// A generator cannot resume itself while it runs.
local self = null;
function selfish() { yield resume self; }
self = selfish();
try { resume self; } catch (e) print("self resume: " + e + ", now " + self.getstatus() + "\n");

// Resuming something that is not a generator.
local notgen = {};
try { resume notgen; } catch (e) print("resume table: " + e + "\n");

// A generator holds `this` weakly while suspended.
local obj = {name = "obj", function gen() { yield name; yield this == null ? "this died" : "alive"; }};
local og = obj.gen();
print("weak this: " + (resume og) + "\n");
obj = null;
print("weak this: " + (resume og) + "\n");

// Locals captured by closures survive across yields.
function closures() {
    local n = 0;
    local inc = function() { return ++n; };
    yield inc();
    yield inc();
    yield n;
}
local cs = "";
foreach (v in closures()) cs += " " + v;
print("captured:" + cs + "\n");
// ... also when the closure runs while the generator is suspended, and after
// the generator has died.
local access = {};
function shared_local() {
    local n = 0;
    access.get <- @() n;
    access.set <- function(v) { n = v; };
    yield n;
    n++;
    yield n;
}
local sl = shared_local();
local first = resume sl;
access.set(10);
local second = resume sl;
print("shared while suspended: " + first + " " + second + " " + access.get() + "\n");
resume sl;
access.set(20);
print("after death: " + access.get() + " " + sl.getstatus() + "\n");

// Generators are values: stored, passed and collected.
local gens = [counter(1, 1), counter(2, 2)];
foreach (gen in gens) foreach (v in gen) print("stored " + v + "\n");
