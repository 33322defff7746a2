// What each kind of entry becomes: enumerations and flags are tables from
// the typelib's value names to their 64-bit values, constants plain values,
// functions native closures named after them; unions and callbacks have no
// entry.
function show(title, table) {
    local names = [];
    foreach (name, value in table)
        names.append(name);
    names.sort();
    local text = "";
    foreach (name in names)
        text += " " + name + "=" + table[name];
    print(title + ":" + (text == "" ? " (empty)" : text) + "\n");
}

local fixture = import("TazuNsFixture");
show("Empty", fixture.Empty);
show("Bits", fixture.Bits);
show("Signed", fixture.Signed);
print("union Either: " + ("Either" in fixture) + "\n");
print("callback Visit: " + ("Visit" in fixture) + "\n");

local regress = import("Regress");
show("Regress.TestEnum", regress.TestEnum);
show("Regress.TestEnumUnsigned", regress.TestEnumUnsigned);
show("Regress.TestFlags", regress.TestFlags);
show("Regress.TestReferenceEnum", regress.TestReferenceEnum);
show("GIMarshallingTests.GEnum", import("GIMarshallingTests").GEnum);
// An error domain enumeration of GLib.
print("GLib.FileError.noent: " + GLib.FileError.noent + "\n");

// Constants.
print("ANSWER: " + fixture.ANSWER + ", GREETING: " + fixture.GREETING + "\n");
print("GLib.MAXUINT16: " + GLib.MAXUINT16 + ", GLib.MININT64: " + GLib.MININT64 +
      ", GLib.SQRT2: " + GLib.SQRT2 + ", GLib.SOURCE_REMOVE: " + GLib.SOURCE_REMOVE + "\n");

// Functions.
local f = GLib.str_has_prefix;
print("function: " + typeof f + " named " + f.getinfos().name + ", called: " +
      f("tazu", "ta") + "\n");
