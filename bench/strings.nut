// strings: build short strings by repeated concatenation of literals and
// integers converted to text.
local n = 800000, total = 0;
for (local i = 0; i < n; i++) {
    local line = "";
    for (local j = 0; j < 8; j++) line += "x" + (i + j) + ",";
    total += line.len();
}
print("" + total + "\n");
