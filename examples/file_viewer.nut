// A file viewer: reads a file with Gio and shows it in a text view. The file
// is the one named on the command line, or this script itself. "Reload"
// reads it again without blocking the window (load_contents_async with a
// callback).
//
//     tazu examples/file_viewer.nut [file]

local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");

local path = vargv.len() > 0 ? vargv[0] : getstackinfos(1).src;
local file = Gio.File.new_for_path(path);

local app = Gtk.Application.new("org.tazu.examples.FileViewer",
                                Gio.ApplicationFlags.default_flags);

app.connect("activate", function() {
    local window = Gtk.ApplicationWindow.new(app);
    window.set_title(file.get_basename());
    window.set_default_size(640, 480);

    local header = Gtk.HeaderBar.new();
    local reload = Gtk.Button.new_with_label("Reload");
    header.pack_start(reload);
    window.set_titlebar(header);

    local buffer = Gtk.TextBuffer.new(null);
    local view = Gtk.TextView.new_with_buffer(buffer);
    view.set_editable(false);
    view.set_monospace(true);
    local scroller = Gtk.ScrolledWindow.new();
    scroller.set_vexpand(true);
    scroller.set_child(view);

    local status = Gtk.Label.new("");
    status.set_xalign(0.0);

    local content = Gtk.Box.new(Gtk.Orientation.vertical, 6);
    content.append(scroller);
    content.append(status);
    window.set_child(content);

    local function show(contents) {
        buffer.set_text(contents, -1);
        status.set_text(format("%s: %d bytes", file.get_path(), contents.len()));
    }

    // The first read blocks: the window is not shown yet. load_contents
    // gives the contents and the entity tag; a failure raises a GError.
    try {
        show(file.load_contents(null)[0]);
    } catch (e) {
        status.set_text("Cannot read " + path + ": " + e.message);
    }

    reload.connect("clicked", function() {
        status.set_text("Reading " + path + "...");
        file.load_contents_async(null, function(source, result) {
            try {
                show(file.load_contents_finish(result)[0]);
            } catch (e) {
                status.set_text("Cannot read " + path + ": " + e.message);
            }
        });
    });

    window.present();
});

return app.run(["file_viewer"]);
