# Writes the three large generated sources that the compile benchmarks use,
# each as a Squirrel program and the same program in Lua:
#
#   funcs     61,000 small functions
#   array     one array literal of 577,000 integers, floats and strings
#   straight  one straight-line main body of 160,000 statements
#
# Sourced by bench/large_inputs.sh (speed against lua5.4) and by
# bench/compile_identity.sh (the emitted code of two builds compared).
#
#   write_large_sources DIR   writes DIR/{funcs,array,straight}.{nut,lua}
write_large_sources() {
    local dir=$1
    awk 'BEGIN {
        for (i = 0; i < 61000; i++) {
            printf "function f%d(a, b) {\n    local c = a + b * %d;\n    if (c > %d) return c - 1;\n    return c;\n}\n", i, i % 7 + 1, i % 100 > "'"$dir"'/funcs.nut"
            printf "function f%d(a, b)\n    local c = a + b * %d\n    if c > %d then return c - 1 end\n    return c\nend\n", i, i % 7 + 1, i % 100 > "'"$dir"'/funcs.lua"
        }
    }'
    awk 'BEGIN {
        printf "local a = [\n" > "'"$dir"'/array.nut"
        printf "local a = {\n" > "'"$dir"'/array.lua"
        for (i = 0; i < 577000; i++) {
            sep = (i % 12 == 11) ? ",\n" : ", "
            if (i % 3 == 0) item = sprintf("%d", (i * 7919) % 1000000)
            else if (i % 3 == 1) item = sprintf("%d.25", i % 9999)
            else item = sprintf("\"s%d\"", i % 50000)
            printf "%s%s", item, sep > "'"$dir"'/array.nut"
            printf "%s%s", item, sep > "'"$dir"'/array.lua"
        }
        printf "0]\nreturn a.len()\n" > "'"$dir"'/array.nut"
        printf "0}\nreturn #a\n" > "'"$dir"'/array.lua"
    }'
    awk 'BEGIN {
        n = "'"$dir"'/straight.nut"; l = "'"$dir"'/straight.lua"
        printf "local x = 1, y = 2, z = 3, s = \"\"\nlocal t = {}\n" > n
        printf "local x, y, z, s = 1, 2, 3, \"\"\nlocal t = {}\n" > l
        for (i = 0; i < 40000; i++) {
            printf "x = y + z * %d - x\ny = (x + %d) %% %d\nt.k%d <- s + \"v%d\"\nz = x - y * z + t.k%d.len()\n", i % 1000, i % 97, i % 89 + 1, i % 5000, i, i % 5000 > n
            printf "x = y + z * %d - x\ny = (x + %d) %% %d\nt.k%d = s .. \"v%d\"\nz = x - y * z + #t.k%d\n", i % 1000, i % 97, i % 89 + 1, i % 5000, i, i % 5000 > l
        }
        printf "return x\n" > n
        printf "return x\n" > l
    }'
}
