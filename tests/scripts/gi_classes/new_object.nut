// tazu.new_object: construction with a property table, the class of the
// result, and every refusal.
local Regress = import("Regress");
local Gio = import("Gio");

function fails(f) {
    try {
        f();
    } catch (e) {
        return "" + e;
    }
    return "no error";
}

local obj = tazu.new_object(Regress.TestObj, {int = 5, string = "five", double = 0.5});
print(obj.int + " " + obj.string + " " + obj.double + "\n");
local plain = tazu.new_object(Regress.TestObj, {});
print("defaults: " + plain.int + " " + plain.string + "\n");
// The instance is of the most derived class registered for the object's
// own type.
local sub = tazu.new_object(Regress.TestSubObj, {});
print("TestSubObj: " + (sub instanceof Regress.TestSubObj) + "\n");
local floating = tazu.new_object(Regress.TestFloating, {});
print("floating: " + (floating instanceof Regress.TestFloating) + "\n");

print(fails(@() tazu.new_object(1, {})) + "\n");
print(fails(@() tazu.new_object(Regress.TestObj, null)) + "\n");
print(fails(@() tazu.new_object(class {}, {})) + "\n");
print(fails(@() tazu.new_object(Regress.TestStructA, {})) + "\n");
print(fails(@() tazu.new_object(Gio.InputStream, {})) + "\n");
print(fails(@() tazu.new_object(Regress.TestObj, {nope = 1})) + "\n");
print(fails(@() tazu.new_object(Regress.TestObj, {int = "five"})) + "\n");
