// A script may make widgets right after importing Gtk, without calling
// Gtk.init() or running a Gtk.Application: the import initialised GTK.
local Gtk = import("Gtk", "4.0");
local GLib = import("GLib");
local ui = import("lib/widgets.nut");

local loop = GLib.MainLoop.new(null, false);
ui.watchdog(20, @() loop.quit());

local window = Gtk.Window.new();
local button = Gtk.Button.new_with_label("Press");
window.set_child(button);
local pressed = 0;
button.connect("clicked", @() pressed++);
window.present();
GLib.idle_add(GLib.PRIORITY_DEFAULT, function() {
    button.emit("clicked");
    print("label: " + button.label + ", pressed: " + pressed + "\n");
    print("visible: " + window.get_visible() + "\n");
    window.destroy();
    loop.quit();
    return false;
});
loop.run();
print("done\n");
