// Loops that the JIT compiles (the script tests run again with the JIT
// compiling at the first offer): results and side effects must be the
// interpreter's. A function holds at most one compiled loop, so each case
// has a function of its own.

// Sum over an integer array; the counter and the total are read afterwards.
function sum_array(a) {
    local total = 0, i = 0, n = a.len();
    for (i = 0; i < n; i++) total += a[i];
    return i + " " + total;
}
print(sum_array([3, 1, 4, 1, 5, 9, 2, 6]) + "\n");
// A float in the middle fails the element guard: the interpreter runs the
// loop from its head.
print(sum_array([1, 2, 3.5, 4]) + "\n");

// Table and array stores, then a failing guard: the stores are undone and
// the interpreter redoes them.
function stores(t, arr, mixed) {
    local acc = 0;
    for (local k = 0; k < 5; k++) {
        t.x = t.x + k;
        t.y = t.y * 2.0;
        arr[k % 4] = k;
        acc += mixed[k] * 2;
    }
    return t.x + " " + t.y + " " + arr[0] + arr[1] + arr[2] + arr[3] + " " + acc;
}
print(stores({x = 0, y = 1.5}, [0, 0, 0, 0], [1, 2, 3, 4.5, 5]) + "\n");
print(stores({x = 0, y = 1.5}, [0, 0, 0, 0], [1, 2, 3, 4, 5]) + "\n");
// A key missing from the table: the logged store fails, the interpreter
// raises the error.
try {
    print(stores({y = 1.5}, [0, 0, 0, 0], [1, 2, 3, 4, 5]) + "\n");
} catch (e) {
    print("caught: " + e + "\n");
}

// Nested loops with a break, floats and integers (the escape-count shape).
function escape(cr, ci) {
    local zr = 0.0, zi = 0.0, n = 0;
    while (n < 50) {
        local tr = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = tr;
        if (zr * zr + zi * zi > 4.0) break;
        n++;
    }
    return n;
}
local sum2 = 0;
for (local y = 0; y < 6; y++)
    for (local x = 0; x < 6; x++) sum2 += escape(x * 0.5 - 2.0, y * 0.5 - 1.5);
print(sum2 + "\n");

// Bools in arrays (the sieve's shape), the inner loop nested in the
// compiled one.
function sieve(n) {
    local flags = array(n, true);
    local primes = 0;
    for (local p = 2; p < n; p++) {
        if (flags[p]) {
            primes++;
            for (local m = p * p; m < n; m += p) flags[m] = false;
        }
    }
    return primes;
}
print(sieve(100) + " " + sieve(1000) + "\n");

// A counter that is a string at the head: the loop stays interpreted.
function strings() {
    local s = "";
    for (local k = 0; k < 3; k++) s += k;
    return s;
}
print(strings() + "\n");

// A register set to a constant in the loop and read after it.
function constant_after() {
    local last = 0, c = 0;
    while (c < 10) {
        last = 7;
        c++;
    }
    return last + " " + c;
}
print(constant_after() + "\n");

// Integer arithmetic with wrap-around, shifts, remainders and comparisons.
function mix(count) {
    local x = 1, h = 0;
    for (local k = 1; k <= count; k++) {
        x = (x * 6364136223846793005 + 1442695040888963407);
        h = h ^ ((x >> 17) & 0xffff);
        if (h % 3 == 0) h += k; else h -= k % 7;
    }
    return x + " " + h;
}
print(mix(1000) + "\n");

// Remainder by zero inside a loop: the interpreter raises the error.
function remainders() {
    local q = 0;
    for (local k = 5; k > -1; k--) q += 10 % k;
    return q;
}
try {
    print(remainders() + "\n");
} catch (e) {
    print("caught: " + e + "\n");
}

// Values the code after the loop reads only on one path.
function paths(n) {
    local a = 0, b = 1.5, c = 0;
    for (local k = 0; k < n; k++) {
        if (k % 2) a += k; else b *= 1.5;
        c = k > 3;
    }
    return a + " " + b + " " + c;
}
print(paths(0) + " / " + paths(7) + "\n");

// A condition that changes a register before the loop's head: the compiled
// loop would run it twice, so the loop stays interpreted.
function post_condition(n) {
    local i = 0, s = 0;
    while (i++ < n) s += i;
    return i + " " + s;
}
print(post_condition(10) + "\n");

// More stores than a checkpoint holds, then a failing element guard: the
// stores made since the last checkpoint are undone and the interpreter
// resumes at the loop's start with the checkpointed values.
function long_stores(dst, src, n) {
    local s = 0;
    for (local k = 0; k < n; k++) {
        dst[k] = k * 2;
        s += src[k];
    }
    return s;
}
local src = array(1000, 1);
src[700] = 0.5;
local dst = array(1000, 0);
local s = long_stores(dst, src, 1000);
local check = 0;
foreach (v in dst) check += v;
print(s + " " + check + "\n");
