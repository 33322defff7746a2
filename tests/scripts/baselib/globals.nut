// The global functions and constants of the base library: results, argument
// counts and types, and their error messages.
dofile("lib/cases.nut");

class Typed { function _typeof() { return "custom"; } }
class Text { function _tostring() { return "as text"; } }
class BadText { function _tostring() { throw "no text"; } }
function make_thread() { return newthread(@(x) x + 1); }
function roots() {
    local old = getroottable();
    local t = {marker = 1};
    local previous = setroottable(t);
    local now = getroottable();
    setroottable(old);
    return [previous == old, now == t, getroottable() == old];
}
function bad_root() { local old = getroottable(); return setroottable(1); }
function consts() {
    local old = getconsttable();
    local t = {};
    local previous = setconsttable(t);
    local now = getconsttable();
    setconsttable(old);
    return [previous == old, now == t, getconsttable() == old];
}
function cycle_count() {
    collectgarbage();
    local a = {}, b = {};
    a.b <- b;
    b.a <- a;
    a = b = null;
    return collectgarbage();
}
function resurrected() {
    collectgarbage();
    local a = {};
    a.self <- a;
    a = null;
    local r = resurrectunreachable();
    return [type(r), r.len(), type(r[0])];
}
function nothing_unreachable() { collectgarbage(); return resurrectunreachable(); }
function whoami() { return callee() == whoami; }
function stackinfo(p) {
    local mine = "here";
    local i = getstackinfos(1);
    return [i.func, i.src, i.line, i.locals.mine, i.locals.p];
}
function caller_info() { return getstackinfos(2).func; }
function nested_caller() { return caller_info(); }

each([
    "_version_",
    "_versionnumber_",
    "_charsize_",
    "_intsize_",
    "_floatsize_",
    // array
    "array(3)",
    "array(2, 0)",
    "array(2.9)",
    "array(0)",
    "array(2, [])",
    "array(-1)",
    "array(134217729)",
    "array(9223372036854775807)",
    "array(\"3\")",
    "array()",
    "array(1, 2, 3)",
    // type
    "type(null)",
    "type(1)",
    "type(1.5)",
    "type(true)",
    "type(\"s\")",
    "type([])",
    "type({})",
    "type(type)",
    "type(Typed)",
    "type(Typed())",
    "typeof Typed()",
    "type(make_thread())",
    "type({}.weakref())",
    "type()",
    "type(1, 2)",
    // assert
    "assert(true)",
    "assert(1, \"unused\")",
    "assert(false)",
    "assert(0)",
    "assert(null, \"the message\")",
    "assert(false, 12)",
    "assert(false, Text())",
    "assert(false, BadText())",
    "assert()",
    // compilestring
    "compilestring(\"return 1\")()",
    "compilestring(\"return 1 + \")",
    "compilestring(\"return (\", \"named\")",
    "compilestring(\"local x = \")",
    "compilestring(\"return 2\", \"buffer name\")()",
    "compilestring(\"return callee().getinfos().src\")()",
    "compilestring(\"return callee().getinfos().src\", \"given\")()",
    "compilestring(1)",
    "compilestring(\"return 1\", 2)",
    "compilestring()",
    // root and constant tables
    "roots()",
    "getroottable() == this",
    "bad_root()",
    "consts()",
    "setconsttable(1)",
    "getconsttable(1)",
    // callee, dummy
    "whoami()",
    "dummy()",
    "dummy(1, 2, 3)",
    // threads
    "make_thread().call(1)",
    "newthread(\"f\")",
    // stack information
    "stackinfo(\"arg\")",
    "nested_caller()",
    "getstackinfos(1000)",
    "getstackinfos(-1)",
    "getstackinfos(\"0\")",
    "getstackinfos()",
    // garbage collection
    "cycle_count()",
    "resurrected()",
    "nothing_unreachable()",
    "collectgarbage(1) >= 0",
]);
