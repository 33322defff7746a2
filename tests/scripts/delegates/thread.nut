// Threads and generators: newthread, call, suspend, wakeup, wakeupthrow,
// getstatus and getstackinfos, with the errors of each state.
dofile("../baselib/lib/cases.nut");
// Errors that reach the runtime error handler (raised through a nested call
// that does not catch them, even when the script catches them later) show
// up as "(error handler: ...)" lines before the case that raised them.
seterrorhandler(@(e) print("(error handler: " + e + ")\n"));

function worker(a, b) {
    local got = suspend(a + b);
    local again = suspend("second " + got);
    return "done " + again;
}
function thrower() { throw "thread failed"; }
function catcher() {
    try { suspend("waiting"); } catch (e) { return "caught " + e; }
    return "not thrown";
}
function never_catches() { suspend("waiting"); return "unreached"; }
function statuses() {
    local t = newthread(worker);
    local r = [t.getstatus()];
    r.push(t.call(1, 2));
    r.push(t.getstatus());
    r.push(t.wakeup("x"));
    r.push(t.wakeup("y"));
    r.push(t.getstatus());
    return r;
}
function wake_without_value() {
    local t = newthread(worker);
    t.call(1, 1);
    return t.wakeup();
}
function self_status() {
    local t;
    t = newthread(function() { return [t.getstatus(), t.wakeup()]; });
    return t.call();
}
function self_status_caught() {
    local t;
    t = newthread(function() {
        try { t.wakeup(); } catch (e) { return e; }
    });
    return t.call();
}
function call_running() {
    local t;
    t = newthread(function() { return t.call(); });
    return t.call();
}
function call_suspended() {
    local t = newthread(worker);
    t.call(0, 0);
    return t.call(0, 0);
}
function throw_into(f, rethrow = null) {
    local t = newthread(f);
    t.call();
    return rethrow == null ? t.wakeupthrow("boom") : t.wakeupthrow("boom", rethrow);
}
function rerun() {
    local t = newthread(@(x) x * 2);
    return [t.call(2), t.call(3), t.getstatus()];
}
function stack_of_suspended() {
    local t = newthread(function(p) { local mine = p; suspend(); });
    t.call("param");
    local i = t.getstackinfos(0);
    return [i.func, i.locals.mine, t.getstackinfos(5)];
}
function gen() { yield 1; }
function gen_states() {
    local g = gen();
    local r = [g.getstatus()];
    resume g;
    r.push(g.getstatus());
    resume g;
    r.push(g.getstatus());
    return r;
}
function running_gen() {
    local g;
    function inner() { yield g.getstatus(); }
    g = inner();
    return resume g;
}

each([
    "type(newthread(worker))",
    "newthread(worker).getstatus()",
    "statuses()",
    "wake_without_value()",
    "self_status()",
    "self_status_caught()",
    "call_running()",
    "call_suspended()",
    "rerun()",
    "newthread(thrower).call()",
    "newthread(worker).wakeup()",
    "newthread(worker).wakeupthrow(1)",
    "throw_into(catcher)",
    "throw_into(never_catches)",
    "throw_into(never_catches, false)",
    "throw_into(never_catches, true)",
    "throw_into(catcher, 1)",
    "newthread(abs).call(-5)",
    "newthread(1)",
    "newthread()",
    "stack_of_suspended()",
    "newthread(worker).getstackinfos(\"0\")",
    "newthread(worker).getstackinfos(0)",
    "type(newthread(worker).weakref())",
    "gen_states()",
    "running_gen()",
    "type(gen().weakref().ref())",
    "gen().getstatus(1)",
]);
