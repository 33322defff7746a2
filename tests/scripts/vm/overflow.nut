// Unbounded recursion ends in a catchable "stack overflow" and leaves the VM
// usable; nesting through native calls stops at 100 levels with "Native stack
// overflow"; a metamethod cannot grow the stack.
function sum(n) { return n == 0 ? 0 : n + sum(n - 1); }

// Inside a metamethod the stack cannot be moved: recursion there fails once
// the stack would have to grow (here, while it still has its initial size).
local deep_get = {}.setdelegate({ function _get(k) { return ::sum(100000); } });
try { deep_get.x; } catch (e) print("recursion inside _get: " + e + "\n");
print("afterwards: " + sum(100) + "\n");

function down(n) { return down(n + 1) + 1; }
function wide(n) { local a = n, b = n, c = n, d = n, e = n, f = n, g = n; return wide(n + 1) + a; }
local depth = 0;
function counted(n) { depth++; counted(n); }
foreach (name, f in {down = down, wide = wide, counted = counted}) {
    try {
        f(0);
        print(name + ": returned\n");
    } catch (e) {
        print(name + ": " + e + "\n");
    }
}
// The bound is in stack slots: hundreds of thousands of small frames fit.
print("depth reached above 100000: " + (depth > 100000) + "\n");

// The same again: the stack was left in order.
try { down(0); } catch (e) print("again: " + e + "\n");
print("deep but bounded recursion: " + sum(20000) + "\n");

// Deep recursion keeps the locals shared with closures valid while the
// stack moves.
function keep(n) {
    local x = n;
    local get = @() x;
    if (n > 0) keep(n - 1);
    x += 1;
    return get();
}
print("outers across growth: " + keep(30000) + "\n");

// A generator recursing without end, and a method of a class.
// (A call in tail position replaces its frame and would loop instead.)
function gen_rec() { local inner = gen_rec(); yield resume inner; }
class Rec { function m(n) { return 1 + this.m(n + 1); } }
try { foreach (v in gen_rec()) print(v); } catch (e) print("generator: " + e + "\n");
try { Rec().m(0); } catch (e) print("method: " + e + "\n");

// The error handler still runs on a stack overflow (here for a call made
// through a native, whose interpreter invocation has no handler of its own).
seterrorhandler(function(e) { print("error handler saw: " + e + "\n"); });
try { down.acall([this, 0]); } catch (e) print("caught after the handler: " + e + "\n");
seterrorhandler(null);

// Native nesting: every level of this recursion enters a native (map) and a
// new interpreter invocation; the 100th level fails.
local levels = 0;
function through_native(n) { levels = n; return [n + 1].map(through_native); }
try { through_native(1); } catch (e) print("through natives: " + e + " at level " + levels + "\n");
levels = 0;
try { through_native(1); } catch (e) print("again: " + e + " at level " + levels + "\n");

// Metamethods nest the interpreter too.
local mdepth = 0;
local nested = {}.setdelegate({ function _get(k) { ::mdepth <- ++mdepth; return this[k]; } });
try { nested.x; } catch (e) print("through _get: " + e + " at depth " + mdepth + "\n");

// Threads calling threads nest the interpreter on the same native stack: the
// nesting is bounded across VMs too. (No error handler is set here, so the
// threads report nothing on their own.)
local tdepth = 0;
function nest_threads(n) { tdepth = n; return newthread(nest_threads).call(n + 1); }
try { nest_threads(1); } catch (e) print("through threads: " + e + " at level " + tdepth + "\n");
print("still running: " + newthread(@(x) x * 2).call(21) + "\n");

// Arguments spread from an array count against the same bound.
local spread = function(...) { return vargv.len(); };
local huge = array(2000000, 1), large = array(500000, 1);
huge[0] = this;
large[0] = this;
try { spread.acall(huge); } catch (e) print("two million arguments: " + e + "\n");
print("half a million arguments: " + spread.acall(large) + "\n");
