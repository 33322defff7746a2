// The lexer on its own: tokens and their values, line and column tracking,
// the previous-token rule for line breaks, keywords, and every lexical
// error message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "sqlexer.h"
#include "sqstate.h"
#include "sqvm.h"

namespace
{

struct LexFailure {
    std::string message;
};

void throw_failure(void *, const SQChar *message)
{
    throw LexFailure{message};
}

struct Source {
    std::string text;
    size_t pos = 0;
};

SQInteger read_source(SQUserPointer up)
{
    auto *s = static_cast<Source *>(up);
    if (s->pos >= s->text.size())
        return 0;
    return (unsigned char)s->text[s->pos++];
}

// The same text handed out in runs: run sizes cycle through `sizes`.
struct RunSource {
    std::string text;
    std::vector<size_t> sizes;
    size_t pos = 0, next = 0;
};

SQInteger read_runs(SQUserPointer up, const SQChar **block)
{
    auto *s = static_cast<RunSource *>(up);
    size_t n = std::min(s->sizes[s->next++ % s->sizes.size()], s->text.size() - s->pos);
    *block = s->text.data() + s->pos;
    s->pos += n;
    return (SQInteger)n;
}

struct Token {
    SQInteger code = 0;
    SQInteger integer = 0;
    SQFloat real = 0;
    std::string text; // identifier or string bytes (may hold NUL bytes)
    SQInteger line = 0, column = 0, prev = 0;

    bool operator==(const Token &o) const
    {
        return code == o.code && integer == o.integer && real == o.real && text == o.text &&
               line == o.line && column == o.column && prev == o.prev;
    }
};

class LexerTest : public ::testing::Test
{
  protected:
    void SetUp() override { v = sq_open(1024); }
    void TearDown() override { sq_close(v); }

    // All tokens of `text`; a lexical error is reported through `error`.
    // With run sizes the text reaches the lexer in runs of those sizes
    // instead of byte by byte.
    std::vector<Token> lex(const std::string &text, const std::vector<size_t> &runs = {})
    {
        std::vector<Token> tokens;
        error.clear();
        Source src{text};
        RunSource blocks{text, runs};
        SQLexer lexer;
        try {
            if (runs.empty())
                lexer.Init(_ss(v), read_source, &src, throw_failure, nullptr);
            else
                lexer.Init(_ss(v), SQLexSource{nullptr, read_runs, &blocks}, throw_failure,
                           nullptr);
            SQInteger t;
            while ((t = lexer.Lex()) != 0) {
                Token tok;
                tok.code = t;
                if (t == SQTOK_INTEGER)
                    tok.integer = lexer._nvalue;
                if (t == SQTOK_FLOAT)
                    tok.real = lexer._fvalue;
                if (t == SQTOK_STRING)
                    tok.text.assign(lexer._svalue, lexer._longstr.size() - 1);
                if (t == SQTOK_IDENTIFIER || t == SQTOK_CONSTRUCTOR)
                    tok.text = lexer._svalue;
                tok.line = lexer._currentline;
                tok.column = lexer._currentcolumn;
                tok.prev = lexer._prevtoken;
                tokens.push_back(tok);
            }
        } catch (const LexFailure &f) {
            error = f.message;
        }
        return tokens;
    }

    std::vector<SQInteger> codes(const std::string &text)
    {
        std::vector<SQInteger> out;
        for (const Token &t : lex(text))
            out.push_back(t.code);
        return out;
    }

    HSQUIRRELVM v = nullptr;
    std::string error;
};

TEST_F(LexerTest, OperatorsAndPunctuation)
{
    struct Case {
        const char *text;
        std::vector<SQInteger> tokens;
    } cases[] = {
        {"== = != ! <= < <- << </ <=>",
         {SQTOK_EQ, '=', SQTOK_NE, '!', SQTOK_LE, '<', SQTOK_NEWSLOT, SQTOK_SHIFTL, SQTOK_ATTR_OPEN,
          SQTOK_3WAYSCMP}},
        {">= > >> >>>", {SQTOK_GE, '>', SQTOK_SHIFTR, SQTOK_USHIFTR}},
        {"+ += ++ - -= -- * *= % %= / /= />",
         {'+', SQTOK_PLUSEQ, SQTOK_PLUSPLUS, '-', SQTOK_MINUSEQ, SQTOK_MINUSMINUS, '*', SQTOK_MULEQ,
          '%', SQTOK_MODEQ, '/', SQTOK_DIVEQ, SQTOK_ATTR_CLOSE}},
        {"& && | || : :: . ...",
         {'&', SQTOK_AND, '|', SQTOK_OR, ':', SQTOK_DOUBLE_COLON, '.', SQTOK_VARPARAMS}},
        {"(){}[];,?^~@", {'(', ')', '{', '}', '[', ']', ';', ',', '?', '^', '~', '@'}},
        {"f(...)", {SQTOK_IDENTIFIER, '(', SQTOK_VARPARAMS, ')'}},
        // Bytes the lexer does not know are handed on as themselves.
        {"$ \x80", {'$', 0x80}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codes(c.text), c.tokens) << c.text;
        EXPECT_EQ(error, "") << c.text;
    }
}

TEST_F(LexerTest, RunsOfAnySizeLexAsSingleBytes)
{
    // Identifiers, keywords, strings and comments cut anywhere by the run
    // boundaries give the same tokens, values, lines and columns as bytes
    // read one at a time; a zero byte ends the input either way.
    std::string text =
        "local identifier_longer_than_a_run = \"str\\ting\" + @\"verb\n\"\"x\"\"\";\n"
        "  while (x <= 0x1F) { y += 1.5e3; } // comment\n/* block\n */ constructor "
        "12345 0.25 1.2.3 012 08 0 0x 7e2 \"plain\" \"\" 'q' \"tab\\there\" 99\n"
        "'c' __FILE__ rawcall a..b";
    std::vector<Token> bytes = lex(text);
    std::string bytes_error = error;
    ASSERT_GT(bytes.size(), 30u) << error;
    EXPECT_EQ(bytes_error, "invalid token '..'"); // the whole text was read
    for (const std::vector<size_t> &runs :
         std::vector<std::vector<size_t>>{{1}, {2}, {3}, {4}, {5, 1, 7}, {16}, {text.size()}}) {
        EXPECT_EQ(lex(text, runs), bytes) << runs[0];
        EXPECT_EQ(error, bytes_error);
    }
    std::string zero = "alpha beta";
    zero[8] = '\0';
    std::vector<Token> cut = lex(zero);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].text, "be");
    EXPECT_EQ(lex(zero, {4}), cut);
    EXPECT_EQ(lex(zero, {64}), cut);
    // A zero byte right after a number, and one inside a string.
    for (std::string text : {std::string("x = 12\0 y", 9), std::string("\"ab\0cd\" x", 10)}) {
        std::vector<Token> one_by_one = lex(text);
        std::string message = error;
        EXPECT_EQ(lex(text, {64}), one_by_one);
        EXPECT_EQ(error, message);
    }
    EXPECT_EQ(error, "unfinished string");
}

TEST_F(LexerTest, KeywordsAndIdentifiers)
{
    std::vector<Token> t = lex("while async await __LINE__ __FILE__ rawcall constructor "
                               "_x1 asyncx Await");
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[0].code, SQTOK_WHILE);
    EXPECT_EQ(t[1].code, SQTOK_ASYNC);
    EXPECT_EQ(t[2].code, SQTOK_AWAIT);
    EXPECT_EQ(t[3].code, SQTOK_LINE);
    EXPECT_EQ(t[4].code, SQTOK_FILE);
    EXPECT_EQ(t[5].code, SQTOK_RAWCALL);
    EXPECT_EQ(t[6].code, SQTOK_CONSTRUCTOR);
    EXPECT_EQ(t[6].text, "constructor");
    for (int i = 7; i < 10; i++)
        EXPECT_EQ(t[i].code, SQTOK_IDENTIFIER);
    EXPECT_EQ(t[7].text, "_x1");
    EXPECT_EQ(t[8].text, "asyncx");

    // Every keyword maps back to its text, and nothing else does.
    SQLexer lexer;
    Source src{""};
    lexer.Init(_ss(v), read_source, &src, throw_failure, nullptr);
    const char *words[] = {
        "while",       "do",         "if",       "else",     "break",   "continue", "return",
        "null",        "function",   "local",    "for",      "foreach", "in",       "typeof",
        "base",        "delete",     "try",      "catch",    "throw",   "clone",    "yield",
        "resume",      "switch",     "case",     "default",  "this",    "class",    "extends",
        "constructor", "instanceof", "true",     "false",    "static",  "enum",     "const",
        "async",       "await",      "__LINE__", "__FILE__", "rawcall"};
    ASSERT_EQ(sizeof(words) / sizeof(words[0]), 40u);
    for (const char *w : words) {
        std::vector<Token> one = lex(w);
        ASSERT_EQ(one.size(), 1u) << w;
        const SQChar *back = lexer.Tok2Str(one[0].code);
        ASSERT_NE(back, nullptr) << w;
        EXPECT_STREQ(back, w);
    }
    EXPECT_EQ(lexer.Tok2Str(SQTOK_IDENTIFIER), nullptr);
    EXPECT_EQ(lexer.Tok2Str(SQTOK_EQ), nullptr);
}

TEST_F(LexerTest, Numbers)
{
    struct IntCase {
        const char *text;
        SQInteger value;
    } ints[] = {
        {"0", 0},
        {"42", 42},
        {"012", 10},
        {"00", 0},
        {"08", 8}, // not octal: 8 is no octal digit
        {"0x", 0},
        {"0xff", 255},
        {"0XFF", 255},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MIN}, // wraps silently
        {"'a'", 'a'},
        {"'\\n'", 10},
        {"'\\xFF'", -1}, // a character constant is a signed byte
    };
    for (const IntCase &c : ints) {
        std::vector<Token> t = lex(c.text);
        ASSERT_EQ(t.size(), 1u) << c.text << " error " << error;
        EXPECT_EQ(t[0].code, SQTOK_INTEGER) << c.text;
        EXPECT_EQ(t[0].integer, c.value) << c.text;
    }
    struct FloatCase {
        const char *text;
        SQFloat value;
    } floats[] = {
        {"0.5", 0.5f},
        {"1e5", 1e5f},
        {"1.5e-3", 1.5e-3f},
        {"2E+2", 200.0f},
        {"1.2.3", 1.2f}, // the text after the second dot is consumed and ignored
        {"3.", 3.0f},
        // Beyond the range of a double: infinity, and zero below it.
        {"1e999", INFINITY},
        {"1e-999", 0.0f},
        // Rounded to a double first, then to a float: this text lies just
        // above the midpoint of 1 and the next float, but its nearest double
        // is the midpoint itself, which rounds to even.
        {"0.1", (SQFloat)0.1},
        {"1.0000000596046447753906251", 1.0f},
    };
    for (const FloatCase &c : floats) {
        std::vector<Token> t = lex(c.text);
        ASSERT_EQ(t.size(), 1u) << c.text << " error " << error;
        EXPECT_EQ(t[0].code, SQTOK_FLOAT) << c.text;
        EXPECT_EQ(t[0].real, c.value) << c.text;
    }
    // A minus sign is never part of the number.
    EXPECT_EQ(codes("-1"), (std::vector<SQInteger>{'-', SQTOK_INTEGER}));
    // 16 hex digits are the most that fit.
    EXPECT_EQ(lex("0x0123456789abcdef")[0].integer, 0x0123456789abcdefLL);
}

TEST_F(LexerTest, FloatsIgnoreTheProcessLocale)
{
    std::vector<Token> t;
    {
        CommaLocale comma;
        if (!comma.active())
            GTEST_SKIP() << "localedef could not build a decimal-comma locale";
        t = lex("1.25 2.5e1 1e999");
    }
    ASSERT_EQ(t.size(), 3u) << error;
    EXPECT_EQ(t[0].real, 1.25f);
    EXPECT_EQ(t[1].real, 25.0f);
    EXPECT_EQ(t[2].real, INFINITY);
}

TEST_F(LexerTest, Strings)
{
    struct Case {
        const char *text;
        std::string bytes;
    } cases[] = {
        {"\"abc\"", "abc"},
        {"\"\\t\\a\\b\\n\\r\\v\\f\\\\\\\"\\'\"", "\t\a\b\n\r\v\f\\\"'"},
        {"\"a\\0b\"", std::string("a\0b", 3)}, // embedded NUL survives
        {"\"\\x41\"", "A"},
        {"\"\\x4142\"", "A42"}, // at most two hex digits
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},
        {"\"\\U0001F600\"", "\xF0\x9F\x98\x80"},
        {"\"\\U00110000\"", ""}, // beyond Unicode: nothing
        {"\"\\u7\"", "\x07"},
        {"@\"a\"\"b\"", "a\"b"},
        {"@\"c:\\dir\"", "c:\\dir"},
        {"@\"two\nlines\"", "two\nlines"},
    };
    for (const Case &c : cases) {
        std::vector<Token> t = lex(c.text);
        ASSERT_EQ(t.size(), 1u) << c.text << " error " << error;
        EXPECT_EQ(t[0].code, SQTOK_STRING) << c.text;
        EXPECT_EQ(t[0].text, c.bytes) << c.text;
    }
}

TEST_F(LexerTest, CommentsAreSkipped)
{
    EXPECT_EQ(codes("a # comment ; b\nc"),
              (std::vector<SQInteger>{SQTOK_IDENTIFIER, SQTOK_IDENTIFIER}));
    EXPECT_EQ(codes("a // comment ; b\nc"),
              (std::vector<SQInteger>{SQTOK_IDENTIFIER, SQTOK_IDENTIFIER}));
    EXPECT_EQ(codes("a /* x \n y */ c"),
              (std::vector<SQInteger>{SQTOK_IDENTIFIER, SQTOK_IDENTIFIER}));
    EXPECT_EQ(codes("/**/"), std::vector<SQInteger>{});
}

TEST_F(LexerTest, LineColumnAndPreviousToken)
{
    Source src{"a\n  b /* one\ntwo */ c\n\n@\"x\ny\" d"};
    SQLexer lexer;
    lexer.Init(_ss(v), read_source, &src, throw_failure, nullptr);
    EXPECT_EQ(lexer._prevtoken, -1);
    EXPECT_EQ(lexer.Lex(), SQTOK_IDENTIFIER); // a
    EXPECT_EQ(lexer._currentline, 1);
    EXPECT_EQ(lexer.Lex(), SQTOK_IDENTIFIER); // b
    EXPECT_EQ(lexer._prevtoken, '\n');        // a line break came before b
    EXPECT_EQ(lexer._currentline, 2);
    EXPECT_EQ(lexer._currentcolumn, 4);       // the byte after "  b"
    EXPECT_EQ(lexer.Lex(), SQTOK_IDENTIFIER); // c, after a comment spanning a line
    EXPECT_EQ(lexer._prevtoken, SQTOK_IDENTIFIER);
    EXPECT_EQ(lexer._currentline, 3);
    EXPECT_EQ(lexer.Lex(), SQTOK_STRING); // verbatim string over two lines
    EXPECT_EQ(lexer._prevtoken, '\n');
    EXPECT_EQ(lexer._lasttokenline, 3); // line where this Lex() started
    EXPECT_EQ(lexer._currentline, 6);
    EXPECT_EQ(lexer.Lex(), SQTOK_IDENTIFIER); // d
    EXPECT_EQ(lexer.Lex(), 0);
    EXPECT_EQ(lexer._prevtoken, SQTOK_IDENTIFIER);
    EXPECT_EQ(lexer.Lex(), 0); // end of input stays the end
}

TEST_F(LexerTest, ErrorsHaveExactMessages)
{
    struct Case {
        std::string text;
        const char *message;
    } cases[] = {
        {"a..b", "invalid token '..'"},
        {"0x11111111111111111", "too many digits for an Hex number"},
        {"019", "invalid octal number"},
        {"1e", "exponent expected"},
        {"1e+", "exponent expected"},
        {"1.5E-x", "exponent expected"},
        {"'ab'", "constant too long"},
        {"''", "empty constant"},
        {"\"abc", "unfinished string"},
        {"@\"abc", "unfinished string"},
        {"\"", "error parsing the string"},
        {"\"ab\ncd\"", "newline in a constant"},
        {"\"\\q\"", "unrecognised escaper char"},
        {"\"\\", "unrecognised escaper char"},
        {"\"\\xg\"", "hexadecimal number expected"},
        {"\"\\u\"", "hexadecimal number expected"},
        {"\"\\U\"", "hexadecimal number expected"},
        {"/* open", "missing \"*/\" in comment"},
        {"/* open *", "missing \"*/\" in comment"},
        {"a \x01", "unexpected character(control)"},
        {"a \x7f", "unexpected character(control)"},
    };
    for (const Case &c : cases) {
        lex(c.text);
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// A reader that yields values no byte can have.
SQInteger read_wide(SQUserPointer up)
{
    int *calls = static_cast<int *>(up);
    return ++*calls == 1 ? 'a' : 300;
}

SQInteger read_after_end(SQUserPointer up)
{
    int *calls = static_cast<int *>(up);
    ++*calls;
    return 0;
}

TEST_F(LexerTest, ReaderResults)
{
    int calls = 0;
    SQLexer lexer;
    std::string message;
    try {
        lexer.Init(_ss(v), read_wide, &calls, throw_failure, nullptr);
        lexer.Lex();
    } catch (const LexFailure &f) {
        message = f.message;
    }
    EXPECT_EQ(message, "Invalid character");

    // Once the reader has reported the end it is not asked again.
    int ends = 0;
    SQLexer lexer2;
    lexer2.Init(_ss(v), read_after_end, &ends, throw_failure, nullptr);
    EXPECT_EQ(lexer2.Lex(), 0);
    EXPECT_EQ(lexer2.Lex(), 0);
    EXPECT_EQ(ends, 1);
}

} // namespace
