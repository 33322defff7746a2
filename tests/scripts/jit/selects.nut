// If/else on integer comparisons whose arms are short integer arithmetic:
// the JIT runs both arms and keeps the chosen values with conditional
// moves. Arms that read what the other arm writes, two registers chosen at
// once, an if without else, a comparison whose operand an arm overwrites,
// an arm that would need a guard, a value that is a float on one side, and
// the same shapes in a function compiled as a whole. The script tests run
// again with the JIT compiling every loop at its first offer; the output
// must be the interpreter's.

function mix(n) {
    local acc = 0, x = 1, odd = 0, even = 0, lo = 0;
    for (local i = 1; i <= n; i++) {
        x = (x * 31 + i) % 1000003;
        // Both arms read acc; the else arm reuses the comparison's temporary.
        if (x % 3 == 0)
            acc += x;
        else
            acc -= i % 7;
        // Two registers chosen at once, each written on one side only.
        if (x < 500000)
            odd = odd + (x & 15);
        else
            even = even - (x >> 3);
        // No else: lo keeps its value when the comparison fails.
        if (i != x)
            lo = lo * 3 + i;
    }
    return acc + " " + odd + " " + even + " " + lo + " " + x;
}
print(mix(2000) + "\n");

// An operand of the comparison is overwritten by the arms; the arm E reads
// a register that the arm T writes first.
function overwrite(n) {
    local a = 5, b = 9, s = 0;
    for (local i = 0; i < n; i++) {
        if (a > b) {
            a = b - i;
            s = s + a;
        } else {
            b = a + i * 2;
            s = s - a;
        }
    }
    return a + " " + b + " " + s;
}
print(overwrite(300) + "\n");

// Arms that cannot run unconditionally: one reads an array element (a
// guard, and an error on the side not taken), one leaves a float.
function guarded(data, n) {
    local s = 0, f = 0;
    for (local i = 0; i < n; i++) {
        if (i < data.len())
            s = s + data[i];
        else
            s = s - 1;
        if (i % 4 == 1)
            f = f + 0.5;
        else
            f = f + 1;
    }
    return s + " " + f;
}
print(guarded([3, 4, 5], 10) + "\n");

// A register that an arm leaves holding a constant, and wrapping
// arithmetic at the integer limits.
function limits(n) {
    local m = 0x7FFFFFFFFFFFFFF0, k = 0;
    for (local i = 0; i < n; i++) {
        if (m > 0)
            m = m + 7;
        else
            m = -3;
        if (i % 2 == 0)
            k = 100;
        else
            k = k * -2;
    }
    return m + " " + k;
}
print(limits(9) + "\n");

// Whole functions: a select on parameters, then the result returned.
function pick(a, b) {
    local r = 0;
    if (a <= b)
        r = b - a;
    else
        r = a * 2;
    return r;
}
local picks = "";
for (local i = 0; i < 6; i++)
    picks += pick(i, 3) + " " + pick(3, i) + " ";
print(picks + "\n");
