-- Long string keys that differ only in a few bytes: 40,000 keys of 240 bytes
-- sharing a 234-byte suffix, then 40,000 sharing a 234-byte prefix; each set
-- is inserted into a table and every key looked up again. Prints the sum of
-- the values found, then the CPU seconds taken.
local common = ""
local i = 0
while #common < 234 do
    common = common .. "/usr/share/app/" .. i
    i = i + 1
end
common = common:sub(1, 234)
local start = os.clock()
local sum = 0
for _, suffix in ipairs({true, false}) do
    local t = {}
    for i = 0, 39999 do
        t[suffix and string.format("%06d", i) .. common or common .. string.format("%06d", i)] = i
    end
    for i = 0, 39999 do
        sum = sum + t[suffix and string.format("%06d", i) .. common or common .. string.format("%06d", i)]
    end
end
print(sum)
print(os.clock() - start)
