// A class is locked once an instance of it or of a subclass exists: fields
// can no longer be added or redeclared, while methods can still be added and
// replaced, and existing instances see them.
class Base { a = 1; function who() { return "base"; } }
class Sub extends Base { b = 2; }
class Unused { u = 1; }

// Before any instance: fields can be added and redeclared in place.
Base.extra <- "extra";
Base.a <- 10;
print("before: a = " + Base.a + ", extra = " + Base.extra + "\n");

local s = Sub();  // locks Sub and Base
local b = Base();
local attempts = [
    ["new field on Base", @() Base.late <- 1],
    ["redeclared field on Base", @() Base.a <- 11],
    ["new field on Sub", @() Sub.late <- 1],
    ["field replacing a method", @() Base.who <- "text"],
    ["assignment to a class", function() { Base.a = 12; }],
    ["new field on an unrelated class", @() Unused.late <- "fine"],
];
foreach (at in attempts) {
    try {
        at[1]();
        print(at[0] + ": accepted\n");
    } catch (e) {
        print(at[0] + ": " + e + "\n");
    }
}

// Methods are still accepted and seen by existing instances of the class;
// a subclass copied its members when it was made, so it keeps its own.
Base.added <- function() { return "added later, a = " + a; };
Base.who <- function() { return "replaced"; };
print("after: " + b.added() + ", " + b.who() + ", subclass: " + s.who() + " " + ("added" in s) + "\n");
print("instance fields: " + s.a + " " + s.b + " " + ("late" in s) + "\n");

// A subclass made after the lock is a new, unlocked class.
class Later extends Base {}
Later.own <- "own field";
print("later subclass: " + Later().own + " " + Later().a + "\n");

// Declaring a member twice in a class body keeps the last value.
class Twice { x = 1; x = 2; function f() { return 1; } function f() { return 2; } }
print("twice: " + Twice().x + " " + Twice().f() + "\n");

// Static members are read through instances but are not their fields.
class WithStatic { static count = 5; function bump() { return ++count; } }
print("static: " + WithStatic().count + " " + WithStatic.count + "\n");
try { WithStatic().bump(); } catch (e) print("static through an instance: " + e + "\n");

// Inheriting from something that is not a class.
local notclass = {};
try {
    local k = class extends notclass {};
} catch (e) {
    print("inherit: " + e + "\n");
}
// instanceof needs a class on its right.
try { local r = s instanceof notclass; } catch (e) print("instanceof: " + e + "\n");
print("instanceof: " + (s instanceof Sub) + " " + (s instanceof Base) + " " +
      (s instanceof Unused) + " " + (1 instanceof Base) + "\n");
