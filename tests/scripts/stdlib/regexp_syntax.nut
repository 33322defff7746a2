// The pattern syntax case by case: classes with ranges and escapes, class
// escapes, word boundaries (a boundary lies between a white-space byte and
// one that is not), balanced pairs, counted quantifiers, anchors and
// alternatives. Each line: pattern, subject, the first match or null.
local cases = [
    [@"[\d_]+", "ab_12c"],
    [@"[\t-\r]", "a\nb"],
    [@"[\]x]+", "a]x]b"],
    [@"[a\-z]+", "b-az"],
    [@"[-a]+", "x-a-"],
    [@"[^\s]+", "  ab c"],
    [@"[A-Fa-f0-9]+", "xx7fZ"],
    [@"[^a-c]", "abc"],
    [@"\x+", "zz0aFq"],
    [@"\p+", "ab,.;c"],
    [@"\u\l+", "abCdef"],
    [@"\a+\d", "ab1"],
    [@"\S+\s\S+", " hi there "],
    [@"\W\w", "a+b"],
    [@"a\.b", "axb a.b"],
    [@"a\nb", "a\nb"],
    [@"a.c", "a\nc"],
    [@".", ""],
    [@"\bcat\b", "concat cats cat"],
    [@"\bcat\b", "cat."],
    [@"\Bat", "at cat"],
    [@"a\b", "ab a"],
    [@"\b", "   "],
    [@"\m()", "((a)"],
    [@"\m<>", "x<a<b>>y"],
    [@"\m()", "(a"],
    [@"x\m{}y", "x{a{}}y"],
    [@"a{2}", "aaa"],
    [@"a{2,}", "aaaa"],
    [@"a{1,2}b", "aaab"],
    [@"a{0}b", "ab"],
    [@"a*a", "aaa"],
    [@"(?:ab)+", "xababa"],
    [@"^ab|cd$", "xcd"],
    [@"^$", ""],
]

foreach (c in cases) {
    local m = regexp(c[0]).search(c[1])
    print(c[0] + " in \"" + escape(c[1]) + "\": " + (m == null ? "null" : m.begin + "-" + m.end) + "\n")
}

// The last repetition of a quantified group is what the group records.
foreach (t in regexp("(a|b)+").capture("xabab")) print(t.begin + "-" + t.end + " ")
print("\n")
