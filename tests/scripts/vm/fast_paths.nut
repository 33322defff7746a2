// Field reads and writes whose key comes from a register, concatenation of
// numbers, and the refusal of the in-place append, exercised on the paths
// the interpreter takes without the general lookup.
class Point {
    x = 1;
    y = 2;
    static origin = "static";
    function norm() { return this.x + this.y; }
}
local p = Point();
local keys = ["x", "y"];
foreach (k in keys) p[k] = p[k] * 10;
print("fields: " + p.x + " " + p.y + "\n");
// A key built at run time is a different string object with the same text.
local built = "x"; built += "";
local dyn = "n"; dyn += "orm";
print("built key: " + p[built] + " method: " + p[dyn]() + "\n");
// A method name and a static member read through an instance; writing
// over a method is refused as for any missing field.
print("static: " + p["origin"] + "\n");
try { p[dyn] = 3; print("method write: no error\n"); }
catch (e) print("method write: " + e + "\n");
try { p["missing"] = 3; print("missing write: no error\n"); }
catch (e) print("missing write: " + e + "\n");
try { print(p["missing"]); }
catch (e) print("missing read: " + e + "\n");

// Numbers, bools and null in concatenation, on either side.
local m = -9223372036854775807 - 1;
print(m + "|" + 0 + "|" + -7 + "|" + 0.5 + "|" + true + "|" + null + "\n");
print("" + 9223372036854775807 + (1 + "") + (false + "") + (null + "") + "\n");

// A shared string on the left of += with a number is not grown in place.
local s = "n"; s += 1;
local alias = s;
s += 23;
print("append: " + s + " alias: " + alias + "\n");

// The right operand's _tostring drops the other reference to the left
// string through an outer; the result still holds the left text.
local left = "le"; left += "ft";
class Dropper { function _tostring() { left = null; return "!"; } }
local joined = left + Dropper();
print("dropped: " + joined + " " + left + "\n");
