// Relative imports of a main script started from another directory: a file
// in the current directory wins, then the script's own directory, then the
// application share directory. Each child writes to a file read back here.
local exe = getenv("TAZU_TEST_EXE");
local tmp = getenv("TAZU_TEST_TMPDIR");

function read_text(path) {
    local f = file(path, "rb");
    local text = "";
    while (!f.eos())
        text += format("%c", f.readn('c'));
    f.close();
    return text;
}

function run(directory, script, share, name) {
    local out = tmp + "/" + name + ".txt";
    local status = system("cd " + directory + " && TAZU_APP_SHARE=" + share + " " + exe + " " +
                          script + " >" + out + " 2>&1");
    print("-- from " + directory + " (status " + status + ")\n" + read_text(out));
}

// tests/scripts has no helper.nut: it comes from the script's directory.
run("..", "import/fixtures/main_elsewhere.nut", "import/fixtures/share", "parent");
// elsewhere/ has a helper.nut of its own, which wins.
run("elsewhere", "../fixtures/main_elsewhere.nut", "../fixtures/share", "elsewhere");
