// print and error: any value is converted as tostring would, the text is
// never used as a format, and error writes to standard error.
class Text { function _tostring() { return "instance text"; } }
class BadText { function _tostring() { throw "no text"; } }

print("plain\n");
print(12);
print(" ");
print(1.5);
print(" ");
print(null);
print(" ");
print(true);
print("\n");
print(Text());
print("\n%s %d %n%%\n");
print("a\x00b");
print("|\n");
error("to standard error %s %d\n");
error(Text());
error("\n");
foreach (args in [[], [1, 2]]) {
    try {
        print.acall([this].extend(args));
    } catch (e) {
        print("print with " + args.len() + " arguments: " + e + "\n");
    }
}
try {
    print(BadText());
} catch (e) {
    print("print of a failing _tostring: " + e + "\n");
}
try {
    error(BadText());
} catch (e) {
    print("error of a failing _tostring: " + e + "\n");
}
