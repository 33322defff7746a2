// gi_calls: call overhead into GObject libraries through GObject-Introspection.
// stdout: one checksum line. stderr: "gi <measure> <elapsed microseconds> <count>"
// per measure, read by run.sh.
local GLib = import("GLib", "2.0");
local Gio = import("Gio", "2.0");

function main() {
    local n = 1000000, np = 200000;
    local mono = 0, last = 0;
    local t0 = GLib.get_monotonic_time();
    for (local i = 0; i < n; i++) {
        local t = GLib.get_monotonic_time();
        if (t >= last)
            mono++;
        last = t;
    }
    local t1 = GLib.get_monotonic_time();
    error("gi call " + (t1 - t0) + " " + n + "\n");

    local action = Gio.SimpleAction.new("bench", null);

    local en = 0;
    t0 = GLib.get_monotonic_time();
    for (local i = 0; i < np; i++) {
        if (action.enabled)
            en++;
    }
    t1 = GLib.get_monotonic_time();
    error("gi prop " + (t1 - t0) + " " + np + "\n");

    local ep = 0;
    t0 = GLib.get_monotonic_time();
    for (local i = 0; i < np; i++) {
        if (action.get_property("enabled"))
            ep++;
    }
    t1 = GLib.get_monotonic_time();
    error("gi getprop " + (t1 - t0) + " " + np + "\n");

    local em = 0;
    t0 = GLib.get_monotonic_time();
    for (local i = 0; i < np; i++) {
        if (action.get_enabled())
            em++;
    }
    t1 = GLib.get_monotonic_time();
    error("gi method " + (t1 - t0) + " " + np + "\n");

    print((mono + en + ep + em) + "\n");
}

main();
