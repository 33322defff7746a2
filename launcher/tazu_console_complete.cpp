// Tab completion of the console: the candidates for the word before the
// cursor, taken from the live runtime.
//
// The text before the cursor ends in a word (letters, digits, underscores),
// possibly empty, preceded by a chain of names joined by dots: `Gtk.Button.ne`
// completes members of `Gtk.Button`, `pri` completes root-table names, and
// `::pri` too. The chain is followed from the root table with raw lookups
// only (a table's own slots, then the slots of its delegates; a class's
// members; an instance's fields and its class's members), so pressing Tab
// never runs a metamethod or any other script code. A chain that goes
// through anything else (a call, an index, a string) completes nothing.
#include <algorithm>

#include "tazu_console.h"

namespace
{

// Delegate chains are followed this far at most: a cycle of delegates must
// not hang the console.
constexpr int MAX_DELEGATE_HOPS = 64;

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name that can be typed after a dot: an identifier.
bool is_identifier(const SQChar *s, SQInteger len)
{
    if (len == 0 || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (SQInteger i = 0; i < len; i++)
        if (!is_word_char(s[i]))
            return false;
    return true;
}

// Splits text into the dotted names before its last word and that word.
// False when the word follows something other than a dotted chain of names.
bool split_chain(const std::string &text, std::vector<std::string> &chain, std::string &word,
                 size_t &word_start)
{
    size_t end = text.size();
    size_t start = end;
    while (start > 0 && is_word_char(text[start - 1]))
        start--;
    word = text.substr(start, end - start);
    word_start = start;
    chain.clear();
    // Walk back over ".name" links.
    while (start > 0 && text[start - 1] == '.') {
        size_t name_end = start - 1;
        size_t name_start = name_end;
        while (name_start > 0 && is_word_char(text[name_start - 1]))
            name_start--;
        if (name_start == name_end)
            return false; // `).x`, `].x`, `"".x`: a value only running code gives
        chain.insert(chain.begin(), text.substr(name_start, name_end - name_start));
        start = name_start;
    }
    // A chain must start at a name of the root table, not in the middle of
    // a number (`1.5`) or after another operator that reaches into values.
    if (!chain.empty() && chain.front()[0] >= '0' && chain.front()[0] <= '9')
        return false;
    return true;
}

// Replaces the table, class or instance on top with the value of its member
// key, found raw (delegates of tables included). False, with the stack as it
// was, when there is no such member.
bool push_member_raw(HSQUIRRELVM v, const std::string &key)
{
    SQInteger top = sq_gettop(v);
    sq_push(v, -1); // the object searched: the value, then its delegates
    for (int hops = 0; hops < MAX_DELEGATE_HOPS; hops++) {
        SQObjectType type = sq_gettype(v, -1);
        if (type != SQT_TABLE && type != SQT_CLASS && type != SQT_INSTANCE)
            break;
        sq_pushstring(v, key.data(), static_cast<SQInteger>(key.size()));
        if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
            sq_remove(v, -2); // the object searched
            sq_remove(v, -2); // the value
            return true;
        }
        if (type != SQT_TABLE || SQ_FAILED(sq_getdelegate(v, -1)))
            break;
        sq_remove(v, -2);
    }
    sq_settop(v, top);
    sq_reseterror(v);
    return false;
}

// Adds the identifier keys of the table or class on top that start with
// word to names.
void add_keys(HSQUIRRELVM v, const std::string &word, std::vector<std::string> &names)
{
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar *key = nullptr;
        SQInteger len = 0;
        if (sq_gettype(v, -2) == SQT_STRING &&
            SQ_SUCCEEDED(sq_getstringandsize(v, -2, &key, &len)) && is_identifier(key, len) &&
            static_cast<size_t>(len) >= word.size() &&
            word.compare(0, word.size(), key, word.size()) == 0)
            names.emplace_back(key, static_cast<size_t>(len));
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
}

// The member names of the value on top that start with word; the value
// stays on the stack.
void collect_members(HSQUIRRELVM v, const std::string &word, std::vector<std::string> &names)
{
    SQInteger top = sq_gettop(v);
    switch (sq_gettype(v, -1)) {
    case SQT_TABLE:
        // The table's own slots, then those of its delegates.
        for (int hops = 0; hops < MAX_DELEGATE_HOPS && sq_gettype(v, -1) == SQT_TABLE; hops++) {
            add_keys(v, word, names);
            if (SQ_FAILED(sq_getdelegate(v, -1)))
                break;
        }
        break;
    case SQT_CLASS: add_keys(v, word, names); break;
    case SQT_INSTANCE:
        // Iterating the class, not the instance: an instance's iteration
        // may run its _nexti metamethod. The class holds every member name.
        if (SQ_SUCCEEDED(sq_getclass(v, -1)))
            add_keys(v, word, names);
        break;
    default: break;
    }
    sq_settop(v, top);
}

} // namespace

TazuCompletion tazu_console_complete(HSQUIRRELVM v, const std::string &text)
{
    TazuCompletion result;
    std::vector<std::string> chain;
    std::string word;
    if (!split_chain(text, chain, word, result.start))
        return result;
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    bool found = true;
    for (const std::string &name : chain) {
        if (!push_member_raw(v, name)) {
            found = false;
            break;
        }
    }
    if (found)
        collect_members(v, word, result.names);
    sq_settop(v, top);
    std::sort(result.names.begin(), result.names.end());
    result.names.erase(std::unique(result.names.begin(), result.names.end()), result.names.end());
    return result;
}
