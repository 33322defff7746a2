// intloop: integer loop arithmetic on scalars (no arrays).
local n = 40000000;
local acc = 0, x = 1;
for (local i = 1; i <= n; i++) {
    x = (x * 31 + i) % 1000003;
    if (x % 3 == 0)
        acc += x;
    else
        acc -= i % 7;
}
print("" + acc + "\n");
