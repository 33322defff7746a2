// Array sort, and callbacks that fight the array they walk: sorting with and
// without a compare function, compare functions that return garbage, throw,
// resize or rewrite the array, and map/apply/filter/reduce callbacks that
// change the array. None may crash; each either finishes or names its fault.
dofile("../baselib/lib/cases.nut");

class Boxed {
    n = 0;
    constructor(n) { this.n = n; }
    function _cmp(o) { return n <=> o.n; }
}

function boxes(a) { return a.map(@(b) b.n); }
function sorted(a, f = null) { return f ? a.sort(f) : a.sort(); }
function pseudo_random(n) {
    local a = [], x = 12345;
    for (local i = 0; i < n; i++) {
        x = (x * 1103515245 + 12345) % 2147483648;
        a.push(x % 1000);
    }
    return a;
}
function is_sorted(a) {
    for (local i = 1; i < a.len(); i++)
        if (a[i - 1] > a[i]) return false;
    return true;
}

target <- null;
function grow(a, b) { target.push(0); return a <=> b; }
function shrink(a, b) { target.pop(); return a <=> b; }
function wipe(a, b) { target.clear(); return 0; }
function rewrite(a, b) { target[0] = "s"; target[target.len() - 1] = 9; return 0; }
function fight(a, f = null) { target = a; return f ? a.sort(f) : a.sort(); }
function throws_table(a, b) { throw {reason = "no"}; }
function throws_text(a, b) { throw "bad compare"; }

class Growing {
    function _cmp(o) { target.push(1); return 0; }
}

each([
    "[3, 1, 2].sort()",
    "[].sort()",
    "[1].sort(throws_text)",
    "[2, 1].sort().len()",
    "[3, 1, 2].sort(@(a, b) b <=> a)",
    "[\"b\", \"a\", \"c\"].sort()",
    "[3, 1.5, 2].sort()",
    "[2, 2, 1, 1].sort()",
    "is_sorted(sorted(pseudo_random(500)))",
    "is_sorted(sorted(pseudo_random(301), @(a, b) a - b))",
    "boxes(sorted([Boxed(2), Boxed(1), Boxed(3)]))",
    "[3, 1, 2].sort(@(a, b) (a - b) * 0.5)",
    "[3, 1, 2].sort(@(a, b) a > b)",
    // garbage results and failures
    "[3, 1, 2].sort(@(a, b) \"x\")",
    "[3, 1, 2].sort(@(a, b) null)",
    "[3, 1, 2].sort(@(a, b) [])",
    "[3, 1, 2].sort(throws_text)",
    "[3, 1, 2].sort(throws_table)",
    "[3, 1, 2].sort(@(a) 0)",
    "[3, 1, 2].sort(@(a, b) -1)",
    "[3, 1, 2].sort(@(a, b) 1)",
    "[3, 1, 2].sort(@(a, b) 0)",
    "[1, \"a\"].sort()",
    "[{}, {}].sort().len()",
    "[3, 1, 2].sort(5)",
    // compare functions that change the array
    "fight([3, 1, 2], grow)",
    "fight([3, 1, 2], shrink)",
    "fight([3, 1, 2, 5, 4], wipe)",
    "fight([3, 1, 2], rewrite)",
    "fight([Growing(), Growing()])",
]);

// Callbacks of the walking methods that change the array under them: the
// walk stops at the shorter length and never reads past the end.
function cut(x) { target.clear(); return x; }
function add(x) { target.push(x); return x; }
function drop(i, x) { target.pop(); return true; }
function fold_and_clear(acc, x) { target.clear(); return acc + x; }
function walk(a, method, f, ...) {
    target = a;
    local r = vargv.len() ? a[method](f, vargv[0]) : a[method](f);
    return [r, a];
}

each([
    "walk([1, 2, 3], \"map\", cut)",
    "walk([1, 2], \"map\", add)",
    "walk([1, 2, 3], \"apply\", cut)",
    "walk([1, 2], \"apply\", add)",
    "walk([1, 2, 3, 4], \"filter\", drop)",
    "walk([1, 2, 3], \"reduce\", fold_and_clear)",
    "walk([1, 2, 3], \"reduce\", fold_and_clear, 10)",
]);
