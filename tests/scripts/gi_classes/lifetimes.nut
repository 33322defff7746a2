// Handler lifetimes: disconnecting or disposing an object lets its
// handlers go; a handler connected to an object that outlives the runtime
// (a static object of the library) is left alone at teardown.
local Regress = import("Regress");
local Marshalling = import("GIMarshallingTests");

// Connects a handler holding a value nothing else holds; appends the
// handler id to `ids` and returns a weak reference to the value.
function connect_holder(obj, signal, ids) {
    local held = {};
    ids.append(obj.connect(signal, @() held));
    return held.weakref();
}

// Asked in a function of its own, so that no register of the main chunk
// keeps the value alive.
function alive(weak) {
    return weak.ref() != null;
}

local obj = tazu.new_object(Regress.TestObj, {});
local ids = [];
local w1 = connect_holder(obj, "test", ids);
print("held while connected: " + alive(w1) + "\n");
obj.disconnect(ids[0]);
print("held after disconnect: " + alive(w1) + "\n");

local w2 = connect_holder(obj, "test", ids);
obj.run_dispose();
print("held after run_dispose: " + alive(w2) + "\n");

// A handler that captures its own object is kept alive by the object
// until one of the two above happens.
local action = import("Gio").SimpleAction.new("act", null);
local activations = 0;
action.connect("activate", function(parameter) { activations++; action.get_name(); });
action.activate(null);
action.run_dispose();
action.activate(null);
print("activations: " + activations + "\n");

// The library keeps this object forever; the handler stays connected when
// the runtime goes.
local forever = Marshalling.Object.none_return();
forever.connect("notify", @(property) print("notify " + property.name + "\n"));
forever.int = 5;
