// A script or compiled closure read from a pipe (`tazu /dev/stdin`) runs
// whole: the bytes read to recognise the file's kind are not lost, since a
// pipe cannot be rewound.
local exe = "\"" + getenv("TAZU_TEST_EXE") + "\" /dev/stdin"
local dir = getenv("TAZU_TEST_TMPDIR")
writeclosuretofile(dir + "/piped.cnut", compilestring("print(\"compiled from a pipe\\n\"); return 4"))
foreach (command in [
    "printf 'print(\"source from a pipe\\\\n\")' | " + exe,
    "printf '\\357\\273\\277print(\"after a byte-order mark\\\\n\")' | " + exe,
    "cat \"" + dir + "/piped.cnut\" | " + exe,
]) {
    local status = system(command)
    print("status " + status + "\n")
}
