// Runs the GLib main loop until a task settles, for the async script tests:
// `run(task, seconds)` returns when the task has settled, printing the error
// of a rejected one, or when the watchdog ends a run that hangs after
// `seconds` (the test then fails on its output).
local GLib = import("GLib");

return function(task, seconds = 20) {
    local loop = GLib.MainLoop.new(null, false);
    local dog = 0;
    task.then(@() loop.quit(), function(error) {
        print("failed: " + error + "\n");
        loop.quit();
    });
    dog = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, seconds, function() {
        print("watchdog: the test did not finish in " + seconds + " seconds\n");
        dog = 0;
        loop.quit();
        return false;
    });
    loop.run();
    if (dog)
        GLib.Source.remove(dog);
};
