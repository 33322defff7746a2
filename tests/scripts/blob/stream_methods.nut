// The stream methods on a blob: numbers of every format, seeking, reading
// and writing blobs.
local b = blob()
local formats = [
    ['b', 0x1FE], ['c', -2], ['c', 200], ['s', -30000], ['w', 0x12345],
    ['i', -5], ['i', 0x1FFFFFFFF], ['l', -9007199254740993], ['f', 1.5], ['d', -0.25],
    ['f', 3], ['i', 2.75]
]
foreach (f in formats)
    b.writen(f[1], f[0])
print("len " + b.len() + " tell " + b.tell() + " eos " + b.eos() + "\n")
b.seek(0)
foreach (f in formats)
    print(f[0].tochar() + ": " + b.readn(f[0]) + "\n")
print("eos " + b.eos() + "\n")

// Little-endian layout.
local le = blob()
le.writen(0x01020304, 'i')
le.seek(0)
print(le.readn('b') + " " + le.readn('b') + "\n")

// Seeking from each origin; invalid targets leave the position alone.
print(le.seek(1, 'e') + " " + le.tell() + "\n")
print(le.seek(-1, 'e') + " " + le.tell() + "\n")
print(le.seek(-2, 'c') + " " + le.tell() + "\n")
print(le.seek(5) + " " + le.seek(-1, 'b') + " " + le.tell() + "\n")
print(le.seek(4, 'b') + " " + le.eos() + "\n")

// readblob reads at most what is left; writeblob appends a whole blob,
// itself included.
le.seek(1)
local part = le.readblob(100)
print(part.len() + " " + part.tell() + " " + part[0] + "\n")
local joined = blob()
print(joined.writeblob(part) + " " + joined.writeblob(joined) + " " + joined.len() + "\n")
local s = ""
foreach (v in joined) s += v + " "
print(s + "\n")
print(joined.flush() + "\n")
