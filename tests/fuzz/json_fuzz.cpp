// Fuzzes tazu.json.parse with random and mutated documents through the real
// runtime, and checks what it can of every result:
//   - a parse either returns a value or raises a string error that starts
//     with "json.parse: ", and leaves the VM stack as it was;
//   - a parsed value that stringify accepts reads back as the same value
//     (compared by a canonical text with sorted keys, since the order of
//     table slots may change between two tables with the same contents).
// Generated valid documents must parse. Run under the sanitizer build, any
// memory error or undefined behaviour ends the run.
//
//   tazu_json_fuzz [seed] [executions]     (defaults: 1, 100000)
// Prints the number of executions and of accepted and rejected documents.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tazu_host.h"

namespace
{

// Starting corpus. Mode 2 in main mutates a copy of one entry, and any mutation may splice in a
// prefix of an entry. Documents appended during the run join these, so later picks can land on
// earlier mutants.
const char *const kSeeds[] = {
    "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
    "[0,-0,1.5,-2e10,1E-5,9223372036854775807,-9223372036854775808,9223372036854775808]",
    "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\u20ac\\ud83d\\ude00\\u0000\"",
    "[[[[[]]]],{},{\"\":{}}]",
    " { \"key\" : [ 1 , 2 , { \"x\" : \"y\" } ] } ",
    "\"\xc3\xa9\xff\xfe plain bytes\"",
    "[1e400,-1e400,1e-400,0.1,123456789012345678901234567890]",
    "{\"dup\":1,\"dup\":2}",
};

// Bytes that matter to the grammar, picked more often than random ones.
const char kInteresting[] = "{}[]\":,\\/-+.eE0123456789tfnurlsabx \t\r\n";

// A single mt19937 drives generation, mutation and every random choice main makes, so the same
// seed and execution count replay the same documents.
class Generator
{
  public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Picks a value in [0, n) by modulo, so below(3) gives 0, 1 or 2. For n == 0 it returns 0
    // instead of dividing by zero, which matters when a size passed in is 0.
    unsigned below(unsigned n) { return n ? static_cast<unsigned>(rng_() % n) : 0; }

    // A valid document of bounded depth.
    void value(std::string &out, int depth)
    {
        // Past depth 6 only the five scalar cases (0 to 4) can be picked, which ends the
        // recursion. Containers open at depths 0 to 6, so a generated document nests at most seven
        // levels. Cases 2 and 3 both write a string, making strings twice as likely as any other
        // single case.
        unsigned pick = below(depth > 6 ? 5 : 7);
        switch (pick) {
        // Writes true half the time, and false or null a quarter of the time each.
        case 0: out += below(2) ? "true" : (below(2) ? "false" : "null"); break;
        case 1: number(out); break;
        case 2:
        case 3: string(out); break;
        // rng_() gives 0 to 2^32 - 1, and subtracting 2^31 spreads the integers over -2147483648
        // to 2147483647. An output of 0, for example, writes -2147483648.
        case 4: out += std::to_string(static_cast<long long>(rng_()) - (1ll << 31)); break;
        case 5: {
            out += '[';
            // Zero to four elements, so empty arrays occur. Commas go only between elements, never
            // after the last one.
            unsigned n = below(5);
            for (unsigned i = 0; i < n; i++) {
                if (i)
                    out += ',';
                space(out);
                value(out, depth + 1);
            }
            out += ']';
            break;
        }
        default: {
            out += '{';
            unsigned n = below(5);
            for (unsigned i = 0; i < n; i++) {
                if (i)
                    out += ',';
                // Keys come from the same string generator, so an object may repeat a key, for
                // instance two empty keys.
                string(out);
                space(out);
                out += ':';
                value(out, depth + 1);
            }
            out += '}';
        }
        }
    }

    // Changes a document in one to four random ways.
    void mutate(std::string &doc, const std::string &other)
    {
        // One to four edits are stacked on the same document.
        unsigned rounds = 1 + below(4);
        for (unsigned r = 0; r < rounds; r++) {
            // at ranges over 0 to size inclusive, so insertions can append. Edits that need an
            // existing byte reduce at modulo the size, which turns the end position into index 0.
            size_t at = doc.empty() ? 0 : below(static_cast<unsigned>(doc.size() + 1));
            switch (below(7)) {
            case 0:
                if (!doc.empty())
                    doc[at % doc.size()] = random_byte();
                break;
            case 1: doc.insert(at, 1, random_byte()); break;
            case 2:
                // erase stops at the end of the string, so a count that runs past it just
                // truncates the document.
                if (!doc.empty())
                    doc.erase(at % doc.size(), 1 + below(8));
                break;
            case 3:
                if (!doc.empty()) {
                    size_t from = below(static_cast<unsigned>(doc.size()));
                    // Copies up to 16 bytes of the document, fewer near its end, to another
                    // position, repeating structure the document already has.
                    doc.insert(at, doc.substr(from, 1 + below(16)));
                }
                break;
            case 4:
                // Splices in a prefix of a corpus document; the prefix may be empty.
                doc.insert(at, other.substr(0, below(static_cast<unsigned>(other.size() + 1))));
                break;
            // at never exceeds the size, so this only truncates or leaves the document as it is.
            case 5: doc.resize(at); break;
            default: {
                // Nesting around the limit.
                unsigned n = 120 + below(16);
                // Inserts 120 to 135 copies of one kind of opening bracket and never closes them.
                doc.insert(at, std::string(n, below(2) ? '[' : '{'));
            }
            }
        }
    }

  private:
    // Three times in four it returns a byte from kInteresting; the sizeof - 1 skips that array's
    // terminating NUL. Otherwise it returns any of the 256 byte values, NUL included.
    char random_byte()
    {
        if (below(4))
            return kInteresting[below(sizeof kInteresting - 1)];
        return static_cast<char>(below(256));
    }
    // Each further whitespace byte is added with probability 1/4, so most of the time nothing is
    // written.
    void space(std::string &out)
    {
        static const char spaces[] = " \t\r\n";
        while (below(4) == 0)
            out += spaces[below(4)];
    }
    // Follows the JSON number grammar: an optional minus, then a lone 0 or a nonzero digit with up
    // to 24 more, an optional fraction of 1 to 10 digits, and an optional exponent of 1 to 3
    // digits. Integer parts of up to 25 digits go beyond the 64-bit range, and exponents such as
    // 1e999 go beyond the range of a double.
    void number(std::string &out)
    {
        if (below(2))
            out += '-';
        if (below(4) == 0) {
            out += '0';
        } else {
            out += static_cast<char>('1' + below(9));
            for (unsigned n = below(25); n; n--)
                out += static_cast<char>('0' + below(10));
        }
        if (below(2)) {
            out += '.';
            for (unsigned n = 1 + below(10); n; n--)
                out += static_cast<char>('0' + below(10));
        }
        if (below(3) == 0) {
            out += below(2) ? 'e' : 'E';
            if (below(2))
                out += below(2) ? '+' : '-';
            for (unsigned n = 1 + below(3); n; n--)
                out += static_cast<char>('0' + below(10));
        }
    }
    // Writes 0 to 11 pieces between the quotes: an escape one time in six, a byte from 0x80 to
    // 0xFF one time in six, and a lowercase letter otherwise. Quotes, backslashes and control
    // bytes appear only inside escapes, as JSON requires.
    void string(std::string &out)
    {
        static const char *const escapes[] = {
            "\\\"",    "\\\\",           "\\/",    "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000",
            "\\u00e9", "\\ud83d\\ude00", "\\uFFFF"};
        out += '"';
        for (unsigned n = below(12); n; n--) {
            unsigned pick = below(6);
            if (pick == 0)
                out += escapes[below(sizeof escapes / sizeof *escapes)];
            else if (pick == 1)
                out += static_cast<char>(0x80 + below(128));
            else
                out += static_cast<char>('a' + below(26));
        }
        out += '"';
    }

    std::mt19937 rng_;
};

// A text of the value at the top of the stack that does not depend on the
// order of table slots.
std::string canonical(HSQUIRRELVM vm)
{
    // Each kind of value gets its own marker. The integer 1, the float 1.0 and the string "1" give
    // i1, f0x1p+0 and s1:1, so a value that comes back as another type shows up as a difference.
    switch (sq_gettype(vm, -1)) {
    case SQT_NULL: return "null";
    case SQT_BOOL: {
        SQBool b;
        sq_getbool(vm, -1, &b);
        return b ? "true" : "false";
    }
    case SQT_INTEGER: {
        SQInteger i;
        sq_getinteger(vm, -1, &i);
        return "i" + std::to_string(static_cast<long long>(i));
    }
    case SQT_FLOAT: {
        SQFloat f;
        sq_getfloat(vm, -1, &f);
        char buffer[64];
        // %a writes the exact bits of the double, for example 1.5 as 0x1.8p+0 and negative zero as
        // -0x0p+0, so no rounding can hide a difference.
        std::snprintf(buffer, sizeof buffer, "f%a", static_cast<double>(f));
        return buffer;
    }
    case SQT_STRING: {
        const SQChar *text;
        SQInteger length;
        sq_getstringandsize(vm, -1, &text, &length);
        // The length prefix keeps texts unambiguous when the string holds commas, '=' or NUL
        // bytes; for example, a,b becomes s3:a,b.
        return "s" + std::to_string(static_cast<long long>(length)) + ":" +
               std::string(text, static_cast<size_t>(length));
    }
    case SQT_ARRAY:
    case SQT_TABLE: {
        bool table = sq_gettype(vm, -1) == SQT_TABLE;
        std::vector<std::string> parts;
        // sq_next pushes the key and then the value above the iterator slot. The value is read and
        // popped first, so the key is on top for the second canonical call. When iteration ends
        // the iterator is popped, which leaves the container on top as it was on entry.
        sq_pushnull(vm);
        while (SQ_SUCCEEDED(sq_next(vm, -2))) {
            std::string value = canonical(vm);
            sq_pop(vm, 1);
            std::string key = table ? canonical(vm) + "=" : "";
            sq_pop(vm, 1);
            parts.push_back(key + value);
        }
        sq_pop(vm, 1);
        // Only tables are sorted. Arrays keep the order sq_next yields, and that order is part of
        // their value.
        if (table)
            std::sort(parts.begin(), parts.end());
        // Every part ends with a comma, so a table with one slot reads, for example, {i1=i2,}.
        std::string out = table ? "{" : "[";
        for (const auto &part : parts)
            out += part + ",";
        return out + (table ? "}" : "]");
    }
    default: return "?";
    }
}

// Holds the VM, referenced handles to tazu.json.parse and stringify, and counts of accepted and
// rejected documents. run performs the whole check for one document.
struct Runner {
    HSQUIRRELVM vm;
    SQObject parse, stringify;
    long accepted = 0, rejected = 0;

    // Walks root.tazu.json.name, which leaves four values on the stack. sq_addref keeps the
    // function alive after those values are popped, and main releases both handles before it frees
    // the VM.
    static SQObject member(HSQUIRRELVM vm, const char *name)
    {
        SQObject fn;
        sq_pushroottable(vm);
        sq_pushstring(vm, "tazu", -1);
        sq_get(vm, -2);
        sq_pushstring(vm, "json", -1);
        sq_get(vm, -2);
        sq_pushstring(vm, name, -1);
        sq_get(vm, -2);
        sq_getstackobj(vm, -1, &fn);
        sq_addref(vm, &fn);
        sq_pop(vm, 4);
        return fn;
    }

    // Calls fn(arg at the top of the stack), popping it; true with the
    // result pushed, false with the error text in `error`.
    bool call(SQObject fn, std::string &error)
    {
        // The stack holds arg before this step and arg, fn, root and a copy of arg after the
        // pushes. sq_call takes the last two as this and the argument and, on success, pushes the
        // result. Removing at -2 twice then leaves only the result where arg was. raiseerror is
        // off, so the VM's error handler is not invoked.
        sq_pushobject(vm, fn);
        sq_pushroottable(vm);
        sq_push(vm, -3);
        bool ok = SQ_SUCCEEDED(sq_call(vm, 2, SQTrue, SQFalse));
        if (ok) {
            sq_remove(vm, -2); // the function
            sq_remove(vm, -2); // the argument
            return true;
        }
        // On failure no result is pushed. The two pops remove fn and arg, so the stack ends as it
        // was before arg was pushed.
        sq_pop(vm, 2);
        sq_getlasterror(vm);
        // The last error can be any value; one that is not a string is reported with a placeholder
        // text instead.
        const SQChar *text = "";
        if (SQ_FAILED(sq_getstring(vm, -1, &text)))
            text = "<not a string>";
        error = text;
        sq_pop(vm, 1);
        return false;
    }

    // Consumes the value on top. It returns the JSON text when ok is set, and the error text
    // otherwise.
    std::string stringify_top(bool &ok)
    {
        std::string error;
        ok = call(stringify, error);
        if (!ok)
            return error;
        const SQChar *text = nullptr;
        SQInteger length = 0;
        sq_getstringandsize(vm, -1, &text, &length);
        std::string out(text, static_cast<size_t>(length));
        sq_pop(vm, 1);
        return out;
    }

    // Prints the document with every byte outside printable ASCII written as \xNN, so it can be
    // pasted back as a C string. It then exits with status 1, which ends the run as a failure.
    [[noreturn]] static void die(const char *what, const std::string &doc, const std::string &info)
    {
        std::fprintf(stderr, "json fuzz: %s\ndocument (%zu bytes): ", what, doc.size());
        for (unsigned char c : doc)
            std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "\n%s\n", info.c_str());
        std::exit(1);
    }

    void run(const std::string &doc, bool must_parse)
    {
        // The stack height that every path must return to.
        SQInteger top = sq_gettop(vm);
        sq_pushstring(vm, doc.data(), static_cast<SQInteger>(doc.size()));
        std::string error;
        // A rejection must leave the stack at top and carry the json.parse: prefix; rfind with
        // position 0 only matches at the start. It must never happen for a generated valid
        // document.
        if (!call(parse, error)) {
            if (sq_gettop(vm) != top)
                die("stack changed by a failed parse", doc, error);
            if (error.rfind("json.parse: ", 0) != 0)
                die("error without the json.parse prefix", doc, error);
            if (must_parse)
                die("a valid document was rejected", doc, error);
            rejected++;
            return;
        }
        accepted++;
        // Taken before stringify, because stringify consumes the parsed value.
        std::string original = canonical(vm);
        bool ok;
        std::string first = stringify_top(ok);
        if (!ok) {
            // Infinities from out-of-range numbers are the only values a
            // parse gives that JSON cannot write.
            if (first.find("Infinity is not representable") == std::string::npos)
                die("stringify refused a parsed value", doc, first);
        } else {
            // Reparses the written text. canonical marks types and exact float bits, so a value
            // that comes back with another type, another float or other slots counts as changed.
            sq_pushstring(vm, first.data(), static_cast<SQInteger>(first.size()));
            if (!call(parse, error))
                die("stringify output does not parse", doc, first + "\n" + error);
            std::string back = canonical(vm);
            sq_pop(vm, 1);
            if (back != original)
                die("round trip changed the value", doc, first);
        }
        // Covers the success path: by now both the parsed value and the reparsed one have been
        // popped.
        if (sq_gettop(vm) != top)
            die("stack changed by a parse", doc, "");
    }
};

} // namespace

int main(int argc, char **argv)
{
    // strtoul and strtol give 0 for text that is not a number. Zero or negative executions skip
    // the loop, and the run prints zero counts.
    unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
    long executions = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;

    HSQUIRRELVM vm = tazu_vm_new();
    Runner runner{vm, Runner::member(vm, "parse"), Runner::member(vm, "stringify")};
    Generator gen(seed);
    std::vector<std::string> corpus(std::begin(kSeeds), std::end(kSeeds));
    long done = 0;
    while (done < executions) {
        std::string doc;
        // One third of executions are fresh valid documents that must parse. The rest are mutants
        // that may be rejected, made either from a fresh document (mode 1) or from a corpus entry
        // (mode 2).
        unsigned mode = gen.below(3);
        if (mode == 0) {
            gen.value(doc, 0);
            runner.run(doc, true);
        } else {
            if (mode == 1)
                gen.value(doc, 0);
            else
                doc = corpus[gen.below(static_cast<unsigned>(corpus.size()))];
            // The splice source is picked independently of the base document.
            gen.mutate(doc, corpus[gen.below(static_cast<unsigned>(corpus.size()))]);
            runner.run(doc, false);
            // Keep some mutants that parse, to mutate further.
            if (corpus.size() < 4096 && gen.below(16) == 0)
                corpus.push_back(doc);
        }
        done++;
    }
    // The handles taken by member are released while the VM still exists.
    sq_release(vm, &runner.parse);
    sq_release(vm, &runner.stringify);
    tazu_vm_free(vm);
    std::printf("json fuzz: seed %u, %ld executions, %ld accepted, %ld rejected\n", seed, done,
                runner.accepted, runner.rejected);
    return 0;
}
