// Drives examples/counter_app.nut: once the application has activated and
// shown its window, clicks the button bound to app.count, activates the
// actions directly, presses the header bar's "Reset", then quits through
// app.quit; the example returns the application's exit status.
local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");
local ui = import("lib/widgets.nut");

ui.watchdog(20, function() {
    local app = Gio.Application.get_default();
    if (app)
        app.quit();
});

ui.poll(50, function() {
    local app = Gio.Application.get_default();
    local window = app ? app.get_active_window() : null;
    if (window == null)
        return false;
    print("window: " + window.get_title() + "\n");
    local label = ui.of_class(window, Gtk.Label);
    local show = @(what) print(what + ": " + label.get_text() + "\n");
    show("shown");

    ui.button(window, "Count").emit("clicked");
    show("after clicking Count");
    app.activate_action("count", null);
    app.activate_action("count", null);
    show("after activating app.count twice");
    ui.button(window, "Reset").emit("clicked");
    show("after clicking Reset");
    print("actions: " + ["count", "reset", "quit"].map(@(a) app.has_action(a).tostring())
                            .reduce(@(a, b) a + " " + b) + "\n");

    app.activate_action("quit", null);
    return true;
});

local status = import("../../examples/counter_app.nut");
print("the application exited with status " + status + "\n");
