// tables: string-keyed table inserts, reads and writes, plus a record with
// fixed field names.
local nk = 1000, reps = 8000, total = 0;
local keys = array(nk);
for (local i = 0; i < nk; i++) keys[i] = "k" + i;
local rec = {count = 0, sum = 0};
for (local r = 0; r < reps; r++) {
    local t = {};
    for (local i = 0; i < nk; i++) t[keys[i]] <- i + r;
    local s = 0;
    for (local i = 0; i < nk; i++) s += t[keys[(i * 7) % nk]];
    for (local i = 0; i < nk; i++) {
        local k = keys[i];
        t[k] = t[k] + 1;
    }
    rec.count = rec.count + 1;
    rec.sum = rec.sum + s % 1000;
    total += s + t[keys[r % nk]];
}
print("" + (total + rec.count + rec.sum) + "\n");
