// Standard input from a pipe has no length: readblob reads what arrives.
if (vargv.len() > 0) {
    local got = stdin.readblob(1 << 40)
    local text = ""
    foreach (v in got) text += v.tochar()
    print("child read [" + text + "] len " + stdin.len() + "\n")
    return 0
}
local status = system("printf piped | \"" + getenv("TAZU_TEST_EXE") + "\" stdin_pipe.nut child")
print("child status " + status + "\n")
