// The regexp class: search, match, capture, subexpcount, _typeof, the
// pattern errors thrown by the constructor, and the errors of misuse.
function attempt(f) {
    try {
        return f();
    } catch (e) {
        return "error: " + e;
    }
}

function span(t) {
    return t == null ? "null" : t.begin + "-" + t.end;
}

function spans(a) {
    if (a == null) return "null";
    local s = "";
    foreach (i, t in a) s += (i ? " " : "") + span(t);
    return s;
}

print(span(regexp("a*ab").search("aaab")) + "\n");
print(spans(regexp(@"(\d+)-(\d+)").capture("x 12-345")) + "\n");
print(span(regexp("^b").search("ab", 1)) + " " + span(regexp("^b").search("ab")) + "\n");
print(span(regexp("b").search("abab", 2)) + " " + span(regexp("b").search("abab", 4)) + "\n");
print(span(regexp("x").search("abc")) + " " + spans(regexp("(x)").capture("abc")) + "\n");
print(spans(regexp(@"(\w+)@(\w+)\.com").capture("mail me@host.com now", 2)) + "\n");
print(spans(regexp("(a)|(b)").capture("b")) + "\n");
print(span(regexp(@"\bcat\b").search("concat cat")) + "\n");
print(span(regexp(@"\m()").search("f(a(b)c)d")) + "\n");
print(span(regexp("[a-c]+").search("xxbcaz")) + " " + span(regexp("[^a-c]+").search("abxyc")) + "\n");
print(span(regexp("colou?r|gr(a|e)y").search("a grey colour")) + "\n");
print(span(regexp("$").search("abc")) + " " + span(regexp("").search("abc", 3)) + "\n");
// Offsets count bytes from the start of the string, zero bytes included.
print(span(regexp("b").search("a\0b")) + "\n");

local r = regexp(@"[a-z]+\d*");
print(r.match("abc123") + " " + r.match("abc123x") + " " + r.match("") + " " + r.match("a\0") + "\n");
print(regexp("").match("") + " " + regexp("a|b").match("b") + "\n");
print(r.subexpcount() + " " + regexp("(a)(?:b)((c))").subexpcount() + "\n");
print(typeof r + " " + (r instanceof regexp) + "\n");

foreach (p in ["[b-a]", "(ab", @"\m((", @"\m(", "[]", "[a-]", "[abc", "a)", "ab\\",
               "a{", "a{2x", "a{2,3", "(?x)", "a\tb", "a{99999999999}", "a\0b"])
    print(p.len() + ": " + attempt(function() { return regexp(p); }) + "\n");

print(attempt(function() { return r.search("abc", -1); }) + "\n");
print(attempt(function() { return r.search("abc", 4); }) + "\n");
print(attempt(function() { return r.capture("abc", 9); }) + "\n");
print(attempt(function() { return r.constructor("x"); }) + "\n");

class NotRegexp {}
local m = r.match;
print(attempt(function() { return m.call(NotRegexp(), "a"); }) + "\n");

// A subclass that does not construct its base has no compiled pattern.
class Lazy extends regexp {
    constructor() {}
}
print(attempt(function() { return Lazy().match("a"); }) + "\n");
class Sub extends regexp {
    constructor(p) { base.constructor(p); }
}
print(Sub("a+").match("aaa") + " " + typeof Sub("a") + "\n");

// Nested quantifiers on a long subject find their answer: the matcher
// remembers the loops it has run instead of redoing them for every start.
local nested = regexp("a*(a*(a*(a*(a*(a*(a*c))))))");
local subject = "";
for (local i = 0; i < 60; i++) subject += "a";
print(attempt(function() { return nested.search(subject); }) + "\n");
print(attempt(function() { return nested.capture(subject); }) + "\n");
print(attempt(function() { return regexp(".*x").match(subject + subject); }) + "\n");
print(span(nested.search(subject + "c")) + "\n");
local a10k = "";
for (local i = 0; i < 10000; i++) a10k += "a";
print(span(regexp("a*b").search(a10k)) + " " + span(regexp("a*b").search(a10k + "b")) + "\n");
// Repetition counts with a maximum, nested the same way, still take
// exponential work and end with an error instead of a hang.
local hostile = regexp("a{0,99}(a{0,99}(a{0,99}(a{0,99}(a{0,99}(a{0,99}c)))))");
print(attempt(function() { return hostile.search(subject); }) + "\n");
print(attempt(function() { return hostile.capture(subject); }) + "\n");
// The pattern stays usable afterwards.
print(span(hostile.search("aac")) + "\n");
// A long chain of quantifiers would recurse once per element, and deeply
// nested groups once per level: both are bounded, with an error.
local chain = "";
for (local i = 0; i < 5000; i++) chain += "a+";
print(attempt(function() { return regexp(chain).search(subject + subject); }) + "\n");
local long_subject = "";
for (local i = 0; i < 6000; i++) long_subject += "a";
print(attempt(function() { return regexp(chain).search(long_subject); }) + "\n");
local deep = "a";
for (local i = 0; i < 201; i++) deep = "(" + deep + ")";
print(attempt(function() { return regexp(deep); }) + "\n");
print(span(regexp(deep.slice(1, -1)).search("xa")) + "\n");
