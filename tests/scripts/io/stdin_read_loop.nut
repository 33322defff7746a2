// Reading standard input until eos(): the loop stops after the last byte,
// whether the input is a pipe (no length), an empty device or a file.
if (vargv.len() > 0) {
    local bytes = "", chunks = 0
    if (vargv[0] == "bytes") {
        while (!stdin.eos()) bytes += stdin.readn('b').tochar()
    } else {
        while (!stdin.eos()) {
            foreach (v in stdin.readblob(3)) bytes += v.tochar()
            chunks++
        }
    }
    // At the end, reading reports its usual errors.
    local errors = ""
    foreach (f in [function() { return stdin.readn('b') }, function() { return stdin.readblob(1) }]) {
        try { f() } catch (e) { errors += " / " + e }
    }
    print(vargv[0] + " [" + bytes + "] chunks " + chunks + " eos " + stdin.eos() + errors + "\n")
    return 0
}
local exe = "\"" + getenv("TAZU_TEST_EXE") + "\" stdin_read_loop.nut "
foreach (mode in ["bytes", "blobs"]) {
    system("printf 'sixsix' | " + exe + mode)
    system("printf '' | " + exe + mode)
    system(exe + mode + " < /dev/null")
    system(exe + mode + " < data/one_byte.nut")
}
