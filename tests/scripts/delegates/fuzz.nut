// Calls every built-in method, and the global functions that change no
// runtime-wide setting, many times with arguments drawn from a pool of
// hostile values (extreme numbers, every type, callbacks that throw, return
// garbage or change the receiver). A fixed seed keeps the run repeatable.
// Now and then a method gets a receiver of another type.
// The test passes when the run ends and every method was called: a crash or
// a sanitizer report fails it. Errors the methods raise are expected and
// caught; the silent handler keeps errors raised in nested calls (threads,
// call, acall) from being reported.
seterrorhandler(function(e) {});

seed <- 20261216;
function rand(n) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return (seed / 65536) % n;
}

receiver <- null;
function mutate(...) {
    switch (type(receiver)) {
    case "array": receiver.clear(); receiver.push(1); break;
    case "table": receiver.clear(); receiver.k <- 1; break;
    }
    return 0;
}
function thrower(...) { throw "thrown by a callback"; }
function throw_object(...) { throw {what = "object"}; }
function garbage(...) { return "garbage"; }
function compare(a, b) { return 0; }
function two(a, b) { return a; }
function gen(...) { yield 1; yield 2; }
function waits(...) { suspend(vargv.len()); return 1; }
class C {
    x = 1;
    static s = 2;
    function m() { return x; }
}
class Hostile {
    function _cmp(o) { return "not a number"; }
    function _tostring() { throw "no text"; }
    function _typeof() { return 1; }
    function _get(k) { throw "no member " + k; }
}

// A fresh pool for every call, so that no call sees what another changed.
function values() {
    local suspended = newthread(waits);
    suspended.call();
    local running_gen = gen();
    resume running_gen;
    local dead_gen = gen();
    resume dead_gen; resume dead_gen; resume dead_gen;
    local dead_table = {};
    local dead = dead_table.weakref();
    dead_table = null;
    return [
        null, true, false, 0, 1, -1, 2, 3, 7, 255, 100, -100, 2147483648,
        9223372036854775807, -9223372036854775807 - 1, 0.5, -0.5, 1e30, -1e30,
        2.9, "", "a", "abc", "hello world", "a\x00b", "\xff\xfe", "10", "1e3",
        "ff", "-", ".", [], [1, 2, 3], [3, "x", null, 1.5], [Hostile(), Hostile()],
        {}, {a = 1, b = [2]}, C, C(), Hostile(), Hostile, mutate, thrower,
        throw_object, garbage, compare, two, gen, waits, abs, type, array,
        @() null, @(x) x, @(a, b, c, d, e) e, newthread(two), suspended,
        running_gen, dead_gen, dead, {}.weakref(), [[]],
    ];
}

methods <- {
    array = ["len", "append", "push", "extend", "pop", "top", "insert", "remove",
             "resize", "reverse", "sort", "slice", "weakref", "tostring", "clear",
             "map", "apply", "reduce", "filter", "find"],
    table = ["len", "rawget", "rawset", "rawdelete", "rawin", "weakref", "tostring",
             "clear", "setdelegate", "getdelegate", "filter", "map", "keys", "values"],
    integer = ["tointeger", "tofloat", "tostring", "tochar", "weakref"],
    string = ["len", "tointeger", "tofloat", "tostring", "slice", "find", "tolower",
              "toupper", "weakref"],
    ["function"] = ["call", "begin", "end", "pcall", "acall", "pacall", "weakref",
                "tostring", "bindenv", "getinfos", "getroot", "setroot"],
    generator = ["getstatus", "weakref", "tostring"],
    thread = ["call", "wakeup", "wakeupthrow", "getstatus", "weakref", "tostring",
              "getstackinfos"],
    ["class"] = ["getattributes", "setattributes", "rawget", "rawset", "rawin", "weakref",
             "tostring", "instance", "getbase", "newmember", "rawnewmember"],
    instance = ["getclass", "rawget", "rawset", "rawin", "weakref", "tostring"],
    weakref = ["ref", "weakref", "tostring"],
};
methods.float <- methods.integer;
methods.bool <- methods.integer;
globals <- ["array", "type", "assert", "compilestring", "getstackinfos", "callee",
            "dummy", "newthread", "getroottable", "getconsttable"];

called <- {};
calls <- 0;
function call_one(f, name, self) {
    local pool = values();
    // Now and then a receiver of another type: methods whose type mask
    // accepts any `this` must check it themselves.
    if (rand(4) == 0)
        self = pool[rand(pool.len())];
    local args = [self];
    local n = rand(4);
    for (local i = 0; i < n; i++)
        args.push(pool[rand(pool.len())]);
    receiver = self;
    calls++;
    called[name] <- true;
    try {
        f.pacall(args);
    } catch (e) {
    }
}

for (local round = 0; round < 40; round++) {
    local pool = values();
    foreach (i, ignored in pool) {
        local self = values()[i];
        local t = type(self);
        if (!(t in methods))
            continue;
        foreach (name in methods[t]) {
            // Hostile's _get throws before the default delegate is looked
            // at: take the method from a plain instance.
            local f;
            try { f = self[name]; } catch (e) { f = C()[name]; }
            call_one(f, t + "." + name, self);
        }
    }
    // Arrays hand out what their weak references refer to, so weak
    // references (one alive, one dead) are made here.
    local alive = [1];
    for (local k = 0; k < 2; k++) {
        local w = k ? {}.weakref() : alive.weakref();
        foreach (name in methods.weakref)
            call_one(w[name], "weakref." + name, w);
    }
    foreach (name in globals)
        call_one(getroottable()[name], name, getroottable());
}

local missing = 0;
foreach (t, names in methods)
    foreach (name in names)
        if (!((t + "." + name) in called)) {
            print("never called: " + t + "." + name + "\n");
            missing++;
        }
print("calls: " + calls + ", methods never called: " + missing + "\n");
