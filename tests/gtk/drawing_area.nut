// A Gtk.DrawingArea draw function receives a cairo.Context (the class that
// import("cairo") gives), draws with it, and can read its target surface.
local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");
local GLib = import("GLib");
local cairo = import("cairo");
local ui = import("lib/widgets.nut");

local app = Gtk.Application.new("org.tazu.tests.DrawingArea", Gio.ApplicationFlags.default_flags);
ui.watchdog(20, @() app.quit());

local draws = 0;
app.connect("activate", function() {
    local window = Gtk.ApplicationWindow.new(app);
    local area = Gtk.DrawingArea.new();
    area.set_content_width(64);
    area.set_content_height(48);
    area.set_draw_func(function(area, cr, width, height) {
        draws++;
        if (draws > 1)
            return;
        print("context: " + (cr instanceof cairo.Context) + ", " + typeof cr + "\n");
        print("size: " + width + "x" + height + "\n");
        cr.set_source_rgb(0, 0.5, 1);
        cr.paint();
        cr.set_source_rgba(1, 0, 0, 0.5);
        cr.set_line_width(3);
        cr.rectangle(4, 4, width - 8, height - 8);
        cr.stroke();
        print("line width: " + cr.get_line_width() + ", status: " + cr.status() + "\n");
        local target = cr.get_target();
        print("target: " + (target instanceof cairo.Surface) + ", status " + target.status() + "\n");
        // A cairo error inside the callback is a script error there.
        try {
            cr.scale(0, 0);
        } catch (e) {
            print("scale(0, 0): " + e + "\n");
        }
        GLib.idle_add(GLib.PRIORITY_DEFAULT, function() {
            app.quit();
            return false;
        });
    });
    window.set_child(area);
    window.present();
});

local status = app.run(["drawing_area"]);
print("drawn: " + (draws > 0) + ", exit status " + status + "\n");
