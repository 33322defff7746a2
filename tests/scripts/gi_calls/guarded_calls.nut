// Calls that would free what script values own, or that GIO would end the
// process for, raise a script error instead; the values stay usable.
local GLib = import("GLib");
local Gio = import("Gio");
local GObject = import("GObject");

if (vargv.len() > 0) {
    // Run with GSETTINGS_SCHEMA_DIR naming the schemas compiled below.
    local settings = Gio.Settings.new("org.tazu.test");
    settings.set_int("count", 5);
    print("count: " + settings.get_int("count") + "\n");
    local moved = Gio.Settings.new_with_path("org.tazu.test.moving", "/org/tazu/moving/");
    print("relocated: " + moved.get_string("name") + "\n");
    foreach (attempt in [
        @() settings.get_int("cuont"),
        @() settings.set_string("nmae", "x"),
        @() Gio.Settings.new("org.tazu.missing"),
        @() Gio.Settings.new("org.tazu.test.moving"),
    ]) {
        try {
            attempt();
            print("called\n");
        } catch (e) {
            print(e + "\n");
        }
    }
    return 0;
}

local cancellable = Gio.Cancellable.new();
local bytes = GLib.Bytes.new("abc");
foreach (attempt in [
    @() cancellable.unref(),
    @() cancellable.force_floating(),
    @() bytes.unref(),
    @() GLib.free(bytes),
    @() GObject.Object.compat_control(1, bytes),
]) {
    try {
        attempt();
        print("called\n");
    } catch (e) {
        print(e + "\n");
    }
}
collectgarbage();
print("still usable: " + cancellable.is_cancelled() + " " + bytes.get_size() + "\n");

local dir = getenv("TAZU_TEST_TMPDIR") + "/schemas";
system("mkdir -p '" + dir + "'");
local xml = file(dir + "/org.tazu.test.gschema.xml", "w");
foreach (c in @"<schemalist>
  <schema id='org.tazu.test' path='/org/tazu/test/'>
    <key name='count' type='i'><default>3</default></key>
    <key name='name' type='s'><default>'fixed'</default></key>
  </schema>
  <schema id='org.tazu.test.moving'>
    <key name='name' type='s'><default>'moving'</default></key>
  </schema>
</schemalist>
")
    xml.writen(c, 'c');
xml.close();
local status = system("glib-compile-schemas '" + dir + "'");
print("schemas compiled: " + status + "\n");
status = system("GSETTINGS_SCHEMA_DIR='" + dir + "' GSETTINGS_BACKEND=memory \"" +
                getenv("TAZU_TEST_EXE") + "\" guarded_calls.nut child");
print("child status " + status + "\n");
