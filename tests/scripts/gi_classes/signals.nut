// Signals as a script sees them: handlers with the signal's arguments (the
// emitter is not passed), return values back to the emitter, details,
// disconnection, handlers run for emissions made by C, and the errors of
// connect and emit. A handler's own error is reported and does not stop
// the emission.
local Regress = import("Regress");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

local obj = tazu.new_object(Regress.TestObj, {});
local log = [];
obj.connect("test", @(...) log.append("test with " + vargv.len() + " arguments"));
obj.connect("sig-with-obj", @(o) log.append("sig-with-obj int " + o.int));
obj.connect("sig-with-int64-prop", function(i) {
    log.append("int64 " + i);
    return i;
});
obj.connect("sig-with-array-len-prop", @(arr, len) log.append("array " + arr.len() + " " + len));
obj.connect("sig-with-strv", @(strs) log.append("strv " + strs.len()));
obj.emit("test");
// Emitted by C, which checks the handler's result.
obj.emit_sig_with_obj();
obj.emit_sig_with_int64();
obj.emit_sig_with_array_len_prop();
obj.emit("sig-with-strv", ["a", "b", "c"]);
print("emit returns: " + obj.emit("sig-with-int64-prop", 5) + "\n");
foreach (line in log)
    print(line + "\n");

// Details: "notify::int" hears only "int"; a bare "notify" hears all.
local notes = [];
obj.connect("notify::int", @(property) notes.append("int:" + property.name));
local any = obj.connect("notify", @(property) notes.append("any:" + property.name));
obj.int = 1;
obj.string = "s";
obj.disconnect(any);
obj.int = 2;
print("notify: " + notes.reduce(@(a, b) a + " " + b) + "\n");

// Globals are read and written from handlers as from top-level functions.
count <- 0;
obj.connect("first", function() { count++; });
obj.emit("first");
obj.emit("first");
print("count: " + count + "\n");

// A handler's error is reported; the emission goes on.
obj.connect("cleanup", function() { throw "handler failed"; });
obj.connect("cleanup", @() print("second cleanup handler ran\n"));
obj.emit("cleanup");

print(fails(@() obj.connect("no-such-signal", @() 0)) + "\n");
print(fails(@() obj.emit("no-such-signal")) + "\n");
print(fails(@() obj.emit("sig-with-int64-prop")) + "\n");
print(fails(@() obj.emit("sig-with-int64-prop", "five")) + "\n");
print(fails(@() obj.emit(5)) + "\n");
