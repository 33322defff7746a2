// A compile error in an imported file is reported by the compiler's error
// handler and raised to the importer, which goes on.
try {
    import("fixtures/broken.nut");
} catch (e) {
    print("caught: " + e + "\n");
}
print("still running\n");
