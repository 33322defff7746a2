// Tests of the regular-expression engine on its own: pattern syntax, the
// non-backtracking matching rule, groups, compile errors, and the bounds that
// keep hostile patterns from hanging or crashing the process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rex_reference.h"
#include "sqstdstring.h"

namespace
{

// Owns a compiled pattern for the length of a test.
struct Rex {
    explicit Rex(const char *pattern) { exp = sqstd_rex_compile(pattern, &error); }
    ~Rex() { sqstd_rex_free(exp); }
    Rex(const Rex &) = delete;
    Rex &operator=(const Rex &) = delete;

    SQRex *exp = nullptr;
    const SQChar *error = nullptr;
};

// The span of the first match of pattern in text as "begin,end", or "none".
std::string search(const char *pattern, const std::string &text, size_t offset = 0)
{
    Rex r(pattern);
    if (!r.exp)
        return std::string("compile error: ") + r.error;
    const SQChar *b = nullptr, *e = nullptr;
    if (!sqstd_rex_searchrange(r.exp, text.data() + offset, text.data() + text.size(), &b, &e))
        return sqstd_rex_geterror(r.exp) ? sqstd_rex_geterror(r.exp) : "none";
    return std::to_string(b - text.data()) + "," + std::to_string(e - text.data());
}

bool whole(const char *pattern, const std::string &text)
{
    Rex r(pattern);
    EXPECT_NE(r.exp, nullptr) << pattern << ": " << (r.error ? r.error : "");
    return r.exp && sqstd_rex_matchrange(r.exp, text.data(), text.data() + text.size());
}

// Every group of the first match as "begin,end" pairs (0,0 for a group that
// took no part), offsets from the start of text.
std::vector<std::string> capture(const char *pattern, const std::string &text)
{
    Rex r(pattern);
    std::vector<std::string> out;
    if (!r.exp ||
        !sqstd_rex_searchrange(r.exp, text.data(), text.data() + text.size(), nullptr, nullptr))
        return out;
    for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(r.exp); i++) {
        SQRexMatch m;
        EXPECT_TRUE(sqstd_rex_getsubexp(r.exp, i, &m));
        if (!m.begin)
            out.push_back("0,0");
        else
            out.push_back(std::to_string(m.begin - text.data()) + "," +
                          std::to_string(m.begin + m.len - text.data()));
    }
    return out;
}

struct SearchCase {
    const char *pattern;
    std::string text;
    const char *expected;
};

TEST(Rex, SearchFindsTheFirstMatchByTheNonBacktrackingRule)
{
    const SearchCase cases[] = {
        // The quantifier stops as soon as what follows can start, and the
        // search retries from the next position.
        {"a*ab", "aaab", "1,4"},
        {"abc", "xxabcx", "2,5"},
        {"abc", "ababd", "none"},
        {"a.c", "a\nc", "0,3"},
        {"colou?r", "my color", "3,8"},
        {"colou?r", "my colour", "3,9"},
        {"x+", "aaxxxb", "2,5"},
        {"x*", "", "0,0"},
        {"x*", "abc", "0,0"},
        {"$", "abc", "3,3"},
        {"c$", "abcabc", "5,6"},
        {"^a", "ba", "none"},
        {"a{2}", "aaaa", "0,2"},
        {"a{2,}", "xaaaa", "1,5"},
        {"a{2,3}", "aaaa", "0,3"},
        {"a{3}", "aab", "none"},
        {"x{0}y", "y", "0,1"},
        // Alternatives are tried in order and the first that matches is kept.
        {"ab|cd|ef", "xxef", "2,4"},
        {"a|ab", "ab", "0,1"},
        {"(cat|dog)s", "dogs", "0,4"},
        {"(a|)b", "b", "0,1"},
        {"(?:ab)+", "ababab", "0,6"},
        // Classes, ranges and escapes.
        {"[abc]+", "xxcabz", "2,5"},
        {"[^abc]+", "abxyc", "2,4"},
        {"[a-c0-2]+", "zzb1c9", "2,5"},
        {"[-a]+", "x-a-", "1,4"},
        {"[\\d_]+", "ab_12c", "2,5"},
        {"[\\]]", "a]", "1,2"},
        {"[\\t]", "a\tb", "1,2"},
        {"[b]", "\b", "none"},
        {"[\\b]", "b", "0,1"},
        {"\\d+", "ab123c", "2,5"},
        {"\\D+", "12ab3", "2,4"},
        {"\\w+", "  foo_1 ", "2,7"},
        {"\\W+", "ab, c", "2,4"},
        {"\\s+", "a \t\nb", "1,4"},
        {"\\S+", "  ab ", "2,4"},
        {"\\a+", "12ab3", "2,4"},
        {"\\A+", "ab12c", "2,4"},
        {"\\l+", "ABcdE", "2,4"},
        {"\\u+", "abCDe", "2,4"},
        {"\\p+", "ab.,c", "2,4"},
        {"\\P+", ".,ab!", "2,4"},
        {"\\x+", "zzbeefz", "2,6"},
        {"\\X+", "beefzz1", "4,6"},
        {"\\c", "ab\x01", "2,3"},
        {"\\C+",
         "\x01\x02"
         "ab",
         "2,4"},
        {"\\t", "a\tb", "1,2"},
        {"\\n", "a\nb", "1,2"},
        {"\\.", "ab.c", "2,3"},
        {"\\*", "a*", "1,2"},
        {"\\\\", "a\\", "1,2"},
        // Characters that are not operators where they stand are literal.
        {"a^b", "a^b", "0,3"},
        {"]", "a]", "1,2"},
        {"*", "a*", "1,2"},
        {"a**", "aa*", "0,3"},
        // Balanced pairs, nested ones counted.
        {"\\m()", "x(a(b)c)d", "1,8"},
        {"\\m()", "x(a(b", "none"},
        {"\\m<>+", "<a><b>c", "0,6"},
        // POSIX classification, whatever the high bytes are.
        {"\\a+", "\xc3\xa9t\xc3\xa9", "2,3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(search(c.pattern, c.text), c.expected) << c.pattern << " in \"" << c.text << '"';
}

TEST(Rex, CaretAnchorsAtTheStartOffset)
{
    EXPECT_EQ(search("^b", "ab", 1), "1,2");
    EXPECT_EQ(search("^b", "ab", 0), "none");
    EXPECT_EQ(search("^a|b", "cb"), "1,2");
    EXPECT_EQ(search("x|^b", "ab"), "none");
}

TEST(Rex, WordBoundaries)
{
    const SearchCase cases[] = {
        {"\\bfoo\\b", "a foo b", "2,5"}, {"\\bfoo\\b", "foo", "0,3"}, {"\\bfoo", "xfoo foo", "5,8"},
        {"foo\\b", "foox foo", "5,8"},   {"\\b", "  ab", "2,2"},      {"o\\B", "foo bar", "1,2"},
        {"\\Bo", "ox  bo", "5,6"},       {"\\b", "   ", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(search(c.pattern, c.text), c.expected) << c.pattern << " in \"" << c.text << '"';
}

TEST(Rex, WholeMatchMustSpanTheText)
{
    EXPECT_TRUE(whole("a*b", "aaab"));
    EXPECT_FALSE(whole("a*b", "aaabc"));
    EXPECT_FALSE(whole("a*b", "xaab"));
    EXPECT_TRUE(whole("", ""));
    EXPECT_FALSE(whole("", "a"));
    EXPECT_TRUE(whole("[a-z]+@[a-z]+\\.com", "me@host.com"));
    EXPECT_TRUE(whole("a.c", std::string("a\0c", 3)));
    EXPECT_FALSE(whole("abc", std::string("ab\0", 3)));

    Rex r("ab+");
    ASSERT_NE(r.exp, nullptr);
    EXPECT_TRUE(sqstd_rex_match(r.exp, "abbb"));
    EXPECT_FALSE(sqstd_rex_match(r.exp, "abbba"));
    const SQChar *b = nullptr, *e = nullptr;
    const char *text = "xxabb";
    EXPECT_TRUE(sqstd_rex_search(r.exp, text, &b, &e));
    EXPECT_EQ(b - text, 2);
    EXPECT_EQ(e - text, 5);
}

TEST(Rex, GroupsRecordWhereTheyMatched)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(capture("(\\d+)-(\\d+)", "x 12-345"), (V{"2,8", "2,4", "5,8"}));
    // Numbered by their opening parenthesis; non-capturing groups take no number.
    EXPECT_EQ(capture("((a)(?:b)(c))", "zabc"), (V{"1,4", "1,4", "1,2", "3,4"}));
    // A group in an alternative that was not taken reports nothing.
    EXPECT_EQ(capture("(x)|(b)", "ab"), (V{"1,2", "0,0", "1,2"}));
    EXPECT_EQ(capture("a(x)?b", "ab"), (V{"0,2", "0,0"}));
    // A repeated group keeps its last successful repetition, also when a
    // further attempt failed.
    EXPECT_EQ(capture("(a)*b", "aab"), (V{"0,3", "1,2"}));
    EXPECT_EQ(capture("x*(a)", "xxa"), (V{"0,3", "2,3"}));

    Rex r("(a)(b)");
    ASSERT_NE(r.exp, nullptr);
    EXPECT_EQ(sqstd_rex_getsubexpcount(r.exp), 3);
    SQRexMatch m;
    EXPECT_FALSE(sqstd_rex_getsubexp(r.exp, 3, &m));
    EXPECT_FALSE(sqstd_rex_getsubexp(r.exp, -1, &m));
    // A failed search leaves no stale groups behind.
    EXPECT_TRUE(sqstd_rex_search(r.exp, "ab", nullptr, nullptr));
    EXPECT_FALSE(sqstd_rex_search(r.exp, "ax", nullptr, nullptr));
    ASSERT_TRUE(sqstd_rex_getsubexp(r.exp, 1, &m));
    EXPECT_EQ(m.begin, nullptr);
    EXPECT_EQ(m.len, 0);
}

TEST(Rex, CompileErrorsAreReported)
{
    const struct {
        const char *pattern;
        const char *message;
    } cases[] = {
        {"[b-a]", "invalid range"},
        {"(ab", "expected paren"},
        {"\\m((", "open/close char can't be the same"},
        {"\\m(", "balanced chars expected"},
        {"\\m", "balanced chars expected"},
        {"(?=a)", "expected paren"},
        {"[abc", "expected paren"},
        {"[a-", "expected paren"},
        {"[]", "empty class"},
        {"[^]", "empty class"},
        {"[a-]", "unfinished range"},
        {"[a-\\d]", "invalid range"},
        {"a)", "unexpected character"},
        {"ab\\", "letter expected for argument of escape sequence"},
        {"[a\\", "letter expected for argument of escape sequence"},
        {"a\tb", "letter expected"},
        {"\xc3\xa9", "letter expected"},
        {"[\x01]", "letter expected"},
        {"a{}", "number expected"},
        {"a{x}", "number expected"},
        {"a{,3}", "number expected"},
        {"a{3x", ", or } expected"},
        {"a{3", ", or } expected"},
        {"a{3,4", "expected paren"},
        {"a{3,x}", "expected paren"},
        {"a{12345678901}", "overflow in numeric constant"},
        {"a{70000}", "overflow in numeric constant"},
        {"a{3,2}", "invalid quantifier range"},
    };
    for (const auto &c : cases) {
        const SQChar *error = nullptr;
        SQRex *exp = sqstd_rex_compile(c.pattern, &error);
        EXPECT_EQ(exp, nullptr) << c.pattern;
        ASSERT_NE(error, nullptr) << c.pattern;
        EXPECT_STREQ(error, c.message) << c.pattern;
        sqstd_rex_free(exp);
    }
    // Ten digits are accepted, as is the largest count.
    EXPECT_EQ(search("a{0000000002}", "aaa"), "0,2");
    EXPECT_EQ(search("a{1,65535}", "aaa"), "0,3");
    const SQChar *error = nullptr;
    EXPECT_EQ(sqstd_rex_compile(nullptr, &error), nullptr);
    EXPECT_NE(error, nullptr);
}

// Times a search so that a hang shows up as a failure rather than a stuck run.
std::string timed_search(const char *pattern, const std::string &text, double *seconds)
{
    auto start = std::chrono::steady_clock::now();
    std::string result = search(pattern, text);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

TEST(Rex, SearchesThatRetryEveryStartStayLinear)
{
    // Each of these redid the loops of every earlier start position and ran
    // out of steps; the memo of quantifier loops finds the answer at once.
    std::string as(10000, 'a');
    double seconds = 0;
    EXPECT_EQ(timed_search("a*b", as, &seconds), "none");
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(timed_search(".*x", std::string(30000, 'a'), &seconds), "none");
    std::string base64;
    for (int i = 0; i < 24 * 1024; i++)
        base64 +=
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + i / 13) %
                                                                               64];
    EXPECT_EQ(timed_search("\\w+@\\w+", base64, &seconds), "none");
    std::string mail = base64 + "QQ@x";
    EXPECT_EQ(timed_search("\\w+@\\w+", mail, &seconds),
              std::to_string(mail.find_last_of("+/") + 1) + "," + std::to_string(mail.size()));
    // Quantified groups nested in each other's continuations: each level
    // rescans the rest of the subject for every position of the level above.
    EXPECT_EQ(timed_search("a*(a*(a*(a*(a*(a*(a*c))))))", std::string(60, 'a'), &seconds), "none");
    EXPECT_EQ(timed_search("a*(a*(a*(a*(a*(a*(a*c))))))", std::string(2000, 'a') + "c", &seconds),
              "0,2001");
    EXPECT_LT(seconds, 5.0);
}

TEST(Rex, HostilePatternsEndWithAnError)
{
    // Repetition counts with a maximum depend on how many repetitions came
    // before, so the memo does not cover them: nested in each other's
    // continuations they still take exponential work, and the step budget
    // ends it.
    double seconds = 0;
    EXPECT_EQ(timed_search("a{0,99}(a{0,99}(a{0,99}(a{0,99}(a{0,99}(a{0,99}c)))))",
                           std::string(60, 'a'), &seconds),
              "match step limit exceeded");
    EXPECT_LT(seconds, 30.0);

    // A long chain of look-aheads would recurse once per quantifier.
    std::string chain;
    for (int i = 0; i < 5000; i++)
        chain += "a+";
    EXPECT_EQ(search(chain.c_str(), std::string(6000, 'a')), "match recursion limit exceeded");

    // Deeply nested groups are refused at compile time.
    std::string nested(SQREX_MAX_GROUP_NESTING + 1, '(');
    nested += "a";
    nested += std::string(SQREX_MAX_GROUP_NESTING + 1, ')');
    EXPECT_EQ(search(nested.c_str(), "a"), "compile error: groups nested too deeply");
    std::string deepest(SQREX_MAX_GROUP_NESTING, '(');
    deepest += "a";
    deepest += std::string(SQREX_MAX_GROUP_NESTING, ')');
    EXPECT_EQ(search(deepest.c_str(), "xa"), "1,2");

    // Elements that match nothing are not repeated forever.
    EXPECT_EQ(search("(a*)*b", "aaac"), "none");
    EXPECT_EQ(search("()*x", "x"), "0,1");
    EXPECT_EQ(search("(b?){3}x", "x"), "0,1");
    EXPECT_EQ(search("(^)*a", "a"), "0,1");
    EXPECT_EQ(search("(\\b)+a", " a"), "1,2");

    // Many alternatives are matched in a flat loop.
    std::string alts;
    for (int i = 0; i < 100000; i++)
        alts += "b|";
    alts += "a";
    EXPECT_EQ(search(alts.c_str(), "cca"), "2,3");

    // A long subject with a simple pattern stays within the budget.
    std::string big(1000000, 'x');
    big += "needle";
    EXPECT_EQ(search("ne+dle", big), "1000000,1000006");
}

// Random patterns built from the syntax characters: whatever compiles is run
// against random subjects. Under the sanitizers this catches reads outside the
// pattern or the subject and unbounded loops in rarely combined constructs.
TEST(Rex, RandomPatternsNeitherCrashNorHang)
{
    const char alphabet[] = "ab ()[]^$|*+?{},-.\\0123mdwbBs:";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int compiled = 0;
    for (int i = 0; i < 20000; i++) {
        std::string pattern;
        for (uint32_t len = next(12) + 1; len > 0; len--)
            pattern += alphabet[next(sizeof(alphabet) - 1)];
        std::string subject;
        for (uint32_t len = next(16); len > 0; len--)
            subject += "ab ()<>01"[next(9)];
        Rex r(pattern.c_str());
        if (!r.exp) {
            EXPECT_NE(r.error, nullptr) << pattern;
            continue;
        }
        compiled++;
        const SQChar *b = nullptr, *e = nullptr;
        if (sqstd_rex_searchrange(r.exp, subject.data(), subject.data() + subject.size(), &b, &e)) {
            EXPECT_LE(subject.data(), b) << pattern;
            EXPECT_LE(b, e) << pattern;
            EXPECT_LE(e, subject.data() + subject.size()) << pattern;
        }
        sqstd_rex_matchrange(r.exp, subject.data(), subject.data() + subject.size());
    }
    EXPECT_GT(compiled, 1000);
}

// The engine's search, match and groups against the reference matcher.
// Returns false (and records a failure) on the first difference.
bool agrees_with_reference(SQRex *exp, const std::string &pattern, const std::string &subject,
                           SQInteger steplimit, int *compared)
{
    const SQChar *b = subject.data(), *e = b + subject.size();
    RexReference ref(exp, steplimit);
    sqstd_rex_setsteplimit(exp, steplimit);
    for (bool whole : {false, true}) {
        const SQChar *rb = nullptr, *re = nullptr, *xb = nullptr, *xe = nullptr;
        bool expected = whole ? ref.match(b, e) : ref.search(b, e, &rb, &re);
        if (ref.cut())
            continue; // the reference gave up: nothing to compare
        bool got =
            whole ? sqstd_rex_matchrange(exp, b, e) : sqstd_rex_searchrange(exp, b, e, &xb, &xe);
        std::string what =
            std::string(whole ? "match " : "search ") + pattern + " in \"" + subject + '"';
        EXPECT_EQ(sqstd_rex_geterror(exp), nullptr) << what;
        EXPECT_EQ(got, expected) << what;
        if (!whole) {
            EXPECT_EQ(xb, rb) << what;
            EXPECT_EQ(xe, re) << what;
        }
        for (SQInteger g = 0; g < sqstd_rex_getsubexpcount(exp); g++) {
            SQRexMatch m{};
            sqstd_rex_getsubexp(exp, g, &m);
            EXPECT_EQ(m.begin, ref.groups()[g].begin) << what << " group " << g;
            EXPECT_EQ(m.len, ref.groups()[g].len) << what << " group " << g;
        }
        (*compared)++;
        if (::testing::Test::HasFailure())
            return false;
    }
    return true;
}

// Random patterns over a small alphabet of syntax and letters, run on random
// subjects by the engine and by the reference: spans and every group must
// be the same. The memo is switched on from the first step, so that short
// subjects exercise it as long ones do.
TEST(Rex, MemoizedMatchingAgreesWithTheReference)
{
    uint32_t seed = 20240607;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int pairs = 0, compared = 0;
    while (pairs < 100000) {
        std::string pattern;
        for (uint32_t len = next(14) + 1; len > 0; len--) {
            // Pieces of syntax, so that most patterns compile.
            static const char *const pieces[] = {
                "a", "b", "x",     "(",   ")",    "(?:",   "|",    "*",
                "+", "?", "{1,2}", "{2}", "{0,}", ".",     "[ab]", "[^a]",
                "^", "$", "\\b",   "\\w", "a*",   "(a|b)", "b+"};
            pattern += pieces[next(sizeof(pieces) / sizeof(pieces[0]))];
        }
        Rex r(pattern.c_str());
        if (!r.exp)
            continue;
        sqstd_rex_setmemoafter(r.exp, 1);
        for (int k = 0; k < 4 && pairs < 100000; k++, pairs++) {
            std::string subject;
            for (uint32_t len = next(20); len > 0; len--)
                subject += "aab x"[next(5)];
            if (!agrees_with_reference(r.exp, pattern, subject, 200000, &compared))
                return;
        }
    }
    EXPECT_GT(compared, 150000);

    // Longer subjects with the memo's own threshold.
    for (int i = 0; i < 300; i++) {
        static const char *const patterns[] = {"(a|b)*x",      "(a*)b(b*)x",    "\\w+ +(a)?x",
                                               "(?:(a)*x|ab)", "((a|b)+)(b*)$", "a*(b*(a*x))"};
        const char *pattern = patterns[i % 6];
        std::string subject;
        for (uint32_t len = 100 + next(300); len > 0; len--)
            subject += "aab b"[next(5)];
        Rex r(pattern);
        ASSERT_NE(r.exp, nullptr);
        if (!agrees_with_reference(r.exp, pattern, subject, 20000000, &compared))
            return;
    }
}

TEST(Rex, MemoHitsLeaveTheGroupsOfTheLoopsTheyReplace)
{
    // The first start runs (a)* from 0 and fails; the second takes that
    // loop's end from the memo and must still record group 1 as the loop
    // itself would have (its last repetition, although the alternative failed).
    using V = std::vector<std::string>;
    for (SQInteger after : {0, 1}) {
        Rex r("(?:(a)*x|ab)");
        ASSERT_NE(r.exp, nullptr);
        sqstd_rex_setmemoafter(r.exp, after);
        std::string text = "aab";
        ASSERT_TRUE(
            sqstd_rex_searchrange(r.exp, text.data(), text.data() + text.size(), nullptr, nullptr));
        V got;
        for (SQInteger g = 0; g < 2; g++) {
            SQRexMatch m;
            sqstd_rex_getsubexp(r.exp, g, &m);
            got.push_back(std::to_string(m.begin - text.data()) + "," +
                          std::to_string(m.begin + m.len - text.data()));
        }
        EXPECT_EQ(got, (V{"1,3", "1,2"})) << "memo after " << after;
    }
}

TEST(Rex, StepLimitCanBeLowered)
{
    Rex r("a*a*b");
    ASSERT_NE(r.exp, nullptr);
    std::string text(200, 'a');
    sqstd_rex_setsteplimit(r.exp, 50);
    EXPECT_FALSE(
        sqstd_rex_searchrange(r.exp, text.data(), text.data() + text.size(), nullptr, nullptr));
    EXPECT_STREQ(sqstd_rex_geterror(r.exp), "match step limit exceeded");
    // The error belongs to one call: the next one starts afresh.
    EXPECT_TRUE(sqstd_rex_match(r.exp, "ab"));
    EXPECT_EQ(sqstd_rex_geterror(r.exp), nullptr);
}

} // namespace
