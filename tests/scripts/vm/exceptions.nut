// Errors thrown through several frames (script and native) and caught, with
// the state of the catching frame intact afterwards.
function level3(what) {
    local mine = "level3 local";
    if (what == "throw") throw "thrown at level 3";
    if (what == "value") throw {code = 42};
    if (what == "null") throw null;
    if (what == "runtime") return [] + 1;
    if (what == "missing") return undefined_name;
    if (what == "call") return level3();
    return "no error";
}
function level2(what) { local x = 2; local r = level3(what); return "level2 saw " + r + x; }
function level1(what) { return level2(what); }
foreach (what in ["throw", "value", "null", "runtime", "missing", "call", "none"]) {
    local before = "caller local";
    try {
        print(what + ": " + level1(what) + "\n");
    } catch (e) {
        local text = typeof e == "table" ? "table with code " + e.code : e;
        print(what + ": caught " + text + ", " + before + " intact\n");
    }
}

// Through native frames: the error crosses natives that call back into
// scripts, and metamethods, and is caught by the script above them.
local natives = [
    ["sort", @() [3, 1, 2].sort(function(a, b) { throw "from sort's compare"; })],
    ["map", @() [1].map(@(x) level1("throw"))],
    ["call", @() level1.call(this, "throw")],
    ["pacall", @() level1.pacall([this, "runtime"])],
    ["_get", @() ({}.setdelegate({ function _get(k) { return ::level1("throw"); } })).anything],
    ["_tostring", function() {
        local T = class { function _tostring() { throw "from _tostring"; } };
        return "" + T();
    }],
    ["_call", @() ({}.setdelegate({ function _call(self) { return ::level1("missing"); } }))()],
    ["native raising", @() "abc".slice(5)],
    ["type mask", @() [].resize("x")],
    ["parameter count", @() [].insert()],
];
foreach (n in natives) {
    try {
        n[1]();
        print(n[0] + ": no error\n");
    } catch (e) {
        print(n[0] + ": caught " + e + "\n");
    }
}

// Nested try blocks: the innermost catches, rethrowing reaches the next.
function nested() {
    local trail = "";
    try {
        try {
            try { level1("throw"); } catch (e) { trail += "inner;"; throw "rethrown"; }
        } catch (e) {
            trail += "middle " + e + ";";
            level1("runtime");
        }
    } catch (e) {
        trail += "outer " + e;
    }
    return trail;
}
print("nested: " + nested() + "\n");

// A trap popped by leaving its try block does not catch later errors.
function after_try() {
    try { local a = 1; } catch (e) { return "wrong handler"; }
    throw "after the try";
}
try { after_try(); } catch (e) print("after try: " + e + "\n");

// Leaving a try block by return, break and continue.
function leave_by_return() {
    for (local i = 0; i < 3; i++) {
        try {
            if (i == 0) continue;
            if (i == 1) break;
        } catch (e) {}
    }
    try { return "returned from try"; } catch (e) {}
}
print(leave_by_return() + "\n");
try { throw "still caught after leaving try blocks"; } catch (e) print(e + "\n");

// Errors in deep recursion unwind every frame.
function deep(n) { if (n == 0) throw "bottom reached"; local r = deep(n - 1); return r; }
try { deep(500); } catch (e) print("deep: " + e + "\n");
print("deep afterwards: " + (function() { local s = 0; for (local i = 0; i < 10; i++) s += i; return s; })() + "\n");

// A closure in a catch block sees the exception and the caller's locals.
function capture() {
    local local_value = "kept";
    try { throw "captured error"; } catch (e) { return @() e + " / " + local_value; }
}
print("capture: " + capture()() + "\n");

// Tail calls inside try blocks are ordinary calls: the handler stays.
function tail_target(x) { if (x) throw "raised in the tail callee"; return "tail ok"; }
function tail_in_try(x) { try { return tail_target(x); } catch (e) { return "handled: " + e; } }
print("tail: " + tail_in_try(false) + ", " + tail_in_try(true) + "\n");

// Generators: an error thrown into the resumer's frame.
function gen() { yield 1; level1("throw"); }
local g = gen();
try { foreach (v in g) print("gen yielded " + v + "\n"); } catch (e) print("gen: " + e + "\n");

// An uncaught error ends the script with a report and exit status 1.
function final_error() { level1("throw"); }
final_error();
