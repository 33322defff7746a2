// The lexer: keywords, operators, numbers, strings and comments. Every error
// goes to the error callback, which unwinds the compilation, so no state has
// to survive an error.
#include "sqlexer.h"

#include <cstdlib>
#include <cstring>

#include "sqfloattext.h"
#include "sqstring.h"
#include "sqtable.h"

namespace
{

struct Keyword {
    const SQChar *text;
    SQInteger token;
};

const Keyword keywords[] = {
    {"while", SQTOK_WHILE},
    {"do", SQTOK_DO},
    {"if", SQTOK_IF},
    {"else", SQTOK_ELSE},
    {"break", SQTOK_BREAK},
    {"continue", SQTOK_CONTINUE},
    {"return", SQTOK_RETURN},
    {"null", SQTOK_NULL},
    {"function", SQTOK_FUNCTION},
    {"local", SQTOK_LOCAL},
    {"for", SQTOK_FOR},
    {"foreach", SQTOK_FOREACH},
    {"in", SQTOK_IN},
    {"typeof", SQTOK_TYPEOF},
    {"base", SQTOK_BASE},
    {"delete", SQTOK_DELETE},
    {"try", SQTOK_TRY},
    {"catch", SQTOK_CATCH},
    {"throw", SQTOK_THROW},
    {"clone", SQTOK_CLONE},
    {"yield", SQTOK_YIELD},
    {"resume", SQTOK_RESUME},
    {"switch", SQTOK_SWITCH},
    {"case", SQTOK_CASE},
    {"default", SQTOK_DEFAULT},
    {"this", SQTOK_THIS},
    {"class", SQTOK_CLASS},
    {"extends", SQTOK_EXTENDS},
    {"constructor", SQTOK_CONSTRUCTOR},
    {"instanceof", SQTOK_INSTANCEOF},
    {"true", SQTOK_TRUE},
    {"false", SQTOK_FALSE},
    {"static", SQTOK_STATIC},
    {"enum", SQTOK_ENUM},
    {"const", SQTOK_CONST},
    {"async", SQTOK_ASYNC},
    {"await", SQTOK_AWAIT},
    {"__LINE__", SQTOK_LINE},
    {"__FILE__", SQTOK_FILE},
    {"rawcall", SQTOK_RAWCALL},
};

// No keyword is longer than this; longer identifiers skip the lookup.
constexpr SQInteger max_keyword_length = 11;

// The keywords in an open-addressed table keyed by length and the first and
// last letters, so that telling an identifier from a keyword costs a probe
// or two and no string. (The lexer's keyword table of strings stays the one
// that Tok2Str walks.)
class KeywordIndex
{
  public:
    KeywordIndex()
    {
        for (const Keyword &k : keywords) {
            SQInteger len = (SQInteger)std::strlen(k.text);
            SQUnsignedInteger i = slot(k.text, len);
            while (_slots[i].text)
                i = (i + 1) & (size - 1);
            _slots[i] = Slot{k.text, len, k.token};
            _lengths[(unsigned char)k.text[0]] |= 1u << len;
        }
    }
    SQInteger Token(const SQChar *text, SQInteger len) const
    {
        // Most identifiers are ruled out by their first letter and length.
        if (!(_lengths[(unsigned char)text[0]] & (1u << len)))
            return SQTOK_IDENTIFIER;
        for (SQUnsignedInteger i = slot(text, len); _slots[i].text; i = (i + 1) & (size - 1)) {
            const Slot &k = _slots[i];
            if (k.len == len && k.text[0] == text[0] && std::memcmp(k.text, text, (size_t)len) == 0)
                return k.token;
        }
        return SQTOK_IDENTIFIER;
    }

  private:
    struct Slot {
        const SQChar *text;
        SQInteger len;
        SQInteger token;
    };
    static constexpr SQUnsignedInteger size = 128;
    static SQUnsignedInteger slot(const SQChar *text, SQInteger len)
    {
        return ((SQUnsignedInteger)(unsigned char)text[0] * 7 +
                (SQUnsignedInteger)(unsigned char)text[len - 1] * 3 + (SQUnsignedInteger)len) &
               (size - 1);
    }
    Slot _slots[size] = {};
    uint32_t _lengths[256] = {}; // per first letter: bit n set when a keyword has n letters
};

const KeywordIndex keyword_index;

// Bytes that continue an identifier: ASCII letters, digits and `_`.
struct IdChars {
    bool table[256] = {};
    constexpr IdChars()
    {
        for (int c = 0; c < 256; c++)
            table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_';
    }
};
constexpr IdChars id_chars;

// Bytes that end the plain part of a quoted string: the quotes, escapes,
// line breaks and the end of the input.
struct StringStops {
    bool table[256] = {};
    constexpr StringStops()
    {
        for (int c : {int('"'), int('\''), int('\\'), int('\n'), 0})
            table[c] = true;
    }
};
constexpr StringStops string_stops;

bool is_id_char(SQInteger c)
{
    return c >= 0 && c < 256 && id_chars.table[c];
}

// Digits of a hexadecimal literal that fit in 64 bits.
constexpr SQUnsignedInteger max_hex_digits = 16;

// Character classes in plain ASCII, independent of the C locale.
bool is_digit(SQInteger c)
{
    return c >= '0' && c <= '9';
}
bool is_octal_digit(SQInteger c)
{
    return c >= '0' && c <= '7';
}
bool is_hex_digit(SQInteger c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alpha(SQInteger c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_control(SQInteger c)
{
    return (c >= 0 && c < 0x20) || c == 0x7F;
}
SQInteger hex_value(SQInteger c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

void SQLexer::Init(SQSharedState *ss, const SQLexSource &source, SQCompilerErrorFunc efunc,
                   void *etarget)
{
    _sharedstate = ss;
    _errfunc = efunc;
    _errtarget = etarget;
    _keywords = SQTable::Create(ss, 37);
    for (const Keyword &k : keywords) {
        SQObjectPtr name(SQString::Create(ss, k.text));
        _table(_keywords)->NewSlot(name, SQObjectPtr(k.token));
    }
    _source = source;
    _run = _runend = nullptr;
    _lasttokenline = _currentline = 1;
    _currentcolumn = 0;
    _prevtoken = -1;
    _curtoken = 0;
    _reached_eof = false;
    Next();
}

void SQLexer::Error(const SQChar *message)
{
    _errfunc(_errtarget, message);
    // The callback unwinds; reaching this point is a broken callback.
    std::abort();
}

// The current run is used up (the column is already counted): fetches the
// next run, or the next byte from a reader.
void SQLexer::NextSlow()
{
    if (_reached_eof) {
        // The source is not asked again once it has reported the end.
        _currdata = 0;
        return;
    }
    if (_source.blocks) {
        const SQChar *block = nullptr;
        SQInteger n = _source.blocks(_source.up, &block);
        if (n <= 0 || !block) {
            EndOfInput();
            return;
        }
        _run = block;
        _runend = block + n;
        _currdata = static_cast<unsigned char>(*_run++);
        if (_currdata == 0)
            EndOfInput();
        return;
    }
    SQInteger t = _source.bytes(_source.up);
    if (t > 255 || t < 0)
        Error("Invalid character");
    if (t == 0) {
        EndOfInput();
        return;
    }
    _currdata = t;
}

// Called with a newline as the lookahead byte: counts the line and moves to
// the first byte of the next one.
void SQLexer::NewLine()
{
    _currentline++;
    Next();
    _currentcolumn = 1;
}

const SQChar *SQLexer::Tok2Str(SQInteger token) const
{
    SQObjectPtr refpos, key, val;
    SQInteger idx;
    while ((idx = _table(_keywords)->Next(false, refpos, key, val)) != -1) {
        refpos = idx;
        if (type(val) == SQT_INTEGER && _integer(val) == token && type(key) == SQT_STRING)
            return _stringval(key);
    }
    return nullptr;
}

void SQLexer::LexBlockComment()
{
    for (;;) {
        switch (_currdata) {
        case '*':
            Next();
            if (_currdata == '/') {
                Next();
                return;
            }
            break;
        case '\n': NewLine(); break;
        case 0: Error("missing \"*/\" in comment");
        default: Next(); break;
        }
    }
}

void SQLexer::LexLineComment()
{
    while (_currdata != '\n' && _currdata != 0)
        Next();
}

SQInteger SQLexer::Lex()
{
    _lasttokenline = _currentline;
    while (_currdata != 0) {
        switch (_currdata) {
        case '\t':
        case '\r':
        case ' ': Next(); continue;
        case '\n':
            // A line break is not a token of its own: it becomes the
            // previous token of the next real one.
            _prevtoken = _curtoken;
            _curtoken = '\n';
            NewLine();
            continue;
        case '#': LexLineComment(); continue;
        case '/':
            Next();
            switch (_currdata) {
            case '*':
                Next();
                LexBlockComment();
                continue;
            case '/': LexLineComment(); continue;
            case '=': Next(); return Return(SQTOK_DIVEQ);
            case '>': Next(); return Return(SQTOK_ATTR_CLOSE);
            default: return Return('/');
            }
        case '=':
            Next();
            if (_currdata != '=')
                return Return('=');
            Next();
            return Return(SQTOK_EQ);
        case '<':
            Next();
            switch (_currdata) {
            case '=':
                Next();
                if (_currdata == '>') {
                    Next();
                    return Return(SQTOK_3WAYSCMP);
                }
                return Return(SQTOK_LE);
            case '-': Next(); return Return(SQTOK_NEWSLOT);
            case '<': Next(); return Return(SQTOK_SHIFTL);
            case '/': Next(); return Return(SQTOK_ATTR_OPEN);
            default: return Return('<');
            }
        case '>':
            Next();
            if (_currdata == '=') {
                Next();
                return Return(SQTOK_GE);
            }
            if (_currdata == '>') {
                Next();
                if (_currdata == '>') {
                    Next();
                    return Return(SQTOK_USHIFTR);
                }
                return Return(SQTOK_SHIFTR);
            }
            return Return('>');
        case '!':
            Next();
            if (_currdata != '=')
                return Return('!');
            Next();
            return Return(SQTOK_NE);
        case '@': {
            Next();
            if (_currdata != '"')
                return Return('@');
            SQInteger t = ReadString('"', true);
            if (t == -1)
                Error("error parsing the string");
            return Return(t);
        }
        case '"':
        case '\'': {
            SQInteger t = ReadString(_currdata, false);
            if (t == -1)
                Error("error parsing the string");
            return Return(t);
        }
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case ';':
        case ',':
        case '?':
        case '^':
        case '~': {
            SQInteger c = _currdata;
            Next();
            return Return(c);
        }
        case '.':
            Next();
            if (_currdata != '.')
                return Return('.');
            Next();
            if (_currdata != '.')
                Error("invalid token '..'");
            Next();
            return Return(SQTOK_VARPARAMS);
        case '&':
            Next();
            if (_currdata != '&')
                return Return('&');
            Next();
            return Return(SQTOK_AND);
        case '|':
            Next();
            if (_currdata != '|')
                return Return('|');
            Next();
            return Return(SQTOK_OR);
        case ':':
            Next();
            if (_currdata != ':')
                return Return(':');
            Next();
            return Return(SQTOK_DOUBLE_COLON);
        case '*':
            Next();
            if (_currdata != '=')
                return Return('*');
            Next();
            return Return(SQTOK_MULEQ);
        case '%':
            Next();
            if (_currdata != '=')
                return Return('%');
            Next();
            return Return(SQTOK_MODEQ);
        case '-':
            Next();
            if (_currdata == '=') {
                Next();
                return Return(SQTOK_MINUSEQ);
            }
            if (_currdata == '-') {
                Next();
                return Return(SQTOK_MINUSMINUS);
            }
            return Return('-');
        case '+':
            Next();
            if (_currdata == '=') {
                Next();
                return Return(SQTOK_PLUSEQ);
            }
            if (_currdata == '+') {
                Next();
                return Return(SQTOK_PLUSPLUS);
            }
            return Return('+');
        default: {
            if (is_digit(_currdata))
                return Return(ReadNumber());
            if (is_alpha(_currdata) || _currdata == '_')
                return Return(ReadId());
            SQInteger c = _currdata;
            if (is_control(c))
                Error("unexpected character(control)");
            // Anything else (a stray '$', a byte of 128 or more) is handed
            // to the compiler, which rejects it where it is not expected.
            Next();
            return Return(c);
        }
        }
    }
    return Return(0);
}

SQInteger SQLexer::ReadId()
{
    SQInteger len;
    if (_run) {
        // The lookahead byte came from the current run (it is _run[-1]).
        // When the identifier ends inside the run, it is interned straight
        // from there; otherwise it is collected byte by byte below.
        const SQChar *start = _run - 1, *p = _run;
        while (p != _runend && id_chars.table[(unsigned char)*p])
            p++;
        if (p != _runend) {
            // The text stays in the run until the next fetch, after IdToken.
            len = p - start;
            _currentcolumn += len;
            _run = p + 1;
            _currdata = (unsigned char)*p;
            if (_currdata == 0)
                EndOfInput();
            return IdToken(start, len);
        }
    }
    _longstr.resize(0);
    do {
        Append((SQChar)_currdata);
        Next();
    } while (is_id_char(_currdata));
    len = (SQInteger)_longstr.size();
    return IdToken(&_longstr[0], len);
}

// The token of the identifier `text` (len bytes). An identifier, and
// `constructor`, which the compiler also takes as a name, is interned in
// _idstring, whose text becomes _svalue; the compiler never asks for the
// string of any other keyword, so none is made for it.
SQInteger SQLexer::IdToken(const SQChar *text, SQInteger len)
{
    SQInteger token = SQTOK_IDENTIFIER;
    if (len <= max_keyword_length)
        token = keyword_index.Token(text, len);
    if (token == SQTOK_IDENTIFIER || token == SQTOK_CONSTRUCTOR) {
        _idstring = SQString::Create(_sharedstate, text, len);
        _svalue = _stringval(_idstring);
    } else {
        _idstring.Null();
    }
    return token;
}

// Moves the lookahead to the byte at `end`, a byte of the current run: the
// bytes before it have been read in one go.
void SQLexer::SkipInRun(const SQChar *end)
{
    _currentcolumn += end - (_run - 1);
    _run = end + 1;
    _currdata = (unsigned char)*end;
    if (_currdata == 0)
        EndOfInput();
}

SQInteger SQLexer::ReadNumber()
{
    // The common numbers, decimal integers and floats without an exponent
    // that end inside the current run (whose byte _run[-1] is the
    // lookahead), are taken from the run in one go. Hexadecimal and octal
    // numbers, exponents and numbers that cross a run go byte by byte.
    if (_run) {
        const SQChar *start = _run - 1, *p = _run;
        bool prefixed =
            *start == '0' && p != _runend && (*p == 'x' || *p == 'X' || is_octal_digit(*p));
        bool is_float = false;
        while (!prefixed && p != _runend && (is_digit(*p) || *p == '.')) {
            is_float |= *p == '.';
            p++;
        }
        if (!prefixed && p != _runend && *p != 'e' && *p != 'E') {
            SkipInRun(p);
            return NumberValue(is_float ? NumberKind::decimal_float : NumberKind::integer, start,
                               p);
        }
    }
    NumberKind kind = NumberKind::integer;
    SQInteger first = _currdata;
    _longstr.resize(0);
    Next();
    if (first == '0' && (_currdata == 'x' || _currdata == 'X')) {
        kind = NumberKind::hexadecimal;
        Next();
        while (is_hex_digit(_currdata)) {
            Append((SQChar)_currdata);
            Next();
        }
        if (_longstr.size() > max_hex_digits)
            Error("too many digits for an Hex number");
    } else if (first == '0' && is_octal_digit(_currdata)) {
        kind = NumberKind::octal;
        while (is_octal_digit(_currdata)) {
            Append((SQChar)_currdata);
            Next();
        }
        if (is_digit(_currdata))
            Error("invalid octal number");
    } else {
        Append((SQChar)first);
        while (_currdata == '.' || is_digit(_currdata) || _currdata == 'e' || _currdata == 'E') {
            if (_currdata == '.') {
                kind = NumberKind::decimal_float;
            } else if (_currdata == 'e' || _currdata == 'E') {
                kind = NumberKind::decimal_float;
                Append((SQChar)_currdata);
                Next();
                if (_currdata == '+' || _currdata == '-') {
                    Append((SQChar)_currdata);
                    Next();
                }
                if (!is_digit(_currdata))
                    Error("exponent expected");
            }
            Append((SQChar)_currdata);
            Next();
        }
    }
    Terminate();
    return NumberValue(kind, &_longstr[0], &_longstr[0] + _longstr.size() - 1);
}

// The value of the number whose digits (without a 0x prefix) are
// [digits, end): sets _fvalue or _nvalue and returns the token.
SQInteger SQLexer::NumberValue(NumberKind kind, const SQChar *digits, const SQChar *end)
{
    SQUnsignedInteger value = 0;
    switch (kind) {
    case NumberKind::decimal_float:
        // The text is converted as far as it forms a number ("1.2.3" is 1.2),
        // with '.' as the decimal point whatever the process locale.
        _fvalue = (SQFloat)sq_parse_decimal_float(digits, end);
        return SQTOK_FLOAT;
    case NumberKind::hexadecimal:
        for (const SQChar *p = digits; p != end; p++)
            value = (value << 4) | (SQUnsignedInteger)hex_value(*p);
        break;
    case NumberKind::octal:
        for (const SQChar *p = digits; p != end; p++)
            value = value * 8 + (SQUnsignedInteger)(*p - '0');
        break;
    case NumberKind::integer:
        // Silent wrap-around: 9223372036854775808 is the most negative integer.
        for (const SQChar *p = digits; p != end; p++)
            value = value * 10 + (SQUnsignedInteger)(*p - '0');
        break;
    }
    _nvalue = (SQInteger)value;
    return SQTOK_INTEGER;
}

void SQLexer::ReadHexEscape(SQChar *dest, SQInteger maxdigits)
{
    Next();
    if (!is_hex_digit(_currdata))
        Error("hexadecimal number expected");
    SQInteger n = 0;
    while (is_hex_digit(_currdata) && n < maxdigits) {
        dest[n++] = (SQChar)_currdata;
        Next();
    }
    dest[n] = 0;
}

void SQLexer::AppendUtf8(SQUnsignedInteger cp)
{
    if (cp < 0x80) {
        Append((SQChar)cp);
    } else if (cp < 0x800) {
        Append((SQChar)(0xC0 | (cp >> 6)));
        Append((SQChar)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        Append((SQChar)(0xE0 | (cp >> 12)));
        Append((SQChar)(0x80 | ((cp >> 6) & 0x3F)));
        Append((SQChar)(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        Append((SQChar)(0xF0 | (cp >> 18)));
        Append((SQChar)(0x80 | ((cp >> 12) & 0x3F)));
        Append((SQChar)(0x80 | ((cp >> 6) & 0x3F)));
        Append((SQChar)(0x80 | (cp & 0x3F)));
    }
    // Code points beyond Unicode append nothing.
}

// Collects the bytes of a string byte by byte, escapes and line breaks
// included, into _longstr (NUL-terminated); the opening delimiter is the
// lookahead byte. False when the input ends right after it.
bool SQLexer::ReadStringBytes(SQInteger delimiter, bool verbatim)
{
    _longstr.resize(0);
    Next();
    if (_currdata == 0)
        return false;
    for (;;) {
        while (_currdata != delimiter) {
            switch (_currdata) {
            case 0: Error("unfinished string");
            case '\n':
                if (!verbatim)
                    Error("newline in a constant");
                Append('\n');
                NewLine();
                break;
            case '\\':
                if (verbatim) {
                    Append('\\');
                    Next();
                    break;
                }
                Next();
                switch (_currdata) {
                case 'x': {
                    SQChar digits[3];
                    ReadHexEscape(digits, 2);
                    Append((SQChar)std::strtoul(digits, nullptr, 16));
                    break;
                }
                case 'u':
                case 'U': {
                    SQChar digits[9];
                    ReadHexEscape(digits, _currdata == 'u' ? 4 : 8);
                    AppendUtf8(std::strtoul(digits, nullptr, 16));
                    break;
                }
                case 't':
                    Append('\t');
                    Next();
                    break;
                case 'a':
                    Append('\a');
                    Next();
                    break;
                case 'b':
                    Append('\b');
                    Next();
                    break;
                case 'n':
                    Append('\n');
                    Next();
                    break;
                case 'r':
                    Append('\r');
                    Next();
                    break;
                case 'v':
                    Append('\v');
                    Next();
                    break;
                case 'f':
                    Append('\f');
                    Next();
                    break;
                case '0':
                    Append('\0');
                    Next();
                    break;
                case '\\':
                    Append('\\');
                    Next();
                    break;
                case '"':
                    Append('"');
                    Next();
                    break;
                case '\'':
                    Append('\'');
                    Next();
                    break;
                default: Error("unrecognised escaper char");
                }
                break;
            default:
                Append((SQChar)_currdata);
                Next();
                break;
            }
        }
        Next();
        // In a verbatim string two double quotes stand for one.
        if (verbatim && _currdata == '"') {
            Append('"');
            Next();
            continue;
        }
        break;
    }
    Terminate();
    return true;
}

// Reads a string or character constant; the opening delimiter is the
// lookahead byte. Returns the token, or -1 when the input ends right after
// the opening delimiter.
SQInteger SQLexer::ReadString(SQInteger delimiter, bool verbatim)
{
    // A plain string (no escape, no line break) that closes inside the
    // current run, whose byte _run[-1] is the opening delimiter, is taken
    // from the run in one go.
    const SQChar *close = nullptr;
    if (_run && !verbatim) {
        const SQChar *p = _run;
        for (;;) {
            while (p != _runend && !string_stops.table[(unsigned char)*p])
                p++;
            // The other quote character is an ordinary byte here.
            if (p != _runend && (*p == '"' || *p == '\'') && *p != delimiter) {
                p++;
                continue;
            }
            break;
        }
        if (p != _runend && *p == delimiter)
            close = p;
    }
    if (close) {
        SQUnsignedInteger len = (SQUnsignedInteger)(close - _run);
        if (_longstr.size() != len + 1)
            _longstr.resize(len + 1);
        std::memcpy(&_longstr[0], _run, len);
        _longstr[len] = '\0';
        SkipInRun(close);
        Next(); // past the closing delimiter
    } else if (!ReadStringBytes(delimiter, verbatim)) {
        return -1;
    }
    SQInteger len = (SQInteger)_longstr.size() - 1;
    if (delimiter == '\'') {
        if (len == 0)
            Error("empty constant");
        if (len > 1)
            Error("constant too long");
        _nvalue = (signed char)_longstr[0];
        return SQTOK_INTEGER;
    }
    _svalue = &_longstr[0];
    return SQTOK_STRING;
}
