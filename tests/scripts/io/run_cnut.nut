// A compiled script written by writeclosuretofile runs through the launcher
// like source: it gets the command-line arguments and its return value is
// the exit status.
local tmp = getenv("TAZU_TEST_TMPDIR")
local program = compilestring(@"
    local words = """"
    foreach (a in vargv) words += "" ["" + a + ""]""
    print(""compiled, "" + vargv.len() + "" arguments:"" + words + ""\n"")
    return 40 + vargv.len()
", "program.nut")
writeclosuretofile(tmp + "/program.cnut", program)
local status = system("\"" + getenv("TAZU_TEST_EXE") + "\" \"" + tmp + "/program.cnut\" one \"two words\" -v")
print("status " + status + "\n")
