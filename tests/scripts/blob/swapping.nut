// Byte order: the blob methods and the global functions.
local b = blob(0)
b.writen(0x0102, 'w')
b.writen(0x03040506, 'i')
b.writen(0x07, 'b')
local show = function(b) {
    local s = ""
    foreach (v in b)
        s += format("%02x", v)
    return s
}
print(show(b) + "\n")
b.swap2()
print(show(b) + "\n")
b.swap2()
b.swap4()
print(show(b) + "\n")

print(format("%x %x %d %d\n", swap2(0x1234), swap4(0x11223344), swap2(-1), swap4(0x80)))
print(castf2i(1.0) + " " + casti2f(0x3F800000) + " " + castf2i(-2) + "\n")
print(castf2i(swapfloat(1.0)) + " " + swapfloat(swapfloat(2.5)) + "\n")
