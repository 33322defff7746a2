// TAZU_TRACE_GI_IMPORT traces every entry of every namespace loaded, on
// standard error, when it is set, not empty and not exactly "0". Each
// setting runs a child tazu whose standard error is read back here.
local exe = getenv("TAZU_TEST_EXE");
local tmp = getenv("TAZU_TEST_TMPDIR");

function read_lines(path) {
    local f = file(path, "rb");
    local lines = [], line = "";
    while (!f.eos()) {
        local c = f.readn('c');
        if (c == '\n') {
            lines.append(line);
            line = "";
        } else {
            line += format("%c", c);
        }
    }
    f.close();
    return lines;
}

// The value of "key=" in a trace line, up to the next blank.
function field(line, key) {
    local at = line.find(" " + key + "=");
    if (at == null)
        return null;
    local rest = line.slice(at + key.len() + 2);
    local end = rest.find(" ");
    return end == null ? rest : rest.slice(0, end);
}

function run(setting) {
    local err = tmp + "/trace.txt";
    local env = setting == null ? "env -u TAZU_TRACE_GI_IMPORT" : "TAZU_TRACE_GI_IMPORT=" + setting;
    // The second import finds the cached table and traces nothing more.
    local status = system(env + " " + exe +
                          " -e 'import(\"TazuNsFixture\"); import(\"TazuNsFixture\")' 2>" + err);
    return read_lines(err);
}

foreach (setting in [null, "", "0"])
    print((setting == null ? "unset" : "\"" + setting + "\"") + ": " + run(setting).len() +
          " lines\n");

foreach (setting in ["1", "00", "false"]) {
    local lines = run(setting);
    // Every line of an entry comes after that entry's one "wrapping" line:
    // the last wrapping line names the entry the other lines belong to.
    local current = null, wrapped = {}, misplaced = 0, namespaces = [];
    foreach (line in lines) {
        local ns = field(line, "ns");
        if (namespaces.len() == 0 || namespaces.top() != ns)
            namespaces.append(ns);
        if (line.find("[tazu] wrapping ") == 0) {
            current = ns + "." + field(line, "name");
            if (current in wrapped)
                misplaced++;
            wrapped[current] <- true;
        } else if (field(line, "name") != null && ns + "." + field(line, "name") != current) {
            misplaced++;
        }
    }
    print("\"" + setting + "\": namespaces in order: " +
          namespaces.reduce(@(a, b) a + ", " + b) + "; lines out of place: " + misplaced + "\n");
}

// The fixture's own lines in full, and the class lines of GObject, its
// dependency.
foreach (line in run("1")) {
    if (field(line, "ns") == "TazuNsFixture" || line.find("[tazu] build ") == 0)
        print(line + "\n");
}
