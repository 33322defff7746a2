// A function written as a compiled closure after its loops ran natively gives
// the same bytes as before it ran: what the JIT records in the running
// bytecode stays out of the stream. The script tests run again with the JIT
// compiling every loop at its first offer, where the loops below compile.
local tmp = getenv("TAZU_TEST_TMPDIR")

function start() { return 0; }

// The call keeps the function as a whole interpreted; its loops compile.
function sums(n) {
    local s = start(), k = 0;
    for (local i = 0; i < n; i++) {
        s += i * 3;
        while (k < i) k += 2;
    }
    return s + k;
}

function bytes_of(path) {
    local f = file(path, "rb");
    local b = f.readblob(f.len());
    f.close();
    local out = [];
    foreach (c in b) out.append(c);
    return out;
}

writeclosuretofile(tmp + "/before.cnut", sums);
local results = [];
for (local r = 0; r < 3; r++) results.append(sums(200 + r));
writeclosuretofile(tmp + "/after.cnut", sums);

local before = bytes_of(tmp + "/before.cnut"), after = bytes_of(tmp + "/after.cnut");
local same = before.len() == after.len();
for (local i = 0; same && i < before.len(); i++) same = before[i] == after[i];
print(results[0] + " " + results[2] + " same bytes: " + same + "\n");
print("reloaded: " + loadfile(tmp + "/after.cnut")(202) + "\n");
