// `tazu.json`: `parse` reads one JSON value from a string into script values,
// `stringify` writes a script value as JSON text, compact or indented.
//
// The parser is strict (no comments, no trailing commas, no leading zeros)
// and builds tables, arrays and strings directly as counted engine objects:
// a value under construction is held by an SQObjectPtr on the C++ stack, so
// a failure anywhere simply drops what was built and leaves the VM stack as
// it was. The first error message wins and is reported with the line and
// column where parsing stopped.
//
// The writer walks tables and arrays through the engine's own structures and
// refuses what JSON cannot represent (NaN, infinities, non-string keys,
// functions). An instance is written as the result of its `_tojson` member;
// those calls count against the nesting limit like containers do, so a
// `_tojson` that keeps returning instances ends with the nesting error
// instead of running for ever.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "sqarray.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqvm.h"
#include "tazu_modules.h"

namespace
{

// Containers (and `_tojson` results) nest at most this deep either way.
constexpr int JSON_MAX_DEPTH = 128;
// Longer integer texts are read as floats without trying.
constexpr size_t JSON_MAX_INTEGER_TEXT = 63;
constexpr int JSON_MAX_INDENT = 16;

bool is_json_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends code point `cp` (below 0x110000) as UTF-8.
void append_utf8(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---------------------------------------------------------------------------
// Parsing

class JsonParser
{
  public:
    JsonParser(HSQUIRRELVM vm, const unsigned char *text, size_t length)
        : ss_(_ss(vm)), text_(text), length_(length)
    {
    }

    // Parses the whole input; false with the error text in `message`.
    bool parse(SQObjectPtr &out, std::string &message);

  private:
    bool fail(const char *message)
    {
        if (!error_[0])
            std::snprintf(error_, sizeof error_, "%s", message);
        return false;
    }
    void skip_space()
    {
        while (pos_ < length_ && is_json_space(text_[pos_]))
            pos_++;
    }
    bool at_end() const { return pos_ >= length_; }

    bool value(SQObjectPtr &out);
    bool array(SQObjectPtr &out);
    bool object(SQObjectPtr &out);
    bool string(SQObjectPtr &out);
    bool escape(std::string &out);
    bool read_hex4(size_t at, unsigned &code) const;
    bool number(SQObjectPtr &out);
    bool literal(SQObjectPtr &out);

    SQSharedState *ss_;
    const unsigned char *text_;
    size_t length_;
    size_t pos_ = 0;
    int depth_ = 0;
    char error_[256] = {};
    std::string scratch_; // decoded text of a string with escapes
    // Values of the containers being read (keys and values for tables).
    std::vector<SQObjectPtr> pending_;
};

bool JsonParser::parse(SQObjectPtr &out, std::string &message)
{
    bool ok = value(out);
    bool trailing = false;
    if (ok) {
        skip_space();
        if (at_end())
            return true;
        trailing = true;
    }
    // Lines and columns count from 1 up to where parsing stopped.
    size_t stop = pos_ < length_ ? pos_ : length_;
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < stop; i++) {
        if (text_[i] == '\n') {
            line++;
            line_start = i + 1;
        }
    }
    int col = static_cast<int>(stop - line_start) + 1;
    char buffer[400];
    if (trailing)
        std::snprintf(buffer, sizeof buffer, "json.parse: trailing garbage at line %d, col %d",
                      line, col);
    else
        std::snprintf(buffer, sizeof buffer, "json.parse: %s at line %d, col %d",
                      error_[0] ? error_ : "parse error", line, col);
    message = buffer;
    return false;
}

bool JsonParser::value(SQObjectPtr &out)
{
    skip_space();
    if (at_end())
        return fail("unexpected end of input");
    unsigned char c = text_[pos_];
    switch (c) {
    case '"': return string(out);
    case '[': return array(out);
    case '{': return object(out);
    case 't':
    case 'f':
    case 'n': return literal(out);
    default:
        if (c == '-' || is_digit(c))
            return number(out);
        char message[64];
        std::snprintf(message, sizeof message, "unexpected character '%c'", c);
        return fail(message);
    }
}

// Elements and slots are collected on `pending_` first, so that each array
// and table is made once at its final size instead of growing (and a table
// rehashing) on the way. A nested container uses the entries above its
// parent's and removes them before the parent goes on.
bool JsonParser::array(SQObjectPtr &out)
{
    if (++depth_ > JSON_MAX_DEPTH)
        return fail("nesting too deep");
    pos_++; // '['
    size_t base = pending_.size();
    skip_space();
    if (at_end() || text_[pos_] != ']') {
        // Values are read into a local first: reading a nested container
        // may move the entries of `pending_`.
        SQObjectPtr element;
        for (;;) {
            if (!value(element))
                return false;
            pending_.push_back(std::move(element));
            skip_space();
            if (!at_end() && text_[pos_] == ',') {
                pos_++;
                skip_space();
                continue;
            }
            if (!at_end() && text_[pos_] == ']')
                break;
            return fail("expected ',' or ']' in array");
        }
    }
    pos_++; // ']'
    depth_--;
    size_t count = pending_.size() - base;
    SQArray *array = SQArray::Create(ss_, 0);
    out = array;
    array->Reserve(static_cast<SQInteger>(count));
    for (size_t i = base; i < pending_.size(); i++)
        array->Append(pending_[i]);
    pending_.resize(base);
    return true;
}

bool JsonParser::object(SQObjectPtr &out)
{
    if (++depth_ > JSON_MAX_DEPTH)
        return fail("nesting too deep");
    pos_++; // '{'
    size_t base = pending_.size();
    skip_space();
    if (at_end() || text_[pos_] != '}') {
        SQObjectPtr key, element;
        for (;;) {
            skip_space();
            if (at_end() || text_[pos_] != '"')
                return fail("expected string key");
            if (!string(key))
                return false;
            skip_space();
            if (at_end() || text_[pos_] != ':')
                return fail("expected ':'");
            pos_++;
            skip_space();
            if (!value(element))
                return false;
            pending_.push_back(std::move(key));
            pending_.push_back(std::move(element));
            skip_space();
            if (!at_end() && text_[pos_] == ',') {
                pos_++;
                continue;
            }
            if (!at_end() && text_[pos_] == '}')
                break;
            return fail("expected ',' or '}' in object");
        }
    }
    pos_++; // '}'
    depth_--;
    SQTable *table = SQTable::Create(ss_, static_cast<SQInteger>((pending_.size() - base) / 2));
    out = table;
    // In document order, so a repeated key ends with its last value.
    for (size_t i = base; i < pending_.size(); i += 2)
        table->NewSlot(pending_[i], pending_[i + 1]);
    pending_.resize(base);
    return true;
}

// A string without escapes is made straight from the input bytes; one with
// escapes is decoded into the scratch buffer first.
bool JsonParser::string(SQObjectPtr &out)
{
    pos_++; // opening quote
    size_t start = pos_;
    while (pos_ < length_) {
        unsigned char c = text_[pos_];
        if (c == '"') {
            out = SQString::Create(ss_, reinterpret_cast<const SQChar *>(text_ + start),
                                   static_cast<SQInteger>(pos_ - start));
            pos_++;
            return true;
        }
        if (c == '\\' || c < 0x20)
            break;
        pos_++;
    }
    scratch_.assign(reinterpret_cast<const char *>(text_ + start), pos_ - start);
    while (pos_ < length_) {
        unsigned char c = text_[pos_];
        if (c == '"') {
            out = SQString::Create(ss_, scratch_.data(), static_cast<SQInteger>(scratch_.size()));
            pos_++;
            return true;
        }
        if (c < 0x20)
            return fail("control char in string");
        if (c == '\\') {
            if (!escape(scratch_))
                return false;
            continue;
        }
        scratch_ += static_cast<char>(c);
        pos_++;
    }
    return fail("unterminated string");
}

bool JsonParser::read_hex4(size_t at, unsigned &code) const
{
    if (at > length_ || length_ - at < 4)
        return false;
    code = 0;
    for (size_t i = 0; i < 4; i++) {
        int digit = hex_value(text_[at + i]);
        if (digit < 0)
            return false;
        code = code * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

// Decodes the escape at the current backslash and moves past it.
bool JsonParser::escape(std::string &out)
{
    pos_++; // backslash
    if (at_end())
        return fail("unterminated string");
    unsigned char c = text_[pos_];
    switch (c) {
    case '"': out += '"'; break;
    case '/': out += '/'; break;
    case '\\': out += '\\'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
        unsigned code;
        if (!read_hex4(pos_ + 1, code))
            return fail("bad \\u escape");
        pos_ += 5;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail("lone low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (length_ - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                return fail("lone high surrogate");
            unsigned low;
            if (!read_hex4(pos_ + 2, low) || low < 0xDC00 || low > 0xDFFF)
                return fail("bad surrogate pair");
            pos_ += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }
    default: {
        char message[32];
        std::snprintf(message, sizeof message, "bad escape \\%c", c);
        return fail(message);
    }
    }
    pos_++;
    return true;
}

bool JsonParser::number(SQObjectPtr &out)
{
    size_t start = pos_;
    if (text_[pos_] == '-') {
        pos_++;
        if (at_end())
            return fail("invalid number");
    }
    if (text_[pos_] == '0') {
        pos_++;
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
        while (pos_ < length_ && is_digit(text_[pos_]))
            pos_++;
    } else {
        return fail("invalid number");
    }
    bool is_float = false;
    if (pos_ < length_ && text_[pos_] == '.') {
        pos_++;
        if (at_end() || !is_digit(text_[pos_]))
            return fail("digit expected after '.'");
        while (pos_ < length_ && is_digit(text_[pos_]))
            pos_++;
        is_float = true;
    }
    if (pos_ < length_ && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        pos_++;
        if (pos_ < length_ && (text_[pos_] == '+' || text_[pos_] == '-'))
            pos_++;
        if (at_end() || !is_digit(text_[pos_]))
            return fail("digit expected after exponent");
        while (pos_ < length_ && is_digit(text_[pos_]))
            pos_++;
        is_float = true;
    }
    const char *first = reinterpret_cast<const char *>(text_ + start);
    const char *last = reinterpret_cast<const char *>(text_ + pos_);
    size_t length = pos_ - start;
    if (!is_float && length <= JSON_MAX_INTEGER_TEXT) {
        SQInteger integer;
        auto [end, error] = std::from_chars(first, last, integer, 10);
        if (error == std::errc() && end == last) {
            out = integer;
            return true;
        }
        // Too large for 64 bits: read as a float below.
    }
    // from_chars rounds exactly like strtod; for results out of range it
    // leaves the value alone, and the C library's overflow (infinity) and
    // underflow (zero or subnormal) results are the ones wanted.
    double number;
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) {
        std::string copy(first, length);
        number = g_ascii_strtod(copy.c_str(), nullptr);
    }
    out = static_cast<SQFloat>(number);
    return true;
}

bool JsonParser::literal(SQObjectPtr &out)
{
    static const struct {
        const char *text;
        size_t length;
        int kind; // 0 null, 1 true, 2 false
    } literals[] = {{"true", 4, 1}, {"false", 5, 2}, {"null", 4, 0}};
    for (const auto &lit : literals) {
        if (text_[pos_] != static_cast<unsigned char>(lit.text[0]))
            continue;
        if (length_ - pos_ < lit.length || std::memcmp(text_ + pos_, lit.text, lit.length) != 0)
            return fail("bad literal");
        pos_ += lit.length;
        if (lit.kind == 0)
            out.Null();
        else
            out = lit.kind == 1;
        return true;
    }
    return fail("bad literal");
}

// json.parse(text)
SQInteger json_parse(HSQUIRRELVM vm)
{
    const SQChar *text = nullptr;
    SQInteger length = 0;
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_STRING ||
        SQ_FAILED(sq_getstringandsize(vm, 2, &text, &length)))
        return sq_throwerror(vm, "json.parse: expected a string");
    JsonParser parser(vm, reinterpret_cast<const unsigned char *>(text),
                      static_cast<size_t>(length));
    SQObjectPtr result;
    std::string message;
    if (!parser.parse(result, message))
        return sq_throwerror(vm, message.c_str());
    sq_pushobject(vm, result);
    return 1;
}

// ---------------------------------------------------------------------------
// Writing

// Bytes that a JSON string cannot hold as they are: quote, backslash and
// control characters.
struct EscapeTable {
    bool needs[256] = {};
    constexpr EscapeTable()
    {
        for (int i = 0; i < 0x20; i++)
            needs[i] = true;
        needs[static_cast<int>('"')] = true;
        needs[static_cast<int>('\\')] = true;
    }
};
constexpr EscapeTable kEscape;

class JsonWriter
{
  public:
    JsonWriter(HSQUIRRELVM vm, int indent) : vm_(vm), indent_(indent) {}

    bool write(const SQObject &value, int depth, int nesting);
    const std::string &text() const { return out_; }
    const char *error() const { return error_[0] ? error_ : "json.stringify: error"; }

  private:
    bool fail(const char *message)
    {
        if (!error_[0])
            std::snprintf(error_, sizeof error_, "%s", message);
        return false;
    }
    void newline(int depth)
    {
        if (indent_ > 0) {
            out_ += '\n';
            out_.append(static_cast<size_t>(depth) * static_cast<size_t>(indent_), ' ');
        }
    }
    void hold(const SQObjectPtr &container);
    void write_string(const SQString *s);
    bool write_float(SQFloat f);
    bool write_array(SQArray *array, int depth, int nesting);
    bool write_table(SQTable *table, int depth, int nesting);
    bool write_instance(const SQObject &instance, int depth, int nesting);

    HSQUIRRELVM vm_;
    int indent_;
    std::string out_;
    char error_[160] = {};
};

void JsonWriter::write_string(const SQString *s)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(s->_val);
    size_t length = static_cast<size_t>(s->_len);
    out_ += '"';
    size_t run = 0; // start of the bytes copied as they are
    for (size_t i = 0; i < length; i++) {
        unsigned char c = bytes[i];
        if (!kEscape.needs[c])
            continue;
        out_.append(reinterpret_cast<const char *>(bytes + run), i - run);
        run = i + 1;
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out_ += escape;
        }
        }
    }
    out_.append(reinterpret_cast<const char *>(bytes + run), length - run);
    out_ += '"';
}

// The float widened to double, printed with 17 significant digits (the
// text g_ascii_dtostr gives, without the locale round trip), with ".0"
// added when the text would otherwise read back as an integer.
bool JsonWriter::write_float(SQFloat f)
{
    if (std::isnan(f))
        return fail("json.stringify: NaN is not representable in JSON");
    if (std::isinf(f))
        return fail("json.stringify: Infinity is not representable in JSON");
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(f),
                                std::chars_format::general, 17);
    size_t length = static_cast<size_t>(result.ptr - buffer);
    out_.append(buffer, length);
    if (!std::memchr(buffer, '.', length) && !std::memchr(buffer, 'e', length))
        out_ += ".0";
    return true;
}

bool JsonWriter::write(const SQObject &value, int depth, int nesting)
{
    if (nesting > JSON_MAX_DEPTH)
        return fail("json.stringify: nesting too deep (cycle?)");
    switch (type(value)) {
    case SQT_NULL: out_ += "null"; return true;
    case SQT_BOOL: out_ += _integer(value) ? "true" : "false"; return true;
    case SQT_INTEGER: {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, _integer(value));
        out_.append(buffer, static_cast<size_t>(result.ptr - buffer));
        return true;
    }
    case SQT_FLOAT: return write_float(_float(value));
    case SQT_STRING: write_string(_string(value)); return true;
    case SQT_ARRAY: return write_array(_array(value), depth, nesting);
    case SQT_TABLE: return write_table(_table(value), depth, nesting);
    case SQT_INSTANCE: return write_instance(value, depth, nesting);
    default: return fail("json.stringify: unsupported value type");
    }
}

// Containers being written stay on the VM stack: a `_tojson` below may drop
// every other reference to them, or run a collection that would empty a
// container reachable only from here.
void JsonWriter::hold(const SQObjectPtr &container)
{
    sq_pushobject(vm_, container);
}

bool JsonWriter::write_array(SQArray *array, int depth, int nesting)
{
    if (array->Size() == 0) {
        out_ += "[]";
        return true;
    }
    hold(SQObjectPtr(array));
    out_ += '[';
    SQObjectPtr element;
    // Elements are read by index up to the size seen here; a `_tojson` that
    // shrinks the array makes a later read fail.
    SQInteger size = array->Size();
    for (SQInteger i = 0; i < size; i++) {
        if (!array->Get(i, element)) {
            char message[96];
            std::snprintf(message, sizeof message,
                          "json.stringify: failed to read array element %d", static_cast<int>(i));
            return fail(message);
        }
        if (i > 0)
            out_ += ',';
        newline(depth + 1);
        if (!write(element, depth + 1, nesting + 1))
            return false;
    }
    newline(depth);
    out_ += ']';
    sq_poptop(vm_);
    return true;
}

bool JsonWriter::write_table(SQTable *table, int depth, int nesting)
{
    hold(SQObjectPtr(table));
    SQObjectPtr position(static_cast<SQInteger>(0)), key, element;
    bool first = true;
    out_ += '{';
    SQInteger next;
    while ((next = table->Next(false, position, key, element)) >= 0) {
        position = next;
        if (type(key) != SQT_STRING)
            return fail("json.stringify: table key must be a string");
        if (!first)
            out_ += ',';
        first = false;
        newline(depth + 1);
        write_string(_string(key));
        out_ += ':';
        if (indent_ > 0)
            out_ += ' ';
        if (!write(element, depth + 1, nesting + 1))
            return false;
    }
    if (!first)
        newline(depth);
    out_ += '}';
    sq_poptop(vm_);
    return true;
}

// An instance is written as the result of calling its `_tojson` member; the
// result takes the instance's place at the same depth of indentation, but
// one more level of nesting.
bool JsonWriter::write_instance(const SQObject &instance, int depth, int nesting)
{
    HSQUIRRELVM vm = vm_;
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance);
    sq_pushstring(vm, "_tojson", -1);
    bool found = SQ_SUCCEEDED(sq_get(vm, -2));
    if (!found)
        sq_reseterror(vm);
    SQObjectType kind = found ? sq_gettype(vm, -1) : SQT_NULL;
    if (kind != SQT_CLOSURE && kind != SQT_NATIVECLOSURE) {
        sq_settop(vm, top);
        return fail("json.stringify: instance has no _tojson metamethod");
    }
    sq_pushobject(vm, instance); // this
    if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQTrue))) {
        sq_settop(vm, top);
        return fail("json.stringify: _tojson threw");
    }
    // The result stays on the stack while it is written.
    SQObject result;
    sq_getstackobj(vm, -1, &result);
    if (!write(result, depth, nesting + 1))
        return false;
    sq_settop(vm, top);
    return true;
}

// json.stringify(value [, indent])
SQInteger json_stringify(HSQUIRRELVM vm)
{
    if (sq_gettop(vm) < 2)
        return sq_throwerror(vm, "json.stringify: missing value");
    int indent = 0;
    if (sq_gettop(vm) >= 3 && sq_gettype(vm, 3) == SQT_INTEGER) {
        SQInteger requested = 0;
        sq_getinteger(vm, 3, &requested);
        indent = static_cast<int>(requested < 0                 ? 0
                                  : requested > JSON_MAX_INDENT ? JSON_MAX_INDENT
                                                                : requested);
    }
    // Each nesting level holds its container, or a `_tojson` call with its
    // result, on the stack.
    if (SQ_FAILED(sq_reservestack(vm, 4 * JSON_MAX_DEPTH + 16)))
        return SQ_ERROR;
    SQInteger top = sq_gettop(vm);
    SQObject value;
    sq_getstackobj(vm, 2, &value);
    JsonWriter writer(vm, indent);
    bool ok = writer.write(value, 0, 0);
    sq_settop(vm, top);
    if (!ok)
        return sq_throwerror(vm, writer.error());
    const std::string &text = writer.text();
    sq_pushstring(vm, text.data(), static_cast<SQInteger>(text.size()));
    return 1;
}

} // namespace

void tazu_json_register_helpers(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_TABLE) {
        sq_pushstring(vm, "json", -1);
        sq_newtable(vm);
        static const TazuModuleFunction functions[] = {
            {"parse", json_parse, "json.parse"}, {"stringify", json_stringify, "json.stringify"}};
        tazu_module_add_functions(vm, functions);
        sq_newslot(vm, -3, SQFalse);
    } else {
        sq_reseterror(vm);
    }
    sq_settop(vm, top);
}
