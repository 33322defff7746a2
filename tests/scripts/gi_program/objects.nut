// A program using objects, records, signals, GErrors and the GLib main loop
// of the conformance libraries, GLib and Gio, all reached through import.
local Regress = import("Regress");
local Marshalling = import("GIMarshallingTests");
local Gio = import("Gio");

// Objects: constructors, methods, properties as members.
local obj = Marshalling.Object.new(42);
print("Object.new(42).int: " + obj.int + "\n");
obj.method(); // the C side checks that int is 42
obj.int = 7;
print("after obj.int = 7: " + obj.get_property("int") + "\n");
print("instanceof: " + (obj instanceof Marshalling.Object) + " " +
      (obj instanceof GObject.Object) + "\n");

// Signals: handlers get the signal's arguments without the emitter, and a
// detailed "notify" tells which property changed.
local test = Regress.TestObj.constructor();
local seen = [];
test.connect("test", @() seen.append("test"));
test.connect("sig-with-int64-prop", function(i) {
    seen.append("int64 " + i);
    return i + 1;
});
// A property description reaches a notify handler as a table of its name,
// nick and blurb.
test.connect("notify::int", @(property) seen.append("notify " + property.name));
test.emit("test");
print("int64 handler returned: " + test.emit("sig-with-int64-prop", 41) + "\n");
test.int = 3;
test.set_property("string", "not int"); // notify::int stays quiet
print("signals seen: " + seen.reduce(@(a, b) a + ", " + b) + "\n");

// Records: fields by name, methods, boxed copies.
local a = Regress.TestStructA();
a.some_int = 5;
a.some_int8 = -3;
a.some_double = 1.5;
a.some_enum = Regress.TestEnum.value2;
local copy = a.clone();
print("TestStructA clone: " + copy.some_int + " " + copy.some_int8 + " " + copy.some_double +
      " " + copy.some_enum + "\n");
local boxed = Regress.TestBoxed.new();
boxed.some_int8 = 9;
print("TestBoxed equals its copy: " + boxed.equals(boxed.copy()) + "\n");

// Interface methods: a SimpleActionGroup is an ActionMap and an ActionGroup.
local group = Gio.SimpleActionGroup.new();
group.add_action(Gio.SimpleAction.new("open", null));
group.add_action(Gio.SimpleAction.new("save", null));
local names = group.list_actions();
names.sort();
print("actions: " + names.reduce(@(a, b) a + ", " + b) + "; has save: " + group.has_action("save") +
      "; enabled: " + group.lookup_action("open").enabled + "\n");

// A GError of Gio, thrown by a method.
try {
    Gio.File.new_for_path("/nonexistent/tazu").load_contents(null);
} catch (e) {
    print("load_contents: " + e.domain + " code " + e.code + "\n");
}

// The main loop: a timeout, an idle callback and an asynchronous read
// finished by its callback, then the loop is quit.
local loop = GLib.MainLoop.new(null, false);
local events = [];
GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, function() {
    events.append("idle");
    return false;
});
local ticks = 0;
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 5, function() {
    ticks++;
    return ticks < 3; // fires three times
});
Gio.File.new_for_path("objects.nut").load_contents_async(null, function(source, result) {
    local contents = source.load_contents_finish(result)[0];
    events.append("read " + contents.slice(0, 9));
    GLib.timeout_add(GLib.PRIORITY_DEFAULT, 50, function() {
        loop.quit();
        return false;
    });
});
loop.run();
events.sort();
print("main loop: " + events.reduce(@(a, b) a + ", " + b) + ", ticks " + ticks + "\n");
