// Drives examples/file_viewer.nut, which shows its own source when no file
// is named: the text view must hold exactly the bytes of the file, read once
// at start and again, asynchronously, after "Reload" is clicked.
local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");
local ui = import("lib/widgets.nut");

local source_path = "../../examples/file_viewer.nut";
local expected = "";
local f = file(source_path, "rb");
while (!f.eos())
    expected += format("%c", f.readn('c'));
f.close();

ui.watchdog(20, function() {
    local app = Gio.Application.get_default();
    if (app)
        app.quit();
});

local window = null, status = null, view = null;
local function check(when) {
    local buffer = view.get_buffer();
    local text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), true);
    print(when + ": text view holds the file: " + (text == expected) + "; status names it: " +
          (status.get_text().find(format(": %d bytes", expected.len())) != null) + "\n");
}

ui.poll(50, function() {
    local app = Gio.Application.get_default();
    window = app ? app.get_active_window() : null;
    if (window == null)
        return false;
    print("window: " + window.get_title() + "\n");
    view = ui.of_class(window, Gtk.TextView);
    status = ui.find(window, @(w) w instanceof Gtk.Label && w.get_text().find("bytes") != null);
    check("at start");

    // Empty the view, reload, and wait for the asynchronous read to end.
    view.get_buffer().set_text("", -1);
    ui.button(window, "Reload").emit("clicked");
    print("while reading: " + status.get_text().slice(0, 8) + "\n");
    ui.poll(20, function() {
        if (status.get_text().find("bytes") == null)
            return false;
        check("after Reload");
        app.quit();
        return true;
    });
    return true;
});

local status_code = import(source_path);
print("the application exited with status " + status_code + "\n");
