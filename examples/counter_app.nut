// A Gtk.Application with actions: a click counter. The window is built when
// the application is activated. The "Count" button (or Ctrl+Enter) runs the
// application action app.count, "Reset" in the header bar runs app.reset,
// and Ctrl+Q runs app.quit.
//
//     tazu examples/counter_app.nut

local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");

local app = Gtk.Application.new("org.tazu.examples.Counter", Gio.ApplicationFlags.default_flags);
local count = 0;
local label = null;

local function show_count() {
    if (label)
        label.set_text(count == 1 ? "Clicked once" : format("Clicked %d times", count));
}

// An action of the application, reached in widgets as "app.<name>".
local function add_action(name, handler) {
    local action = Gio.SimpleAction.new(name, null);
    action.connect("activate", handler); // called with the action's parameter
    app.add_action(action);
}

add_action("count", function(parameter) {
    count++;
    show_count();
});
add_action("reset", function(parameter) {
    count = 0;
    show_count();
});
add_action("quit", function(parameter) {
    app.quit();
});
app.set_accels_for_action("app.count", ["<Control>Return"]);
app.set_accels_for_action("app.quit", ["<Control>q"]);

app.connect("activate", function() {
    local window = Gtk.ApplicationWindow.new(app);
    window.set_title("Counter");
    window.set_default_size(320, 160);

    local header = Gtk.HeaderBar.new();
    local reset = Gtk.Button.new_with_label("Reset");
    reset.set_action_name("app.reset");
    header.pack_start(reset);
    window.set_titlebar(header);

    label = Gtk.Label.new("");
    local button = Gtk.Button.new_with_label("Count");
    button.set_action_name("app.count");
    button.set_halign(Gtk.Align.center);

    local content = Gtk.Box.new(Gtk.Orientation.vertical, 12);
    content.set_valign(Gtk.Align.center);
    content.append(label);
    content.append(button);
    window.set_child(content);

    show_count();
    window.present();
});

// The exit status of the program is the application's.
return app.run(["counter_app"].extend(vargv));
