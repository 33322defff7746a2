// Blobs made by native code (readblob) do not run the class's constructor,
// which a script may have replaced.
blob.constructor <- function(...) {
    throw "the script constructor ran"
}
try {
    blob(1)
} catch (e) {
    print("blob(): " + e + "\n")
}
local source = stdin.readblob(3)
print(typeof source + " " + source.len() + " " + source[0] + "\n")
