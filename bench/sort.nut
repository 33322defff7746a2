// sort: build an array of pseudo-random integers by appending, sort it with
// a recursive quicksort (Hoare partition, first element as pivot), then
// verify order and fold a checksum.
function qsort(a, lo, hi) {
    while (lo < hi) {
        local pivot = a[lo], i = lo - 1, j = hi + 1;
        while (true) {
            do { i++; } while (a[i] < pivot);
            do { j--; } while (a[j] > pivot);
            if (i >= j) break;
            local t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
        qsort(a, lo, j);
        lo = j + 1;
    }
}

local n = 1000000, seed = 42;
local a = [];
for (local i = 0; i < n; i++) {
    seed = seed * 16807 % 2147483647;
    a.append(seed % 1000000);
}
qsort(a, 0, n - 1);
local bad = 0, sum = 0;
for (local i = 1; i < n; i++) if (a[i - 1] > a[i]) bad++;
for (local i = 0; i < n; i++) sum += a[i] % 1000 * (i % 10 + 1);
print("" + (sum + bad * 1000000000) + "\n");
