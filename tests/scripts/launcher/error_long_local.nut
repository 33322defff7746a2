// Locals holding long strings are cut in the error report: at most 200
// bytes, never inside a UTF-8 sequence, then "..." and the full length.
local short = "";
for (local i = 0; i < 200; i++) short += "s";
local long = "";
for (local i = 0; i < 1000; i++) long += "0123456789";
local accents = "";
for (local i = 0; i < 199; i++) accents += "a";
accents += "\u00e9\u00e9";
print("start\n");
throw "long locals";
