// Table methods: raw access, delegates, the callback methods and the key and
// value lists, with their argument checks and error messages.
dofile("../baselib/lib/cases.nut");

class Noisy {}
guarded <- {
    _get = function(k) { return "via _get " + k; },
    _set = function(k, val) { throw "_set refused " + k; },
    _delslot = function(k) { throw "_delslot refused " + k; },
};
function with_delegate() {
    local t = {own = 1};
    t.setdelegate(guarded);
    return t;
}
function rawset_new() { local t = with_delegate(); local r = t.rawset("x", 2); return [t.x, r == t]; }
function rawdelete_it() { local t = {a = 1, b = 2}; local r = t.rawdelete("a"); return [r, t]; }
function cleared() { local t = {a = 1}; local r = t.clear(); return [t, r == t]; }
function delegated(d) { local t = {}; local r = t.setdelegate(d); return [t.getdelegate() == d, r == t]; }
function self_delegate() { local t = {}; return t.setdelegate(t); }
function cycle() {
    local a = {}, b = {};
    a.setdelegate(b);
    return b.setdelegate(a);
}
function removed_delegate() { local t = with_delegate(); t.setdelegate(null); return t.getdelegate(); }
function filtered() { return {a = 1, b = 2, c = 3}.filter(@(k, v) v != 2); }
function mapped() { local r = {a = 1, b = 2}.map(@(k, v) k + v); r.sort(); return r; }
function refuse(k, v) { throw "filter failed at " + k; }
function held_weakref() { local t = {}; return t.weakref().ref() == t; }
function sorted(a) { a.sort(); return a; }
function this_in_filter() { local t = {a = 1}; return t.filter(@(k, v) this == t); }
function grow_while_mapping() {
    local t = {a = 1};
    local r = t.map(function(k, v) { t[k + "x"] <- v; return k; });
    return [r.len() >= 1, t.len() >= 2];
}
function delete_while_filtering() {
    local t = {a = 1, b = 2, c = 3, d = 4};
    local r = t.filter(function(k, v) { t.clear(); return true; });
    return [r.len() >= 1, t.len()];
}

each([
    "{}.len()",
    "{a = 1, b = 2}.len()",
    "{a = 1}.rawget(\"a\")",
    "with_delegate().rawget(\"own\")",
    "with_delegate().nothere",
    "with_delegate().rawget(\"nothere\")",
    "{}.rawget()",
    "{}.rawget(null)",
    "rawset_new()",
    "{}.rawset(null, 1)",
    "{}.rawset(1)",
    "with_delegate().rawin(\"own\")",
    "with_delegate().rawin(\"_get\")",
    "\"_get\" in with_delegate()",
    "{}.rawin(null)",
    "rawdelete_it()",
    "with_delegate().rawdelete(\"own\")",
    "{}.rawdelete(\"nope\")",
    "{}.rawdelete(null)",
    "cleared()",
    "{}.tostring().slice(0, 8)",
    "held_weakref()",
    "{a = 1}.weakref().ref()",
    // delegates
    "{}.getdelegate()",
    "delegated({})",
    "delegated(null)",
    "removed_delegate()",
    "self_delegate()",
    "cycle()",
    "{}.setdelegate(1)",
    "{}.setdelegate(Noisy)",
    "{}.setdelegate([])",
    // filter, map, keys, values
    "filtered()",
    "{}.filter(@(k, v) true)",
    "this_in_filter().len()",
    "{a = 1}.filter(refuse)",
    "{a = 1}.filter(1)",
    "{a = 1}.filter(@(k, v) true, 2)",
    "mapped()",
    "{}.map(@(k, v) v)",
    "{a = 1}.map(@(k) k)",
    "sorted({x = 1, y = 2, z = 3}.keys())",
    "sorted({x = 1, y = 2, z = 3}.values())",
    "{}.keys()",
    "{}.values()",
    "{a = 1}.keys(1)",
    "grow_while_mapping()",
    "delete_while_filtering()",
]);
