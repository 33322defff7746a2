// A library error that nothing catches ends the script with the error report.
print("start\n");
local r = regexp("(ab");
print("not reached\n");
