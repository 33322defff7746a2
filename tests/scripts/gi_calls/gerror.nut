// A failed call throws a GError instance; GError values are instances
// too; a function the library declares but does not define raises the
// invocation error; an uncaught GError is reported with its text form.
local M = import("GIMarshallingTests");

try {
    M.gerror();
} catch (e) {
    print((e instanceof tazu.GError) + " " + e.domain + " " + e.code + " " + e.message + "\n");
}
local e = M.gerror_return();
print(e + "\n");
local out = M.gerror_out();
print(out[0].message + " / " + out[1] + "\n");
try {
    M.utf8_full_in("const ♥ utf8");
} catch (e) {
    print(e.domain + "\n");
}
M.gerror();
