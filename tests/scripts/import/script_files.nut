// Importing script files: results, reruns, nesting, errors, and that the
// import file stack is restored on every way out of an import.

function attempt(f) {
    try {
        return "ok: " + f();
    } catch (e) {
        return "error: " + (typeof e == "instance" ? e.domain + " " + e.message : e);
    }
}

// Each import runs the file again and returns that run's value.
print(import("fixtures/counter.nut") + "\n");
print(import("fixtures/counter.nut") + "\n");
print("runs: " + import_runs + "\n");

// A file that returns nothing gives null; its globals land in the root table.
print(import("fixtures/silent.nut") + " " + silent_global + "\n");

// Nested imports resolve against the file that is running at the moment.
print(import("fixtures/outer.nut") + "\n");

// leaf.nut lives in fixtures/nested/ only: from here it is not found.
print(attempt(@() import("leaf.nut")) + "\n");

// An error inside the imported file propagates to the importer ...
print(attempt(@() import("fixtures/raises.nut")) + "\n");
// ... and the failed import left no stack entry behind: a bare name is
// still looked up next to this script, not next to raises.nut.
print(attempt(@() import("helper.nut")) + "\n");

// A coroutine runs in a VM of its own, which has no import file entry: the
// same relative name is found from the main chunk only.
print(import("fixtures/coroutine.nut") + "\n");

// The ".nut" test is case-sensitive: this name goes to the namespace loader.
print(attempt(@() import("fixtures/helper.NUT")) + "\n");

// A name that exists nowhere reaches the file loader unchanged.
print(attempt(@() import("no/such/file.nut")) + "\n");

// ".nut" alone is too short to be a file name.
print(attempt(@() import(".nut")) + "\n");

// "system" names the built-in system module, never a namespace or a file,
// and each import gives a new table.
print(attempt(@() typeof import("system").os + " " + (import("system") != import("system"))) + "\n");

// Bad arguments.
print(attempt(@() import()) + "\n");
print(attempt(@() import(42)) + "\n");
print(attempt(@() import("a\x00b.nut")) + "\n");
