// GTK 3 without a display: the import works, a widget is refused with an
// error instead of GTK's fatal "no display connection".
local Gtk = import("Gtk", "3.0");
print("major version: " + Gtk.get_major_version() + "\n");
try {
    Gtk.Button.new_with_label("OK");
} catch (e) {
    print(e + "\n");
}
