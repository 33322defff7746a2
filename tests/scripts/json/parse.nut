// json.parse over a table of valid and invalid documents: numbers at their
// edges, every escape, surrogates, raw control bytes, bytes that are not
// UTF-8, structure errors and the nesting limit, with error positions.
local J = import("lib/dump.nut");
local rep = J.rep;

local cases = [
    // numbers
    "0", "-0", "-0.0", "7", "-12", "1.5", "1E2", "1e-2", "-1.25e+3", "0.1", "1e400", "-1e400",
    "1e-400", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
    "-9223372036854775809", "1" + rep("0", 63) /* 64 digits */, "00", "01", "-", "-a",
    "1.", "1.e5", "1e", "1e+", ".5", "+1", "- 1", "2.5E-3x",
    // literals
    "true", "false", "null", " \t\r\n null \n", "tru", "nul", "falsy", "True", "nulll",
    // strings
    "\"\"", "\"plain\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u20AC\"",
    "\"\\ud83d\\ude00\"", "\"\\uD83D\\uDE00\"", "\"a\\u0000b\"", "\"\xc3\xa9\xff\xfe\"",
    "\"abc", "\"a\nb\"", "\"a\tb\"", "\"\x01\"", "\"\\x41\"", "\"\\u12\"", "\"\\u12G4\"",
    "\"\\ud800\"", "\"\\ud800x\"", "\"\\ud800\\n\"", "\"\\ud800\\u0041\"", "\"\\ud800\\ud800\"",
    "\"\\ud800\\udc0\"", "\"\\udc00\"", "\"\\", "\"\\u",
    // structure
    "[]", "{}", " [ 1 , 2 ] ", "[[[]],{}]", "{\"a\":1,\"a\":2}", "{\"k\": [true, null, \"v\"]}",
    "{ \"x\" : { \"y\" : -1 } }", "", "   ", "[1,]", "[1 2]", "[1", "[", "]", "{", "{\"a\" 1}",
    "{\"a\":1,}", "{1:2}", "{\"a\":1 \"b\":2}", "{\"a\":}", "[1] x", "{} {}", "[\n1,\n]",
    "\n\n  @", "[01]",
];
foreach (text in cases)
    print(J.dump_string(text) + " => " + J.try_parse(text) + "\n");

// The nesting limit: 128 levels parse, 129 do not.
local deep = rep("[", 128) + rep("]", 128);
print("128 deep: " + J.try_parse(deep).slice(0, 12) + "\n");
print("129 deep: " + J.try_parse("[" + deep + "]") + "\n");
print("129 deep objects: " + J.try_parse(rep("{\"a\":", 129) + "1" + rep("}", 129)) + "\n");

// Only strings are parsed.
foreach (arg in [5, null, [1]])
    try { tazu.json.parse(arg); } catch (e) { print(e + "\n"); }
try { tazu.json.parse(); } catch (e) { print(e + "\n"); }
