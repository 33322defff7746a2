// Operators and conversions: arithmetic with the integer and float rules,
// string concatenation and the in-place append behind `+=` on a local
// string, conversion to string and type names, ordering and the comparison
// operators, bitwise operators, negation, the compound updates behind `++`,
// `--` and `op=`, and the iteration step of `foreach`. The interpreter's
// inline fast paths compute the same results for plain numbers; everything
// else arrives here, as do the embedding API and the default delegates.
//
// Every routine computes its result before writing the target, so the
// target may be the same register as an operand.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sqarray.h"
#include "sqclass.h"
#include "sqgenerator.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

namespace {

// The decimal text of an integer, as "%lld" writes it, into buf (at least 21
// bytes); returns its length. Concatenation converts integers on every
// `+`, where the general formatter costs more than the rest of the step.
SQInteger integer_text(SQInteger value, char *buf)
{
    char digits[20];
    SQInteger n = 0;
    // Through the unsigned magnitude, so that the most negative integer
    // needs no special case.
    SQUnsignedInteger m = value < 0 ? 0 - (SQUnsignedInteger)value : (SQUnsignedInteger)value;
    do {
        digits[n++] = (char)('0' + m % 10);
        m /= 10;
    } while (m);
    SQInteger len = 0;
    if (value < 0)
        buf[len++] = '-';
    while (n)
        buf[len++] = digits[--n];
    buf[len] = '\0';
    return len;
}

// The text of a value that converts without metamethods (null, bool,
// integer, float, string): bytes and length, using buf (64 bytes) for the
// numbers. False for every other type, which goes through ToString.
bool scalar_text(const SQObject &o, char *buf, const SQChar *&bytes, SQInteger &len)
{
    switch (type(o)) {
    case SQT_STRING:
        bytes = _stringval(o);
        len = _string(o)->_len;
        return true;
    case SQT_INTEGER:
        len = integer_text(_integer(o), buf);
        bytes = buf;
        return true;
    case SQT_FLOAT:
        len = std::snprintf(buf, 64, "%g", (double)_float(o));
        bytes = buf;
        return true;
    case SQT_BOOL:
        bytes = _integer(o) ? "true" : "false";
        len = _integer(o) ? 4 : 5;
        return true;
    case SQT_NULL:
        bytes = "null";
        len = 4;
        return true;
    default:
        return false;
    }
}

SQMetaMethod arith_metamethod(SQUnsignedInteger op, bool &known)
{
    known = true;
    switch (op) {
    case '+':
        return MT_ADD;
    case '-':
        return MT_SUB;
    case '*':
        return MT_MUL;
    case '/':
        return MT_DIV;
    case '%':
        return MT_MODULO;
    default:
        known = false;
        return MT_ADD;
    }
}

// Lexicographic order of the bytes taken as signed 8-bit values; a proper
// prefix sorts first.
SQInteger string_cmp(const SQString *a, const SQString *b)
{
    SQInteger n = a->_len < b->_len ? a->_len : b->_len;
    for (SQInteger k = 0; k < n; k++) {
        signed char ca = (signed char)a->_val[k], cb = (signed char)b->_val[k];
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a->_len == b->_len)
        return 0;
    return a->_len < b->_len ? -1 : 1;
}

// The delegate's metamethod of a table, userdata or instance.
bool delegable_metamethod(SQVM *v, const SQObject &o, SQMetaMethod mm, SQObjectPtr &closure)
{
    return is_delegable(o) && _delegable(o)->_delegate &&
           _delegable(o)->GetMetaMethod(v, mm, closure);
}

}  // namespace

bool SQVM::ARITH_OP(SQUnsignedInteger op, SQObjectPtr &trg, const SQObjectPtr &o1,
                    const SQObjectPtr &o2)
{
    SQUnsignedInteger32 tmask = type(o1) | type(o2);
    if (tmask == SQT_INTEGER) {
        SQUnsignedInteger a = (SQUnsignedInteger)_integer(o1);
        SQUnsignedInteger b = (SQUnsignedInteger)_integer(o2);
        SQInteger res;
        switch (op) {
        case '+':
            res = (SQInteger)(a + b);
            break;
        case '-':
            res = (SQInteger)(a - b);
            break;
        case '*':
            res = (SQInteger)(a * b);
            break;
        case '/':
            if (_integer(o2) == 0) {
                Raise_Error("division by zero");
                return false;
            }
            if (_integer(o2) == -1 && _integer(o1) == INT64_MIN) {
                Raise_Error("integer overflow");
                return false;
            }
            res = _integer(o1) / _integer(o2);
            break;
        case '%':
            if (_integer(o2) == 0) {
                Raise_Error("modulo by zero");
                return false;
            }
            // x % -1 is 0 for every x, including the most negative integer.
            res = _integer(o2) == -1 ? 0 : _integer(o1) % _integer(o2);
            break;
        default:
            Raise_Error("arith op %c on between '%s' and '%s'", (int)op, GetTypeName(o1),
                        GetTypeName(o2));
            return false;
        }
        trg = res;
        return true;
    }
    if ((tmask & ~(SQUnsignedInteger32)_RT_INTEGER) == SQT_FLOAT) {
        SQFloat a = tofloat(o1), b = tofloat(o2);
        SQFloat res;
        switch (op) {
        case '+':
            res = a + b;
            break;
        case '-':
            res = a - b;
            break;
        case '*':
            res = a * b;
            break;
        case '/':
            res = a / b;
            break;
        case '%':
            res = std::fmod(a, b);
            break;
        default:
            Raise_Error("arith op %c on between '%s' and '%s'", (int)op, GetTypeName(o1),
                        GetTypeName(o2));
            return false;
        }
        trg = res;
        return true;
    }
    if (op == '+' && (type(o1) == SQT_STRING || type(o2) == SQT_STRING)) {
        // `s += x` on a local: the target is the left operand's own register.
        if (&trg == &o1 && type(o1) == SQT_STRING && StringAppendInPlace(trg, o2))
            return true;
        return StringCat(o1, o2, trg);
    }
    bool known;
    SQMetaMethod mm = arith_metamethod(op, known);
    SQObjectPtr closure;
    if (known && delegable_metamethod(this, o1, mm, closure)) {
        Push(o1);
        Push(o2);
        return CallMetaMethod(closure, mm, 2, trg);
    }
    Raise_Error("arith op %c on between '%s' and '%s'", (int)op, GetTypeName(o1),
                GetTypeName(o2));
    return false;
}

bool SQVM::StringAppendInPlace(SQObjectPtr &target, const SQObjectPtr &value)
{
    if (type(target) != SQT_STRING)
        return false;
    SQString *s = _string(target);
    char buf[64];
    const SQChar *bytes;
    SQInteger len;
    SQObjectPtr converted;
    if (type(value) == SQT_STRING && _string(value) == s)
        return false;
    // A string that is not uniquely owned is refused by Append whatever the
    // text; for a number, bool or null (whose conversion has no effects) the
    // refusal comes before the conversion. The compiler reuses a
    // temporary's register as the target of `a + b`, so this is the common
    // case for a literal on the left.
    if ((s->_uiRef != 1 || s->_weakref) && (type(value) == SQT_INTEGER ||
                                            type(value) == SQT_FLOAT ||
                                            type(value) == SQT_BOOL || type(value) == SQT_NULL))
        return false;
    if (!scalar_text(value, buf, bytes, len)) {
        // _tostring may run script code that changes the target register:
        // the string is held while it runs, so that it cannot be freed and
        // its address reused unnoticed.
        SQObjectPtr hold(target);
        if (!ToString(value, converted) || type(converted) != SQT_STRING ||
            _string(converted) == s)
            return false;
        if (type(target) != SQT_STRING || _string(target) != s)
            return false;
        bytes = _stringval(converted);
        len = _string(converted)->_len;
    }
    // Refused (null) unless the register holds the only reference.
    SQString *grown = _ss(this)->_stringtable->Append(s, bytes, len);
    if (!grown)
        return false;
    // The object may have moved; its single reference moves with it.
    target._unVal.pString = grown;
    return true;
}

bool SQVM::StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest)
{
    // Numbers, bools and null are converted into local buffers rather than
    // into interned strings that would be dropped at once. The left operand
    // is converted first, as its _tostring may change the right one.
    char abuf[64], bbuf[64];
    const SQChar *abytes, *bbytes;
    SQInteger l, ol;
    SQObjectPtr a, b;
    if (!scalar_text(str, abuf, abytes, l)) {
        if (!ToString(str, a))
            return false;
        abytes = _stringval(a);
        l = _string(a)->_len;
    } else if (type(str) == SQT_STRING) {
        // Held: the right operand's _tostring could drop the last other
        // reference to it (through an outer of its register).
        a = str;
    }
    if (!scalar_text(obj, bbuf, bbytes, ol)) {
        if (!ToString(obj, b))
            return false;
        bbytes = _stringval(b);
        ol = _string(b)->_len;
    }
    SQChar *s = _ss(this)->GetScratchPad(l + ol + 1);
    std::memcpy(s, abytes, (size_t)l);
    std::memcpy(s + l, bbytes, (size_t)ol);
    dest = SQObjectPtr(SQString::Create(_ss(this), s, l + ol));
    return true;
}

bool SQVM::ToString(const SQObjectPtr &o, SQObjectPtr &res)
{
    char buf[64];
    const SQChar *bytes;
    SQInteger len;
    if (type(o) == SQT_STRING) {
        res = o;
        return true;
    }
    if (scalar_text(o, buf, bytes, len)) {
        res = SQObjectPtr(SQString::Create(_ss(this), bytes, len));
        return true;
    }
    switch (type(o)) {
    case SQT_TABLE:
    case SQT_USERDATA:
    case SQT_INSTANCE: {
        SQObjectPtr closure;
        if (delegable_metamethod(this, o, MT_TOSTRING, closure)) {
            SQObjectPtr r;
            Push(o);
            if (!CallMetaMethod(closure, MT_TOSTRING, 1, r))
                return false;
            if (type(r) == SQT_STRING) {
                res = r;
                return true;
            }
        }
    }
        [[fallthrough]];
    default:
        // The address as 16 hexadecimal digits after "0x", the same text on
        // every platform.
        std::snprintf(buf, sizeof(buf), "(%s : 0x%016llX)", GetTypeName(o),
                      (unsigned long long)(size_t)_rawval(o));
        break;
    }
    res = SQObjectPtr(SQString::Create(_ss(this), buf, -1));
    return true;
}

bool SQVM::TypeOf(const SQObjectPtr &obj1, SQObjectPtr &dest)
{
    SQObjectPtr closure;
    if (delegable_metamethod(this, obj1, MT_TYPEOF, closure)) {
        Push(obj1);
        return CallMetaMethod(closure, MT_TYPEOF, 1, dest);
    }
    dest = SQObjectPtr(SQString::Create(_ss(this), GetTypeName(obj1), -1));
    return true;
}

bool SQVM::ObjCmp(const SQObjectPtr &o1, const SQObjectPtr &o2, SQInteger &result)
{
    SQObjectType t1 = type(o1), t2 = type(o2);
    if (t1 == t2) {
        if (_rawval(o1) == _rawval(o2)) {
            result = 0;
            return true;
        }
        switch (t1) {
        case SQT_STRING:
            result = string_cmp(_string(o1), _string(o2));
            return true;
        case SQT_INTEGER:
            result = _integer(o1) < _integer(o2) ? -1 : 1;
            return true;
        case SQT_FLOAT:
            result = sq_numeric_cmp(o1, o2);
            return true;
        case SQT_TABLE:
        case SQT_USERDATA:
        case SQT_INSTANCE: {
            SQObjectPtr closure;
            if (delegable_metamethod(this, o1, MT_CMP, closure)) {
                SQObjectPtr res;
                Push(o1);
                Push(o2);
                if (!CallMetaMethod(closure, MT_CMP, 2, res))
                    return false;
                if (type(res) != SQT_INTEGER) {
                    Raise_Error("_cmp must return an integer");
                    return false;
                }
                result = _integer(res);
                return true;
            }
        }
            [[fallthrough]];
        default:
            result = _rawval(o1) < _rawval(o2) ? -1 : 1;
            return true;
        }
    }
    if ((t1 & SQT_NUMERIC) && (t2 & SQT_NUMERIC)) {
        result = sq_numeric_cmp(o1, o2);
        return true;
    }
    if (t1 == SQT_NULL) {
        result = -1;
        return true;
    }
    if (t2 == SQT_NULL) {
        result = 1;
        return true;
    }
    Raise_CompareError(o1, o2);
    return false;
}

bool SQVM::CMP_OP(SQUnsignedInteger op, const SQObjectPtr &o1, const SQObjectPtr &o2,
                  SQObjectPtr &res)
{
    if (op != SQCMP_GREATER && op != SQCMP_GREATER_EQUAL && op != SQCMP_LESS &&
        op != SQCMP_LESS_EQUAL && op != SQCMP_THREE_WAY) {
        Raise_Error("internal vm error compare op failed");
        return false;
    }
    SQInteger r;
    if (!ObjCmp(o1, o2, r))
        return false;
    switch (op) {
    case SQCMP_GREATER:
        res = r > 0;
        break;
    case SQCMP_GREATER_EQUAL:
        res = r >= 0;
        break;
    case SQCMP_LESS:
        res = r < 0;
        break;
    case SQCMP_LESS_EQUAL:
        res = r <= 0;
        break;
    default:
        res = r;
        break;
    }
    return true;
}

bool SQVM::BW_OP(SQUnsignedInteger op, SQObjectPtr &trg, const SQObjectPtr &o1,
                 const SQObjectPtr &o2)
{
    if (type(o1) != SQT_INTEGER || type(o2) != SQT_INTEGER) {
        Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
        return false;
    }
    SQInteger a = _integer(o1), b = _integer(o2), res;
    switch (op) {
    case SQBW_AND:
        res = a & b;
        break;
    case SQBW_OR:
        res = a | b;
        break;
    case SQBW_XOR:
        res = a ^ b;
        break;
    case SQBW_SHIFT_LEFT:
        res = (SQInteger)((SQUnsignedInteger)a << (b & 63));
        break;
    case SQBW_SHIFT_RIGHT:
        res = a >> (b & 63);
        break;
    case SQBW_USHIFT_RIGHT:
        res = (SQInteger)((SQUnsignedInteger)a >> (b & 63));
        break;
    default:
        Raise_Error("internal vm error bitwise op failed");
        return false;
    }
    trg = res;
    return true;
}

bool SQVM::NEG_OP(SQObjectPtr &trg, const SQObjectPtr &o)
{
    switch (type(o)) {
    case SQT_INTEGER:
        trg = (SQInteger)(0 - (SQUnsignedInteger)_integer(o));
        return true;
    case SQT_FLOAT:
        trg = -_float(o);
        return true;
    default: {
        SQObjectPtr closure;
        if (delegable_metamethod(this, o, MT_UNM, closure)) {
            Push(o);
            return CallMetaMethod(closure, MT_UNM, 1, trg);
        }
        break;
    }
    }
    Raise_Error("attempt to negate a %s", GetTypeName(o));
    return false;
}

bool SQVM::PLOCAL_INC(SQUnsignedInteger op, SQObjectPtr &target, SQObjectPtr &a,
                      const SQObjectPtr &incr)
{
    SQObjectPtr result;
    if (!ARITH_OP(op, result, a, incr))
        return false;
    target = a;
    a = result;
    return true;
}

bool SQVM::DerefInc(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &self,
                    const SQObjectPtr &key, const SQObjectPtr &incr, bool postfix,
                    SQInteger selfidx)
{
    // The target register may be the object's or the key's: both are held.
    SQObjectPtr tself(self), tkey(key), oldval;
    if (!Get(tself, tkey, oldval, 0, selfidx))
        return false;
    if (!ARITH_OP(op, target, oldval, incr))
        return false;
    if (!Set(tself, tkey, target, selfidx))
        return false;
    if (postfix)
        target = oldval;
    return true;
}

bool SQVM::FOREACH_OP(SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQObjectPtr &o4,
                      SQInteger, int exitpos, int &jump)
{
    SQInteger nrefidx;
    switch (type(o1)) {
    case SQT_TABLE:
        nrefidx = _table(o1)->Next(false, o4, o2, o3);
        break;
    case SQT_ARRAY:
        nrefidx = _array(o1)->Next(o4, o2, o3);
        break;
    case SQT_STRING:
        nrefidx = _string(o1)->Next(o4, o2, o3);
        break;
    case SQT_CLASS:
        nrefidx = _class(o1)->Next(o4, o2, o3);
        break;
    case SQT_USERDATA:
    case SQT_INSTANCE: {
        if (!_delegable(o1)->_delegate) {
            Raise_Error("cannot iterate %s", GetTypeName(o1));
            return false;
        }
        SQObjectPtr closure;
        if (!_delegable(o1)->GetMetaMethod(this, MT_NEXTI, closure)) {
            Raise_Error("_nexti failed");
            return false;
        }
        SQObjectPtr container(o1), itr;
        Push(container);
        Push(o4);
        if (!CallMetaMethod(closure, MT_NEXTI, 2, itr))
            return false;
        o4 = itr;
        o2 = itr;
        if (type(itr) == SQT_NULL) {
            jump = exitpos;
            return true;
        }
        if (!Get(container, itr, o3, SQ_GET_NOERROR, SQ_SELF_NONE)) {
            Raise_Error("_nexti returned an invalid idx");
            return false;
        }
        jump = 1;
        return true;
    }
    case SQT_GENERATOR: {
        SQGenerator *gen = _generator(o1);
        if (gen->_state == SQGenerator::eDead) {
            jump = exitpos;
            return true;
        }
        if (gen->_state == SQGenerator::eSuspended) {
            SQInteger idx = type(o4) == SQT_INTEGER ? _integer(o4) + 1 : 0;
            o4 = idx;
            o2 = idx;
            // The frame pushed by Resume may move the stack: no stack
            // reference is used after it.
            SQObjectPtr hold(o1);
            if (!gen->Resume(this, o3))
                return false;
            jump = 0;
            return true;
        }
        Raise_Error("cannot iterate %s", GetTypeName(o1));
        return false;
    }
    default:
        Raise_Error("cannot iterate %s", GetTypeName(o1));
        return false;
    }
    if (nrefidx == -1) {
        jump = exitpos;
        return true;
    }
    o4 = nrefidx;
    jump = 1;
    return true;
}
