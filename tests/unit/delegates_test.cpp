// The methods of the built-in types (default delegates), run as scripts
// through the embedding API: results, error messages, and hostile input
// (callbacks that throw or change what the method works on, methods bound
// to objects of the wrong type, extreme indices and sizes).
#include "baselib_fixture.h"
#include "comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sqclosure.h"
#include "sqdelegates.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

using Cases = std::vector<std::pair<const char *, const char *>>;

// Table-driven helpers on top of BaseLibTest: a test lists (source, expected text) pairs and each
// pair is checked on its own. The source is streamed into the failure message, so a mismatching
// row names itself in the output instead of only reporting a position in the list.
class Delegates : public BaseLibTest
{
  protected:
    // Each expression goes through the fixture's Eval, and its rendered result must match the text
    // exactly. For example, "[1, 2].pop()" must give "2". String results come back quoted, so
    // expected strings carry escaped quotes, as in "\"5\"".
    void ExpectEvals(const Cases &cases)
    {
        // EXPECT rather than ASSERT, so the remaining rows still run after one mismatch and a
        // single run reports every failing row.
        for (auto &[expr, expected] : cases)
            EXPECT_EQ(Eval(expr), expected) << expr;
    }
    // Rows here are statements, not expressions. Error runs them and yields the raised message
    // alone, so the expected text is the bare message, without location or call-stack text.
    void ExpectErrors(const Cases &cases)
    {
        for (auto &[stmts, expected] : cases)
            EXPECT_EQ(Error(stmts), expected) << stmts;
    }
};

// --- Arrays ---

TEST_F(Delegates, ArrayBasics)
{
    // Mutators (append, push, extend, insert, resize, reverse, clear) evaluate to the array
    // itself, which is why "[].append(1).push(2)" chains. pop, top and remove give the element
    // instead. Float indices are truncated: insert(0.9, 0) inserts at 0, and remove(2.5) removes
    // index 2 and returns 3. insert accepts an index equal to the length, which appends. find
    // compares 2 and 2.0 as equal but not 2 and "2".
    ExpectEvals({
        {"[1, 2, 3].len()", "3"},
        {"[].append(1).push(2)", "[1, 2]"},
        {"[1].extend([2, 3])", "[1, 2, 3]"},
        {"[1, 2].pop()", "2"},
        {"[1, 2].top()", "2"},
        {"[1, 3].insert(1, 2)", "[1, 2, 3]"},
        {"[1, 2].insert(2, 3)", "[1, 2, 3]"},
        {"[1].insert(0.9, 0)", "[0, 1]"},
        {"[1, 2, 3].remove(1)", "2"},
        {"[1, 2, 3].remove(2.5)", "3"},
        {"[1].resize(3)", "[1, null, null]"},
        {"[1].resize(3, 0)", "[1, 0, 0]"},
        {"[1, 2, 3].resize(1)", "[1]"},
        {"[1, 2, 3].reverse()", "[3, 2, 1]"},
        {"[].reverse()", "[]"},
        {"[1, 2, 3].find(2)", "1"},
        {"[1, 2, 3].find(2.0)", "1"},
        {"[1, 2, 3].find(\"2\")", "null"},
        {"[\"a\", \"b\"].find(\"b\")", "1"},
        {"[1, 2].clear()", "[]"},
        {"[1].tostring().slice(0, 9)", "\"(array : \""},
    });
    // extend with itself doubles once.
    EXPECT_EQ(Run("local a = [1, 2]; a.extend(a); return a;"), "[1, 2, 1, 2]");
    // A weak reference to the array leads back to that same array, and typeof reports it as
    // "weakref" rather than as the referent's type.
    EXPECT_EQ(Run("local a = [1, 2]; local w = a.weakref(); return [w.ref() == a, typeof w];"),
              "[true, \"weakref\"]");
}

// Bounds differ by method. insert accepts 0..len, so 3 on a two-element array fails, while remove
// accepts 0..len-1, so 1 on a one-element array fails. resize(1 << 40) is refused with a size
// message. Type and count messages come from the parameter checks that run before the method body.
TEST_F(Delegates, ArrayErrors)
{
    // Parameters are numbered from the receiver, which is parameter 0. The first explicit argument
    // is therefore parameter 1 in these messages.
    ExpectErrors({
        {"[].top()", "top() on a empty array"},
        {"[].pop()", "empty array"},
        {"[1, 2].insert(3, 0)", "index out of range"},
        {"[1, 2].insert(-1, 0)", "index out of range"},
        {"[1].remove(1)", "idx out of range"},
        {"[1].remove(-1)", "idx out of range"},
        {"[1].resize(-1)", "resizing to negative length"},
        {"[1].resize(1 << 40)", "array size too large"},
        {"[1].resize(\"3\")",
         "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
        {"[1].remove(\"0\")",
         "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
        {"[].extend(1)", "parameter 1 has an invalid type 'integer' ; expected: 'array'"},
        {"[].append()", "wrong number of parameters"},
        {"[].insert(0)", "wrong number of parameters"},
        {"[].find()", "wrong number of parameters"},
    });
}

// The end index is exclusive, and negative values count back from the length. On four elements,
// slice(-2) starts at 2 and gives [3, 4], and slice(0, -1) ends at 3. start == end and start ==
// len both give an empty array rather than an error. Floats truncate: 1.7..2.2 becomes 1..2,
// giving [2].
TEST_F(Delegates, ArraySlice)
{
    ExpectEvals({
        {"[1, 2, 3, 4].slice(1)", "[2, 3, 4]"},
        {"[1, 2, 3, 4].slice(1, 3)", "[2, 3]"},
        {"[1, 2, 3, 4].slice(-2)", "[3, 4]"},
        {"[1, 2, 3, 4].slice(0, -1)", "[1, 2, 3]"},
        {"[1, 2, 3, 4].slice(2, 2)", "[]"},
        {"[1, 2, 3, 4].slice(4)", "[]"},
        {"[1, 2, 3, 4].slice(1.7, 2.2)", "[2]"},
        {"[1, 2].slice()", "[1, 2]"},
    });
    // Two messages compete. "wrong indexes" is reported when start lies after end, and "slice out
    // of range" when an index falls outside the array. With the largest integer as start and the
    // default end of 3, start > end. The most negative integer stays negative even after the
    // length is added. These rows pin which message each extreme gets, including a float end far
    // beyond the integer range.
    ExpectErrors({
        {"[1, 2, 3].slice(2, 1)", "wrong indexes"},
        {"[1, 2, 3].slice(0, 4)", "slice out of range"},
        {"[1, 2, 3].slice(-4)", "slice out of range"},
        {"[1, 2, 3].slice(0x7fffffffffffffff)", "wrong indexes"},
        {"[1, 2, 3].slice(-0x7fffffffffffffff - 1)", "slice out of range"},
        {"[1, 2, 3].slice(0, 0x7fffffffffffffff)", "slice out of range"},
        {"[1, 2, 3].slice(-0x7fffffffffffffff - 1, -0x7fffffffffffffff - 1)", "slice out of range"},
        {"[1, 2, 3].slice(0, 1e30)", "wrong indexes"},
    });
}

// The default order uses the runtime's own comparison, so null sorts before numbers and integers
// mix with floats. A one-element array never calls the compare function, so its garbage return
// value is never checked. The ten-element row exercises more than the trivial two- and
// three-element paths.
TEST_F(Delegates, ArraySort)
{
    ExpectEvals({
        {"[3, 1, 2].sort()", "[1, 2, 3]"},
        {"[3, 1, 2].sort(@(x, y) y <=> x)", "[3, 2, 1]"},
        {"[].sort()", "[]"},
        {"[1].sort(@(a, b) \"garbage\")", "[1]"},
        {"[\"b\", \"a\", \"c\"].sort()", "[\"a\", \"b\", \"c\"]"},
        {"[2.5, 1, null, 0.5].sort()", "[null, 0.5, 1, 2.5]"},
        {"[5, 3, 9, 1, 7, 2, 8, 6, 4, 0].sort()", "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"},
        // Floats order by their sign, bools as 0 and 1.
        {"[0.3, 0.1, 0.2].sort(@(a, b) a - b)", "[0.1, 0.2, 0.3]"},
    });
    // The compare function runs with `this` = the root table.
    EXPECT_EQ(Run("local seen = null;"
                  "[2, 1].sort(function(a, b) { seen = this; return a <=> b; });"
                  "return seen == getroottable();"),
              "true");
    // A class with _cmp orders by the metamethod.
    EXPECT_EQ(Run("class N { v = 0; constructor(x) { v = x; }"
                  "  function _cmp(o) { return v <=> o.v; } }"
                  "return [N(3), N(1), N(2)].sort().map(@(n) n.v);"),
              "[1, 2, 3]");
}

// The compare function must return a number. A thrown string passes through unchanged, while a
// thrown non-string becomes the generic "compare func failed". Every length change the callback
// makes (append, pop, resize, clear) ends the sort with one message, so the sort never reads past
// the array's current end. @(a) fails because the callback receives this plus two values, i.e. 3
// arguments. Mixed-type default comparisons name both operands.
TEST_F(Delegates, ArraySortWithHostileCompareFunctions)
{
    ExpectErrors({
        {"[3, 1, 2].sort(@(a, b) \"x\")",
         "numeric value expected as return value of the compare function"},
        {"[3, 1, 2].sort(@(a, b) null)",
         "numeric value expected as return value of the compare function"},
        {"[3, 1, 2].sort(function(a, b) { throw \"cmp failed here\"; })", "cmp failed here"},
        {"[3, 1, 2].sort(function(a, b) { throw 42; })", "compare func failed"},
        {"[3, 1, 2].sort(@(a) 0)", "wrong number of parameters (3 passed, 2 required)"},
        {"local a = [3, 1, 2]; a.sort(function(x, y) { a.append(0); return 0; })",
         "array resized during sort operation"},
        {"local a = [3, 1, 2]; a.sort(function(x, y) { a.pop(); return 0; })",
         "array resized during sort operation"},
        {"local a = [3, 1, 2]; a.sort(function(x, y) { a.resize(100); return 0; })",
         "array resized during sort operation"},
        {"local a = [3, 1, 2]; a.sort(function(x, y) { a.clear(); return 0; })",
         "array resized during sort operation"},
        {"[1, \"a\", 2].sort()", "comparison between 'a' and '2'"},
        {"[{}, 1].sort()", "comparison between 'table' and '1'"},
        {"[1, 2].sort(1)",
         "parameter 1 has an invalid type 'integer' ; expected: 'function|function'"},
    });
    // The sift step meeting itself: element 0 compares below itself.
    EXPECT_EQ(Error("[1, 2].sort(@(a, b) a == b ? -1 : 1)"), "inconsistent compare function");
    // A _cmp metamethod that shrinks the array is caught as well.
    EXPECT_EQ(Error("local a = [];"
                    "class N { function _cmp(o) { a.pop(); return 0; } }"
                    "a.extend([N(), N(), N()]); a.sort();"),
              "array resized during sort operation");
    // A compare function that keeps the size but replaces elements cannot
    // break the sort either; the array keeps its length.
    EXPECT_EQ(Run("local a = [5, 4, 3, 2, 1];"
                  "a.sort(function(x, y) { a[0] = \"s\"; return 1; });"
                  "return a.len();"),
              "5");
}

// Callbacks receive up to three values after `this` (element, index, array), cut to the count the
// callback declares. Arity 1, 2 and 3 all work, and a fourth declared parameter gets null. A
// parameter with a default still receives the index, and a varargs callback gets one value. For
// natives the count follows their parameter check: array(1, 0) gives [0] and array(2, 1) gives [1,
// 1].
TEST_F(Delegates, ArrayMapAndApply)
{
    ExpectEvals({
        {"[1, 2, 3].map(@(x) x * 2)", "[2, 4, 6]"},
        {"[1, 2, 3].map(@(x, i) i)", "[0, 1, 2]"},
        {"[1, 2].map(@(x, i, arr) arr.len())", "[2, 2]"},
        {"[1, 2].map(function(x, i, arr, extra) { return extra; })", "[null, null]"},
        {"[1, 2].map(@() this.len())", "[2, 2]"},
        {"[1, 2].map(function(...) { return vargv.len(); })", "[1, 1]"},
        {"[1, 2].map(@(x, i = 10) i)", "[0, 1]"},
        {"[1, 2, 3].apply(@(x) x + 1)", "[2, 3, 4]"},
        {"[].map(@(x) x)", "[]"},
        // Native callbacks: the positive parameter check decides.
        {"[\"1\", \"2\"].map(type)", "[\"string\", \"string\"]"},
        {"[1, 2].map(dummy)", "[null, null]"},
        {"[1, 2].map(array)", "[[0], [1, 1]]"},
    });
    // Weak references in the array are passed as their referents.
    EXPECT_EQ(Run("local t = {}; return [t.weakref()].map(@(x) type(x));"), "[\"table\"]");
    // The callback's `this` is the array.
    EXPECT_EQ(Run("local a = [1]; return a.map(function(x) { return this == a; });"), "[true]");
    // A throwing callback makes the method fail; apply keeps what it did.
    EXPECT_EQ(Error("[1, 2].map(function(x) { throw \"nope\"; })"), "nope");
    // apply writes each result back before moving on. When the callback throws at x == 2, index 0
    // already holds 10 and the rest keep their old values, giving [10, 2, 3].
    EXPECT_EQ(Run("local a = [1, 2, 3];"
                  "try { a.apply(function(x) { if (x == 2) throw 0; return x * 10; }); }"
                  "catch (e) {}"
                  "return a;"),
              "[10, 2, 3]");
}

// Walks are bounded by both the starting length and the current length. Appending during map
// visits only the original three elements while the array grows to 6, and shrinking stops the walk
// early.
TEST_F(Delegates, ArrayCallbacksThatChangeTheArray)
{
    // Growing during a walk does not make it endless; shrinking ends it.
    EXPECT_EQ(Run("local a = [1, 2, 3];"
                  "local r = a.map(function(x) { a.append(x); return x; });"
                  "return [r, a.len()];"),
              "[[1, 2, 3], 6]");
    // Trace: index 0 pops, leaving three elements, and index 1 pops, leaving two. Index 2 is then
    // at the end, so the walk stops with two results, and the array is [1, 2].
    EXPECT_EQ(Run("local a = [1, 2, 3, 4];"
                  "local r = a.map(function(x) { a.pop(); return x; });"
                  "return [r, a];"),
              "[[1, 2], [1, 2]]");
    // The first callback shrinks the array to two elements. apply then writes 10 and 20 at indices
    // 0 and 1 and stops, never writing past the new end.
    EXPECT_EQ(Run("local a = [1, 2, 3, 4];"
                  "a.apply(function(x) { a.resize(2); return x * 10; });"
                  "return a;"),
              "[10, 20]");
    // filter's callback takes (index, value). The first call clears the array after the first
    // element was already kept, so the result is [1] and the array is empty.
    EXPECT_EQ(Run("local a = [1, 2, 3];"
                  "local r = a.filter(function(i, x) { a.clear(); return true; });"
                  "return [r, a];"),
              "[[1], []]");
    // The appended zeros add nothing to the sum. What this row proves is that the walk ends: a
    // walk that followed the current length would grow the array forever.
    EXPECT_EQ(Run("local a = [1, 2, 3];"
                  "return a.reduce(function(acc, x) { a.append(0); return acc + x; });"),
              "6");
}

// Without an initial value, reduce starts from the first element. An empty array gives null, or
// the initial value when one is given. A single element is returned as it is, because there is no
// pair to combine. filter drops every element whose callback result is falsy, including null.
TEST_F(Delegates, ArrayReduceAndFilter)
{
    ExpectEvals({
        {"[1, 2, 3].reduce(@(a, b) a + b)", "6"},
        {"[1, 2, 3].reduce(@(a, b) a + b, 10)", "16"},
        {"[].reduce(@(a, b) a + b)", "null"},
        {"[].reduce(@(a, b) a + b, 7)", "7"},
        {"[5].reduce(@(a, b) a + b)", "5"},
        {"[\"a\", \"b\"].reduce(@(a, b) a + b, \"\")", "\"ab\""},
        {"[1, 2, 3, 4].filter(@(i, x) x % 2 == 0)", "[2, 4]"},
        {"[1, 2, 3].filter(@(i, x) i > 0)", "[2, 3]"},
        {"[1, 2].filter(@(i, x) null)", "[]"},
    });
    // reduce runs its callback with `this` set to the array, as map does.
    EXPECT_EQ(Run("local a = [1]; local s = null;"
                  "a.reduce(function(x, y) { s = this; return 0; }, 0);"
                  "return s == a;"),
              "true");
    // Unlike map, filter does not trim its arguments. A one-parameter callback is handed this,
    // index and value, and fails the count check.
    EXPECT_EQ(Error("[1, 2].filter(@(x) x)"), "wrong number of parameters (3 passed, 2 required)");
    // A throw inside reduce surfaces with its own message, not a generic one.
    EXPECT_EQ(Error("[1, 2].reduce(function(a, b) { throw \"r\"; })"), "r");
}

// --- Tables ---

TEST_F(Delegates, TableMethods)
{
    // keys, values and map return arrays in table order. They are sorted before comparing so the
    // expected text does not depend on iteration order. rawdelete returns the removed value, or
    // null for an absent key, and rawset returns the table so it renders whole.
    ExpectEvals({
        {"{ a = 1, b = 2 }.len()", "2"},
        {"{ a = 1 }.rawget(\"a\")", "1"},
        {"{}.rawset(\"k\", 5)", "{\"k\": 5}"},
        {"{ a = 1, b = 2 }.rawdelete(\"a\")", "1"},
        {"{ a = 1 }.rawdelete(\"zz\")", "null"},
        {"[{ a = 1 }.rawin(\"a\"), { a = 1 }.rawin(\"b\")]", "[true, false]"},
        {"{ a = 1 }.clear()", "{}"},
        {"{ a = 1, b = 2, c = 3 }.filter(@(k, v) v != 2)", "{\"a\": 1, \"c\": 3}"},
        {"{ a = 1, b = 2 }.map(@(k, v) k + v).sort()", "[\"a1\", \"b2\"]"},
        {"{ a = 1, b = 2 }.keys().sort()", "[\"a\", \"b\"]"},
        {"{ a = 1, b = 2 }.values().sort()", "[1, 2]"},
        {"{}.keys()", "[]"},
        {"{}.getdelegate()", "null"},
    });
    // Raw access ignores delegates; ordinary access uses them.
    EXPECT_EQ(Run("local d = { x = 1, _get = @(k) \"meta\" };"
                  "local t = {}.setdelegate(d);"
                  "return [t.x, t.y, t.rawin(\"x\"), t.getdelegate() == d];"),
              "[1, \"meta\", false, true]");
    // rawget ignores the delegate's x entirely and fails, rather than returning null or the
    // delegated value.
    EXPECT_EQ(Error("local t = {}.setdelegate({ x = 1 }); return t.rawget(\"x\");"),
              "the index doesn't exist");
    // setdelegate(null) detaches the delegate that was set just before.
    EXPECT_EQ(Run("local t = { a = 1 }; local d = {}; t.setdelegate(d); t.setdelegate(null);"
                  "return t.getdelegate();"),
              "null");
    // Setting a table as its own delegate is refused, so a lookup that follows delegates cannot
    // loop.
    EXPECT_EQ(Error("local t = {}; t.setdelegate(t);"), "delegate cycle");
    EXPECT_EQ(Error("return {}.setdelegate(1);"),
              "parameter 1 has an invalid type 'integer' ; expected: 'null|table'");
    // A null key is refused by rawset before anything is stored.
    EXPECT_EQ(Error("return {}.rawset(null, 1);"), "null key");
    // filter takes exactly one callback; the extra argument 2 fails the count check.
    EXPECT_EQ(Error("return {}.filter(@(k, v) 1, 2);"), "wrong number of parameters");
    EXPECT_EQ(Error("return { a = 1 }.map(function(k, v) { throw \"m\"; });"), "m");
    // Callbacks run with `this` = the table and may change it.
    EXPECT_EQ(Run("local t = { a = 1 };"
                  "t.filter(function(k, v) { this.b <- 2; return true; });"
                  "return t.len();"),
              "2");
}

// --- Numbers and strings ---

TEST_F(Delegates, NumberMethods)
{
    // tointeger truncates toward zero: 2.9 gives 2 and -2.9 gives -2. tochar wraps modulo 256, as
    // the rows show: 321 = 256 + 65 and -191 = 65 - 256 both give "A". Values far outside a byte
    // still give a one-character string. A number's weakref is the number itself. A float beyond
    // the integer range converts to the most negative integer.
    ExpectEvals({
        {"(2.9).tointeger()", "2"},
        {"(-2.9).tointeger()", "-2"},
        {"true.tointeger()", "1"},
        {"false.tofloat()", "0.0"},
        {"(5).tofloat()", "5.0"},
        {"(5).tostring()", "\"5\""},
        {"(1.5).tostring()", "\"1.5\""},
        {"true.tostring()", "\"true\""},
        {"(65).tochar()", "\"A\""},
        {"(65.7).tochar()", "\"A\""},
        {"(321).tochar()", "\"A\""},
        {"(-191).tochar()", "\"A\""},
        {"(0x7fffffffffffffff).tochar().len()", "1"},
        {"(0).tochar().len()", "1"},
        {"(1e30).tochar().len()", "1"},
        {"(5).weakref()", "5"},
        {"(1e30).tointeger() == -0x7fffffffffffffff - 1", "true"},
    });
    // Numbers take no base argument; only the string form of tointeger does.
    EXPECT_EQ(Error("(5).tointeger(10)"), "wrong number of parameters");
}

// Leading spaces are skipped and parsing stops at the first non-digit, so "12abc" gives 12. A
// float base is truncated (16.9 acts as 16). In base 16, "1e3" = 1*256 + 14*16 + 3 = 483.
// Too-large values clamp to the largest integer rather than wrapping.
TEST_F(Delegates, StringToNumber)
{
    ExpectEvals({
        {"\"42\".tointeger()", "42"},
        {"\"-42\".tointeger()", "-42"},
        {"\"  7\".tointeger()", "7"},
        {"\"12abc\".tointeger()", "12"},
        {"\"ff\".tointeger(16)", "255"},
        {"\"FF\".tointeger(16.9)", "255"},
        {"\"777\".tointeger(8)", "511"},
        {"\"z\".tointeger(36)", "35"},
        {"\"101\".tointeger(2)", "5"},
        // 'e' is a digit from base 14 up, an exponent mark below.
        {"\"1e3\".tointeger(16)", "483"},
        {"\"1e3\".tointeger()", "1000"},
        {"\"1e3\".tofloat()", "1000.0"},
        {"\"3.7\".tointeger()", "3"},
        {"\"2.5\".tofloat()", "2.5"},
        {"\"7\".tofloat()", "7.0"},
        {"\"9999999999999999999999\".tointeger()", "9223372036854775807"},
        {"\"1.5e3x\".tofloat()", "1500.0"},
    });
    // A string with no leading digits is an error rather than 0, and so is the empty string. The
    // base must lie in 2..36, so 0 and negative values are refused too. tofloat accepts no base at
    // all.
    ExpectErrors({
        {"\"x\".tointeger()", "cannot convert the string"},
        {"\"\".tointeger()", "cannot convert the string"},
        {"\"x\".tofloat()", "cannot convert the string"},
        {"\".\".tofloat()", "cannot convert the string"},
        {"\"12\".tointeger(1)", "the base must be between 2 and 36"},
        {"\"12\".tointeger(37)", "the base must be between 2 and 36"},
        {"\"12\".tointeger(0)", "the base must be between 2 and 36"},
        {"\"12\".tointeger(-5)", "the base must be between 2 and 36"},
        {"\"12\".tointeger(\"10\")",
         "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
        {"\"1\".tofloat(10)", "wrong number of parameters"},
    });
}

// Under a decimal-comma locale, "2.5" must still parse as two and a half. 2.5 * 4 gives 10,
// whereas a parse that stopped at the '.' would give 2 * 4 = 8, so the two outcomes are told
// apart.
TEST_F(Delegates, StringToFloatIgnoresTheProcessLocale)
{
    std::string r;
    {
        CommaLocale comma;
        // Skipping, rather than passing, marks the run as having tested nothing when no comma
        // locale could be built.
        if (!comma.active())
            GTEST_SKIP() << "localedef could not build a decimal-comma locale";
        // The result is captured inside the block while the comma locale is active, and compared
        // after the block ends.
        r = Eval("(\"2.5\".tofloat() * 4).tointeger()");
    }
    EXPECT_EQ(r, "10");
}

// find with an empty needle gives 0 on a non-empty string but null on an empty one. A start at or
// past the end, or a negative start, gives null rather than an error. toupper and tolower take
// slice-style bounds: toupper(1, 3) changes indices 1 and 2 only, and tolower(-2) starts two bytes
// from the end. Bytes above 127 are left unchanged.
TEST_F(Delegates, StringMethods)
{
    ExpectEvals({
        {"\"hello\".len()", "5"},
        {"\"hello\".slice(1, -1)", "\"ell\""},
        {"\"hello\".slice(2)", "\"llo\""},
        {"\"hello\".slice(-3, -1)", "\"ll\""},
        {"\"hello\".slice(5)", "\"\""},
        {"\"hello\".find(\"l\")", "2"},
        {"\"hello\".find(\"l\", 3)", "3"},
        {"\"hello\".find(\"l\", 4)", "null"},
        {"\"hello\".find(\"xyz\")", "null"},
        {"\"hello\".find(\"\")", "0"},
        {"\"hello\".find(\"h\", 5)", "null"},
        {"\"hello\".find(\"h\", -1)", "null"},
        {"\"hello\".find(\"h\", 0x7fffffffffffffff)", "null"},
        {"\"\".find(\"\")", "null"},
        {"\"Hello World\".tolower()", "\"hello world\""},
        {"\"Hello World\".toupper()", "\"HELLO WORLD\""},
        {"\"abcdef\".toupper(2)", "\"abCDEF\""},
        {"\"abcdef\".toupper(1, 3)", "\"aBCdef\""},
        {"\"ABCDEF\".tolower(-2)", "\"ABCDef\""},
        {"(\"\\xe4\" + \"x\").toupper() == \"\\xe4\" + \"X\"", "true"},
        {"\"abc\".tostring()", "\"abc\""},
        {"typeof \"abc\".weakref()", "\"weakref\""},
    });
    // Zero bytes are part of the string.
    EXPECT_EQ(Eval("\"a\\0bc\".find(\"bc\")"), "2");
    // The embedded zero byte counts, so "a\0bc".slice(1) keeps all three remaining bytes.
    EXPECT_EQ(Eval("\"a\\0bc\".slice(1).len()"), "3");
    // Case conversion steps over the zero byte and still converts the 'b' after it.
    EXPECT_EQ(Eval("\"a\\0b\".toupper() == \"A\\0B\""), "true");
    // The range errors of toupper and tolower reuse slice's messages and ordering.
    ExpectErrors({
        {"\"abc\".slice(2, 1)", "wrong indexes"},
        {"\"abc\".slice(0, 4)", "slice out of range"},
        {"\"abc\".slice(-4)", "slice out of range"},
        {"\"abc\".toupper(2, 1)", "wrong indexes"},
        {"\"abc\".tolower(0, 10)", "slice out of range"},
        {"\"abc\".find(1)", "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
        {"\"abc\".find()", "wrong number of parameters"},
        {"\"abc\".slice(\"1\")",
         "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
    });
}

// --- Closures ---

TEST_F(Delegates, ClosureCalls)
{
    // call takes `this` followed by the arguments. acall takes one array whose first element is
    // `this`, so [7, 8, 9] binds this = 7. With nothing given, `this` is null. Native functions
    // accept both forms, and [].len.call([1, 2]) measures the explicit receiver, not the empty
    // literal.
    ExpectEvals({
        {"(function(a, b) { return [this, a, b]; }).call(1, 2, 3)", "[1, 2, 3]"},
        {"(function(a) { return [this, a]; }).pcall(\"t\", 4)", "[\"t\", 4]"},
        {"(function(a, b) { return [this, a, b]; }).acall([7, 8, 9])", "[7, 8, 9]"},
        {"(function(a) { return a; }).pacall([null, 5])", "5"},
        {"(function() { return this; }).call()", "null"},
        {"(function() { return this; }).acall([])", "null"},
        {"type.call(null, 1)", "\"integer\""},
        {"type.acall([null, []])", "\"array\""},
        {"[].len.call([1, 2])", "2"},
    });
    // A call with only `this` passes 1 of the 2 required arguments. pcall and pacall report the
    // thrown message just as call and acall do. A native receiver of the wrong type fails its
    // check as parameter 0.
    ExpectErrors({
        {"(function(a) {}).call(null)", "wrong number of parameters (1 passed, 2 required)"},
        {"(function() { throw \"in call\"; }).call(null)", "in call"},
        {"(function() { throw \"in pcall\"; }).pcall(null)", "in pcall"},
        {"(function() { throw \"in acall\"; }).acall([null])", "in acall"},
        {"(function() { throw \"in pacall\"; }).pacall([null])", "in pacall"},
        {"show.acall(1)", "parameter 1 has an invalid type 'integer' ; expected: 'array'"},
        {"[].len.call({})", "parameter 0 has an invalid type 'table' ; expected: 'array'"},
    });
    // call of call: the inner call is entered from native code and cannot
    // replace its frame, so it runs as an ordinary call.
    EXPECT_EQ(Eval("show.call.call(show, null, 5)"), "\"5\"");
    // Trace: acall hands [f, null, 21] to f's call, so call runs with this = f and the arguments
    // null and 21. That calls f with this = null and x = 21, giving 42.
    EXPECT_EQ(Eval("(@(x) x * 2).call.acall([@(x) x * 2, null, 21])"), "42");
}

TEST_F(Delegates, ClosureCallRecursion)
{
    // call on a script function is a tail call: deep recursion through it
    // needs no native frames.
    EXPECT_EQ(Run("function down(n) { return n == 0 ? \"done\" : down.call(this, n - 1); }"
                  "return down(5000);"),
              "\"done\"");
    // acall nests a native frame per level: the native depth limit ends it.
    EXPECT_EQ(Error("function f() { return f.acall([this]); } f();"), "Native stack overflow");
    // pcall nests native frames like acall, so it hits the same depth limit.
    EXPECT_EQ(Error("function g() { return g.pcall(this); } g();"), "Native stack overflow");
    // A huge argument array fails cleanly.
    EXPECT_EQ(Error("(function(...) { return vargv.len(); }).acall(array(2000000));"),
              "stack overflow");
}

// g() and g.call({v = 2}) both read v = 1, because the bound environment overrides the `this` that
// call supplies. The unbound f still sees its passed table and reads 3.
TEST_F(Delegates, ClosureBindEnvAndRoot)
{
    // The environment is held weakly: the test keeps it alive.
    EXPECT_EQ(Run("local f = function() { return this.v; };"
                  "local env = { v = 1 }, g = f.bindenv(env);"
                  "return [g(), g.call({ v = 2 }), f.call({ v = 3 })];"),
              "[1, 1, 3]");
    // Bound to an instance, the bare name v resolves through `this` to the class member's value,
    // 5.
    EXPECT_EQ(Run("class C { v = 5; } local i = C();"
                  "return (function() { return v; }).bindenv(i)();"),
              "5");
    // bindenv accepts only tables, classes and instances; integers and arrays fail the mask check.
    EXPECT_EQ(Error("show.bindenv(1)"),
              "parameter 1 has an invalid type 'integer' ; expected: 'table|class|instance'");
    EXPECT_EQ(Error("show.bindenv([])"),
              "parameter 1 has an invalid type 'array' ; expected: 'table|class|instance'");
    // setroot redirects global lookups. Before it, the compiled function's root is the root table;
    // after it, zz resolves in r and the call returns 9.
    EXPECT_EQ(Run("local f = compilestring(\"return zz;\");"
                  "local r = { zz = 9 };"
                  "local before = f.getroot() == getroottable();"
                  "f.setroot(r);"
                  "return [before, f.getroot() == r, f()];"),
              "[true, true, 9]");
    // getroot needs a script closure; the native print is refused.
    EXPECT_EQ(Error("print.getroot()"), "closure expected");
    EXPECT_EQ(Error("show.setroot(1)"),
              "parameter 1 has an invalid type 'integer' ; expected: 'table'");
}

// Parameters list "this" first. defparams holds only the default values, in order, and src is the
// source name the fixture compiles with.
TEST_F(Delegates, ClosureGetInfos)
{
    EXPECT_EQ(Run("function f(a, b = 2, c = \"x\") {}"
                  "return f.getinfos();"),
              "{\"defparams\": [2, \"x\"], \"name\": \"f\", \"native\": false, "
              "\"parameters\": [\"this\", \"a\", \"b\", \"c\"], \"src\": \"test\", "
              "\"varargs\": false}");
    // A varargs function reports "..." as its last parameter and has no defparams.
    EXPECT_EQ(Run("function g(a, ...) {} local i = g.getinfos();"
                  "return [i.parameters, i.varargs, i.defparams];"),
              "[[\"this\", \"a\", \"...\"], true, []]");
    // Natives report paramscheck and typecheck instead of parameter names. The expected values
    // here are exactly what the methods were registered with.
    EXPECT_EQ(Eval("[].append.getinfos()"),
              "{\"name\": \"append\", \"native\": true, \"paramscheck\": 2, "
              "\"typecheck\": [64]}");
    // sort's typecheck list has two entries where append's has one.
    EXPECT_EQ(Eval("[].sort.getinfos().typecheck"), "[64, 768]");
}

// --- Generators, begin and end ---

TEST_F(Delegates, GeneratorStatus)
{
    // A new generator reports "suspended" before its first resume. After resuming to the yield it
    // is still suspended, and the next resume runs it off the end, leaving it "dead".
    EXPECT_EQ(Run("function gen() { yield 1; }"
                  "local g = gen(); local s = [g.getstatus()];"
                  "resume g; s.append(g.getstatus());"
                  "resume g; s.append(g.getstatus());"
                  "return s;"),
              "[\"suspended\", \"suspended\", \"dead\"]");
    // Queried from inside its own body, the generator reports "running".
    EXPECT_EQ(Run("local g = null;"
                  "function gen() { yield g.getstatus(); }"
                  "g = gen(); return resume g;"),
              "\"running\"");
}

// begin runs the body at once up to its first yield ("a" is logged before "suspended") and queues
// the generator. Each end resumes the oldest queued run once, returning false when it yielded
// again and true when it finished. Trace: a, suspended, then b with false, then c with true.
TEST_F(Delegates, BeginAndEnd)
{
    EXPECT_EQ(Run("local log = [];"
                  "function g() { log.append(\"a\"); yield 1; log.append(\"b\"); yield 2;"
                  "               log.append(\"c\"); }"
                  "local gen = g.begin();"
                  "log.append(gen.getstatus());"
                  "log.append(g.end());"
                  "log.append(g.end());"
                  "return log;"),
              "[\"a\", \"suspended\", \"b\", false, \"c\", true]");
    // The third end finds the queue empty because the run was removed when it finished.
    EXPECT_EQ(Error("function g() { yield 1; yield 2; } g.begin(); g.end(); g.end(); g.end();"),
              "end called with no pending begin invocation");
    // begin is refused before the call for a function without yield.
    EXPECT_EQ(Error("function f() { return 1; } f.begin();"),
              "begin requires a generator-style function (contains 'yield')");
    // begin and end check for a closure, so natives fail. show passes that check, but no run of it
    // is queued.
    ExpectErrors({
        {"print.begin()", "begin can be called only on closures"},
        {"print.end()", "end can be called only on closures"},
        {"show.end()", "end called with no pending begin invocation"},
    });
    // Arguments reach the generator; `this` is the root table.
    EXPECT_EQ(Run("local got = null;"
                  "function g(a, b) { got = [a, b, this == getroottable()]; yield; }"
                  "g.begin(1, 2); g.end(); return got;"),
              "[1, 2, true]");
    // Runs of one function are stepped oldest first.
    EXPECT_EQ(Run("local log = [];"
                  "function g(n) { yield; log.append(n); }"
                  "g.begin(1); g.begin(2);"
                  "g.end(); g.end(); return log;"),
              "[1, 2]");
}

// When a function is passed after the generator's own arguments it becomes the callback. The log
// shows it runs with `this` null.
TEST_F(Delegates, BeginCallbacks)
{
    // A generator that ends without yielding calls the callback at once and
    // queues nothing.
    EXPECT_EQ(Run("local log = [];"
                  "function g() { log.append(\"ran\"); if (false) yield; }"
                  "local gen = g.begin(function() { log.append(this); });"
                  "log.append(gen.getstatus());"
                  "try { g.end(); } catch (e) { log.append(e); }"
                  "return log;"),
              "[\"ran\", null, \"dead\", \"end called with no pending begin invocation\"]");
    // Otherwise the callback runs when end observes the generator dead.
    EXPECT_EQ(Run("local log = [];"
                  "function g(x) { yield; log.append(x); }"
                  "g.begin(5, function() { log.append(\"done\"); });"
                  "log.append(g.end());"
                  "return log;"),
              "[5, \"done\", true]");
    // Native callbacks are accepted too.
    EXPECT_EQ(Run("function g() { yield; } g.begin(dummy); return g.end();"), "true");
    // A failing callback fails end and drops the run.
    EXPECT_EQ(Run("function g() { yield; }"
                  "g.begin(function() { throw \"cb\"; });"
                  "local r = [];"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "return r;"),
              "[\"cb\", \"end called with no pending begin invocation\"]");
    // A callback that throws while the generator ends at once makes begin itself fail.
    EXPECT_EQ(Error("function g() { if (false) yield; } g.begin(function() { throw \"now\"; });"),
              "now");
}

// Argument-count errors surface from begin, since begin calls the function immediately.
TEST_F(Delegates, BeginAndEndFailures)
{
    // The generator function's own failures.
    EXPECT_EQ(Error("function g(a) { yield; } g.begin();"),
              "wrong number of parameters (1 passed, 2 required)");
    // A throw before the first yield also fails begin itself, so nothing is queued.
    EXPECT_EQ(Error("function g() { throw \"early\"; yield; } g.begin();"), "early");
    // A run whose resume fails is dropped.
    EXPECT_EQ(Run("function g() { yield; throw \"late\"; }"
                  "g.begin();"
                  "local r = [];"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "return r;"),
              "[\"late\", \"end called with no pending begin invocation\"]");
    // A run whose generator was finished elsewhere fails on its next end.
    EXPECT_EQ(Run("function g() { yield 1; }"
                  "local gen = g.begin(); resume gen;"
                  "local r = [];"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "try { g.end(); } catch (e) { r.append(e); }"
                  "return r;"),
              "[\"resuming dead generator\", \"end called with no pending begin invocation\"]");
}

// Trace for the first script. begin stops at the first yield. The outer end resumes the run, whose
// inner g.end() tries to resume the same running generator and fails, dropping the run. The
// generator then yields, so the outer end returns false, and the final end finds nothing queued.
// In the second script, callee() is the callback itself. Ends 1 and 2 re-begin a run, end 3 brings
// n to 3 with no new run, and end 4 throws, breaking the loop.
TEST_F(Delegates, EndCalledFromInsideTheRun)
{
    // end from the generator itself resumes a running generator: that inner
    // end fails and drops the run, the outer one carries on safely.
    EXPECT_EQ(Run("local log = [];"
                  "function g() {"
                  "    yield;"
                  "    try { g.end(); } catch (e) { log.append(e); }"
                  "    yield;"
                  "}"
                  "g.begin();"
                  "log.append(g.end());"
                  "try { g.end(); } catch (e) { log.append(e); }"
                  "return log;"),
              "[\"resuming active generator\", false, "
              "\"end called with no pending begin invocation\"]");
    // A callback that begins a new run of the same function.
    EXPECT_EQ(Run("local n = 0;"
                  "function g() { yield; n++; }"
                  "g.begin(function() { if (n < 3) g.begin(callee()); });"
                  "while (true) { try { g.end(); } catch (e) { break; } }"
                  "return n;"),
              "3");
}

// call on a generator function returns the generator and queues it without running the body
// ("generator" is logged before "started"). The first end runs it to the yield and returns false;
// the second finishes it and returns true.
TEST_F(Delegates, CallRecordsGeneratorRuns)
{
    EXPECT_EQ(Run("local log = [];"
                  "function g() { log.append(\"started\"); yield; log.append(\"resumed\"); }"
                  "local gen = g.call(null);"
                  "log.append(type(gen));"
                  "log.append(g.end());"
                  "log.append(g.end());"
                  "return log;"),
              "[\"generator\", \"started\", false, \"resumed\", true]");
    // pcall does not queue anything.
    EXPECT_EQ(Error("function g() { yield; } g.pcall(null); g.end();"),
              "end called with no pending begin invocation");
}

// --- Threads ---

TEST_F(Delegates, ThreadWakeupErrors)
{
    // Each operation requires a thread state. wakeup needs a suspended thread, so it fails on an
    // idle (never called) or running one. call needs an idle thread, so it fails on a running or
    // suspended one. Errors inside the thread reach the caller with their own messages.
    ExpectErrors({
        {"newthread(show).wakeup()", "cannot wakeup a idle thread"},
        {"newthread(show).wakeupthrow(1)", "cannot wakeup a idle thread"},
        {"local t; t = newthread(function() { return t.wakeup(); }); t.call();",
         "cannot wakeup a running thread"},
        {"local t; t = newthread(function() { return t.call(); }); t.call();",
         "cannot call a running thread"},
        {"local t = newthread(function() { suspend(1); }); t.call(); t.call();",
         "cannot call a suspended thread"},
        {"newthread(function() { throw \"in thread\"; }).call()", "in thread"},
        {"newthread(function(a) {}).call()", "wrong number of parameters (1 passed, 2 required)"},
        {"newthread(show).getstackinfos(\"x\")",
         "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
    });
    // After a failure the thread can be called again.
    EXPECT_EQ(Run("local n = 0;"
                  "local t = newthread(function() { if (n++ == 0) throw \"once\"; return n; });"
                  "try { t.call(); } catch (e) {}"
                  "return [t.call(), t.getstatus()];"),
              "[2, \"idle\"]");
}

// wakeupthrow raises its value at the suspend point. Here the thread catches it and returns
// normally, which leaves it idle.
TEST_F(Delegates, ThreadWakeupThrow)
{
    // Caught inside the thread.
    EXPECT_EQ(Run("local t = newthread(function() {"
                  "    try { suspend(); } catch (e) { return \"caught \" + e; } });"
                  "t.call(); return [t.wakeupthrow(\"boom\"), t.getstatus()];"),
              "[\"caught boom\", \"idle\"]");
    // Escaping: raised again in the caller, or swallowed with false.
    EXPECT_EQ(Error("local t = newthread(function() { suspend(); });"
                    "t.call(); t.wakeupthrow(\"up\");"),
              "up");
    // With false as the second argument the escaping error is swallowed: the call yields null and
    // the thread still returns to idle.
    EXPECT_EQ(Run("local t = newthread(function() { suspend(); });"
                  "t.call(); return [t.wakeupthrow(\"up\", false), t.getstatus()];"),
              "[null, \"idle\"]");
    // The thread can run again afterwards.
    EXPECT_EQ(Run("local t = newthread(function() { suspend(); return 7; });"
                  "t.call(); t.wakeupthrow(\"x\", false); t.call(); return t.wakeup();"),
              "7");
}

// Level 0 is body's frame, whose locals show a = 21 and b = 42. There is no level 1, and once
// wakeup finishes body, level 0 is gone too. Seen from inside, the function's own frame sits at
// level 1.
TEST_F(Delegates, ThreadStackInfos)
{
    EXPECT_EQ(Run("function body(a) { local b = a * 2; suspend(); }"
                  "local t = newthread(body);"
                  "t.call(21);"
                  "local f = t.getstackinfos(0);"
                  "local r = [f.func, f.src, f.locals.a, f.locals.b, t.getstackinfos(1)];"
                  "t.wakeup(); r.append(t.getstackinfos(0));"
                  "return r;"),
              "[\"body\", \"test\", 21, 42, null, null]");
    // A thread inspecting itself.
    EXPECT_EQ(Run("local t; t = newthread(function(x) { return t.getstackinfos(1).locals.x; });"
                  "return t.call(3);"),
              "3");
}

// --- Classes, instances and weak references ---

TEST_F(Delegates, ClassMethods)
{
    // Trace of r: getbase gives B for C and null for the root class B. Attributes are read per
    // member, and getattributes(null) gives none. rawget and rawin see members declared in the
    // class body. setattributes returns the old attributes ("f") before the new one ("g") is read
    // back.
    EXPECT_EQ(Run("class B {} class C extends B { </ doc = \"f\" /> f = 1; function m() {} }"
                  "local r = [C.getbase() == B, B.getbase(), C.getattributes(\"f\").doc,"
                  "           C.getattributes(null), C.rawget(\"f\"), C.rawin(\"m\"),"
                  "           C.rawin(\"zz\")];"
                  "local old = C.setattributes(\"f\", { doc = \"g\" });"
                  "r.append(old.doc); r.append(C.getattributes(\"f\").doc);"
                  "return r;"),
              "[true, null, \"f\", null, 1, true, false, \"f\", \"g\"]");
    // instance() makes an object without running the constructor, so x keeps its declared 1, while
    // C() runs it and gives 99.
    EXPECT_EQ(Run("class C { x = 1; constructor() { x = 99; } }"
                  "local i = C.instance(); return [i.x, C().x, i instanceof C];"),
              "[1, 99, true]");
    // newmember's fourth argument true adds s as a static member, and its third argument supplies
    // the attributes read back as tag.
    EXPECT_EQ(Run("class C {} C.rawset(\"k\", 5); C.newmember(\"s\", 6, null, true);"
                  "C.newmember(\"a\", 7, { tag = 1 });"
                  "return [C.k, C.s, C.a, C.getattributes(\"a\").tag];"),
              "[5, 6, 7, 1]");
    // newmember honours _newmember, rawnewmember does not.
    EXPECT_EQ(Run("local log = [];"
                  "class C { function _newmember(k, v, attrs, isstatic) { log.append(k); } }"
                  "C.newmember(\"x\", 1); C.rawnewmember(\"y\", 2);"
                  "return [log, C.rawin(\"x\"), C.y];"),
              "[[\"x\"], false, 2]");
    // Attribute and raw access to an undeclared member fail, and newmember needs both a non-null
    // key and a value.
    ExpectErrors({
        {"class C {} C.getattributes(\"nope\")", "wrong index"},
        {"class C {} C.setattributes(\"nope\", 1)", "wrong index"},
        {"class C {} C.rawget(\"nope\")", "the index doesn't exist"},
        {"class C {} C.newmember(null, 1)", "null key"},
        {"class C {} C.newmember(\"a\")", "wrong number of parameters"},
    });
}

// rawset on an instance may only change an existing member. Normal access to y goes through _get,
// but rawin does not, so it reports false.
TEST_F(Delegates, InstanceAndWeakRefMethods)
{
    EXPECT_EQ(
        Run("class C { x = 1; function _get(k) { if (k == \"y\") return \"meta\"; throw null; } }"
            "local i = C();"
            "i.rawset(\"x\", 5);"
            "return [i.getclass() == C, i.rawget(\"x\"), i.rawin(\"x\"), i.rawin(\"y\"),"
            "        i.y];"),
        "[true, 5, true, false, \"meta\"]");
    // Unlike a table, an instance refuses to gain a new slot through rawset.
    EXPECT_EQ(Error("class C {} C().rawset(\"nope\", 1)"), "the index 'nope' does not exist");
    EXPECT_EQ(Error("class C {} C().rawget(\"nope\")"), "the index doesn't exist");
    // A weakref of a weakref leads to the weakref itself, not to the table. Dropping the last
    // strong reference to the table makes ref() return null.
    EXPECT_EQ(Run("local t = {}; local w = t.weakref();"
                  "local r = [w.ref() == t, w.weakref().ref() == w];"
                  "t = null; r.append(w.ref());"
                  "return r;"),
              "[true, true, null]");
}

// --- Methods bound to objects of the wrong type ---

TEST_F(Delegates, BoundMethodsCheckTheirReceiver)
{
    // bindenv replaces `this` after the type masks were checked, so every
    // method may meet a receiver of any type; none may crash. Each method is
    // called on a receiver its mask accepts while bound to an instance, with
    // several argument lists.
    const std::pair<const char *, const char *> methods[] = {
        {"[3, 1]", "len"},
        {"[3, 1]", "append"},
        {"[3, 1]", "extend"},
        {"[3, 1]", "pop"},
        {"[3, 1]", "top"},
        {"[3, 1]", "insert"},
        {"[3, 1]", "remove"},
        {"[3, 1]", "resize"},
        {"[3, 1]", "reverse"},
        {"[3, 1]", "sort"},
        {"[3, 1]", "slice"},
        {"[3, 1]", "map"},
        {"[3, 1]", "apply"},
        {"[3, 1]", "reduce"},
        {"[3, 1]", "filter"},
        {"[3, 1]", "find"},
        {"[3, 1]", "clear"},
        {"{ a = 1 }", "filter"},
        {"{ a = 1 }", "map"},
        {"{ a = 1 }", "keys"},
        {"{ a = 1 }", "values"},
        {"{ a = 1 }", "rawin"},
        {"{ a = 1 }", "rawget"},
        {"{ a = 1 }", "rawdelete"},
        {"{ a = 1 }", "len"},
        {"{ a = 1 }", "getdelegate"},
        {"{ a = 1 }", "setdelegate"},
        {"\"abc\"", "slice"},
        {"\"abc\"", "find"},
        {"\"abc\"", "tolower"},
        {"\"abc\"", "tointeger"},
        {"\"abc\"", "tofloat"},
        {"\"abc\"", "len"},
        {"65", "tochar"},
        {"65", "tointeger"},
        {"65", "tofloat"},
        {"show", "call"},
        {"show", "pcall"},
        {"show", "acall"},
        {"show", "getinfos"},
        {"show", "begin"},
        {"show", "end"},
        {"show", "bindenv"},
        {"show", "getroot"},
        {"show", "setroot"},
        {"(function() { yield; })()", "getstatus"},
        {"newthread(show)", "call"},
        {"newthread(show)", "wakeup"},
        {"newthread(show)", "getstatus"},
        {"newthread(show)", "getstackinfos"},
        {"class {}", "getbase"},
        {"class {}", "instance"},
        {"class {}", "newmember"},
        {"({}).weakref()", "ref"},
    };
    // For each pair, a script binds the method to an instance of an empty class and calls it
    // through acall with seven argument lists. The first element of each list is the original
    // receiver, but the bound environment replaces it, so the method meets an instance.
    for (auto &[recv, name] : methods) {
        // The filter keeps only outcomes that are neither a completed run nor a string error. An
        // empty result therefore means every call either ran or raised an ordinary message.
        std::string src = std::string("class E {} local env = E(), r = ") + recv + ";" +
                          "local f = r." + name +
                          ".bindenv(env);"
                          "local outcomes = [];"
                          "foreach (args in [[r], [r, 1], [r, 1, 2], [r, [1]],"
                          "                  [r, @(a, b) 0], [r, \"s\", 1], [r, {}]]) {"
                          "    try { f.acall(args); outcomes.append(\"ran\"); }"
                          "    catch (e) { outcomes.append(type(e)); }"
                          "}"
                          "return outcomes.filter(@(i, o) o != \"ran\" && o != \"string\");";
        // Streaming receiver and name identifies which of the listed methods misbehaved.
        EXPECT_EQ(Run(src), "[]") << recv << "." << name;
    }
    // The bound empty table replaces `a` as the receiver, so append's own check rejects it as
    // parameter 0.
    EXPECT_EQ(Error("local a = [], e = {}, f = a.append.bindenv(e); f.call(a, 1);"),
              "parameter 0 has an invalid type 'table' ; expected: 'array'");
    EXPECT_EQ(Error("local s = \"abc\", e = {}; s.slice.bindenv(e).call(s, 1);"),
              "parameter 0 has an invalid type 'table' ; expected: 'string'");
    // A thread's call bound to a table rejects the receiver with "wrong parameter" instead of a
    // type mask message.
    EXPECT_EQ(Error("local t = newthread(show), e = {}; t.call.bindenv(e).call(t);"),
              "wrong parameter");
    // A receiver that died reads as null.
    EXPECT_EQ(Error("local t = {}, f = {}.keys.bindenv(t); t = null; f.call({});"),
              "parameter 0 has an invalid type 'null' ; expected: 'table'");
}

// --- Interpreter shortcuts and the pending map (host side) ---

TEST_F(Delegates, ShortcutPredicates)
{
    // Looks up a method by name in a type's default delegate and returns its native closure, or
    // nullptr when the slot holds anything else. The delegate is pushed and then popped, so the
    // stack is left as it was.
    auto method = [&](SQObjectType t, const char *name) {
        SQObjectPtr out;
        SQObject del;
        sq_getdefaultdelegate(v, t);
        sq_getstackobj(v, -1, &del);
        sq_pop(v, 1);
        // Get fills out only when the key exists; otherwise out stays null and the lambda returns
        // nullptr.
        _table(del)->Get(SQObjectPtr(SQString::Create(_ss(v), name)), out);
        return type(out) == SQT_NATIVECLOSURE ? _nativeclosure(out) : nullptr;
    };
    // The same len native serves arrays, tables and strings; the predicate recognises it for all
    // three and rejects other methods and nullptr.
    EXPECT_TRUE(sq_nativeclosure_is_default_len(method(SQT_ARRAY, "len")));
    EXPECT_TRUE(sq_nativeclosure_is_default_len(method(SQT_TABLE, "len")));
    EXPECT_TRUE(sq_nativeclosure_is_default_len(method(SQT_STRING, "len")));
    EXPECT_FALSE(sq_nativeclosure_is_default_len(method(SQT_ARRAY, "top")));
    EXPECT_FALSE(sq_nativeclosure_is_default_len(nullptr));
    // push is recognised as append as well, while extend, a different native, is not.
    EXPECT_TRUE(sq_nativeclosure_is_array_append(method(SQT_ARRAY, "append")));
    EXPECT_TRUE(sq_nativeclosure_is_array_append(method(SQT_ARRAY, "push")));
    EXPECT_FALSE(sq_nativeclosure_is_array_append(method(SQT_ARRAY, "extend")));
    EXPECT_FALSE(sq_nativeclosure_is_array_append(method(SQT_ARRAY, "len")));
    EXPECT_FALSE(sq_nativeclosure_is_array_append(nullptr));
}

TEST_F(Delegates, PendingRunsHoldTheirObjectsAndAreReleased)
{
    // Sizes are compared relative to this count, so entries left by earlier tests do not matter.
    size_t before = g_async_pending.size();
    // Two runs of the same g leave one new entry, not two: runs of one function share an entry.
    ASSERT_EQ(Run("function g() { yield; yield; } g.begin(); g.begin(@() 0); return null;"),
              "null");
    EXPECT_EQ(g_async_pending.size(), before + 1);
    // The queued generators survive a collection.
    EXPECT_EQ(Run("collectgarbage(); return [g.end(), g.end(), g.end(), g.end()];"),
              "[false, true, false, true]");
    // Once its last run ends, the function's entry is removed and the size returns to its starting
    // value.
    EXPECT_EQ(g_async_pending.size(), before);
}

TEST_F(Delegates, PendingRunsOfAClosedRuntimeAreDropped)
{
    size_t before = g_async_pending.size();
    // A separate runtime whose queued runs must not outlive it.
    HSQUIRRELVM other = sq_open(1024);
    const char *src = "function g() { yield; } g.begin(); g.begin(); g.call(null);";
    // Two begins and one call queue three runs of g, still under a single entry.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(other, src, (SQInteger)strlen(src), "o", SQFalse)));
    sq_pushroottable(other);
    // The root table pushed just before serves as `this` for the compiled script; the closure is
    // popped afterwards.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(other, 1, SQFalse, SQFalse)));
    sq_pop(other, 1);
    EXPECT_EQ(g_async_pending.size(), before + 1);
    // Closing the runtime frees everything the runs held; the entry is left
    // behind and dropped when the map is next extended.
    sq_close(other);
    // h.begin extends the map, which drops the closed runtime's stale entry. h.end then finishes
    // h's run and removes h's own entry, so the size returns to its starting value.
    EXPECT_EQ(Run("function h() { yield; } h.begin(); return h.end();"), "true");
    EXPECT_EQ(g_async_pending.size(), before);
}
