// A short tour of the language as tazu runs it: values, classes, closures,
// generators, string formatting and error handling.
//
//     tazu examples/hello.nut [your name]

local who = vargv.len() > 0 ? vargv[0] : "world"
print(format("Hello, %s!\n\n", who))

// ---- Tables, arrays and functions as values ----------------------------------

local planets = [
    { name = "Mercury", moons = 0, au = 0.39 },
    { name = "Venus", moons = 0, au = 0.72 },
    { name = "Earth", moons = 1, au = 1.0 },
    { name = "Mars", moons = 2, au = 1.52 },
    { name = "Jupiter", moons = 95, au = 5.2 },
]

local with_moons = planets.filter(@(i, p) p.moons > 0).map(@(p) p.name)
print("Planets with moons: " + with_moons.reduce(@(a, b) a + ", " + b) + "\n")

planets.sort(@(a, b) b.moons <=> a.moons)
print(format("Most moons: %s (%d)\n\n", planets[0].name, planets[0].moons))

// ---- Classes and inheritance ---------------------------------------------------

class Shape {
    name = null
    constructor(name) { this.name = name }
    function area() { return 0.0 }
    function describe() { return format("%-9s area %7.2f", name, area()) }
    function _tostring() { return "<" + name + ">" }
}

class Circle extends Shape {
    radius = 0
    constructor(r) {
        base.constructor("circle")
        radius = r
    }
    function area() { return 3.14159 * radius * radius }
}

class Rect extends Shape {
    w = 0
    h = 0
    constructor(w, h) {
        base.constructor(w == h ? "square" : "rectangle")
        this.w = w
        this.h = h
    }
    function area() { return w * h }
}

local shapes = [Circle(1.5), Rect(2, 3), Rect(4, 4)]
foreach (s in shapes)
    print(s.describe() + "\n")
print("Printed as text: " + shapes[0] + ", is a Shape: " + (shapes[0] instanceof Shape) + "\n\n")

// ---- Closures keep their variables ------------------------------------------------

local function make_counter(step) {
    local count = 0
    return function() {
        count += step
        return count
    }
}
local by_two = make_counter(2), by_ten = make_counter(10)
by_two()
by_ten()
print(format("Counters: %d and %d\n\n", by_two(), by_ten()))

// ---- Generators produce values on demand --------------------------------------------

local function fibonacci(limit) {
    local a = 0, b = 1
    while (a <= limit) {
        yield a
        local next = a + b
        a = b
        b = next
    }
}
local numbers = []
foreach (n in fibonacci(100))
    numbers.append(n)
print("Fibonacci up to 100: " + numbers.map(@(n) n.tostring()).reduce(@(a, b) a + " " + b) + "\n\n")

// ---- Errors are values ---------------------------------------------------------------

local function parse_age(text) {
    local age = text.tointeger()
    if (age < 0)
        throw { message = "an age cannot be negative", value = age }
    return age
}

foreach (input in ["42", "-3", "forty"]) {
    try {
        print(format("%-6s -> %d\n", input, parse_age(input)))
    } catch (e) {
        local why = typeof e == "table" ? e.message : e
        print(format("%-6s -> error: %s\n", input, why))
    }
}

// ---- Bytes: blobs are growable buffers -----------------------------------------------------

local b = blob()
foreach (ch in "tazu")
    b.writen(ch, 'b')
b.writen(0x2A, 'i')
b.seek(4)
print(format("\nA blob of %d bytes; first byte '%c', the integer after the text: %d\n",
             b.len(), b[0], b.readn('i')))

print("\nGoodbye!\n")
