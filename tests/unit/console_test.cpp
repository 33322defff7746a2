// The console's entries and completions, below the terminal: which entries
// wait for more lines and which are errors, and which names Tab offers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tazu_console.h"

namespace
{

class ConsoleTest : public HostFixture
{
  protected:
    void TearDown() override
    {
        EXPECT_EQ(sq_gettop(v), 0);
        HostFixture::TearDown();
    }

    void run(const char *source)
    {
        ASSERT_EQ(tazu_vm_dobuffer(v, source, static_cast<SQInteger>(std::strlen(source)), "unit"),
                  SQ_OK);
    }
    // The root-table slot name as text ("missing" when there is none).
    std::string global(const char *name)
    {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        std::string text = "missing";
        if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
            sq_tostring(v, -1);
            const SQChar *s = nullptr;
            sq_getstring(v, -1, &s);
            text = s;
            sq_pop(v, 2);
        }
        sq_pop(v, 1);
        sq_reseterror(v);
        return text;
    }
};

TEST_F(ConsoleTest, EntriesThatOnlyLackTheirEndWaitForMoreLines)
{
    // Nothing of an unfinished entry runs, and nothing is reported.
    const char *unfinished[] = {
        "seen <- 1; function f() {",
        "seen <- 1; x <- [1,",
        "seen <- 1; print(",
        "seen <- 1; s <- @\"first line",
        "seen <- 1; /* a comment",
        "seen <- 1; x <- 2 +",
        "seen <- 1; if (x)",
        "seen <- 1; f( // a comment to the end of the line",
        "=(1 +",
        // The constant of the unfinished entry does not stay declared.
        "const LIMIT = 3; function g() {",
    };
    for (const char *entry : unfinished) {
        EXPECT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::needs_more) << entry;
        EXPECT_EQ(host_errors, "") << entry;
        EXPECT_EQ(global("seen"), "missing") << entry;
    }
    const char use[] = "seen <- LIMIT";
    EXPECT_TRUE(SQ_FAILED(tazu_vm_dobuffer(v, use, sizeof use - 1, "unit")));
    EXPECT_NE(host_errors.find("the index 'LIMIT' does not exist"), std::string::npos)
        << host_errors;
}

TEST_F(ConsoleTest, WrongEntriesAreReportedAtOnce)
{
    struct Case {
        const char *entry;
        const char *error; // text the report contains
    } cases[] = {
        // A plain string cannot go on to the next line.
        {"print(\"open", "error unfinished string"},
        {"foo(]", "expression expected"},
        // An error before an unclosed brace is an error all the same.
        {"x = = 1; if (x) {", "expression expected"},
        {"x <- )", "expression expected"},
        {"\x01", "unexpected character(control)"},
        {"local = 1", "expected 'IDENTIFIER'"},
    };
    for (const Case &c : cases) {
        host_errors.clear();
        EXPECT_EQ(tazu_console_enter(v, c.entry, true), TazuConsoleOutcome::done) << c.entry;
        EXPECT_EQ(host_errors.rfind("interactive line = (", 0), 0u) << host_errors;
        EXPECT_NE(host_errors.find(c.error), std::string::npos) << host_errors;
    }
}

TEST_F(ConsoleTest, LinesJoinedIntoOneEntryRunTogether)
{
    std::string entry = "function twice(a) {";
    ASSERT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::needs_more);
    entry += "\nlocal b = a * 2";
    ASSERT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::needs_more);
    entry += "\nreturn b }";
    ASSERT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::done);
    EXPECT_EQ(tazu_console_enter(v, "result <- twice(21)", true), TazuConsoleOutcome::done);
    EXPECT_EQ(global("result"), "42");
    EXPECT_EQ(host_errors, "");

    // A verbatim string keeps its line break.
    entry = "text <- @\"one";
    ASSERT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::needs_more);
    entry += "\ntwo\"";
    ASSERT_EQ(tazu_console_enter(v, entry, true), TazuConsoleOutcome::done);
    EXPECT_EQ(global("text"), "one\ntwo");

    // Without continuation (standard input is no terminal) an unfinished
    // entry is an error at once.
    EXPECT_EQ(tazu_console_enter(v, "function h() {", false), TazuConsoleOutcome::done);
    EXPECT_NE(host_errors.find("interactive line = (1)"), std::string::npos) << host_errors;
}

TEST_F(ConsoleTest, TabOffersRootNamesAndMembers)
{
    run("alpha_one <- 1; alpha_two <- 2\n"
        "nest <- {inner = {deep = 1, deeper = 2}, other = 3, [\"not a name\"] = 4, [5] = 5}\n"
        "class Shape { area = null; static sides = 0; function grow() {} }\n"
        "class Square extends Shape { side = 1 }\n"
        "sq <- Square()\n"
        "proxy <- {own = 1}.setdelegate({from_delegate = 2})\n"
        "class Lazy { function _get(k) { ::touched <- true; return {} } }\n"
        "lazy <- Lazy()\n");
    struct Case {
        const char *text;
        size_t start;
        std::vector<std::string> names;
    } cases[] = {
        {"alpha_", 0, {"alpha_one", "alpha_two"}},
        {"x <- alpha_t", 5, {"alpha_two"}},
        {"::alpha_o", 2, {"alpha_one"}},
        {"=nest.", 6, {"inner", "other"}},
        {"nest.inner.de", 11, {"deep", "deeper"}},
        {"Square.s", 7, {"side", "sides"}},
        {"print(sq.gr", 9, {"grow"}},
        {"sq.a", 3, {"area"}},
        {"proxy.", 6, {"from_delegate", "own"}},
        {"nest.missing.", 13, {}},
        {"nest.other.", 11, {}},
        {"f().x", 4, {}},
        {"1.5", 2, {}},
        {"nothing_starts_so", 0, {}},
        // Pressing Tab never runs script code (here a _get metamethod).
        {"lazy.any.x", 9, {}},
    };
    for (const Case &c : cases) {
        TazuCompletion found = tazu_console_complete(v, c.text);
        EXPECT_EQ(found.names, c.names) << c.text;
        if (!c.names.empty()) {
            EXPECT_EQ(found.start, c.start) << c.text;
        }
    }
    EXPECT_EQ(global("touched"), "missing");
    // The root table holds the runtime's own names too.
    TazuCompletion found = tazu_console_complete(v, "pri");
    EXPECT_NE(std::find(found.names.begin(), found.names.end(), "print"), found.names.end());
    EXPECT_EQ(host_errors, "");
}

} // namespace
