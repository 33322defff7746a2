// Every blob error, caught.
local function attempt(what, f) {
    try {
        f()
        print(what + ": no error\n")
    } catch (e) {
        print(what + ": " + e + "\n")
    }
}
local b = blob(4)
attempt("negative size", @() blob(-1))
attempt("huge size", @() blob(0x7FFFFFFFFF))
attempt("index past the end", @() b[4])
attempt("negative index", @() b[-1])
attempt("store past the end", function() { b[4] = 1 })
attempt("missing member", @() b.nosuchmethod)
attempt("resize negative", @() b.resize(-1))
attempt("readn past the end", function() { b.seek(0, 'e'); b.readn('l') })
attempt("readn bad format", @() b.readn('q'))
attempt("writen bad format", @() b.writen(1, 'x'))
attempt("seek bad origin", @() b.seek(0, 'z'))
attempt("writeblob of a non-blob", @() b.writeblob(stdout))
attempt("readblob at the end", function() { b.seek(0, 'e'); b.readblob(4) })
attempt("method on another class", @() blob.resize.call(stdout, 1))
attempt("blob method on the class itself", @() blob.len())
class Fake extends blob { constructor() {} }
attempt("blob method without native data", @() Fake().swap2())
attempt("stream method without native data", @() Fake().len())
attempt("stream method on a plain stream", @() stream.len.call(stream()))
attempt("blob constructor on a file", @() blob.constructor.call(stdout, 4))
stdout.writen(0x0A, 'b')
