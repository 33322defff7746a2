// One round of the JSON benchmark on gjs: prints the wall time of
// JSON.parse and of JSON.stringify of the result, in seconds.
const GLib = imports.gi.GLib;
const [, bytes] = GLib.file_get_contents(ARGV[0]);
const text = new TextDecoder().decode(bytes);
const t0 = GLib.get_monotonic_time();
const value = JSON.parse(text);
const t1 = GLib.get_monotonic_time();
const out = JSON.stringify(value);
const t2 = GLib.get_monotonic_time();
print(`parse ${((t1 - t0) / 1e6).toFixed(6)} stringify ${((t2 - t1) / 1e6).toFixed(6)} bytes ${out.length}`);
