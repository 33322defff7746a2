// Number methods on integers, floats and bools: conversions, tochar and
// weak references, with the limits of both representations.
dofile("../baselib/lib/cases.nut");

each([
    "(5).tointeger()",
    "(5).tofloat()",
    "(2.9).tointeger()",
    "(-2.9).tointeger()",
    "(1e30).tointeger()",
    "(true).tointeger()",
    "(false).tofloat()",
    "(16777217).tofloat()",
    "(9223372036854775807).tofloat().tointeger()",
    "(12).tostring()",
    "(-0.5).tostring()",
    "(1.5e20).tostring()",
    "(true).tostring()",
    "(65).tochar()",
    "(321).tochar()",
    "(-191).tochar()",
    "(65.9).tochar()",
    "(true).tochar()",
    "(0).tochar().len()",
    "(7).weakref()",
    "(1.5).weakref()",
    "(true).weakref()",
    "(5).tointeger(2)",
    "(5).tochar(1)",
    "(null).tointeger()",
    "(5).len()",
]);
