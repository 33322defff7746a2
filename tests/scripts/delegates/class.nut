// Class, instance and weak-reference methods: attributes, raw member access,
// instances without a constructor, bases, new members (with and without the
// _newmember metamethod), and what weak references see once their object
// dies.
dofile("../baselib/lib/cases.nut");

class Base {
    </ doc = "the base" />
    base_field = 1;
    function hello() { return "hello from " + typeof this; }
}
class Derived extends Base {
    </ kind = "field" />
    field = 2;
    static shared = "static";
    constructor() { field = 20; }
    function _typeof() { return "Derived"; }
}
class Watched {
    function _newmember(key, value, attrs, isstatic) {
        log.push([key, attrs, isstatic]);
        this.rawnewmember(key, value, attrs, isstatic);
    }
}
log <- [];
function fresh() { class C { x = 1; } return C; }
function attributes_swap() {
    local C = fresh();
    local old = C.setattributes("x", {a = 1});
    return [old, C.getattributes("x")];
}
function class_attributes_swap() {
    local C = fresh();
    C.setattributes(null, "whole");
    return C.getattributes(null);
}
function raw_roundtrip() {
    local C = fresh();
    local r = C.rawset("y", 5);
    return [C.rawget("y"), r == C, C.rawin("y"), C.rawin("z")];
}
function locked() {
    local C = fresh();
    C();
    return C.rawset("late", 1);
}
function members(raw) {
    log = [];
    local m = raw ? "rawnewmember" : "newmember";
    Watched[m]("a", 1);
    Watched[m]("b", 2, "attrs");
    Watched[m]("c", 3, null, true);
    return [log, Watched.c, Watched.getattributes("b")];
}
function instance_raw() {
    local d = Derived();
    local r = d.rawset("field", 7);
    return [d.rawget("field"), r == d, d.rawin("hello"), d.rawin("nope")];
}
function dead_weakref() {
    local t = {};
    local w = t.weakref();
    t = null;
    return [w.ref(), type(w)];
}
function weak_of_weak() {
    local t = {};
    local w = t.weakref();
    return [w.weakref() == w, w.ref() == t];
}
function weak_instance() {
    local d = Derived();
    return d.weakref().ref() == d;
}

each([
    // attributes
    "Base.getattributes(null)",
    "Derived.getattributes(\"field\")",
    "Derived.getattributes(\"hello\")",
    "Derived.getattributes(\"nope\")",
    "attributes_swap()",
    "class_attributes_swap()",
    "fresh().setattributes(\"nope\", 1)",
    "Base.getattributes()",
    // raw access
    "Derived.rawget(\"shared\")",
    "Derived.rawget(\"base_field\")",
    "Derived.rawget(\"nope\")",
    "raw_roundtrip()",
    "locked()",
    "Derived.rawin(null)",
    // instance, getbase, tostring, weakref
    "Derived.instance().field",
    "Derived().field",
    "typeof Derived.instance()",
    "Derived.getbase() == Base",
    "Base.getbase()",
    "type(Base.weakref().ref())",
    "Base.tostring().slice(0, 5)",
    "Base.instance(1)",
    // new members
    "members(false)",
    "members(true)",
    "fresh().newmember(null, 1)",
    "fresh().newmember(\"k\")",
    // instances
    "Derived().getclass() == Derived",
    "instance_raw()",
    "Derived().rawget(\"nope\")",
    "Derived().rawset(\"nope\", 1)",
    "Derived().hello()",
    "Derived().getclass(1)",
    "Derived().tostring().slice(0, 8)",
    "weak_instance()",
    // weak references
    "dead_weakref()",
    "weak_of_weak()",
    "[].weakref().ref(1)",
    "type({}.weakref().tostring())",
]);
