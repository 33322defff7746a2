// A verbatim string left open runs to the end of the file: the error is
// reported where the input ends, on the last line.
print("never printed\n")
local s = @"abc
def