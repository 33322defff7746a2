// Compound addition to a local string grows it in place only while nothing
// else holds it; every other holder keeps the text it saw.
local s = "ab";
for (local i = 0; i < 4; i++) s += "ab";
print("grown: " + s + "\n");

// Holders of the string at the moment of the append.
local held = {};
local a = "a"; a += "a";
held.local_copy <- a;
local b = "b"; b += "b"; local b_alias = b;
local c = "c"; c += "c"; local arr = [c];
local d = "d"; d += "d"; local tbl = {}; tbl[d] <- "key";
local e = "e"; e += "e"; local wr = e.weakref();
local f = "f"; f += "f"; local closed = (function(x) { return @() x; })(f);
local g = "g"; g += "g"; local gen = (function(x) { yield x; yield x; })(g); resume gen;
a += "!"; b += "!"; c += "!"; d += "!"; e += "!"; f += "!"; g += "!";
print("table slot: " + held.local_copy + " / " + a + "\n");
print("alias: " + b_alias + " / " + b + "\n");
print("array: " + arr[0] + " / " + c + "\n");
foreach (k, v in tbl) print("table key: " + k + " / " + d + "\n");
print("weak ref: " + wr.ref() + " / " + e + "\n");
print("captured: " + closed() + " / " + f + "\n");
print("generator: " + resume gen + " / " + g + "\n");

// A local captured by a closure is one variable: the closure sees appends.
local shared = "s"; shared += "s";
local reader = @() shared;
shared += "!";
print("open outer: " + reader() + "\n");

// Adding a string to itself never appends in place.
local twice = "xy"; twice += "z"; twice += twice;
print("self: " + twice + "\n");

// An appended string is an ordinary string: equal to, and usable as a key
// for, the same text made any other way.
local k = "ke"; k += "y";
local lookup = {key = 1};
print("equal: " + (k == "key") + " " + (k in lookup) + " " + lookup[k] + "\n");
local by_appended = {};
by_appended[k] <- 2;
print("as key: " + ("key" in by_appended) + " " + by_appended["key"] + " " + ("kez" in by_appended) + "\n");
switch (k) { case "key": print("switch: matched\n"); break; default: print("switch: no\n"); }

// The text of each kind of operand.
local parts = "";
parts += ""; parts += 1; parts += -2.5; parts += 1e20; parts += null; parts += true;
parts += false; parts += 0.1;
print("parts: " + parts + "\n");

// _tostring is used when it returns a string; any other result gives the
// default text. One that fails makes the append refuse, and runs again for
// the ordinary concatenation, whose error is the one raised.
class Named { function _tostring() { return "<named>"; } }
local n = "n"; n += "n"; n += Named(); print("named: " + n + "\n");
class Counted { calls = 0; function _tostring() { calls++; return "#" + calls; } }
local counted = Counted(), m = "m"; m += "m"; m += counted;
print("counted: " + m + " after " + counted.calls + " call\n");
class NotText { calls = 0; function _tostring() { calls++; return 5; } }
local nt = NotText(), o = "o"; o += "o"; o += nt;
print("not text: " + o.slice(0, 12) + " after " + nt.calls + " call\n");
class Fails { calls = 0; function _tostring() { calls++; throw "failed on call " + calls; } }
local fl = Fails(), p = "p"; p += "p";
try { p += fl; } catch (err) print("fails: " + err + ", p = " + p + "\n");
