// The string library: printf-like formatting of script values (`format`,
// `printf`, sqstd_format, sqstd_pushstringf), white-space stripping,
// splitting, escaping, prefix and suffix tests, and the `regexp` class over
// the engine in sqstdrex.cpp. Everything talks to the VM through the
// embedding API only.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sqmem.h"
#include "sqstdstream.h"
#include "sqstdstring.h"

namespace
{

// POSIX-locale white space, whatever locale the process has switched to.
bool str_isspace(unsigned char c)
{
    // Accepts the blank and the five control characters from tab (9) to carriage return (13),
    // which are tab, line feed, vertical tab, form feed and carriage return, so the result never
    // depends on the current C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A growable byte buffer on the runtime allocator, freed when it goes out of
// scope so that every early error return releases it.
class ByteBuffer
{
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    // Frees with the capacity as the size, because the runtime allocator is told the size of each
    // block it releases.
    ~ByteBuffer()
    {
        if (data_)
            sq_vm_free(data_, cap_);
    }

    // Makes room for at least `more` bytes after the current length.
    void reserve(SQInteger more)
    {
        // Capacity doubles from 64 until it covers the need: with cap 0 and need 100 it goes 64,
        // then 128. The result is one reallocation, and appends cost amortised constant time.
        SQInteger need = len_ + more;
        if (need <= cap_)
            return;
        SQInteger newcap = cap_ ? cap_ : 64;
        while (newcap < need)
            newcap *= 2;
        data_ = static_cast<SQChar *>(sq_vm_realloc(data_, cap_, newcap));
        cap_ = newcap;
    }
    void append(const SQChar *s, SQInteger n)
    {
        // The reserve comes first because the copy writes straight past the current length.
        reserve(n);
        std::memcpy(data_ + len_, s, n);
        len_ += n;
    }
    void append(SQChar c) { append(&c, 1); }
    // Room after the content, for snprintf to write into.
    SQChar *tail() { return data_ + len_; }
    // Room counts every free byte, including the one snprintf needs for its terminator.
    SQInteger room() const { return cap_ - len_; }
    // Counts bytes a caller has already written at tail(), such as snprintf's output. It must not
    // exceed room().
    void grow(SQInteger n) { len_ += n; }

    const SQChar *data() const { return data_; }
    SQInteger size() const { return len_; }

  private:
    SQChar *data_ = nullptr;
    SQInteger len_ = 0;
    SQInteger cap_ = 0;
};

// Appends one conversion produced by snprintf, retrying with a buffer of the
// exact size the first attempt reported. False when snprintf fails.
template <typename T> bool format_piece(ByteBuffer &out, const char *conversion, T value)
{
    // A first reservation of 128 bytes covers most numeric conversions, so the loop usually runs
    // once.
    out.reserve(128);
    for (;;) {
        // snprintf returns the length the whole conversion needs, whatever room it had, so one
        // failed attempt gives the exact size for the retry.
        int n = std::snprintf(out.tail(), static_cast<size_t>(out.room()), conversion, value);
        if (n < 0)
            return false;
        // The output fits only when n is below room, since the terminator takes one more byte. If
        // the text were cut, snprintf would still return the full n.
        if (n < out.room()) {
            out.grow(n);
            return true;
        }
        // Reserves n + 1 so that the second attempt fits with its terminator. Example: 128 bytes
        // free and a conversion of 300 characters returns 300; 301 bytes are then reserved and the
        // retry succeeds.
        out.reserve(static_cast<SQInteger>(n) + 1);
    }
}

// Appends a string conversion whose value holds zero bytes, which snprintf
// would cut short: the width pads with blanks, the precision limits the bytes.
void format_binary_string(ByteBuffer &out, const SQChar *s, SQInteger len, SQInteger width,
                          SQInteger precision, bool left)
{
    // A precision limits how many bytes are copied, as %.Ns does. For example, precision 2 on
    // "a\0bc" copies "a\0".
    if (precision >= 0 && precision < len)
        len = precision;
    // Padding fills the gap up to the width. Width 5 on the 3 bytes "a\0b" gives 2 blanks, which
    // go before the bytes unless the '-' flag asked for left alignment.
    SQInteger pad = width > len ? width - len : 0;
    if (!left)
        for (SQInteger i = 0; i < pad; i++)
            out.append(' ');
    out.append(s, len);
    if (left)
        for (SQInteger i = 0; i < pad; i++)
            out.append(' ');
}

bool is_digit(SQChar c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Copies literal bytes and handles each conversion in a single pass. The values are read one after
// another from the slots above the format string.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen, SQChar **output)
{
    const SQChar *format;
    SQInteger formatlen;
    if (SQ_FAILED(sq_getstringandsize(v, nformatstringidx, &format, &formatlen)))
        return SQ_ERROR;
    // The values follow the format string: count from the bottom, so that a
    // caller giving the format's slot from the top (-1) formats no values.
    if (nformatstringidx < 0)
        nformatstringidx += sq_gettop(v) + 1;
    // Longest conversion (such as "%-08.3f"), '%' and its letter included.
    constexpr SQInteger max_conversion = 20;

    ByteBuffer out;
    // Reserves the format's length plus 2 as a first guess, since output is usually about as long
    // as the format.
    out.reserve(formatlen + 2);
    // The first value sits in the slot right after the format string, and each conversion moves on
    // by one slot.
    SQInteger nparam = nformatstringidx + 1;
    SQInteger i = 0;
    while (i < formatlen) {
        if (format[i] != '%') {
            out.append(format[i++]);
            continue;
        }
        // "%%" writes one '%' and uses no value.
        if (i + 1 < formatlen && format[i + 1] == '%') {
            out.append('%');
            i += 2;
            continue;
        }
        // The check comes before parsing, so even a malformed conversion with no value left
        // reports the missing parameter.
        if (nparam > sq_gettop(v))
            return sq_throwerror(v, "not enough parameters for the given format string");

        // Parse the conversion: flags, width of two digits at most, and
        // an optional precision of two digits at most.
        SQInteger start = i++;
        // strchr also finds the terminator of its flag set when given a zero byte. The extra test
        // keeps a zero byte in the format from being taken as a flag.
        while (i < formatlen && std::strchr(" #+-0", format[i]) && format[i] != '\0')
            i++;
        // The '-' flag is looked for among the flags only. format_binary_string needs it, because
        // it pads by hand instead of using snprintf.
        bool left = std::memchr(format + start, '-', i - start) != nullptr;
        SQInteger width = 0, ndigits = 0;
        // Width is capped at two digits. For example, "%123d" raises "width format too long", so
        // no single conversion can ask for an enormous field.
        while (i < formatlen && is_digit(format[i])) {
            if (++ndigits > 2)
                return sq_throwerror(v, "width format too long");
            width = width * 10 + (format[i++] - '0');
        }
        SQInteger precision = -1;
        if (i < formatlen && format[i] == '.') {
            i++;
            // A bare '.' sets precision 0, as in printf. "%.f" therefore prints no decimals.
            precision = 0;
            ndigits = 0;
            while (i < formatlen && is_digit(format[i])) {
                if (++ndigits > 2)
                    return sq_throwerror(v, "precision format too long");
                precision = precision * 10 + (format[i++] - '0');
            }
        }
        // The +1 counts the conversion letter that is still to come. The check guarantees that
        // conversion, sized max_conversion + 4, can hold the parsed text, "ll", the letter and the
        // terminator.
        if (i - start + 1 > max_conversion)
            return sq_throwerror(v, "format too long");
        // A '%' at the end of the format gets the letter '\0', and the default case reports it as
        // an invalid format.
        SQChar letter = i < formatlen ? format[i] : '\0';

        // The conversion for snprintf: what was parsed, the 64-bit length
        // modifier for integer conversions, and the conversion letter.
        char conversion[max_conversion + 4];
        SQInteger conversion_len = i - start;
        std::memcpy(conversion, format + start, conversion_len);
        switch (letter) {
        case 's': {
            const SQChar *s;
            SQInteger slen;
            if (SQ_FAILED(sq_getstringandsize(v, nparam, &s, &slen)))
                return sq_throwerror(v, "string expected for the specified format");
            // A string with a zero byte inside would be cut short by snprintf at that byte, so it
            // is formatted by hand instead.
            if (std::memchr(s, '\0', slen)) {
                format_binary_string(out, s, slen, width, precision, left);
                break;
            }
            conversion[conversion_len++] = 's';
            conversion[conversion_len] = '\0';
            // The reservation covers the padded string, so format_piece usually succeeds on its
            // first try.
            out.reserve(width + slen + 2);
            if (!format_piece(out, conversion, s))
                return sq_throwerror(v, "invalid format");
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c': {
            SQInteger n;
            if (SQ_FAILED(sq_getinteger(v, nparam, &n)))
                return sq_throwerror(v, "integer expected for the specified format");
            bool ok;
            if (letter == 'c') {
                conversion[conversion_len++] = 'c';
                conversion[conversion_len] = '\0';
                // %c takes an int in C, so the integer is narrowed to int before it is passed.
                ok = format_piece(out, conversion, static_cast<int>(n));
            } else {
                // The "ll" modifier makes snprintf read 64-bit values. The unsigned conversions
                // get the same bits as unsigned long long, so -1 with "%x" prints
                // ffffffffffffffff.
                conversion[conversion_len++] = 'l';
                conversion[conversion_len++] = 'l';
                conversion[conversion_len++] = letter;
                conversion[conversion_len] = '\0';
                if (letter == 'd' || letter == 'i')
                    ok = format_piece(out, conversion, static_cast<long long>(n));
                else
                    ok = format_piece(out, conversion, static_cast<unsigned long long>(n));
            }
            if (!ok)
                return sq_throwerror(v, "invalid format");
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            SQFloat f;
            if (SQ_FAILED(sq_getfloat(v, nparam, &f)))
                return sq_throwerror(v, "float expected for the specified format");
            conversion[conversion_len++] = letter;
            conversion[conversion_len] = '\0';
            // SQFloat is widened to double, because variadic float arguments are read as double.
            if (!format_piece(out, conversion, static_cast<double>(f)))
                return sq_throwerror(v, "invalid format");
            break;
        }
        default: return sq_throwerror(v, "invalid format");
        }
        // Skips the conversion letter.
        i++;
        nparam++;
    }

    // The result is copied into the VM's scratch buffer because out frees its own memory when this
    // function returns. The terminator lets callers treat the result as a C string.
    SQChar *dest = sq_getscratchpad(v, out.size() + 1);
    if (out.size())
        std::memcpy(dest, out.data(), out.size());
    dest[out.size()] = '\0';
    *outlen = out.size();
    *output = dest;
    return SQ_OK;
}

void sqstd_pushstringf(HSQUIRRELVM v, const SQChar *fmt, ...)
{
    // A 256-byte buffer first, then one of the exact size. The arguments may
    // point into the VM's scratch buffer, so it is not used here.
    char small[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (n < 0) {
        sq_pushnull(v);
        return;
    }
    // n is the length without the terminator, so the text fits only when n is below 256.
    if (static_cast<size_t>(n) < sizeof(small)) {
        sq_pushstring(v, small, n);
        return;
    }
    SQUnsignedInteger size = static_cast<SQUnsignedInteger>(n) + 1;
    char *big = static_cast<char *>(sq_vm_malloc(size));
    // va_start is called again because the first vsnprintf consumed the argument list.
    va_start(args, fmt);
    int m = std::vsnprintf(big, size, fmt, args);
    va_end(args);
    if (m < 0 || m >= n + 1)
        sq_pushnull(v);
    else
        sq_pushstring(v, big, m);
    sq_vm_free(big, size);
}

namespace
{

// ---- Script functions ----------------------------------------------------

SQInteger str_format(HSQUIRRELVM v)
{
    SQChar *dest = nullptr;
    SQInteger length = 0;
    // Slot 2 holds the format string, after `this` in slot 1.
    if (SQ_FAILED(sqstd_format(v, 2, &length, &dest)))
        return SQ_ERROR;
    sq_pushstring(v, dest, length);
    return 1;
}

SQInteger str_printf(HSQUIRRELVM v)
{
    SQChar *dest = nullptr;
    SQInteger length = 0;
    if (SQ_FAILED(sqstd_format(v, 2, &length, &dest)))
        return SQ_ERROR;
    SQPRINTFUNCTION print = sq_getprintfunc(v);
    // The text is passed as the argument of "%s", so a '%' produced by formatting is printed as it
    // is. With no print function set, nothing is printed.
    if (print)
        print(v, "%s", dest);
    return 0;
}

// Pushes the argument without the white space at the chosen ends.
SQInteger str_stripends(HSQUIRRELVM v, bool leading, bool trailing)
{
    const SQChar *s;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)))
        return SQ_ERROR;
    SQInteger begin = 0, end = len;
    if (leading)
        while (begin < end && str_isspace(static_cast<unsigned char>(s[begin])))
            begin++;
    if (trailing)
        while (end > begin && str_isspace(static_cast<unsigned char>(s[end - 1])))
            end--;
    // When nothing was stripped, the original string object is pushed back instead of a new copy.
    if (begin == 0 && end == len)
        sq_push(v, 2);
    else
        sq_pushstring(v, s + begin, end - begin);
    return 1;
}

SQInteger str_strip(HSQUIRRELVM v)
{
    return str_stripends(v, true, true);
}
SQInteger str_lstrip(HSQUIRRELVM v)
{
    return str_stripends(v, true, false);
}
SQInteger str_rstrip(HSQUIRRELVM v)
{
    return str_stripends(v, false, true);
}

SQInteger str_split(HSQUIRRELVM v)
{
    const SQChar *s, *seps;
    SQInteger len, nseps;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)) ||
        SQ_FAILED(sq_getstringandsize(v, 3, &seps, &nseps)))
        return SQ_ERROR;
    // An empty set of separators is rejected, since no byte could ever split the string.
    if (nseps == 0)
        return sq_throwerror(v, "empty separators string");
    SQBool skipempty = SQFalse;
    if (sq_gettop(v) > 3 && SQ_FAILED(sq_getbool(v, 4, &skipempty)))
        return SQ_ERROR;

    // A lookup table indexed by byte value marks the separators, so each byte of the subject costs
    // one check.
    bool isseparator[256] = {};
    for (SQInteger i = 0; i < nseps; i++)
        isseparator[static_cast<unsigned char>(seps[i])] = true;

    sq_newarray(v, 0);
    SQInteger piece = 0;
    for (SQInteger i = 0; i < len; i++) {
        if (!isseparator[static_cast<unsigned char>(s[i])])
            continue;
        // Splitting "a,,b" on "," gives ["a", "", "b"]. With skipempty set, the empty piece is
        // dropped, giving ["a", "b"].
        if (!(skipempty && i == piece)) {
            sq_pushstring(v, s + piece, i - piece);
            sq_arrayappend(v, -2);
        }
        piece = i + 1;
    }
    // Only a non-empty tail is appended, so "a," gives ["a"] and the result has no trailing empty
    // string, even without skipempty.
    if (piece < len) {
        sq_pushstring(v, s + piece, len - piece);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger str_escape(HSQUIRRELVM v)
{
    const SQChar *s;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)))
        return SQ_ERROR;
    auto needs_escape = [](unsigned char c) {
        return c == '\\' || c == '"' || c == '\'' || c < 0x20 || c >= 0x7F;
    };
    SQInteger first = 0;
    // Scans for the first byte that needs escaping. A string with none is returned unchanged, as
    // the same object.
    while (first < len && !needs_escape(static_cast<unsigned char>(s[first])))
        first++;
    if (first == len) {
        sq_push(v, 2);
        return 1;
    }

    static const char hex[] = "0123456789abcdef";
    ByteBuffer out;
    // Each byte from the first escaped one on can grow to at most 4 bytes ("\xNN"), so reserving 3
    // extra bytes per byte makes growth inside the loop unnecessary.
    out.reserve(len + (len - first) * 3);
    out.append(s, first);
    for (SQInteger i = first; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c == '"' || c == '\'') {
            out.append('\\');
            out.append(static_cast<SQChar>(c));
        } else if (c == 0) {
            // A zero byte becomes the two characters "\0" rather than "\x00".
            out.append("\\0", 2);
        } else if (c < 0x20 || c >= 0x7F) {
            // Other control bytes and bytes from 0x7F up become a lowercase hexadecimal escape:
            // byte 1 becomes "\x01", and byte 0xFF becomes "\xff".
            const SQChar seq[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out.append(seq, 4);
        } else {
            out.append(static_cast<SQChar>(c));
        }
    }
    sq_pushstring(v, out.data(), out.size());
    return 1;
}

SQInteger str_startswith(HSQUIRRELVM v)
{
    const SQChar *s, *prefix;
    SQInteger len, plen;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)) ||
        SQ_FAILED(sq_getstringandsize(v, 3, &prefix, &plen)))
        return SQ_ERROR;
    // The length test comes first, so memcmp never reads past the end of the subject.
    sq_pushbool(v, plen <= len && std::memcmp(s, prefix, plen) == 0);
    return 1;
}

SQInteger str_endswith(HSQUIRRELVM v)
{
    const SQChar *s, *suffix;
    SQInteger len, slen;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)) ||
        SQ_FAILED(sq_getstringandsize(v, 3, &suffix, &slen)))
        return SQ_ERROR;
    // The suffix is compared against the last slen bytes. An empty suffix always matches.
    sq_pushbool(v, slen <= len && std::memcmp(s + len - slen, suffix, slen) == 0);
    return 1;
}

// ---- The regexp class ----------------------------------------------------

// The type tag of the class: the address of this object, unique in the process.
const int regexp_typetag = 0;
// The tag is the address of regexp_typetag, which no other class in the process can share.
#define REGEXP_TYPETAG (const_cast<int *>(&regexp_typetag))

SQInteger regexp_releasehook(SQUserPointer p, SQInteger)
{
    // Frees the compiled pattern when the instance is collected. The hook is set only once a
    // pattern has compiled.
    sqstd_rex_free(static_cast<SQRex *>(p));
    return 1;
}

// The compiled pattern of the instance in slot 1, or null with the error raised.
SQRex *regexp_get(HSQUIRRELVM v)
{
    SQUserPointer p = nullptr;
    // The type check raises an error itself when slot 1 is not a regexp instance or a subclass of
    // one.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, REGEXP_TYPETAG, SQTrue)))
        return nullptr;
    if (!p) {
        // An instance whose constructor never ran (a subclass that did not
        // chain up, or an instance created without construction).
        sq_throwerror(v, "invalid regexp object");
        return nullptr;
    }
    return static_cast<SQRex *>(p);
}

// Reads the subject in slot 2 and the optional start offset in slot 3.
bool regexp_subject(HSQUIRRELVM v, const SQChar **begin, const SQChar **start, const SQChar **end)
{
    const SQChar *s;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)))
        return false;
    SQInteger offset = 0;
    // A start offset that is present but not an integer is reported the same way as one out of
    // range.
    if (sq_gettop(v) > 2 && SQ_FAILED(sq_getinteger(v, 3, &offset))) {
        sq_throwerror(v, "invalid starting position");
        return false;
    }
    // The offset may equal the length, which searches an empty remainder and only finds patterns
    // that can match nothing.
    if (offset < 0 || offset > len) {
        sq_throwerror(v, "invalid starting position");
        return false;
    }
    *begin = s;
    *start = s + offset;
    *end = s + len;
    return true;
}

// Pushes {"begin": b, "end": e}.
void regexp_pushspan(HSQUIRRELVM v, SQInteger b, SQInteger e)
{
    // The table stays on the stack for the caller to return or append.
    sq_newtable(v);
    sq_pushstring(v, "begin", -1);
    sq_pushinteger(v, b);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "end", -1);
    sq_pushinteger(v, e);
    sq_newslot(v, -3, SQFalse);
}

SQInteger regexp_constructor(HSQUIRRELVM v)
{
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, REGEXP_TYPETAG, SQTrue)))
        return SQ_ERROR;
    // A pattern already set means the constructor is being called again. It is refused, so the
    // compiled pattern and its release hook are never replaced.
    if (p)
        return sq_throwerror(v, "invalid regexp object");
    const SQChar *pattern;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &pattern, &len)))
        return SQ_ERROR;
    // The engine reads a zero-terminated pattern; a zero byte inside it is a
    // non-printable pattern character, not the end of the pattern.
    if (static_cast<SQInteger>(std::strlen(pattern)) != len)
        return sq_throwerror(v, "letter expected");
    const SQChar *error = nullptr;
    SQRex *exp = sqstd_rex_compile(pattern, &error);
    if (!exp)
        return sq_throwerror(v, error);
    // The pattern is set on the instance before the hook, so the hook always has a pattern to
    // free.
    sq_setinstanceup(v, 1, exp);
    sq_setreleasehook(v, 1, regexp_releasehook);
    return 0;
}

SQInteger regexp_search(HSQUIRRELVM v)
{
    SQRex *exp = regexp_get(v);
    const SQChar *begin, *start, *end;
    if (!exp || !regexp_subject(v, &begin, &start, &end))
        return SQ_ERROR;
    const SQChar *mb, *me;
    if (!sqstd_rex_searchrange(exp, start, end, &mb, &me)) {
        // A failure with an error set means the step or depth budget ran out. A plain failure
        // returns nothing, so the script receives null.
        if (const SQChar *error = sqstd_rex_geterror(exp))
            return sq_throwerror(v, error);
        return 0;
    }
    // Offsets are counted from the start of the whole subject, not from the start offset.
    // Searching "xxab" for "ab" from offset 2 gives begin 2 and end 4.
    regexp_pushspan(v, mb - begin, me - begin);
    return 1;
}

SQInteger regexp_match(HSQUIRRELVM v)
{
    SQRex *exp = regexp_get(v);
    if (!exp)
        return SQ_ERROR;
    const SQChar *s;
    SQInteger len;
    if (SQ_FAILED(sq_getstringandsize(v, 2, &s, &len)))
        return SQ_ERROR;
    // match takes no start offset: the pattern must cover the whole subject.
    SQBool matched = sqstd_rex_matchrange(exp, s, s + len);
    if (!matched)
        if (const SQChar *error = sqstd_rex_geterror(exp))
            return sq_throwerror(v, error);
    sq_pushbool(v, matched);
    return 1;
}

SQInteger regexp_capture(HSQUIRRELVM v)
{
    SQRex *exp = regexp_get(v);
    const SQChar *begin, *start, *end;
    if (!exp || !regexp_subject(v, &begin, &start, &end))
        return SQ_ERROR;
    // The search only records the groups in exp, so it does not need the bounds of the whole
    // match.
    if (!sqstd_rex_searchrange(exp, start, end, nullptr, nullptr)) {
        if (const SQChar *error = sqstd_rex_geterror(exp))
            return sq_throwerror(v, error);
        return 0;
    }
    SQInteger n = sqstd_rex_getsubexpcount(exp);
    sq_newarray(v, 0);
    for (SQInteger i = 0; i < n; i++) {
        SQRexMatch m{nullptr, 0};
        sqstd_rex_getsubexp(exp, i, &m);
        // A group that took no part in the match is reported as the span {begin 0, end 0}.
        if (m.begin)
            regexp_pushspan(v, m.begin - begin, m.begin - begin + m.len);
        else
            regexp_pushspan(v, 0, 0);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger regexp_subexpcount(HSQUIRRELVM v)
{
    SQRex *exp = regexp_get(v);
    if (!exp)
        return SQ_ERROR;
    sq_pushinteger(v, sqstd_rex_getsubexpcount(exp));
    return 1;
}

SQInteger regexp_typeof(HSQUIRRELVM v)
{
    sq_pushstring(v, "regexp", -1);
    return 1;
}

// In the masks, 'x' is an instance, 's' a string and 'n' a number. A negative count such as -2
// means at least that many arguments, which makes the start offset of search and capture optional.
const SQRegFunction regexp_methods[] = {
    {"constructor", regexp_constructor, 2, ".s"},
    {"search", regexp_search, -2, "xsn"},
    {"match", regexp_match, 2, "xs"},
    {"capture", regexp_capture, -2, "xsn"},
    {"subexpcount", regexp_subexpcount, 1, "x"},
    {"_typeof", regexp_typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// split's -3 with ".ssb" makes its third argument, skipempty, an optional bool.
const SQRegFunction string_functions[] = {
    {"format", str_format, -2, ".s"},     {"printf", str_printf, -2, ".s"},
    {"strip", str_strip, 2, ".s"},        {"lstrip", str_lstrip, 2, ".s"},
    {"rstrip", str_rstrip, 2, ".s"},      {"split", str_split, -3, ".ssb"},
    {"escape", str_escape, 2, ".s"},      {"startswith", str_startswith, 3, ".ss"},
    {"endswith", str_endswith, 3, ".ss"}, {nullptr, nullptr, 0, nullptr},
};

} // namespace

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v)
{
    sq_pushstring(v, "regexp", -1);
    // sq_newclass with SQFalse makes a class with no base. On failure the pushed name is popped so
    // the stack is left as it was.
    if (SQ_FAILED(sq_newclass(v, SQFalse))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    // The tag is set before the methods, so every method's instance check accepts only regexp
    // instances and their subclasses.
    sq_settypetag(v, -1, REGEXP_TYPETAG);
    sqstd_register_functions(v, regexp_methods);
    // Index -3 is the caller's table, below the name and the class, so "regexp" becomes a slot of
    // that table.
    sq_newslot(v, -3, SQFalse);

    // The string functions go into the same table once the class slot has been popped.
    sqstd_register_functions(v, string_functions);
    return 1;
}
