// A signal handler, a C callback or a main-loop callback that cannot take
// the arguments it is called with is reported on standard error instead of
// being dropped in silence, and the program goes on.
local GLib = import("GLib");
local Gio = import("Gio");
local loop = GLib.MainLoop.new(null, false);

local action = Gio.SimpleAction.new("go", null);
action.connect("activate", function(a, b, c) { print("never\n"); });
action.connect("activate", function(...) { print("activate with " + vargv.len() + " value\n"); });
action.activate(null);

GLib.timeout_add(0, 1, function(x, y, z) { print("never\n"); return false; });
tazu.timeout_add(2, function(a, b, c) { print("never\n"); });
GLib.timeout_add(0, 30, function() { print("quit\n"); loop.quit(); return false; });
loop.run();
print("end\n");
