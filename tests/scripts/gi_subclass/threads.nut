// A virtual function that GIO calls on a worker thread: the default
// read_async of Gio.InputStream runs read_fn in a thread of its pool. The
// override runs on the script thread (handed over through the main
// context) while the worker waits, and the read completes.
local Gio = import("Gio");
local GLib = import("GLib");

local Empty = tazu.register_class({
    name = "ScriptEmptyStream",
    parent = Gio.InputStream,
    overrides = {
        read_fn = function(self, buffer, count, cancellable) {
            print("read_fn asked for " + count + " bytes\n");
            return 0; // end of stream
        },
        close_fn = @(self, cancellable) true,
    },
});
local stream = tazu.new_object(Empty, {});
local loop = GLib.MainLoop.new(null, false);
stream.read_bytes_async(10, GLib.PRIORITY_DEFAULT, null, function(source, result) {
    print("read " + stream.read_bytes_finish(result).get_size() + " bytes\n");
    loop.quit();
});
loop.run();
print("closed: " + stream.close(null) + "\n");
