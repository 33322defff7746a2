// SQLexer: turns the bytes of a script, pulled one at a time from a reader
// callback, into tokens for the compiler. It keeps the line and column of the
// lookahead byte for error messages and line information, and reports every
// lexical error through an error callback that never returns (the compiler
// unwinds the whole compilation from there).
#pragma once

#include "sqobject.h"
#include "squtils.h"

// Token codes. A single-character token is its own character code; end of
// input is 0; a line break is reported only through the previous token (10).
enum SQTokenCode : SQInteger {
    SQTOK_IDENTIFIER = 258,
    SQTOK_STRING = 259,
    SQTOK_INTEGER = 260,
    SQTOK_FLOAT = 261,
    SQTOK_BASE = 262,
    SQTOK_DELETE = 263,
    SQTOK_EQ = 264,
    SQTOK_NE = 265,
    SQTOK_LE = 266,
    SQTOK_GE = 267,
    SQTOK_SWITCH = 268,
    SQTOK_AND = 270,
    SQTOK_OR = 271,
    SQTOK_IF = 272,
    SQTOK_ELSE = 273,
    SQTOK_WHILE = 274,
    SQTOK_BREAK = 275,
    SQTOK_FOR = 276,
    SQTOK_DO = 277,
    SQTOK_NULL = 278,
    SQTOK_FOREACH = 279,
    SQTOK_IN = 280,
    SQTOK_NEWSLOT = 281,
    SQTOK_LOCAL = 283,
    SQTOK_CLONE = 284,
    SQTOK_FUNCTION = 285,
    SQTOK_RETURN = 286,
    SQTOK_TYPEOF = 287,
    SQTOK_PLUSEQ = 289,
    SQTOK_MINUSEQ = 290,
    SQTOK_CONTINUE = 291,
    SQTOK_YIELD = 292,
    SQTOK_TRY = 293,
    SQTOK_CATCH = 294,
    SQTOK_THROW = 295,
    SQTOK_SHIFTL = 296,
    SQTOK_SHIFTR = 297,
    SQTOK_RESUME = 298,
    SQTOK_DOUBLE_COLON = 299,
    SQTOK_CASE = 300,
    SQTOK_DEFAULT = 301,
    SQTOK_THIS = 302,
    SQTOK_PLUSPLUS = 303,
    SQTOK_MINUSMINUS = 304,
    SQTOK_3WAYSCMP = 305,
    SQTOK_USHIFTR = 306,
    SQTOK_CLASS = 307,
    SQTOK_EXTENDS = 308,
    SQTOK_CONSTRUCTOR = 310,
    SQTOK_INSTANCEOF = 311,
    SQTOK_VARPARAMS = 312,
    SQTOK_LINE = 313,
    SQTOK_FILE = 314,
    SQTOK_TRUE = 315,
    SQTOK_FALSE = 316,
    SQTOK_MULEQ = 317,
    SQTOK_DIVEQ = 318,
    SQTOK_MODEQ = 319,
    SQTOK_ATTR_OPEN = 320,
    SQTOK_ATTR_CLOSE = 321,
    SQTOK_STATIC = 322,
    SQTOK_ENUM = 323,
    SQTOK_CONST = 324,
    SQTOK_RAWCALL = 325,
    SQTOK_ASYNC = 326,
    SQTOK_AWAIT = 327,
};

// Receives a lexical or compile error message; must not return.
using SQCompilerErrorFunc = void (*)(void *target, const SQChar *message);

// The other way to feed the lexer, for the runtime's own loaders that hold
// their source in buffers: stores a pointer to the next run of bytes in
// *block and returns its length, 0 at the end of the input. A zero byte in a
// run ends the input, as a reader's 0 does.
using SQLEXBLOCKFUNC = SQInteger (*)(SQUserPointer up, const SQChar **block);

// Where a lexer takes its bytes from: exactly one of the two functions.
struct SQLexSource {
    SQLEXREADFUNC bytes = nullptr;
    SQLEXBLOCKFUNC blocks = nullptr;
    SQUserPointer up = nullptr;
};

struct SQLexer {
    SQLexer() = default;
    ~SQLexer() = default;
    SQLexer(const SQLexer &) = delete;
    SQLexer &operator=(const SQLexer &) = delete;

    void Init(SQSharedState *ss, SQLEXREADFUNC reader, SQUserPointer reader_up,
              SQCompilerErrorFunc efunc, void *etarget)
    {
        Init(ss, SQLexSource{reader, nullptr, reader_up}, efunc, etarget);
    }
    void Init(SQSharedState *ss, const SQLexSource &source, SQCompilerErrorFunc efunc,
              void *etarget);
    [[noreturn]] void Error(const SQChar *message);
    SQInteger Lex();
    // The keyword text of a token code, or null when the code is no keyword.
    const SQChar *Tok2Str(SQInteger token) const;

    // Token values of the last token.
    const SQChar *_svalue = nullptr; // identifier or string text (NUL-terminated)
    SQObjectPtr _idstring; // the interned text of the last identifier (null after other keywords)
    SQInteger _nvalue = 0;
    SQFloat _fvalue = 0;
    // Bytes of the last identifier, string or number including the
    // terminating NUL (strings may contain NUL bytes of their own).
    sqvector<SQChar> _longstr;

    SQInteger _curtoken = 0;
    SQInteger _prevtoken = -1;
    SQInteger _currentline = 1;
    SQInteger _currentcolumn = 0; // column of the lookahead byte
    SQInteger _lasttokenline = 1; // line at which the last Lex() started

  private:
    // Moves to the next byte of the input: from the current run when there
    // is one (the common case, kept inline), else through NextSlow.
    void Next()
    {
        _currentcolumn++;
        if (_run != _runend) {
            _currdata = static_cast<unsigned char>(*_run++);
            if (_currdata != 0)
                return;
            EndOfInput();
            return;
        }
        NextSlow();
    }
    void NextSlow();
    void EndOfInput()
    {
        _reached_eof = true;
        _currdata = 0;
        _run = _runend = nullptr;
    }
    SQInteger Return(SQInteger token)
    {
        _prevtoken = _curtoken;
        _curtoken = token;
        return token;
    }
    void NewLine();
    SQInteger ReadId();
    SQInteger IdToken(const SQChar *text, SQInteger len);
    enum class NumberKind { integer, decimal_float, hexadecimal, octal };
    SQInteger ReadNumber();
    SQInteger NumberValue(NumberKind kind, const SQChar *digits, const SQChar *end);
    void SkipInRun(const SQChar *end);
    SQInteger ReadString(SQInteger delimiter, bool verbatim);
    bool ReadStringBytes(SQInteger delimiter, bool verbatim);
    void ReadHexEscape(SQChar *dest, SQInteger maxdigits);
    void AppendUtf8(SQUnsignedInteger codepoint);
    void LexBlockComment();
    void LexLineComment();
    void Append(SQChar c) { _longstr.push_back(c); }
    void Terminate() { _longstr.push_back('\0'); }

    SQObjectPtr _keywords; // table: keyword string -> token code
    SQSharedState *_sharedstate = nullptr;
    SQLexSource _source;
    const SQChar *_run = nullptr; // unread bytes of the current run
    const SQChar *_runend = nullptr;
    SQCompilerErrorFunc _errfunc = nullptr;
    void *_errtarget = nullptr;
    SQInteger _currdata = 0; // lookahead byte, 0 at end of input
    bool _reached_eof = false;
};
