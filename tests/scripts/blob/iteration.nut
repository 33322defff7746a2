// foreach visits every byte index in order; an empty blob has none.
local b = blob(0)
foreach (v in "abc")
    b.writen(v, 'b')
foreach (i, v in b)
    print(i + "=" + v + " ")
print("\n")
local empty = blob()
local n = 0
foreach (i, v in empty)
    n++
print("empty: " + n + "\n")

// A clone owns a copy of the bytes; the original is unchanged by writes.
local c = clone b
c[0] = 0x7A
print(c.len() + " " + c.tell() + " " + c[0] + " " + b[0] + "\n")
c.writen(0x21, 'b')
print(c.len() + " " + b.len() + "\n")

// Method names still reach the class through _get.
print(("len" in b) + " " + (b.len == blob.len) + "\n")
