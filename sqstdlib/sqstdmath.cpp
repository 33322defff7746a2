// The math library: script functions over the C library's single-precision
// mathematics, rounding and classification helpers, the pseudo-random
// generator, and the usual constants. Arguments arrive as integers or floats
// (the parameter masks admit only numbers) and are read as 32-bit floats.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "sqstdmath.h"

namespace
{

// The range scripts see for `rand`, whatever the C library's RAND_MAX is.
constexpr SQInteger SCRIPT_RAND_MAX = 32767;

SQFloat arg_float(HSQUIRRELVM v, SQInteger idx)
{
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return f;
}

// One script function per single-argument C function.
#define MATH_UNARY(name, expr)                                                                     \
    SQInteger math_##name(HSQUIRRELVM v)                                                           \
    {                                                                                              \
        SQFloat x = arg_float(v, 2);                                                               \
        sq_pushfloat(v, static_cast<SQFloat>(expr));                                               \
        return 1;                                                                                  \
    }

// One script function per two-argument C function.
#define MATH_BINARY(name, expr)                                                                    \
    SQInteger math_##name(HSQUIRRELVM v)                                                           \
    {                                                                                              \
        SQFloat x = arg_float(v, 2);                                                               \
        SQFloat y = arg_float(v, 3);                                                               \
        sq_pushfloat(v, static_cast<SQFloat>(expr));                                               \
        return 1;                                                                                  \
    }

MATH_UNARY(sqrt, sqrtf(x))
MATH_UNARY(sin, sinf(x))
MATH_UNARY(cos, cosf(x))
MATH_UNARY(tan, tanf(x))
MATH_UNARY(asin, asinf(x))
MATH_UNARY(acos, acosf(x))
MATH_UNARY(atan, atanf(x))
MATH_BINARY(atan2, atan2f(x, y))
MATH_UNARY(log, logf(x))
MATH_UNARY(log10, log10f(x))
MATH_UNARY(log2, log2f(x))
MATH_UNARY(log1p, log1pf(x))
MATH_UNARY(exp, expf(x))
MATH_UNARY(exp2, exp2f(x))
MATH_UNARY(expm1, expm1f(x))
MATH_BINARY(pow, powf(x, y))
MATH_UNARY(sinh, sinhf(x))
MATH_UNARY(cosh, coshf(x))
MATH_UNARY(tanh, tanhf(x))
MATH_UNARY(asinh, asinhf(x))
MATH_UNARY(acosh, acoshf(x))
MATH_UNARY(atanh, atanhf(x))
MATH_UNARY(cbrt, cbrtf(x))
MATH_BINARY(hypot, hypotf(x, y))
MATH_BINARY(fmod, fmodf(x, y))
MATH_UNARY(trunc, truncf(x))
MATH_UNARY(round, roundf(x))
MATH_UNARY(floor, floorf(x))
MATH_UNARY(ceil, ceilf(x))
MATH_UNARY(fabs, fabsf(x))

SQInteger math_isnan(HSQUIRRELVM v)
{
    sq_pushbool(v, std::isnan(arg_float(v, 2)));
    return 1;
}

// Infinite: the magnitude is beyond the largest finite float (NaN is not).
SQInteger math_isinf(HSQUIRRELVM v)
{
    sq_pushbool(v, fabsf(arg_float(v, 2)) > FLT_MAX);
    return 1;
}

SQInteger math_isfinite(HSQUIRRELVM v)
{
    sq_pushbool(v, fabsf(arg_float(v, 2)) <= FLT_MAX);
    return 1;
}

// The integer value truncated to 32 bits, made non-negative; the 32-bit
// minimum has no positive counterpart and stays as it is.
SQInteger math_abs(HSQUIRRELVM v)
{
    SQInteger n = 0;
    sq_getinteger(v, 2, &n);
    int32_t low = static_cast<int32_t>(static_cast<uint32_t>(n));
    if (low < 0 && low != INT32_MIN)
        low = -low;
    sq_pushinteger(v, low);
    return 1;
}

SQInteger math_srand(HSQUIRRELVM v)
{
    SQInteger seed;
    if (SQ_FAILED(sq_getinteger(v, 2, &seed)))
        return sq_throwerror(v, "invalid param");
    std::srand(static_cast<unsigned>(seed));
    return 0;
}

// The C library's generator scaled to 0..RAND_MAX as scripts see it, so that
// rand() / RAND_MAX stays within [0, 1] on every platform. The high bits are
// kept: they are the better ones of simple generators.
SQInteger math_rand(HSQUIRRELVM v)
{
    long long r = std::rand();
    sq_pushinteger(v, r * (SCRIPT_RAND_MAX + 1) / (static_cast<long long>(RAND_MAX) + 1));
    return 1;
}

#define MATH_FUNC(name, nparams, mask)                                                             \
    {                                                                                              \
#name, math_##name, nparams, mask                                                          \
    }

const SQRegFunction math_functions[] = {
    MATH_FUNC(sqrt, 2, ".n"),       MATH_FUNC(sin, 2, ".n"),      MATH_FUNC(cos, 2, ".n"),
    MATH_FUNC(tan, 2, ".n"),        MATH_FUNC(asin, 2, ".n"),     MATH_FUNC(acos, 2, ".n"),
    MATH_FUNC(atan, 2, ".n"),       MATH_FUNC(atan2, 3, ".nn"),   MATH_FUNC(log, 2, ".n"),
    MATH_FUNC(log10, 2, ".n"),      MATH_FUNC(log2, 2, ".n"),     MATH_FUNC(log1p, 2, ".n"),
    MATH_FUNC(exp, 2, ".n"),        MATH_FUNC(exp2, 2, ".n"),     MATH_FUNC(expm1, 2, ".n"),
    MATH_FUNC(pow, 3, ".nn"),       MATH_FUNC(sinh, 2, ".n"),     MATH_FUNC(cosh, 2, ".n"),
    MATH_FUNC(tanh, 2, ".n"),       MATH_FUNC(asinh, 2, ".n"),    MATH_FUNC(acosh, 2, ".n"),
    MATH_FUNC(atanh, 2, ".n"),      MATH_FUNC(cbrt, 2, ".n"),     MATH_FUNC(hypot, 3, ".nn"),
    MATH_FUNC(fmod, 3, ".nn"),      MATH_FUNC(trunc, 2, ".n"),    MATH_FUNC(round, 2, ".n"),
    MATH_FUNC(floor, 2, ".n"),      MATH_FUNC(ceil, 2, ".n"),     MATH_FUNC(isnan, 2, ".n"),
    MATH_FUNC(isinf, 2, ".n"),      MATH_FUNC(isfinite, 2, ".n"), MATH_FUNC(fabs, 2, ".n"),
    MATH_FUNC(abs, 2, ".n"),        MATH_FUNC(srand, 2, ".n"),    MATH_FUNC(rand, 1, nullptr),
    {nullptr, nullptr, 0, nullptr},
};

void new_float_constant(HSQUIRRELVM v, const SQChar *name, SQFloat value)
{
    sq_pushstring(v, name, -1);
    sq_pushfloat(v, value);
    sq_newslot(v, -3, SQFalse);
}

} // namespace

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v)
{
    for (const SQRegFunction *f = math_functions; f->name; f++) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
    sq_pushstring(v, "RAND_MAX", -1);
    sq_pushinteger(v, SCRIPT_RAND_MAX);
    sq_newslot(v, -3, SQFalse);
    new_float_constant(v, "PI", static_cast<SQFloat>(3.14159265358979323846));
    new_float_constant(v, "E", static_cast<SQFloat>(2.71828182845904523536));
    new_float_constant(v, "TAU", static_cast<SQFloat>(6.28318530717958647692));
    new_float_constant(v, "HALF_PI", static_cast<SQFloat>(1.57079632679489661923));
    new_float_constant(v, "SQRT2", static_cast<SQFloat>(1.41421356237309504880));
    new_float_constant(v, "LN2", static_cast<SQFloat>(0.69314718055994530942));
    new_float_constant(v, "LN10", static_cast<SQFloat>(2.30258509299404568402));
    return SQ_OK;
}
