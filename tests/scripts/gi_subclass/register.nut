// Registering script subclasses: the errors of register_class, overrides
// that name no virtual function, chain_up (outside an override, with an
// empty parent slot, with arguments, through a default implementation and a
// C subclass's implementation), interface virtual
// functions, Regress.TestObj's virtual functions and a script subclass of a
// script subclass.
local GIM = import("GIMarshallingTests");
local Regress = import("Regress");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

local cases = [
    @() tazu.register_class(1),
    @() tazu.register_class({}),
    @() tazu.register_class({name = 5}),
    @() tazu.register_class({name = "GIMarshallingTestsObject", parent = GIM.Object}),
    @() tazu.register_class({name = "ScriptNoParent"}),
    @() tazu.register_class({name = "ScriptBadParent", parent = {}}),
    @() tazu.register_class({name = "ScriptPlainClass", parent = class {}}),
    @() tazu.register_class({name = "ScriptIntGtype", parent = class { static __gtype = 3 }}),
    @() tazu.register_class({name = "ScriptUnknownGtype", parent = class { static __gtype = "NoSuchType" }}),
    @() tazu.register_class({name = "ScriptNotObject", parent = class { static __gtype = "GVariant" }}),
];
foreach (f in cases)
    print(fails(f) + "\n");

// chain_up outside any override.
print(fails(@() tazu.chain_up()) + "\n");

// An unknown override name logs a warning; the type still registers.
local Plain = tazu.register_class({
    name = "ScriptUnknownOverride",
    parent = GIM.Object,
    overrides = {no_such_vfunc = @(self) 0, not_a_function = 5},
});
print("registered: " + (tazu.new_object(Plain, {}) instanceof Plain) + "\n");
print(fails(@() tazu.register_class({name = "ScriptUnknownOverride", parent = GIM.Object})) + "\n");

local log = [];
local Chained = tazu.register_class({
    name = "ScriptChained",
    parent = GIM.Object,
    overrides = {
        // The C default sets the "int" property; arguments given to
        // chain_up do not change what it receives.
        method_with_default_implementation = function(self, v) {
            log.append("override got " + v + ", chain_up gives " + tazu.chain_up(99));
            log.append("int is now " + self.int);
        },
        // The base class leaves this slot empty: chain_up gives null.
        vfunc_return_value_only = function(self) {
            log.append("empty slot chain_up: " + tazu.chain_up());
            return 5;
        },
        vfunc_return_value_and_multiple_inout_parameters = @(self, a, b) [a + b, a * 10, b * 10],
    },
});
local c = tazu.new_object(Chained, {int = 0});
c.method_with_default_implementation(7);
print("return_value_only: " + c.vfunc_return_value_only() + "\n");
foreach (line in log)
    print(line + "\n");

// A script subclass of a C subclass: the C subclass's methods and the
// script's overrides both work.
local Deep = tazu.register_class({
    name = "ScriptDeepHierarchy",
    parent = GIM.SubObject,
    overrides = {method_int8_in = function(self, v) { self.int = v * 2; }},
});
local d = tazu.new_object(Deep, {});
d.sub_method();
d.method_int8_in(21);
print("deep hierarchy: " + d.int + " " + (d instanceof GIM.SubObject) + "\n");

// A script subclass of a script subclass inherits the overrides it does
// not replace, and chains up to the script parent.
local Deeper = tazu.register_class({
    name = "ScriptDeeper",
    parent = Chained,
    overrides = {
        vfunc_return_value_only = @(self) tazu.chain_up() + 1000,
        // chain_up gives what the parent's override gave: the return
        // value and the in-out values, from the same in values.
        vfunc_return_value_and_multiple_inout_parameters = function(self, a, b) {
            local r = tazu.chain_up();
            return [r[0] + 1, r[1] + 1, r[2] + 1];
        },
    },
});
local dd = tazu.new_object(Deeper, {int = 0});
print("deeper: " + dd.vfunc_return_value_only() + " " + (dd instanceof Chained) + "\n");
local r = dd.vfunc_return_value_and_multiple_inout_parameters(2, 3);
print("deeper in-out: " + r[0] + " " + r[1] + " " + r[2] + "\n");

// An interface's virtual function, for a script type that declares the
// interface.
local Impl = tazu.register_class({
    name = "ScriptInterfaceImpl",
    parent = import("GObject").Object,
    overrides = {test_int8_in = function(self, v) { print("test_int8_in " + v + "\n"); }},
}, {interfaces = [GIM.Interface]});
GIM.test_interface_test_int8_in(tazu.new_object(Impl, {}), 42);

// Gio.ListModel implemented by a script: the interface's methods (C
// functions calling its virtual functions) are members of the class; a
// GType result may be given as a class.
local Model = tazu.register_class({
    name = "ScriptNumberModel",
    parent = import("GObject").Object,
    overrides = {
        get_item_type = @(self) GIM.Object,
        get_n_items = @(self) 3,
        get_item = @(self, i) i < 3 ? tazu.new_object(GIM.Object, {int = i * 10}) : null,
    },
}, {interfaces = [import("Gio").ListModel]});
local model = tazu.new_object(Model, {});
print("list model: " + model.get_n_items() + " items, of GIMarshallingTestsObject " +
      (model.get_item_type() == import("GObject").type_from_name("GIMarshallingTestsObject")) +
      ", item 2 is " +
      model.get_item(2).int + ", item 5 is " + model.get_item(5) + "\n");

// Regress.TestObj: matrix has a C default to chain up to.
local Matrix = tazu.register_class({
    name = "ScriptRegressObj",
    parent = Regress.TestObj,
    overrides = {
        matrix = @(self, s) tazu.chain_up() + s.len(),
        allow_none_vfunc = function(self, two) {},
        complex_vfunc = function(self, i) {},
    },
});
print("matrix: " + tazu.new_object(Matrix, {}).do_matrix("abc") + "\n");
