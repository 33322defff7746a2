// Lifetimes of script subclasses: creates and drops 10,000 instances of a
// script type with properties, a signal and an override, first from the
// script (tazu.new_object) and then, when a display is there, from native
// code (GTK's builder making the script-typed child of a template), and
// prints the growth of the resident set size after each round. Run it
// under `xvfb-run -a dbus-run-session --` for the native round.
//
//     tazu bench/subclass_lifetimes.nut
local GObject = import("GObject");
local GLib = import("GLib");
local COUNT = 10000;

// The resident set size in kB, from /proc/self/statm (pages).
function rss_kb() {
    local text = GLib.file_get_contents("/proc/self/statm");
    return split(text, " ")[1].tointeger() * 4;
}

local Item = tazu.register_class({
    name = "BenchScriptItem",
    parent = GObject.Object,
    overrides = {notify = function(self, property) { tazu.chain_up(); }},
}, {
    properties = {value = {type = "int"}, name = {type = "string"}},
    signals = {poked = {params = ["int"]}},
});

function script_round() {
    for (local i = 0; i < COUNT; i++) {
        local item = tazu.new_object(Item, {value = i, name = "item " + i});
        item.connect("poked", @(n) n);
        item.emit("poked", i);
        item.value = i + 1;
    }
}

script_round(); // warm-up: class set-up, caches, allocator pools
local before = rss_kb();
script_round();
local after = rss_kb();
print(format("script-created: %d instances, RSS %d kB -> %d kB (growth %d kB)\n", COUNT, before, after, after - before));

local Gtk = null;
try {
    Gtk = import("Gtk", "4.0");
} catch (e) {
}
if (Gtk == null || !Gtk.init_check()) {
    print("native-created: skipped (no display)\n");
    return 0;
}
local Holder = tazu.register_class({name = "BenchTemplateHolder", parent = Gtk.Box}, {
    template = @"<interface><template class='BenchTemplateHolder' parent='GtkBox'>
      <child><object class='BenchScriptChild' id='child'>
        <property name='value'>5</property></object></child>
    </template></interface>",
    children = ["child"],
});
local Child = tazu.register_class({name = "BenchScriptChild", parent = Gtk.Widget}, {
    properties = {value = {type = "int"}},
});

function native_round() {
    for (local i = 0; i < COUNT; i++) {
        local holder = tazu.new_object(Holder, {});
        holder.child.value = i;
    }
}

native_round();
before = rss_kb();
native_round();
after = rss_kb();
print(format("native-created: %d instances, RSS %d kB -> %d kB (growth %d kB)\n", COUNT, before, after, after - before));
