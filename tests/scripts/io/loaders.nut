// loadfile, dofile and writeclosuretofile, and their errors.
local tmp = getenv("TAZU_TEST_TMPDIR")

// dofile runs the file with the caller's `this`; loadfile only compiles.
local host = { name = "host", run = function() { return dofile("data/module.nut") } }
print(host.run() + "\n")
local loaded = loadfile("data/module.nut")
print(typeof loaded + ": " + loaded.call({ name = "other" }, 1, 2) + "\n")

// A compiled round trip keeps nested functions, generators, classes and
// varargs; the .cnut runs through dofile and loadfile alike.
writeclosuretofile(tmp + "/counter.cnut", loadfile("data/counter.nut"))
print(dofile(tmp + "/counter.cnut") + "\n")
print(loadfile(tmp + "/counter.cnut")() + "\n")
local f = file(tmp + "/counter.cnut", "rb")
print(format("tag %02x %02x\n", f.readn('b'), f.readn('b')))
f.close()

local function attempt(what, fn) {
    try {
        fn()
        print(what + ": no error\n")
    } catch (e) {
        print(what + ": " + e + "\n")
    }
}
attempt("missing file", @() loadfile("data/no_such_file.nut"))
attempt("directory", @() loadfile("data"))
attempt("path with a zero byte", @() loadfile("data/module.nut\x00.txt"))
attempt("compile error, not printed", @() loadfile("data/bad_syntax.nut"))
attempt("dofile of a missing file", @() dofile("data/no_such_file.nut"))
attempt("truncated stream", @() loadfile("data/truncated.cnut"))
attempt("wrong float size", @() loadfile("data/wrong_float_size.cnut"))

// A closure that cannot be written leaves an existing file untouched.
local x = 1
local captures = function() { return x }
attempt("closure with outers", @() writeclosuretofile(tmp + "/counter.cnut", captures))
print(dofile(tmp + "/counter.cnut") + "\n")
try {
    writeclosuretofile(tmp + "/native.cnut", print)
} catch (e) {
    print("native closure: " + e.slice(0, 19) + "\n")
}
attempt("missing directory", @() writeclosuretofile(tmp + "/no/such/dir.cnut", loaded))
