// The main chunk sees its arguments through `...` as well.
local function show(...) {
    return vargv.len()
}
print(show(vargv[0], vargv[1]) + " " + vargv[1] + "\n")
