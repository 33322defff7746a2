// Timers and sleeps as far as they go without the main loop: argument
// errors, source ids, removal, and cancelling a sleep.
function say(...) {
    local s = "";
    foreach (i, a in vargv)
        s += (i ? " " : "") + a;
    print(s + "\n");
}

foreach (call in [
    @() tazu.timeout_add("10", @() 1),
    @() tazu.timeout_add(10),
    @() tazu.timeout_add(10, 5),
    @() tazu.source_remove("1"),
    @() tazu.sleep(1.5),
    @() tazu.sleep(),
    @() tazu.__task_attach_cancellable(tazu.Task()),
    @() tazu.__task_attach_cancellable({}, 1),
    @() tazu.__task_attach_cancellable(tazu.Task(), 1),
    @() tazu.__task_attach_cancellable(tazu.Task(), class {}()),
]) {
    try {
        call();
    } catch (e) {
        say(e);
    }
}

local id = tazu.timeout_add(1000, function() { say("never runs") });
say(typeof id, id > 0, tazu.source_remove(id), tazu.source_remove(id));
say(tazu.source_remove(0), tazu.source_remove(-1), tazu.source_remove(123456789));

local s = tazu.sleep(1000);
say(s.__done, typeof s.__source_id);
s.cancel("stop");
say(s.__has_error, s.__error.reason, tazu.source_remove(s.__source_id));
// Negative and huge intervals are clamped to what GLib takes.
say(tazu.source_remove(tazu.sleep(-5).__source_id), tazu.source_remove(tazu.timeout_add(1 << 40, @() 1)));
