// 10,000 instances of a script subclass with properties, a signal handler
// and overrides are created, used and dropped: every one is finalized
// (counted by a finalize override) by the time the loop is over, so
// neither the script side nor the bridge keeps any alive. (The memory
// figure is measured by bench/subclass_lifetimes.nut.)
local GObject = import("GObject");

local finalized = 0;
local Item = tazu.register_class({
    name = "ScriptLifetimeItem",
    parent = GObject.Object,
    overrides = {
        notify = function(self, property) { tazu.chain_up(); },
        finalize = function(self) {
            finalized++;
            tazu.chain_up();
        },
    },
}, {
    properties = {value = {type = "int"}, name = {type = "string"}},
    signals = {poked = {params = ["int"]}},
});

for (local i = 0; i < 10000; i++) {
    local item = tazu.new_object(Item, {value = i, name = "item " + i});
    item.connect("poked", @(n) n + 1);
    item.emit("poked", i);
    item.value = i + 1;
}
print("finalized: " + finalized + "\n");

