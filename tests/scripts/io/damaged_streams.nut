// Every truncation of a valid compiled stream is rejected with a message,
// and no damaged stream crashes the loader (the sanitizer build checks
// that nothing is read out of bounds or leaked).
local tmp = getenv("TAZU_TEST_TMPDIR")
local good = tmp + "/good.cnut", bad = tmp + "/bad.cnut"
writeclosuretofile(good, loadfile("data/counter.nut"))
local f = file(good, "rb")
local bytes = f.readblob(f.len())
f.close()

local function write_bytes(path, b, n) {
    local out = file(path, "wb")
    if (n > 0) {
        b.seek(0)
        out.writeblob(b.readblob(n))
    }
    out.close()
}

local rejected = 0
for (local n = 2; n < bytes.len(); n++) {
    write_bytes(bad, bytes, n)
    try {
        loadfile(bad)
    } catch (e) {
        rejected++
    }
}
print((rejected == bytes.len() - 2 ? "every truncation rejected" : "a truncation loaded") + "\n")

// Flip each byte of the head and of the tail in turn; loading may succeed
// or fail, but never crash. (The counts in between are left alone: a huge
// count makes the loader reserve a large prototype before the data runs
// out, which is slow, not wrong.)
local positions = []
for (local i = 2; i < 64; i++)
    positions.append(i)
for (local i = bytes.len() - 64; i < bytes.len(); i++)
    positions.append(i)
local loads = 0, failures = 0
foreach (i in positions) {
    local copy = clone bytes
    copy[i] = copy[i] ^ 0xFF
    write_bytes(bad, copy, copy.len())
    try {
        loadfile(bad)
        loads++
    } catch (e) {
        failures++
    }
}
print((loads + failures == positions.len()) + " " + (failures > 0) + "\n")
