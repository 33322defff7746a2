// Long string keys that differ only in a few bytes: 40,000 keys of 240 bytes
// sharing a 234-byte suffix, then 40,000 sharing a 234-byte prefix; each set
// is inserted into a table and every key looked up again. Prints the sum of
// the values found, then the CPU seconds taken.
local common = "";
for (local i = 0; common.len() < 234; i++) common += "/usr/share/app/" + i;
common = common.slice(0, 234);
local start = clock();
local sum = 0;
foreach (suffix in [true, false]) {
    local t = {};
    for (local i = 0; i < 40000; i++)
        t[suffix ? format("%06d", i) + common : common + format("%06d", i)] <- i;
    for (local i = 0; i < 40000; i++)
        sum += t[suffix ? format("%06d", i) + common : common + format("%06d", i)];
}
print(sum + "\n");
print(clock() - start + "\n");
