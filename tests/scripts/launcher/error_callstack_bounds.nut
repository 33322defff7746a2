// Where the call-stack dump starts leaving levels out: a child tazu fails at
// a given depth, and its report is read back. 40 levels are listed whole, 41
// are not; a runaway recursion ("stack overflow", a quarter of a million
// levels) reports in a few dozen lines.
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

// Runs source in a child and summarises its error report.
function report(source) {
    local path = tmp + "/err.txt";
    system("\"" + exe + "\" -e '" + source + "' 2>\"" + path + "\"");
    local lines = read_lines(path);
    local functions = 0, left_out = null;
    foreach (line in lines) {
        if (line.find("*FUNCTION") == 0)
            functions++;
        else if (line.find("... ") == 0)
            left_out = line;
    }
    return lines[1] + " lines " + lines.len() + " functions " + functions +
           " (" + left_out + ")";
}

// depth levels: the main chunk and depth - 1 calls of f.
foreach (depth in [40, 41, 42]) {
    print(depth + ": " + report("function f(n) { if (n == 0) throw \"deep\"; return 1 + f(n - 1) } f(" +
                                (depth - 2) + ")") + "\n");
}
local overflow = report("function f(n) { return 1 + f(n + 1) } f(0)");
print("overflow: " + overflow.slice(0, overflow.find(" (")) + "\n");
print(overflow.find("levels left out") != null ? "levels left out\n" : "all levels\n");
