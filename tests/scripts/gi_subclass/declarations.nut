// What the second table of register_class declares: properties (defaults,
// ranges, flags, notify only on change, read and written by C through
// bind_property and construction), signals (declared, connected and
// emitted, with a return value), and the refusals of bad declarations.
local GIM = import("GIMarshallingTests");
local GObject = import("GObject");
local GLib = import("GLib");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

local Counter = tazu.register_class({
    name = "ScriptCounter",
    parent = GObject.Object,
}, {
    properties = {
        count = {type = "int", default_value = 3, minimum = 0, maximum = 10},
        label = {type = "string", default_value = "none"},
        enabled = {type = "bool", default_value = true},
        big = {type = "int64", default_value = -5000000000},
        ratio = {type = "double", default_value = 0.5},
        mode = {type = "GIMarshallingTests.GEnum", default_value = GIM.GEnum.value2},
        peer = {type = GIM.Object},
        fixed = {type = "uint", default_value = 7, flags = ["read", "write", "construct-only"]},
        readonly = {type = "int", default_value = 1, flags = "read"},
        options = {type = "GIMarshallingTests.Flags", default_value = 3},
        data = {type = "GLib.Bytes"},
    },
    signals = {
        changed = {params = ["int", "string"]},
        ["ask-twice"] = {params = ["int"], returns = "int"},
        ping = {},
    },
});

local c = tazu.new_object(Counter, {label = "made", fixed = 9});
print("defaults: " + c.count + " " + c.label + " " + c.enabled + " " + c.big + " " + c.ratio +
      " " + c.mode + " " + c.peer + " " + c.fixed + " " + c.readonly + "\n");

// notify is emitted for a change, not for writing the same value again.
local notes = [];
c.connect("notify", @(property) notes.append(property.name));
c.count = 4;
c.count = 4;
c.label = "new";
c.set_property("enabled", false);
c.peer = tazu.new_object(GIM.Object, {int = 8});
print("notified: " + notes.len() + " " + notes.reduce(@(a, b) a + " " + b) + "\n");
print("values: " + c.get_property("count") + " " + c.label + " " + c.enabled + " " +
      c.peer.int + "\n");

c.options = GIM.Flags.value3;
c.data = GLib.Bytes.new("bytes");
print("flags and boxed: " + c.options + " " + c.data.get_size() + "\n");

print(fails(@() c.count = 11) + "\n");
print(fails(@() c.fixed = 1) + "\n");
print(fails(@() c.readonly = 2) + "\n");

// C copies values through bind_property, both ways with the flag.
local other = tazu.new_object(Counter, {});
c.bind_property("count", other, "count", GObject.BindingFlags.bidirectional);
c.count = 6;
print("bound: " + other.count + "\n");
other.count = 2;
print("bound back: " + c.count + "\n");

// Signals: handlers get the parameters, a return value goes back to the
// emitter.
c.connect("changed", @(n, s) print("changed " + n + " " + s + "\n"));
c.connect("ask-twice", @(n) n * 2);
c.connect("ping", @() print("ping\n"));
c.emit("changed", 5, "five");
print("ask-twice: " + c.emit("ask-twice", 21) + "\n");
c.emit("ping");
print(fails(@() c.emit("changed", 1)) + "\n");

// A script type with properties of its own, derived from Counter, with a
// finalize override: both types' values are freed and finalize chains up
// once through the whole chain.
local Derived = tazu.register_class({
    name = "ScriptDerivedCounter",
    parent = Counter,
    overrides = {
        finalize = function(self) {
            print("finalize\n");
            tazu.chain_up();
        },
    },
}, {properties = {extra = {type = "string", default_value = "more"}}});
local derived = tazu.new_object(Derived, {extra = "set", label = "derived"});
print("derived: " + derived.extra + " " + derived.label + " " + derived.count + "\n");
derived = null;

// Each declaration is checked before anything is registered.
local bad = [
    {properties = {x = {}}},
    {properties = {x = {type = "nonsense"}}},
    {properties = {x = {type = "int", flags = ["sideways"]}}},
    {properties = {x = 5}},
    {signals = {s = {params = ["nonsense"]}}},
    {signals = {s = {flags = "sometimes"}}},
    {template = "<interface/>"},
    {children = ["x"]},
    {colour = "blue"},
    {interfaces = [GIM.Object]},
];
foreach (i, declarations in bad)
    print(fails(@() tazu.register_class({name = "ScriptBad" + i, parent = GObject.Object},
                                        declarations)) + "\n");
print("none registered: " + (GObject.type_from_name("ScriptBad0") == 0) + "\n");
