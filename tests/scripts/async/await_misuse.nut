// `await` where nothing could resume the caller is an error, raised where it
// happens and catchable there; nothing is left waiting on the task.
function say(...) {
    local s = "";
    foreach (i, a in vargv)
        s += (i ? " " : "") + a;
    print(s + "\n");
}

local pending = tazu.Task();
foreach (value in [5, pending]) {
    try {
        tazu.__await(value);
    } catch (e) {
        say("main:", e);
    }
}
say("waiters left", pending.__waiters.len());
say("a plain value needs no suspension:", tazu.__await("plain"));
try {
    tazu.__await();
} catch (e) {
    say(e);
}

// Inside an async function, but reached through a native call or a
// metamethod: the VM cannot suspend there.
async function through_native() {
    return [1].map(function(x) { return tazu.__await(pending) });
}
local t = through_native();
say("native:", t.__has_error, t.__error, "waiters left", pending.__waiters.len());

class Lazy {
    function _get(key) {
        return ::tazu.__await(pending);
    }
}
async function through_metamethod() {
    return Lazy().anything;
}
t = through_metamethod();
say("metamethod:", t.__has_error, t.__error);

// A table marked as a task but without a waiter list.
async function bad() {
    return await { __tazu_task = true };
}
t = bad();
say("bad:", t.__has_error, t.__error);
