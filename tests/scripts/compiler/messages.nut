// Compile errors raised by compilestring reach the script as the message
// alone; the script goes on after catching them.
local sources = [
    "x = ",
    "a $ b",
    "break",
    "local x\nclass x {}",
    "const C = foo",
    "x = \"abc",
    "x = 019",
    "x = a..b",
    "async function f() { local g = @() await h() }",
    "enum E { A }\nreturn E.B",
    "function f(a = 1, b) {}",
    "f(1, 2,)",
]
foreach (src in sources) {
    try {
        compilestring(src, "snippet")
        print("compiled\n")
    } catch (e) {
        print(e + "\n")
    }
}
print(compilestring("return 6 * 7", "snippet")() + "\n")
