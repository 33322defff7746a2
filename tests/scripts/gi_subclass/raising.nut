// An override that raises, for a virtual function that does not throw: the
// error is reported, a critical names the function and the instance's type,
// and C receives a zero result.
local GIM = import("GIMarshallingTests");
local Failing = tazu.register_class({
    name = "ScriptFailingOverride",
    parent = GIM.Object,
    overrides = {vfunc_return_value_only = function(self) { throw "override failed"; }},
});
print("C got: " + tazu.new_object(Failing, {}).vfunc_return_value_only() + "\n");
