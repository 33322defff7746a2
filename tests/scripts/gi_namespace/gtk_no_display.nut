// Without a display, importing Gtk still works for what needs no display,
// and making a widget raises an error instead of crashing inside GTK.
// (Script tests run with DISPLAY and WAYLAND_DISPLAY unset.)
local Gtk = import("Gtk", "4.0");
print("orientation: " + Gtk.Orientation.vertical + "\n");
local list = Gtk.StringList.new(["a", "b"]);
print("string list: " + list.get_n_items() + " items\n");

local Stepper = tazu.register_class({name = "NoDisplayStepper", parent = Gtk.Button, overrides = {}});

foreach (entry in [
    ["constructor", @() Gtk.Button.new_with_label("OK")],
    ["window", @() Gtk.Window.new()],
    ["new_object", @() tazu.new_object(Gtk.Label, {label = "x"})],
    ["subclass", @() tazu.new_object(Stepper, {})],
]) {
    try {
        entry[1]();
        print(entry[0] + ": made\n");
    } catch (e) {
        print(entry[0] + ": " + e + "\n");
    }
}
