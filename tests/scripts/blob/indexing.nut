// Byte access, length and capacity.
local b = blob(4)
b[0] = 0x1FF
print(b[0] + " " + b.len() + " " + typeof b + "\n")
b[3] = -1
print(b[3] + " " + b[1] + "\n")
b[1] = 2.9
print(b[1] + "\n")
print((b[2] = 77) + "\n")

// resize changes the capacity only; writing past the size grows it.
local c = blob(0)
c.resize(16)
print(c.len() + " " + c.tell() + "\n")
c.writen(1, 'b'); c.writen(2, 'b'); c.writen(3, 'b')
print(c.len() + " " + c[2] + "\n")

// Shrinking cuts the content and clamps the position.
local d = blob(8)
d.seek(0, 'e')
d.resize(3)
print(d.len() + " " + d.tell() + " " + d.eos() + "\n")
d.resize(6)
print(d.len() + "\n")
