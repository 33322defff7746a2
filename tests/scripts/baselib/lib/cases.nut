// Helpers for the tables of cases of the base-library and built-in-method
// scripts (loaded with dofile by the scripts of baselib/ and delegates/).
//
// show(x) renders a value as text: strings quoted and escaped, floats always
// with a decimal point or an exponent (so 2.0 and 2 differ), arrays in
// brackets, tables with their keys sorted, weak references by what they
// refer to, other objects by their type name.
//
// each(list) evaluates every expression of the list (source text, compiled
// with the root table as its root) and prints one line per case:
//     <source> -> <value>        or        <source> !! <error>

function show(x) {
    switch (type(x)) {
    case "string":
        return "\"" + escape(x) + "\"";
    case "float": {
        local s = x.tostring();
        if (s.find(".") == null && s.find("e") == null && s.find("n") == null)
            s += ".0";
        return s;
    }
    case "array": {
        local s = "[";
        foreach (i, e in x)
            s += (i ? ", " : "") + show(e);
        return s + "]";
    }
    case "table": {
        local parts = [];
        foreach (k, e in x)
            parts.push(show(k) + ": " + show(e));
        parts.sort();
        local s = "{";
        foreach (i, p in parts)
            s += (i ? ", " : "") + p;
        return s + "}";
    }
    case "weakref":
        return "weakref(" + show(x.ref()) + ")";
    case "integer":
    case "bool":
    case "null":
        return "" + x;
    default:
        return type(x);
    }
}

function each(exprs) {
    foreach (src in exprs) {
        local f = compilestring("return (" + src + ")", src);
        local out;
        try {
            out = "-> " + show(f());
        } catch (e) {
            out = "!! " + show(e);
        }
        print(src + " " + out + "\n");
    }
}
