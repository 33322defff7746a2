// Compiled to a .cnut by loaders.nut: nested functions, a generator, a
// class and varargs all survive the round trip.
function count(n) {
    for (local i = 1; i <= n; i++)
        yield i
}
class Greeter {
    greeting = null
    constructor(g) { greeting = g }
    function greet(name) { return greeting + ", " + name }
}
local function sum(...) {
    local total = 0
    foreach (v in vargv)
        total += v
    return total
}
local seen = []
foreach (v in count(3))
    seen.append(v)
return Greeter("hello").greet("cnut") + " " + sum(1, 2, 3, 4) + " " + seen.len() + " " + 0.5
