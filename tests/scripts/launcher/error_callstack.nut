// An uncaught error: the report, every frame of the call stack, and the
// locals of each level with one line per type.
function inner(count, ratio) {
    local flag = true
    local name = "inner"
    local nothing = null
    local list = [1, 2]
    local table = {}
    throw "string error"
}

function outer() {
    local klass = class {}
    local obj = klass()
    local fn = function() {}
    local native = print
    local gen = (function() { yield 1 })()
    local weak = obj.weakref()
    local big = 9007199254740993
    inner(3, 0.25)
}

print("start\n")
outer()
print("not reached\n")
