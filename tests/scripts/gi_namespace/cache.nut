// The root table is the namespace cache: a second import, an import at
// another version and an import with a non-string version all return the
// table loaded first, and a global of the namespace's name counts as loaded.

// A global defined before the import is what import returns.
::Gio <- "a global named Gio";
print(import("Gio") + "\n");

local glib = import("GLib");
print("table: " + (typeof glib) + "\n");
print("same table again: " + (import("GLib") == glib) + "\n");
print("stored as the global GLib: " + (GLib == glib) + "\n");
// No such version exists; the loaded table is returned without an error.
print("other version: " + (import("GLib", "9.9") == glib) + "\n");

// A version that is not a string means the newest.
local marshalling = import("GIMarshallingTests", 3);
print("non-string version: " + (marshalling == GIMarshallingTests) + "\n");
// Its dependency GObject landed in the root table as well, as a table.
print("GObject: " + (typeof GObject) + "\n");
