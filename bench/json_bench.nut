// One round of the JSON benchmark on tazu: prints the wall time of
// tazu.json.parse and of a compact tazu.json.stringify of the result, in
// seconds. The file is read through GLib, outside the timed part.
local GLib = import("GLib");
local text = GLib.file_get_contents(vargv[0]);
if (typeof text == "array")
    text = text[1];
local now = @() GLib.get_monotonic_time();
local t0 = now();
local value = tazu.json.parse(text);
local t1 = now();
local out = tazu.json.stringify(value);
local t2 = now();
print(format("parse %.6f stringify %.6f bytes %d\n", (t1 - t0) / 1e6, (t2 - t1) / 1e6, out.len()));
