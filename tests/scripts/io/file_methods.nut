// Files: the stream methods over a real file, closing, and the errors.
local tmp = getenv("TAZU_TEST_TMPDIR")
local path = tmp + "/data.bin"
local f = file(path, "wb+")
print(typeof f + " " + (f instanceof file) + " " + (f instanceof stream) + "\n")
f.writen(0x44434241, 'i')
f.writen(2.5, 'f')
f.writen(-7, 'l')
print(f.len() + " " + f.tell() + " " + f.eos() + "\n")
f.seek(0)
print(f.readn('i') + " " + f.readn('f') + " " + f.readn('l') + " " + f.eos() + "\n")

// Reads and writes may follow each other without a seek in between.
f.seek(0)
f.writen(0x61, 'b')
print(f.readn('b') + "\n")
f.writen(0x63, 'b')
f.seek(0)
local head = f.readblob(4)
local text = ""
foreach (v in head) text += v.tochar()
print(text + " " + f.tell() + "\n")

// Seek origins, and a blob appended at the end.
print(f.seek(-4, 'e') + " " + f.tell() + " " + f.seek(2, 'c') + " " + f.tell() + "\n")
f.seek(0, 'e')
print(f.writeblob(head) + " " + f.len() + " " + f.flush() + "\n")
print(f.eos() + "\n")
f.close()
print("closed\n")

local function attempt(what, fn) {
    try {
        fn()
        print(what + ": no error\n")
    } catch (e) {
        print(what + ": " + e + "\n")
    }
}
attempt("len after close", @() f.len())
attempt("second close", @() f.close())
attempt("read past the end", function() { local g = file(path, "rb"); g.seek(0, 'e'); g.readn('i') })
attempt("write to a read-only file", @() file(path, "rb").writen(1, 'i'))
attempt("missing file", @() file(tmp + "/missing/file.txt", "r"))
attempt("directory", @() file(tmp, "r"))
attempt("path with a zero byte", @() file(path + "\x00x", "r"))
attempt("no mode", @() file(path))
attempt("number path", @() file(1, "r"))
attempt("clone", @() clone file(path, "rb"))
attempt("readblob at the end", function() { local g = file(path, "rb"); g.seek(0, 'e'); g.readblob(1) })
attempt("file method on a blob", @() file.close.call(blob()))

// The file is still whole after all that.
local g = file(path, "rb")
print(g.len() + " " + g.readn('b') + " " + g.readn('b') + "\n")
