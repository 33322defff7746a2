// import("system"): a new table each time with the same contents, the fixed
// members, environment access and the standard directories.
local a = import("system");
local b = import("system");
print("distinct: " + (a != b) + "\n");
local function plain(sys) {
    return tazu.json.stringify({ os = sys.os, cpu = sys.cpu, runtime = sys.runtime,
                                 paths = sys.paths, package = sys.package });
}
print("same contents: " + (plain(a) == plain(b)) + "\n");
print("distinct env tables: " + (a.env != b.env) + "\n");

local keys = [];
foreach (k, _ in a) keys.append(k);
keys.sort();
print("members:");
foreach (k in keys) print(" " + k);
print("\n");

print(a.os.name + " " + a.os.family + "\n");
// Debian has all three os-release values.
print("pretty_name: " + typeof a.os.pretty_name + " " + (a.os.pretty_name.len() > 0) + "\n");
print("version: " + typeof a.os.version + ", id: " + typeof a.os.id + "\n");
print(tazu.json.stringify(a.cpu) == "{\"arch\":\"x86_64\",\"endian\":\"little\"}" ||
      tazu.json.stringify(a.cpu) == "{\"endian\":\"little\",\"arch\":\"x86_64\"}");
print("\n");
local r = a.runtime;
print(r.tazu_version + " | " + r.squirrel_version + " | " + r.squirrel_version_number + " | " +
      r.jit + " | " + r.debug + "\n");

// env
print("get unset: " + a.env.get("TAZU_SURELY_UNSET_VARIABLE") + ", has unset: " +
      a.env.has("TAZU_SURELY_UNSET_VARIABLE") + "\n");
print("get PATH matches: " + (a.env.get("PATH") == getenv("PATH")) + ", has PATH: " +
      a.env.has("PATH") + "\n");
local all = a.env.all();
print("all has PATH: " + (all.PATH == getenv("PATH")) + ", unset absent: " +
      !("TAZU_SURELY_UNSET_VARIABLE" in all) + "\n");
foreach (call in [@() a.env.get(), @() a.env.get(5), @() a.env.has(), @() a.env.has(null)]) {
    try { call(); } catch (e) { print(e + "\n"); }
}

// paths: strings for GLib's directories, null for the unset packaged ones.
foreach (k in ["home", "tmp", "config", "cache", "data", "current", "app_share", "app_resources"])
    print(k + ": " + typeof a.paths[k] + "\n");
print("home matches HOME: " + (a.paths.home == getenv("HOME")) + "\n");
