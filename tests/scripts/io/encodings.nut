// Source files in UTF-8 with and without a byte-order mark and in UCS-2 of
// both byte orders; non-ASCII text arrives intact. Broken encodings are
// rejected with a message.
print(dofile("data/utf8_bom.nut") + "\n")
print(dofile("data/ucs2le.nut") + "\n")
print(dofile("data/ucs2be.nut") + "\n")
print(dofile("data/ucs2_odd_length.nut") + "\n")
print(dofile("data/one_byte.nut") + " " + dofile("data/empty.nut") + "\n")
foreach (name in ["bad_bom", "short_bom", "zero_byte", "ucs2_lone_surrogate"]) {
    try {
        loadfile("data/" + name + ".nut")
        print(name + ": loaded\n")
    } catch (e) {
        print(name + ": " + e + "\n")
    }
}
