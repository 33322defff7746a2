// Every object and interface class of Gio got an asynchronous wrapper for
// exactly the method pairs the bootstrap's pair finder reports for it: the
// search made while building the classes finds the same pairs, inherited
// ones included.
local Gio = import("Gio");

function sorted(a) {
    a.sort();
    return a;
}

local classes = 0, mismatches = [];
foreach (name, cls in Gio) {
    if (typeof cls != "class" || !("connect" in cls))
        continue;
    classes++;
    local found = sorted(tazu.__find_async_pairs(cls));
    local wrapped = [];
    foreach (member, value in cls)
        if (typeof member == "string" && member.len() > 10 && member.slice(-10) == "_async_raw")
            wrapped.append(member.slice(0, -10));
    wrapped = sorted(wrapped);
    local same = found.len() == wrapped.len();
    for (local i = 0; same && i < found.len(); i++)
        same = found[i] == wrapped[i];
    if (!same)
        mismatches.append(name);
}
print("classes checked: " + (classes > 100) + "\n");
print("mismatches: " + (mismatches.len() ? mismatches.reduce(@(a, b) a + " " + b) : "none") + "\n");
// Pairs declared by an interface, by a class, and inherited from a parent.
print("File.read: " + ("read_async_raw" in Gio.File) + "\n");
print("InputStream.read_bytes: " + ("read_bytes_async_raw" in Gio.InputStream) + "\n");
print("FileInputStream.query_info: " + ("query_info_async_raw" in Gio.FileInputStream) + "\n");
print("FileInputStream.read_bytes: " +
      (Gio.FileInputStream.read_bytes_async_raw == Gio.InputStream.read_bytes_async_raw) + "\n");
