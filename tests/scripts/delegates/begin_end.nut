// Closure begin and end: generator functions run step by step through the
// queue of pending invocations, their completion callbacks, and closure call
// queueing the generators it makes.
dofile("../baselib/lib/cases.nut");
// Errors that reach the runtime error handler (raised through a nested call
// that does not catch them, even when the script catches them later) show
// up as "(error handler: ...)" lines before the case that raised them.
seterrorhandler(@(e) print("(error handler: " + e + ")\n"));

log <- [];
function g() { log.push("g1"); yield 1; log.push("g2"); yield 2; log.push("g3"); }
function once() { log.push("once"); if (false) yield; }
function plain() { return 1; }
function with_arg(x) { log.push("arg " + x); if (false) yield; }
function failing() { log.push("failing"); yield 1; throw "generator failed"; }
function cb() { log.push("cb"); }
function bad_cb() { throw "callback failed"; }
function steps(f) {
    local r = [];
    for (local i = 0; i < 5; i++) {
        try { r.push(f.end()); } catch (e) { r.push(e); break; }
    }
    return r;
}
function run(action) {
    log = [];
    local r;
    try { r = action(); } catch (e) { r = "!! " + e; }
    return [r, log];
}

// The queues belong to the closures, not to a case: a run one case leaves
// queued is stepped by the next case that ends the same closure.
each([
    "run(@() g.begin().getstatus())",
    "run(@() steps(g))",
    "run(function() { g.begin(); return steps(g); })",
    "run(function() { g.begin(cb); return steps(g); })",
    "run(function() { g.begin(); g.begin(); return steps(g); })",
    "run(@() once.begin(cb).getstatus())",
    "run(@() steps(once))",
    "run(@() once.begin(bad_cb))",
    "run(@() plain.begin())",
    "run(@() abs.begin())",
    "run(@() abs.end())",
    "run(@() plain.end())",
    "run(function() { failing.begin(); return steps(failing); })",
    "run(function() { g.begin(bad_cb); return steps(g); })",
    // closure call queues the generator unstarted
    "run(@() g.call(null).getstatus())",
    "run(function() { g.call(null); return steps(g); })",
    "run(function() { g.pcall(null); return steps(g); })",
    // a trailing closure argument is the callback, not an argument
    "run(function() { with_arg.begin(1, cb); return log; })",
]);
