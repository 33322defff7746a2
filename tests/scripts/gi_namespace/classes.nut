// Objects, interfaces and records become classes in the namespace table. A
// class built early as the parent of another (FileInputStream comes before
// InputStream in Gio) is the one the namespace table holds, so instances of
// derived classes are instances of it.
local Gio = import("Gio");

foreach (name in ["Application", "File", "InputStream", "FileInputStream"])
    print("Gio." + name + ": " + typeof Gio[name] + "\n");
print("GLib.MainLoop (record): " + typeof GLib.MainLoop + "\n");
print("GLib.Mutex (union): " + ("Mutex" in GLib) + "\n");
print("cairo.Context (foreign record): " + typeof import("cairo").Context + "\n");

print("FileInputStream's base is Gio.InputStream: " +
      (Gio.FileInputStream.getbase() == Gio.InputStream) + "\n");
local stream = Gio.File.new_for_path("classes.nut").read(null);
print("stream instanceof Gio.FileInputStream: " + (stream instanceof Gio.FileInputStream) + "\n");
print("stream instanceof Gio.InputStream: " + (stream instanceof Gio.InputStream) + "\n");
print("stream instanceof GObject.Object: " + (stream instanceof GObject.Object) + "\n");
print("first line: " + stream.read_bytes(23, null).get_data() + "\n");
stream.close(null);
