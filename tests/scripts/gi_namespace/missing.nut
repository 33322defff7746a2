// A namespace that cannot be loaded raises the repository's GError as a
// GError instance and leaves the root table unchanged; uncaught, it is
// reported with its domain, code and message.
try {
    import("NoSuchNamespace");
} catch (e) {
    print("domain: " + e.domain + "\n");
    print("code: " + e.code + "\n");
    print("message: " + e.message + "\n");
}
print("in the root table: " + ("NoSuchNamespace" in getroottable()) + "\n");

// A version that does not exist, for a namespace not loaded yet.
try {
    import("GLib", "9.9");
} catch (e) {
    print("message: " + e.message + "\n");
}
print("GLib loaded: " + ("GLib" in getroottable()) + "\n");

import("NoSuchNamespace", "1.0");
print("not reached\n");
