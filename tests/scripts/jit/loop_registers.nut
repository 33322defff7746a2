// Loops whose registers the JIT keeps in machine registers: integers and
// floats mixed in one expression, floats live across a failing guard, floats
// handed to stores and read from tables, comparisons whose bools are kept.
// The script tests run again with the JIT compiling every loop at its first
// offer; the output must be the interpreter's.

// Nested loops mixing integer counters with float arithmetic, as a row of
// escape counts: an integer times a float, a float divided by an integer, an
// integer compared with a float.
function grid(w, h) {
    local sum = 0, last = 0.0;
    for (local y = 0; y < h; y++) {
        local ci = y * 2.0 / h - 1.0;
        for (local x = 0; x < w; x++) {
            local cr = x * 2.5 / w - 2.0;
            local zr = 0.0, zi = 0.0, i = 0;
            while (i < 30) {
                local tr = zr * zr - zi * zi + cr;
                zi = 2.0 * zr * zi + ci;
                zr = tr;
                if (zr * zr + zi * zi > 4) break;
                i++;
            }
            sum += i;
            last = zr + x;
        }
    }
    return sum + " " + last;
}
print(grid(12, 9) + "\n");

// Five floats and three integers carried around the loop; an element that
// is not an integer fails a guard in the middle of an iteration, after the
// floats have changed: the interpreter goes on from there with their values
// (or raises the error the element causes).
function carried(data) {
    local a = 0.5, b = 1.0, c = -2.0, d = 0.25, e = 3.0;
    local n = 0, m = 7, total = 0, len = data.len();
    for (local k = 0; k < len; k++) {
        a = a * 1.5 + b;
        b = b - c * d;
        c = c + k;
        d = d * 0.5 + e / 8;
        e = e + a - b;
        total += data[k] * m;
        m = m + n;
        n++;
    }
    return a + " " + b + " " + c + " " + d + " " + e + " " + n + " " + m + " " + total;
}
print(carried([1, 2, 3, 4, 5, 6]) + "\n");
print(carried([1, 2, 3, 4.5, 5, 6]) + "\n");
print(carried([1.5, 2, 3, 4, 5, 6]) + "\n");
try {
    carried([1, 2, 3, "four", 5, 6]);
} catch (e) {
    print("caught: " + e + "\n");
}

// Floats written to an array and a table and read back from the table
// inside the loop.
function stores(arr, t) {
    local f = 1.0, g = 0.0;
    for (local k = 0; k < 6; k++) {
        f = f * 1.25 + t.y;
        arr[k % 3] = f;
        t.y = f - k;
        g += t.y;
    }
    return f + " " + g + " " + arr[0] + " " + arr[1] + " " + arr[2] + " " + t.y;
}
print(stores([0.0, 0.0, 0.0], {y = 0.5}) + "\n");

// A comparison tested by a jump and also kept: the kept bool stays a bool.
function kept(limit) {
    local seen = false, count = 0;
    for (local k = 0; k < limit; k++) {
        local big = k * 3 > limit;
        if (big) count++;
        seen = big;
        if (k % 4 == 1) count += 10;
    }
    return count + " " + seen;
}
print(kept(9) + "\n");
