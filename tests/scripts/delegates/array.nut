// Array methods: results, argument checks and error messages. The hostile
// sort cases are in sort.nut.
dofile("../baselib/lib/cases.nut");

function pushed() { local a = [1]; local r = a.push(2); return [a, r == a]; }
function appended() { local a = []; a.append(1).append(2); return a; }
function self_extended() { local a = [1, 2]; a.extend(a); return a; }
function popped() { local a = [1, 2]; return [a.pop(), a]; }
function inserted(i) { local a = [1, 2]; a.insert(i, "x"); return a; }
function removed(i) { local a = [1, 2, 3]; return [a.remove(i), a]; }
function resized(n, fill = null) { local a = [1, 2]; a.resize(n, fill); return a; }
function stop_at(acc, x) { throw "stop at " + x; }
function held_weakref() { local a = [1]; return [a.weakref().ref() == a, a.weakref().ref()]; }
function cleared() { local a = [1, 2]; local r = a.clear(); return [a, r == a]; }
function applied(f) { local a = [1, 2, 3]; local r = a.apply(f); return [a, r == a]; }
function reversed(a) { a.reverse(); return a; }
function args_seen(...) { return vargv.len(); }
function three(x, i, a) { return [x, i, a.len()]; }
function four(x, i, a, extra) { return [x, i, a.len(), extra]; }
function weak_elements() {
    local t = {n = 1};
    return [t.weakref()].map(@(e) type(e));
}

each([
    // len, append/push, extend
    "[].len()",
    "[1, null, 3].len()",
    "pushed()",
    "appended()",
    "[1].extend([2, 3])",
    "self_extended()",
    "[1].extend(2)",
    "[].push()",
    "[].push(1, 2)",
    // pop and top
    "popped()",
    "[].pop()",
    "[7].top()",
    "[].top()",
    // insert
    "inserted(0)",
    "inserted(2)",
    "inserted(1.7)",
    "inserted(3)",
    "inserted(-1)",
    "inserted(\"0\")",
    "[1, 2].insert(3, 0)",
    "[].insert(0)",
    // remove
    "removed(0)",
    "removed(2)",
    "removed(1.9)",
    "[1].remove(1)",
    "[1].remove(-1)",
    "[].remove(0)",
    "[1].remove(\"0\")",
    "[1].remove(null)",
    // resize
    "resized(4)",
    "resized(4, 0)",
    "resized(0)",
    "resized(1.5)",
    "resized(-1)",
    "resized(\"3\")",
    "[1].resize(3, 0, 1)",
    "[].resize(134217729)",
    "[].resize(-9223372036854775807 - 1)",
    // reverse
    "reversed([])",
    "reversed([1])",
    "reversed([1, 2, 3, 4])",
    "[1, 2].reverse().len()",
    // slice
    "[1, 2, 3].slice(1)",
    "[1, 2, 3].slice(0, -1)",
    "[1, 2, 3].slice(-2)",
    "[1, 2, 3].slice(1.9, 2.1)",
    "[1, 2, 3].slice(3)",
    "[1, 2, 3].slice(2, 1)",
    "[1, 2, 3].slice(0, 4)",
    "[1, 2, 3].slice(-4)",
    "[1, 2, 3].slice(\"a\")",
    "[1, 2, 3].slice(0, 1, 2)",
    "[1, 2, 3].slice(-9223372036854775807 - 1)",
    // find
    "[1, 2, 3].find(2)",
    "[1, 2.0, 3].find(2)",
    "[1, 2].find(5)",
    "[\"a\", null].find(null)",
    "[].find()",
    // clear, tostring, weakref
    "cleared()",
    "[].tostring().slice(0, 8)",
    "held_weakref()",
    "[1].weakref().ref()",
    // map
    "[1, 2, 3].map(@(x) x * 2)",
    "[].map(@(x) x)",
    "[1, 2].map(args_seen)",
    "[5, 6].map(three)",
    "[5].map(four)",
    "[\"a\"].map(@() this.len())",
    "[-1, 2].map(abs)",
    "[1, 2].map(1)",
    "[1, 2].map(@(x) x.nope)",
    "weak_elements()",
    // apply
    "applied(@(x) x + 10)",
    "applied(three)",
    "[1].apply(@(x) undefined_name)",
    // reduce
    "[1, 2, 3].reduce(@(acc, x) acc + x)",
    "[1, 2, 3].reduce(@(acc, x) acc + x, 10)",
    "[5].reduce(@(acc, x) acc + x)",
    "[].reduce(@(acc, x) acc + x)",
    "[].reduce(@(acc, x) acc + x, 3)",
    "[\"a\", \"b\"].reduce(@(acc, x) acc + x + this.len(), \">\")",
    "[1, 2].reduce(stop_at)",
    "[1, 2].reduce()",
    // filter
    "[1, 2, 3, 4].filter(@(i, x) x % 2 == 0)",
    "[\"a\", \"b\", \"c\"].filter(@(i, x) i != 1)",
    "[1, 2].filter(@(i, x) this.len() == 2)",
    "[0, null, false].filter(@(i, x) x)",
    "[1].filter(\"f\")",
]);
