// strip, lstrip, rstrip, split, escape, startswith and endswith.
function show(a) {
    local s = "[";
    foreach (i, x in a) {
        if (i) s += ", ";
        s += "\"" + escape(x) + "\"";
    }
    return s + "]";
}

function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

print("[" + strip("  a b \t\n") + "][" + lstrip(" a ") + "][" + rstrip(" a ") + "]\n");
print("[" + strip("") + "][" + strip(" \t\r\n\v\f") + "][" + strip("\v\fx\r") + "][" + lstrip("x ") + "]\n");
print(strip(" a\0b ").len() + " " + escape(rstrip("\0 ")) + "\n");
// High bytes are not white space, whatever the locale.
print(strip("\xa0x\xa0").len() + " " + strip("\xc3\xa9 ").len() + "\n");

print(show(split("a,,b", ",")) + "\n");
print(show(split("a,,b", ",", true)) + "\n");
print(show(split("a,b,", ",")) + "\n");
print(show(split(",a", ",")) + "\n");
print(show(split(",a", ",", true)) + "\n");
print(show(split("", ",")) + "\n");
print(show(split(",,", ",")) + " " + show(split(",,", ",", true)) + "\n");
print(show(split("a b;c", " ;")) + "\n");
print(show(split("abc", ",")) + "\n");
print(show(split("a\0b", "\0")) + "\n");
print(show(split("a,b", ",", false)) + "\n");
print(attempt(function() { return split("a", ""); }) + "\n");

print(escape("a\tb\"") + "\n");
print(escape("abc") + "|" + escape("") + "\n");
print(escape("it's \\ ok\n") + "\n");
print(escape("\x01\x7f\xff") + "|" + escape("a\0b") + "|" + escape("\r~ ") + "\n");

print(startswith("hello", "he") + " " + startswith("hello", "hello") + " " + startswith("he", "hello")
      + " " + startswith("hello", "") + " " + startswith("hello", "lo") + "\n");
print(endswith("hello", "lo") + " " + endswith("hello", "hello") + " " + endswith("lo", "hello")
      + " " + endswith("hello", "") + " " + endswith("hello", "he") + "\n");
print(startswith("a\0b", "a\0") + " " + endswith("a\0b", "\0b") + " " + startswith("a\0b", "a\0c") + "\n");
print(attempt(function() { return startswith("a", 1); }) + "\n");
