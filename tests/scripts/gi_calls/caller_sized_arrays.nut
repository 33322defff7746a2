// A caller-allocated out array whose length is an in parameter: the script
// passes the element count, the bridge allocates that many elements, and
// the result holds all of them (the function's return value says how many
// it filled).
local Gio = import("Gio");
local GLib = import("GLib");

local stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new("hello, world"));
local got = stream.read(5, null);
print("read: " + got[0] + " [" + got[1] + "]\n");
got = stream.read_all(4, null);
print("read_all: [" + got[0] + "] " + got[1] + "\n");
// Fewer bytes left than asked: the rest of the buffer stays zeroed.
got = stream.read(6, null);
print("short read: " + got[0] + ", buffer of " + got[1].len() + ", tail zero: "
      + (got[1][3] == 0 && got[1][5] == 0) + "\n");
got = stream.read(0, null);
print("empty read: " + got[0] + ", " + got[1].len() + "\n");

try {
    stream.read(-1, null);
} catch (e) {
    print(e + "\n");
}
