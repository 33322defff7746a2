// Helpers for the GTK tests: finding widgets in a window and a watchdog
// that ends a test whose window stops answering. Imported by each test.
local Gtk = import("Gtk", "4.0");
local GLib = import("GLib");

// The first widget under `root` (depth first, `root` and the title bar
// included) for which `match` is true, or null.
local function find(root, match) {
    if (match(root))
        return root;
    for (local child = root.get_first_child(); child != null; child = child.get_next_sibling()) {
        local found = find(child, match);
        if (found != null)
            return found;
    }
    return null;
}

return {
    find = find,

    // The button labelled `text`.
    button = @(root, text) find(root, @(w) w instanceof Gtk.Button && w.get_label() == text),

    // The first widget of a class.
    of_class = @(root, cls) find(root, @(w) w instanceof cls),

    // Calls `step` every `ms` milliseconds until it returns true.
    poll = function(ms, step) {
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, @() !step());
    },

    // After `seconds`, reports the hang and runs `stop` so that the main
    // loop ends and the test fails on its output instead of hanging.
    watchdog = function(seconds, stop) {
        GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, seconds, function() {
            print("watchdog: the test did not finish in " + seconds + " seconds\n");
            stop();
            return false;
        });
    },
};
