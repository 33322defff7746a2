// Threads suspend with suspend() and are woken with a value or an error; a
// suspension is refused unless the native that asks for it was called
// directly by the thread's own code.
function worker(a, b) {
    print("  worker starts with " + a + ", " + b + "\n");
    local got = suspend("first suspension");
    print("  worker woken with " + got + "\n");
    local caught = null;
    try {
        suspend("second suspension");
    } catch (e) {
        caught = e;
    }
    print("  worker caught " + caught + "\n");
    local again = suspend();
    return "worker done, last value " + again;
}
local t = newthread(worker);
print("status: " + t.getstatus() + "\n");
print("call returned: " + t.call(1, 2) + ", status: " + t.getstatus() + "\n");
print("wakeup returned: " + t.wakeup("value one") + "\n");
print("wakeupthrow returned: " + t.wakeupthrow("thrown in") + "\n");
print("wakeup returned: " + t.wakeup("last") + ", status: " + t.getstatus() + "\n");
try { t.wakeup(); } catch (e) print("wakeup idle: " + e + "\n");

// An error escaping the thread after wakeupthrow: raised in the caller, or
// not, as asked.
function fragile() { suspend(1); return "unreachable"; }
local f = newthread(fragile);
f.call();
try { f.wakeupthrow("escapes"); } catch (e) print("escaped: " + e + "\n");
print("status after escape: " + f.getstatus() + "\n");
local f2 = newthread(fragile);
f2.call();
print("not raised: " + f2.wakeupthrow("swallowed", false) + "\n");

// Suspension refused: inside a metamethod, inside a native's callback.
function in_meta() {
    local obj = {}.setdelegate({ function _get(k) { return ::suspend(k); } });
    try { return obj.key; } catch (e) { return "refused: " + e; }
}
print("metamethod: " + newthread(in_meta).call() + "\n");
function in_callback() {
    try { return [1].map(@(x) ::suspend(x))[0]; } catch (e) { return "refused: " + e; }
}
print("native callback: " + newthread(in_callback).call() + "\n");
function in_tostring() {
    local T = class { function _tostring() { ::suspend(); return "text"; } };
    try { return "" + T(); } catch (e) { return "refused: " + e; }
}
print("_tostring: " + newthread(in_tostring).call() + "\n");

// A thread that suspends inside a generator it resumed keeps both.
function gen_user() {
    local g = (function() { yield "g1"; yield "g2"; })();
    local first = resume g;
    local w = suspend(first);
    return w + " " + resume g;
}
local gu = newthread(gen_user);
print("generator in thread: " + gu.call() + ", then " + gu.wakeup("woken") + "\n");

// Threads share the root table with the main program.
::shared_counter <- 0;
function bump() { for (local i = 0; i < 3; i++) { ::shared_counter++; suspend(i); } return "bumped"; }
local bt = newthread(bump);
local seen = [bt.call()];
while (bt.getstatus() == "suspended") seen.append(bt.wakeup());
local text = "";
foreach (s in seen) text += " " + s;
print("bump:" + text + ", counter " + ::shared_counter + "\n");

// Errors inside a thread's call reach the caller.
function thrower() { throw "thread error"; }
try { newthread(thrower).call(); } catch (e) print("thread error: " + e + "\n");
