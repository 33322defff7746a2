// An async signal handler: the "Work" button's `clicked` handler is an async
// function. It marks the work as started, awaits a sleep (the window stays
// responsive meanwhile), then reports how long it waited. Each click runs
// its own coroutine; the button is insensitive while one is waiting.
//
//     tazu examples/async_button.nut

local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");

const WORK_MS = 1500;

local app = Gtk.Application.new("org.tazu.examples.AsyncButton", Gio.ApplicationFlags.default_flags);

app.connect("activate", function() {
    local window = Gtk.ApplicationWindow.new(app);
    window.set_title("Async button");
    window.set_default_size(320, 160);

    local label = Gtk.Label.new("Press Work to start");
    local button = Gtk.Button.new_with_label("Work");
    button.set_halign(Gtk.Align.center);
    local runs = 0;

    // Runs up to its await when the button is clicked, and on from the main
    // loop when the sleep is over. The task it returns is not needed here.
    button.connect("clicked", async function() {
        runs++;
        button.set_sensitive(false);
        label.set_text(format("Working (run %d)...", runs));
        local waited = await tazu.sleep(WORK_MS);
        label.set_text(format("Run %d done after %d ms", runs, waited));
        button.set_sensitive(true);
    });

    local content = Gtk.Box.new(Gtk.Orientation.vertical, 12);
    content.set_valign(Gtk.Align.center);
    content.append(label);
    content.append(button);
    window.set_child(content);
    window.present();
});

// The exit status of the program is the application's.
return app.run(["async_button"].extend(vargv));
