// Tasks without the main loop: their fields, settling once, the errors of
// their methods, cancellation, and what counts as a task.
function say(...) {
    local s = "";
    foreach (i, a in vargv)
        s += (i ? " " : "") + a;
    print(s + "\n");
}

local t = tazu.Task();
local names = [];
foreach (k, v in t)
    names.push(k);
names.sort();
foreach (k in names)
    say(k, typeof t[k]);
say("pending", t.__done, t.__has_error, t.__result, t.__error, t.__waiters.len());

// The first settlement wins; later ones return the task and change nothing.
say(t.resolve(1) == t, t.resolve(2) == t, t.reject("no") == t);
say("resolved", t.__done, t.__has_error, t.__result, t.__error);
say(tazu.Task().resolve().__result);
local r = tazu.Task().reject("E");
say("rejected", r.__done, r.__has_error, r.__result, r.__error, r.resolve(3).__result);

// Attaching marks the task handled and returns a new pending task.
local p = tazu.Task();
local down = p.then(function(v) {});
say(p.__rejection_handled, down.__tazu_task, down.__done, down == p, p.__waiters.len());
local w = p.__waiters[0];
say(w.kind, "succ" in w, "rej" in w, w.down == down);
p.catch(function(e) {});
w = p.__waiters[1];
say(w.kind, "succ" in w, "rej" in w);
p.then(function(v) {}, 5);
say("rej" in p.__waiters[2]);
p.resolve(0);
say("waiters after settling", p.__waiters.len());

// Cancelling a pending task rejects it with a cancellation table.
local c = tazu.Task();
say(c.cancel("reason") == c, c.__has_error, c.__error.__cancelled, c.__error.reason);
say(tazu.Task().cancel().__error.reason);
local settled = tazu.Task().resolve(4);
say(settled.cancel() == settled, settled.__has_error, settled.__result);

// Errors of the methods.
local fake = { __tazu_task = 1 };
foreach (name in ["resolve", "reject", "then", "catch", "cancel"]) {
    try {
        t[name].call(fake, 1);
    } catch (e) {
        say(e);
    }
}
foreach (call in [@() tazu.Task().reject(), @() tazu.Task().then(), @() tazu.Task().catch()]) {
    try {
        call();
    } catch (e) {
        say(e);
    }
}
// A table counts as a task only with the bool true in `__tazu_task`.
local marked = { __tazu_task = true, __waiters = [] };
try {
    t.resolve.call(marked, 1);
    say("marked table settled", marked.__done, marked.__result);
} catch (e) {
    say(e);
}
