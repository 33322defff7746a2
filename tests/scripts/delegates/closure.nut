// Closure methods on script and native closures: the call forms with an
// explicit `this`, environments, roots and getinfos.
dofile("../baselib/lib/cases.nut");
// Errors that reach the runtime error handler (raised through a nested call
// that does not catch them, even when the script catches them later) show
// up as "(error handler: ...)" lines before the case that raised them.
seterrorhandler(@(e) print("(error handler: " + e + ")\n"));

function who(a = 1, b = 2) { return [this == getroottable() ? "root" : this, a, b]; }
function varargs(x, ...) { return [x, vargv.len()]; }
function fails() { throw "failed inside"; }
function deep(n) { return n == 0 ? "bottom" : deep.call(this, n - 1); }
class Env { tag = "env"; function get() { return tag; } }
function envtag() { return this.tag; }
function bound_to_instance() { local e = Env(); return envtag.bindenv(e)(); }
function bound_to_table() { local e = {tag = "table"}; return envtag.bindenv(e)(); }
// The environment is held weakly: once it dies, `this` is null.
function bound_to_dead() { return envtag.bindenv({tag = "gone"})(); }
function bound_this() { local e = {}; return envtag.bindenv(e).call({tag = "explicit"}); }
function bound_native() {
    local f = [].len.bindenv([1, 2, 3]);
    return f();
}
function root_swapped() {
    local f = compilestring("return global_x");
    local before = f.getroot() == getroottable();
    local r = f.setroot({global_x = "from new root"});
    return [before, f(), r == f];
}
global_x <- "from root";
function info(f) {
    local i = f.getinfos();
    if ("src" in i) i.src = i.src.slice(-10);
    return i;
}

each([
    // call, pcall, acall, pacall
    "who.call(\"me\")",
    "who.call(\"me\", 5, 6)",
    "who.call()",
    "who.call(null).len()",
    "varargs.call(null, 1, 2, 3)",
    "fails.call(null)",
    "fails.pcall(null)",
    "who.pcall(\"p\", 7)",
    "who.acall([\"a\", 8, 9])",
    "who.acall([])",
    "varargs.acall([null, 1, 2])",
    "who.acall(1)",
    "who.acall([null], 2)",
    "fails.acall([null])",
    "fails.pacall([null])",
    "who.pacall([\"pa\"])",
    "abs.call(null, -3)",
    "abs.acall([null, -4])",
    "abs.pcall(null, \"x\")",
    "abs.call(null)",
    "deep(10000)",
    // bindenv
    "bound_to_instance()",
    "bound_to_table()",
    "bound_native()",
    "bound_to_dead()",
    "bound_this()",
    "envtag.bindenv(1)",
    "envtag.bindenv([])",
    "envtag.bindenv(Env)()",
    // roots
    "root_swapped()",
    "who.getroot() == getroottable()",
    "who.setroot(1)",
    "abs.getroot()",
    // getinfos
    "info(who)",
    "info(varargs)",
    "info(@(x) x)",
    "info(abs)",
    "info(print)",
    "info(array)",
    "info(Env.get).parameters",
    "who.tostring().slice(0, 11)",
    "type(who.weakref())",
    "who.getinfos(1)",
]);
