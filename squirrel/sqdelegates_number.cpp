// Conversions to numbers and the number methods of the default delegate.
// `tointeger` and `tofloat` are shared by numbers, bools and strings; a
// string is parsed as a float when it contains '.' (or, in bases below 14,
// where 'e' is not a digit, an exponent mark), otherwise as a 64-bit integer
// in the given base. Parsing ignores trailing text and fails only when no
// character is consumed. Floats are read with the C locale's decimal point
// whatever locale the process has switched to (a GTK program adopts the
// user's locale, which may use a decimal comma).
#include <cstdlib>

#include "sqdelegates_internal.h"
#include "sqfloattext.h"
#include "sqstate.h"

namespace
{

// Parses s (up to its first zero byte) in base 2..36; false when nothing
// could be read.
bool parse_number(const SQChar *s, SQInteger base, SQObjectPtr &res)
{
    bool isfloat = false;
    for (const SQChar *p = s; *p; p++) {
        if (*p == '.' || (base < 14 && (*p == 'e' || *p == 'E'))) {
            isfloat = true;
            break;
        }
    }
    char *end = nullptr;
    if (isfloat) {
        double d = sq_strtod_c(s, &end);
        if (end == s)
            return false;
        res = SQObjectPtr((SQFloat)d);
    } else {
        long long n = std::strtoll(s, &end, (int)base);
        if (end == s)
            return false;
        res = SQObjectPtr((SQInteger)n);
    }
    return true;
}

// Converts `this` to a number; false with an error raised when it cannot be.
bool self_to_number(HSQUIRRELVM v, SQObjectPtr &res)
{
    const SQObjectPtr &self = stack_get(v, 1);
    switch (type(self)) {
    case SQT_INTEGER:
    case SQT_FLOAT: res = self; return true;
    case SQT_BOOL: res = SQObjectPtr(SQInteger(_integer(self) ? 1 : 0)); return true;
    case SQT_STRING: {
        SQInteger base = 10;
        if (sq_gettop(v) > 1) {
            if (!sq_isnumeric(stack_get(v, 2)) || !sq_aux_getint(v, 2, base)) {
                v->Raise_Error("the base must be a number");
                return false;
            }
            if (base < 2 || base > 36) {
                v->Raise_Error("the base must be between 2 and 36");
                return false;
            }
        }
        if (!parse_number(_stringval(self), base, res)) {
            v->Raise_Error("cannot convert the string");
            return false;
        }
        return true;
    }
    default:
        v->Raise_ParamTypeError(0, _RT_INTEGER | _RT_FLOAT | _RT_BOOL | _RT_STRING, type(self));
        return false;
    }
}

SQInteger number_tochar(HSQUIRRELVM v)
{
    SQObjectPtr num;
    if (!sq_aux_checkself(v, _RT_INTEGER | _RT_FLOAT | _RT_BOOL) || !self_to_number(v, num))
        return SQ_ERROR;
    SQChar c = (SQChar)(unsigned char)((SQUnsignedInteger)tointeger(num) & 0xFF);
    sq_pushstring(v, &c, 1);
    return 1;
}

} // namespace

SQInteger sq_default_tointeger(HSQUIRRELVM v)
{
    SQObjectPtr num;
    if (!self_to_number(v, num))
        return SQ_ERROR;
    sq_pushinteger(v, tointeger(num));
    return 1;
}

SQInteger sq_default_tofloat(HSQUIRRELVM v)
{
    SQObjectPtr num;
    if (!self_to_number(v, num))
        return SQ_ERROR;
    sq_pushfloat(v, tofloat(num));
    return 1;
}

// clang-format off
const SQRegFunction sq_number_delegate_functions[] = {
    {"tointeger", sq_default_tointeger, 1, "n|b"},
    {"tofloat", sq_default_tofloat, 1, "n|b"},
    {"tostring", sq_default_tostring, 1, "."},
    {"tochar", number_tochar, 1, "n|b"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
