// Loading a namespace loads its dependencies first, each into the root
// table; namespaces it does not depend on stay unloaded.
local before = [];
foreach (name in ["GLib", "GObject", "Gio", "cairo", "Regress"])
    before.append(name in getroottable());
print("before: " + before.map(@(b) b.tostring()).reduce(@(a, b) a + " " + b) + "\n");

import("Regress");
foreach (name in ["Regress", "Gio", "GObject", "GLib", "cairo", "Gtk"])
    print(name + ": " + (name in getroottable() ? typeof getroottable()[name] : "not loaded") + "\n");
