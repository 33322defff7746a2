// String methods of the default delegate: slicing, searching and case
// conversion. Strings are byte sequences that may hold zero bytes; every
// method works on the full length, not up to the first zero byte. Case
// conversion uses the POSIX-locale mapping (ASCII letters only), whatever
// locale the process has switched to.
#include <cstring>
#include <string_view>

#include "sqdelegates_internal.h"
#include "sqstate.h"

namespace
{

// The optional [start, end) arguments at slots 2 and 3 with the slice rules.
bool string_range(HSQUIRRELVM v, SQInteger len, SQInteger &start, SQInteger &end)
{
    SQInteger top = sq_gettop(v), startidx = 0, endidx = len;
    if ((top > 1 && !sq_aux_getint(v, 2, startidx)) || (top > 2 && !sq_aux_getint(v, 3, endidx))) {
        v->Raise_Error("wrong indexes");
        return false;
    }
    return sq_aux_slicebounds(v, len, startidx, endidx, start, end);
}

SQInteger string_slice(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_STRING))
        return SQ_ERROR;
    SQString *s = _string(stack_get(v, 1));
    SQInteger start, end;
    if (!string_range(v, s->_len, start, end))
        return SQ_ERROR;
    sq_pushstring(v, s->_val + start, end - start);
    return 1;
}

SQInteger string_find(HSQUIRRELVM v)
{
    if (sq_gettop(v) < 2 || type(stack_get(v, 1)) != SQT_STRING ||
        type(stack_get(v, 2)) != SQT_STRING)
        return sq_throwerror(v, "invalid param");
    SQString *s = _string(stack_get(v, 1));
    SQString *sub = _string(stack_get(v, 2));
    SQInteger start = 0;
    if (sq_gettop(v) > 2 && !sq_aux_getint(v, 3, start))
        return sq_throwerror(v, "invalid param");
    if (start < 0 || start >= s->_len)
        return 0;
    std::string_view hay(s->_val + start, (size_t)(s->_len - start));
    size_t pos = hay.find(std::string_view(sub->_val, (size_t)sub->_len));
    if (pos == std::string_view::npos)
        return 0;
    sq_pushinteger(v, start + (SQInteger)pos);
    return 1;
}

SQInteger string_changecase(HSQUIRRELVM v, bool upper)
{
    if (!sq_aux_checkself(v, _RT_STRING))
        return SQ_ERROR;
    SQObjectPtr self = stack_get(v, 1);
    SQString *s = _string(self);
    SQInteger start, end;
    if (!string_range(v, s->_len, start, end))
        return SQ_ERROR;
    SQChar *buf = sq_getscratchpad(v, s->_len + 1);
    std::memcpy(buf, s->_val, (size_t)s->_len);
    for (SQInteger i = start; i < end; i++) {
        SQChar c = buf[i];
        if (upper && c >= 'a' && c <= 'z')
            buf[i] = (SQChar)(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            buf[i] = (SQChar)(c - 'A' + 'a');
    }
    sq_pushstring(v, buf, s->_len);
    return 1;
}

SQInteger string_tolower(HSQUIRRELVM v)
{
    return string_changecase(v, false);
}

SQInteger string_toupper(HSQUIRRELVM v)
{
    return string_changecase(v, true);
}

} // namespace

// clang-format off
const SQRegFunction sq_string_delegate_functions[] = {
    {"len", sq_default_len, 1, "s"},
    {"tointeger", sq_default_tointeger, -1, "sn"},
    {"tofloat", sq_default_tofloat, 1, "s"},
    {"tostring", sq_default_tostring, 1, "."},
    {"slice", string_slice, -1, "s n  n"},
    {"find", string_find, -2, "s s n"},
    {"tolower", string_tolower, -1, "s n n"},
    {"toupper", string_toupper, -1, "s n n"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
