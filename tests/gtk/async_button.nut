// Drives examples/async_button.nut: clicks "Work", sees the label change at
// once (the async handler runs up to its await inside the click) and the
// button turn insensitive, waits for the sleep to end from the main loop,
// clicks once more, then quits the application.
local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");
local ui = import("lib/widgets.nut");

ui.watchdog(30, function() {
    local app = Gio.Application.get_default();
    if (app)
        app.quit();
});

local function done(label, run) {
    local text = label.get_text();
    local prefix = format("Run %d done after ", run);
    if (text.find(prefix) != 0)
        return false;
    // The sleep lasts 1500 ms; the label says how long it took.
    local ms = text.slice(prefix.len(), text.find(" ms")).tointeger();
    print(prefix + (ms >= 1500 ? "at least 1500" : ms.tostring()) + " ms\n");
    return true;
}

local window = null, label = null, button = null;
local run = 0;
local started = false;

ui.poll(50, function() {
    if (window == null) {
        local app = Gio.Application.get_default();
        window = app ? app.get_active_window() : null;
        if (window == null)
            return false;
        print("window: " + window.get_title() + "\n");
        label = ui.of_class(window, Gtk.Label);
        button = ui.button(window, "Work");
        print("shown: " + label.get_text() + "\n");
    }
    if (!started) {
        run++;
        button.emit("clicked");
        print("clicked: " + label.get_text() + ", sensitive " + button.get_sensitive() + "\n");
        started = true;
        return false;
    }
    if (!done(label, run))
        return false;
    print("sensitive again " + button.get_sensitive() + "\n");
    started = false;
    if (run < 2)
        return false;
    Gio.Application.get_default().quit();
    return true;
});

local status = import("../../examples/async_button.nut");
print("the application exited with status " + status + "\n");
