// format and printf: every conversion, flags, widths and precisions, and the
// errors of a bad format or a missing or mistyped argument.
function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

print(format("%5.2f|%-4d|%s|%%", 3.14159, 7, "x") + "\n");
print(format("%d %i %o %u %x %X %c", 42, -7, 8, 9, 255, 255, 65) + "\n");
print(format("%08.3f|%+d|% d|%#x|%-3s|%3s", 3.14159, 5, 5, 255, "a", "b") + "\n");
print(format("%e|%E|%g|%G", 1.5, 1.5, 0.0001, 1e20) + "\n");
print(format("%d|%x|%u", 9223372036854775807, -1, -1) + "\n");
print(format("%d|%f|%d", 3.9, 2, true) + "\n");
print(format("%.3s|%.0f|%.f", "abcdef", 2.5, 3.5) + "\n");
print(format("100%% of %s", "it") + "|" + format("%%") + "|" + format("no conversions", 1, 2) + "\n");
// Wide and long conversions grow the buffer instead of overflowing it.
print(format("%99d", 1).len() + " " + format("%.99f", 1.0).len() + " "
      + format("%.99f", 3.4e38).len() + " " + format("%99.99e", 1.0).len() + "\n");
local long = "";
for (local i = 0; i < 1000; i++) long += "xy";
print(format("<%s>", long).len() + " " + format("%50s|%s", "a", long).len() + "\n");
// Zero bytes in strings survive, with or without a width.
print(format("[%s]", "a\0b").len() + " " + format("%5s|", "a\0b").len() + " "
      + format("%-5s|", "a\0b").len() + "\n");
print(format("a\0%d", 5).len() + "\n");

print(attempt(function() { return format("%d"); }) + "\n");
print(attempt(function() { return format("%d %d", 1); }) + "\n");
print(attempt(function() { return format("%100d", 1); }) + "\n");
print(attempt(function() { return format("%.100f", 1.0); }) + "\n");
print(attempt(function() { return format("%------------------------d", 1); }) + "\n");
print(attempt(function() { return format("%s", 1); }) + "\n");
print(attempt(function() { return format("%d", "x"); }) + "\n");
print(attempt(function() { return format("%f", "x"); }) + "\n");
print(attempt(function() { return format("%f", true); }) + "\n");
print(attempt(function() { return format("%y", 1); }) + "\n");
print(attempt(function() { return format("%lld", 1); }) + "\n");
print(attempt(function() { return format("abc%", 1); }) + "\n");
print(attempt(function() { return format("%5%", 1); }) + "\n");

printf("%d-%s|", 1, "a");
print(typeof printf("") + "\n");
try {
    printf("%s");
} catch (e) {
    print(e + "\n");
}
