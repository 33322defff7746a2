// Shared by the json tests: a text for any parsed value that shows its type,
// exact bytes of strings and tables with sorted keys.
function dump_string(s) {
    local out = "\"";
    for (local i = 0; i < s.len(); i++) {
        local b = s[i] & 0xff;
        if (b < 0x20 || b >= 0x7f || b == '"' || b == '\\')
            out += format("\\x%02x", b);
        else
            out += s.slice(i, i + 1);
    }
    return out + "\"";
}

function dump(v) {
    switch (typeof v) {
    case "null": return "null";
    case "bool": return v ? "true" : "false";
    case "integer": return "i:" + v;
    case "float":
        if (v != v) return "f:nan";
        if (v == 1e30 * 1e30) return "f:inf";
        if (v == -1e30 * 1e30) return "f:-inf";
        return "f:" + tazu.json.stringify(v);
    case "string": return dump_string(v);
    case "array": {
        local parts = [];
        foreach (e in v) parts.append(dump(e));
        return "[" + (parts.len() ? parts.reduce(@(a, b) a + "," + b) : "") + "]";
    }
    case "table": {
        local keys = [];
        foreach (k, _ in v) keys.append(k);
        keys.sort();
        local parts = [];
        foreach (k in keys) parts.append(dump_string(k) + ":" + dump(v[k]));
        return "{" + (parts.len() ? parts.reduce(@(a, b) a + "," + b) : "") + "}";
    }
    }
    return "<" + typeof v + ">";
}

function rep(s, n) {
    local out = "";
    for (local i = 0; i < n; i++) out += s;
    return out;
}

function try_parse(text) {
    try {
        return dump(tazu.json.parse(text));
    } catch (e) {
        return "error: " + e;
    }
}

return { dump = dump, dump_string = dump_string, try_parse = try_parse, rep = rep };
