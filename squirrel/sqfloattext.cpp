// Locale-independent float parsing for the lexer and the number conversions.
// std::from_chars is exact, locale-free and several times faster than
// strtod; it leaves its result unset when the value overflows or underflows,
// and only then does the C-locale strtod give the answer.
#include "sqfloattext.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <string>

double sq_strtod_c(const char *text, char **end)
{
#ifdef _WIN32
    static _locale_t c_locale = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, end, c_locale);
#else
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return strtod_l(text, end, c_locale);
#endif
}

double sq_parse_decimal_float(const char *first, const char *last)
{
    double value;
    auto [stop, error] = std::from_chars(first, last, value);
    if (error == std::errc())
        return value;
    std::string text(first, last); // strtod wants a terminated string
    return sq_strtod_c(text.c_str(), nullptr);
}
