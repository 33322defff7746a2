// Regular-expression searches over large subjects that hold no match, and
// the hostile patterns of the tests. Prints one line per search: its CPU
// seconds, the result and the case.
function repeat(unit, n) {
    local s = unit;
    while (s.len() * 2 <= n) s += s;
    return s + s.slice(0, n - s.len());
}
local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
local base64 = "";
for (local i = 0; i < 4096; i++) base64 += alphabet.slice((i * 7 + i / 13) % 64, (i * 7 + i / 13) % 64 + 1);
local ab = "";
for (local i = 0; i < 4096; i++) ab += (i * 7 + i / 5) % 3 ? "a" : "b";
local chain = repeat("a+", 10000);
local alternatives = repeat("b|", 200000) + "a";

local cases = [
    ["a*b", repeat("a", 1 << 20), "1 MB of a"],
    [@"\w+@\w+", repeat(base64, 1 << 20), "1 MB of base64 text"],
    ["(a|b)*c", repeat(ab, 100 * 1024), "100 KB of a and b"],
    ["a*(a*(a*(a*(a*(a*(a*c))))))", repeat("a", 60), "60 bytes"],
    ["a*(a*(a*(a*(a*(a*(a*c))))))", repeat("a", 1 << 20), "1 MB of a"],
    [".*x", repeat("a", 30000), "30,000 bytes"],
    [chain, repeat("a", 6000), "5000 a+ on 6000 bytes"],
    [alternatives, "cca", "100,000 alternatives"],
    ["ne+dle", repeat("x", 1000000) + "needle", "1 MB then needle"],
];
foreach (c in cases) {
    local r = regexp(c[0]);
    local start = clock();
    local result;
    try {
        local m = r.search(c[1]);
        result = m == null ? "no match" : m.begin + "-" + m.end;
    } catch (e) {
        result = "error: " + e;
    }
    local name = c[0].len() > 30 ? c[0].slice(0, 27) + "..." : c[0];
    print(format("%8.3f s  %-40s %s over %s\n", clock() - start, result, name, c[2]));
}
