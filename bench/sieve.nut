// sieve: sieve of Eratosthenes over an array of booleans, repeated.
local n = 1000000, reps = 15, total = 0;
for (local r = 1; r <= reps; r++) {
    local flags = array(n + 1);
    for (local i = 0; i <= n; i++) flags[i] = true;
    local count = 0;
    for (local i = 2; i <= n; i++) {
        if (flags[i]) {
            count++;
            for (local k = i * i; k <= n; k += i) flags[k] = false;
        }
    }
    total += count;
}
print("" + total + "\n");
