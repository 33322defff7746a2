// The errors of member reads, writes, new slots, deletes, clones, calls and
// iteration, with long keys cut to 50 characters in messages.
local long = "";
for (local i = 0; i < 10; i++) long += "0123456789";
local cases = [
    ["missing table key", function() { return ({})[long]; }],
    ["missing float key", function() { return ({})[1.0 / 3]; }],
    ["long string compared", function() { return long < 1; }],
    ["array index -1", function() { return [1][-1]; }],
    ["array index past the end", function() { return [1][1]; }],
    ["array float index truncated", function() { return [7][0.5]; }],
    ["array string key", function() { return [1, 2]["x"]; }],
    ["array set with a string key", function() { local r = [1]; r["x"] = 1; }],
    ["array set past the end", function() { local r = [1]; r[1] = 1; }],
    ["string index -1", function() { return "abc"[-1]; }],
    ["string index -4", function() { return "abc"["abc".len() - 7]; }],
    ["string index past the end", function() { return "abc"[3]; }],
    ["string byte above 127", function() { return "\xff"[0]; }],
    ["set on an integer", function() { local r = 5; r.x = 1; }],
    ["new slot on a string", function() { local r = "s"; r.x <- 1; }],
    ["new slot on an array", function() { local r = []; r.x <- 1; }],
    ["null key new slot", function() { local r = {}; r[null] <- 1; }],
    ["assign to a missing key", function() { local r = {}; r.nothing = 1; }],
    ["delete from an integer", function() { local r = 5; delete r.x; }],
    ["delete a missing key", function() { local r = {}; delete r.zz; }],
    ["delete from an array", function() { local r = [1]; delete r[0]; }],
    ["clone an integer", function() { return clone 5; }],
    ["clone a string", function() { return clone "s"; }],
    ["call null", function() { local r = null; r(); }],
    ["call a table without _call", function() { local r = {}; r(); }],
    ["call a string", function() { local r = "f"; r(1, 2); }],
    ["foreach over an integer", function() { foreach (x in 5) ; }],
    ["foreach over a weak reference", function() { foreach (x in [].weakref()) ; }],
    ["too few arguments", function() { local f = function(a, b) {}; f(1); }],
    ["too many arguments", function() { local f = function(a) {}; f(1, 2); }],
    ["too few for varargs", function() { local f = function(a, b, ...) {}; f(1); }],
    ["missing with a default", function() { local f = function(a, b = 2) { return a + b; }; return f(); }],
    ["one default used", function() { local f = function(a, b = 2) { return a + b; }; return f(1); }],
    ["varargs collected", function() { local f = function(a, ...) { return vargv.len(); }; return f(1) + "," + f(1, 2, 3); }],
];
foreach (c in cases) {
    try {
        print(c[0] + ": " + c[1]() + "\n");
    } catch (e) {
        print(c[0] + ": error: " + e + "\n");
    }
}

// Reading an undefined name inside a function falls back to the root table
// only when the read is on `this`.
::rootvalue <- "from the root table";
local obj = {
    function on_this() { return rootvalue; }
    function on_other() { local other = {}; return other.rootvalue; }
    function assign_this() { rootvalue = "assigned through this"; return ::rootvalue; }
    function assign_other() { local other = {}; other.rootvalue = "no"; }
};
foreach (name in ["on_this", "on_other", "assign_this", "assign_other"]) {
    try {
        print(name + ": " + obj[name]() + "\n");
    } catch (e) {
        print(name + ": error: " + e + "\n");
    }
}
// A key found only in the delegate is read, but `in` does not see it.
local child = {}.setdelegate({inherited = "from the delegate"});
print("delegate read: " + child.inherited + ", in: " + ("inherited" in child) + "\n");
// A bound environment replaces `this` whatever the caller passes; once the
// environment has died, `this` is null.
local show_this = function() { return this == null ? "null" : this.name; };
local make_bound = function() {
    local env = {name = "env"};
    local bound = show_this.bindenv(env);
    print("bound: " + bound() + " " + bound.call({name = "other"}) + "\n");
    return bound;
};
print("bound after its environment died: " + make_bound()() + "\n");
