// Loops that index arrays: the JIT checks once, before a loop, that the
// arrays it indexes are arrays, and checks again wherever something may
// have changed that (a store that replaces a counted value, the commit of
// a long loop's stores). Elements that hold strings, tables and arrays, and
// a loop long enough to commit its stores on the way. The script tests run
// again with the JIT compiling every loop at its first offer; the output
// must be the interpreter's.

function show(a) {
    local s = "";
    foreach (v in a)
        s += v + ",";
    return s;
}

// Stores over elements that hold counted values (the slow path releases
// them) and over plain numbers.
local mixed = [1, "two", 3, {four = 4}, 5, [6], 7, 8], len = mixed.len();
for (local i = 0; i < len; i++)
    mixed[i] = i * 10;
print(show(mixed) + "\n");

// A long loop that stores into a table and an array: its stores are
// committed every few hundred, between which the array is checked again.
local t = {hits = 0}, flags = array(1000, false), count = 0;
for (local i = 0; i < 1000; i++) {
    if (i % 3 == 0) {
        flags[i] = true;
        t.hits = t.hits + 1;
    }
    if (flags[i])
        count++;
}
print(count + " " + t.hits + " " + flags[999] + " " + flags[998] + "\n");

// A sieve over an array whose elements start as nulls.
local n = 200, primes = 0, sieve = array(n + 1);
for (local i = 0; i <= n; i++)
    sieve[i] = true;
for (local i = 2; i <= n; i++) {
    if (sieve[i]) {
        primes++;
        for (local k = i * i; k <= n; k += i)
            sieve[k] = false;
    }
}
print(primes + "\n");
