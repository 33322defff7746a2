// 10,000 instances of a script subclass with properties, a signal handler
// and an override are created, used and dropped: the process's resident
// set grows by less than the instances would take if any were kept (about
// 2 MB for 10,000 plain objects).
local GObject = import("GObject");
local GLib = import("GLib");

function rss_kb() {
    return split(GLib.file_get_contents("/proc/self/statm"), " ")[1].tointeger() * 4;
}

local Item = tazu.register_class({
    name = "ScriptLifetimeItem",
    parent = GObject.Object,
    overrides = {notify = function(self, pspec) { tazu.chain_up(); }},
}, {
    properties = {value = {type = "int"}, name = {type = "string"}},
    signals = {poked = {params = ["int"]}},
});

function round() {
    for (local i = 0; i < 10000; i++) {
        local item = tazu.new_object(Item, {value = i, name = "item " + i});
        item.connect("poked", @(n) n + 1);
        item.emit("poked", i);
        item.value = i + 1;
    }
}

round();
local before = rss_kb();
round();
local growth = rss_kb() - before;
print("growth under 1 MB: " + (growth < 1024) + "\n");
