// The regular-expression engine behind the `regexp` class: a compiler from
// pattern text to a small array of nodes, and a matcher that walks them
// without backtracking.
//
// Node graph. Every node has a `next` link; a sequence is a chain of next
// links ending in -1. Group 0 is the whole pattern and is the first node.
// A group's `left` is the head of its body. A body with alternatives is a
// single ALTERNATION node whose `left` is the first alternative's chain and
// whose `right` is the next ALTERNATION node (or -1); building and matching
// alternatives by this list keeps both loops flat however many `|` there are.
//
// Matching rule. Simple nodes consume one byte. A quantified element is
// repeated greedily, but after each repetition the node that follows it (its
// continuation) is tried once at the new position, and repeating stops as
// soon as that succeeds with the count in range. There is no backtracking
// into earlier choices: an alternative that matched is kept, and a quantifier
// that stopped is not revisited. `search` retries from every start position.
//
// Bounds. Compiling recurses once per group level, so group nesting is
// limited. Matching recurses along groups and look-ahead chains; its depth is
// limited, and the total number of node visits of one call is budgeted,
// because nested quantifiers can take time exponential in the subject's
// length. Hitting a bound fails the match and leaves a message in the pattern.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "sqmem.h"
#include "sqstdrex_nodes.h"
#include "squtils.h"

namespace
{

// Thrown by the compiler to unwind to sqstd_rex_compile; never leaves this file.
struct RexCompileError {
    const SQChar *message;
};

// POSIX-locale character classification, independent of the process locale
// (a GTK program changes the locale, and the results must not follow it).
bool rex_isdigit(unsigned c)
{
    return c >= '0' && c <= '9';
}
bool rex_isupper(unsigned c)
{
    return c >= 'A' && c <= 'Z';
}
bool rex_islower(unsigned c)
{
    return c >= 'a' && c <= 'z';
}
bool rex_isalpha(unsigned c)
{
    return rex_isupper(c) || rex_islower(c);
}
bool rex_isspace(unsigned c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool rex_iscntrl(unsigned c)
{
    return c < 0x20 || c == 0x7F;
}
bool rex_isprint(unsigned c)
{
    return c >= 0x20 && c < 0x7F;
}
bool rex_ispunct(unsigned c)
{
    return rex_isprint(c) && c != ' ' && !rex_isalpha(c) && !rex_isdigit(c);
}
bool rex_isxdigit(unsigned c)
{
    return rex_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the letter names a class escape (\d, \W, ...).
bool rex_isclassletter(SQChar c)
{
    return c != '\0' && std::strchr("aAcCdDlLpPsSuUwWxX", c) != nullptr;
}

bool rex_matchclassletter(SQChar letter, unsigned c)
{
    switch (letter) {
    case 'a': return rex_isalpha(c);
    case 'A': return !rex_isalpha(c);
    case 'c': return rex_iscntrl(c);
    case 'C': return !rex_iscntrl(c);
    case 'd': return rex_isdigit(c);
    case 'D': return !rex_isdigit(c);
    case 'l': return rex_islower(c);
    case 'L': return !rex_islower(c);
    case 'p': return rex_ispunct(c);
    case 'P': return !rex_ispunct(c);
    case 's': return rex_isspace(c);
    case 'S': return !rex_isspace(c);
    case 'u': return rex_isupper(c);
    case 'U': return !rex_isupper(c);
    case 'w': return rex_isalpha(c) || rex_isdigit(c) || c == '_';
    case 'W': return !(rex_isalpha(c) || rex_isdigit(c) || c == '_');
    case 'x': return rex_isxdigit(c);
    case 'X': return !rex_isxdigit(c);
    }
    return false;
}

// The byte a control escape (\f \n \r \t \v) stands for, or -1.
int rex_controlescape(SQChar c)
{
    switch (c) {
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    }
    return -1;
}

} // namespace

namespace
{

// One position of a memo row: the tail record that knows how the loop went
// on from there, and the write stamp at that point relative to the record's.
struct RexMemoEntry {
    uint32_t tail;  // 1 + index of the tail record; 0 when nothing is known
    uint32_t since; // write stamp when the loop was here, minus the record's base
};

// What one run of a quantifier loop found: where it ended, and the group
// records it wrote on the way (a span of the effects array).
struct RexTail {
    SQInteger end;      // offset of the loop's result from bol; -1 while it runs
    uint64_t base;      // write stamp at the loop's first memoized position
    SQInteger effects;  // first effect
    SQInteger neffects; // number of effects
};

// A group record as a loop left it, with the stamp of the write.
struct RexEffect {
    SQInteger group;
    SQRexMatch match;
    uint64_t stamp;
};

} // namespace

struct SQRex {
    // Compiled form.
    RexNode *nodes = nullptr;
    SQInteger nnodes = 0;
    SQInteger nodecap = 0;
    SQInteger first = 0;   // index of group 0
    SQInteger nsubexp = 0; // groups including group 0
    SQRexMatch *matches = nullptr;

    // Compile state: the pattern cursor and the current group nesting.
    const SQChar *p = nullptr;
    SQInteger nesting = 0;

    // Match state: the subject's bounds, the budget and why a match was cut.
    // A limit of 0 means the default budget, which grows with the subject.
    const SQChar *bol = nullptr;
    const SQChar *eol = nullptr;
    SQInteger steps = 0;
    SQInteger steplimit = 0;
    SQInteger fixedsteplimit = 0;
    SQInteger depth = 0;
    const SQChar *error = nullptr;

    // Group write stamps: a counter bumped by every write of a group record,
    // and per group the stamp of the write that set its record.
    uint64_t wstamp = 0;
    uint64_t *stamps = nullptr;

    // Memo of quantifier tails for the current call, set up once the call
    // has taken memo_after steps. memo_rowof maps (quantifier, whether its
    // look-ahead node is -1) to a row of memo_rows; each row has one entry
    // per position of [bol, eol].
    bool memo_on = false;
    SQInteger memo_after = 0;
    SQInteger fixedmemoafter = 0; // 0: the default threshold
    SQInteger *memo_rowof = nullptr;
    sqvector<RexMemoEntry *> memo_rows;
    sqvector<RexTail> memo_tails;
    sqvector<RexEffect> memo_effects;
};

namespace
{

// ---- Compiler ------------------------------------------------------------

SQInteger rex_newnode(SQRex *exp, int type)
{
    if (exp->nnodes == exp->nodecap) {
        SQInteger newcap = exp->nodecap ? exp->nodecap * 2 : 16;
        exp->nodes = static_cast<RexNode *>(
            sq_vm_realloc(exp->nodes, exp->nodecap * sizeof(RexNode), newcap * sizeof(RexNode)));
        exp->nodecap = newcap;
    }
    RexNode &n = exp->nodes[exp->nnodes];
    n.type = type;
    n.left = -1;
    n.right = -1;
    n.next = -1;
    n.min = 0;
    n.max = 0;
    return exp->nnodes++;
}

[[noreturn]] void rex_error(const SQChar *message)
{
    throw RexCompileError{message};
}

// Takes one literal byte of the pattern; only printable characters may
// appear in a pattern.
SQChar rex_takeliteral(SQRex *exp)
{
    SQChar c = *exp->p;
    if (!rex_isprint(static_cast<unsigned char>(c)))
        rex_error("letter expected");
    exp->p++;
    return c;
}

SQInteger rex_parsealternatives(SQRex *exp);

// A class `[...]` or `[^...]`; the cursor is after the `[`.
SQInteger rex_parseclass(SQRex *exp)
{
    SQInteger ret;
    if (*exp->p == '^') {
        ret = rex_newnode(exp, REX_NCLASS);
        exp->p++;
    } else {
        ret = rex_newnode(exp, REX_CLASS);
    }
    if (*exp->p == ']')
        rex_error("empty class");

    SQInteger last = -1;
    auto append = [&](SQInteger item) {
        if (last == -1)
            exp->nodes[ret].left = item;
        else
            exp->nodes[last].next = item;
        last = item;
    };

    if (*exp->p == '-') { // a leading '-' is literal
        SQInteger item = rex_newnode(exp, REX_CHAR);
        exp->nodes[item].left = '-';
        exp->p++;
        append(item);
    }
    while (*exp->p != ']') {
        if (*exp->p == '\0')
            rex_error("expected paren");
        // One class atom: a byte (start of a possible range) or a class escape.
        int byte = -1;
        if (*exp->p == '\\') {
            exp->p++;
            if (*exp->p == '\0')
                rex_error("letter expected for argument of escape sequence");
            if (rex_isclassletter(*exp->p)) {
                SQInteger item = rex_newnode(exp, REX_CCLASS);
                exp->nodes[item].left = *exp->p++;
                append(item);
                continue;
            }
            int ctl = rex_controlescape(*exp->p);
            if (ctl >= 0) {
                byte = ctl;
                exp->p++;
            } else {
                byte = static_cast<unsigned char>(rex_takeliteral(exp));
            }
        } else {
            byte = static_cast<unsigned char>(rex_takeliteral(exp));
        }

        if (*exp->p == '-' && exp->p[1] != '\0') {
            exp->p++;
            if (*exp->p == ']')
                rex_error("unfinished range");
            int last_byte;
            if (*exp->p == '\\') {
                exp->p++;
                if (*exp->p == '\0')
                    rex_error("letter expected for argument of escape sequence");
                if (rex_isclassletter(*exp->p))
                    rex_error("invalid range");
                int ctl = rex_controlescape(*exp->p);
                if (ctl >= 0) {
                    last_byte = ctl;
                    exp->p++;
                } else {
                    last_byte = static_cast<unsigned char>(rex_takeliteral(exp));
                }
            } else {
                last_byte = static_cast<unsigned char>(rex_takeliteral(exp));
            }
            if (last_byte < byte)
                rex_error("invalid range");
            SQInteger item = rex_newnode(exp, REX_RANGE);
            exp->nodes[item].left = byte;
            exp->nodes[item].right = last_byte;
            append(item);
        } else {
            SQInteger item = rex_newnode(exp, REX_CHAR);
            exp->nodes[item].left = byte;
            append(item);
        }
    }
    exp->p++; // ']'
    return ret;
}

// A decimal count of a quantifier.
SQInteger rex_parsenumber(SQRex *exp)
{
    if (!rex_isdigit(static_cast<unsigned char>(*exp->p)))
        rex_error("number expected");
    SQInteger value = 0;
    int digits = 0;
    while (rex_isdigit(static_cast<unsigned char>(*exp->p))) {
        if (++digits > 10)
            rex_error("overflow in numeric constant");
        value = value * 10 + (*exp->p++ - '0');
    }
    // Counts are kept in 16 bits, where the largest value means "no limit".
    if (value > REX_UNBOUNDED)
        rex_error("overflow in numeric constant");
    return value;
}

// An escape outside a class; the cursor is after the backslash.
SQInteger rex_parseescape(SQRex *exp)
{
    SQChar c = *exp->p;
    if (c == '\0')
        rex_error("letter expected for argument of escape sequence");
    if (c == 'b' || c == 'B') {
        exp->p++;
        return rex_newnode(exp, c == 'b' ? REX_WORDB : REX_NWORDB);
    }
    if (c == 'm') {
        exp->p++;
        if (exp->p[0] == '\0' || exp->p[1] == '\0')
            rex_error("balanced chars expected");
        if (exp->p[0] == exp->p[1])
            rex_error("open/close char can't be the same");
        SQChar open = rex_takeliteral(exp);
        SQChar close = rex_takeliteral(exp);
        SQInteger node = rex_newnode(exp, REX_BALANCED);
        exp->nodes[node].left = static_cast<unsigned char>(open);
        exp->nodes[node].right = static_cast<unsigned char>(close);
        return node;
    }
    if (rex_isclassletter(c)) {
        exp->p++;
        SQInteger node = rex_newnode(exp, REX_CCLASS);
        exp->nodes[node].left = c;
        return node;
    }
    SQInteger node = rex_newnode(exp, REX_CHAR);
    int ctl = rex_controlescape(c);
    if (ctl >= 0) {
        exp->p++;
        exp->nodes[node].left = ctl;
    } else {
        exp->nodes[node].left = static_cast<unsigned char>(rex_takeliteral(exp));
    }
    return node;
}

// One element with its optional quantifier.
SQInteger rex_parseelement(SQRex *exp)
{
    SQInteger ret;
    switch (*exp->p) {
    case '(': {
        exp->p++;
        if (*exp->p == '?') {
            exp->p++;
            if (*exp->p != ':')
                rex_error("expected paren");
            exp->p++;
            ret = rex_newnode(exp, REX_GROUP);
        } else {
            ret = rex_newnode(exp, REX_GROUP);
            exp->nodes[ret].right = exp->nsubexp++;
        }
        if (++exp->nesting > SQREX_MAX_GROUP_NESTING)
            rex_error("groups nested too deeply");
        SQInteger body = rex_parsealternatives(exp);
        exp->nodes[ret].left = body;
        exp->nesting--;
        if (*exp->p != ')')
            rex_error("expected paren");
        exp->p++;
        break;
    }
    case '[':
        exp->p++;
        ret = rex_parseclass(exp);
        break;
    case '\\':
        exp->p++;
        ret = rex_parseescape(exp);
        break;
    case '.':
        exp->p++;
        ret = rex_newnode(exp, REX_ANY);
        break;
    case '$':
        exp->p++;
        ret = rex_newnode(exp, REX_EOL);
        break;
    default:
        ret = rex_newnode(exp, REX_CHAR);
        exp->nodes[ret].left = static_cast<unsigned char>(rex_takeliteral(exp));
        break;
    }

    SQInteger min = 0, max = 0;
    bool quantified = true;
    switch (*exp->p) {
    case '*':
        min = 0;
        max = REX_UNBOUNDED;
        exp->p++;
        break;
    case '+':
        min = 1;
        max = REX_UNBOUNDED;
        exp->p++;
        break;
    case '?':
        min = 0;
        max = 1;
        exp->p++;
        break;
    case '{':
        exp->p++;
        min = rex_parsenumber(exp);
        if (*exp->p == '}') {
            max = min;
        } else if (*exp->p == ',') {
            exp->p++;
            max = REX_UNBOUNDED;
            if (rex_isdigit(static_cast<unsigned char>(*exp->p)))
                max = rex_parsenumber(exp);
            if (*exp->p != '}')
                rex_error("expected paren");
        } else {
            rex_error(", or } expected");
        }
        exp->p++; // '}'
        if (min > max)
            rex_error("invalid quantifier range");
        break;
    default: quantified = false; break;
    }
    if (quantified) {
        SQInteger q = rex_newnode(exp, REX_QUANTIFIED);
        exp->nodes[q].left = ret;
        exp->nodes[q].min = min;
        exp->nodes[q].max = max;
        ret = q;
    }
    return ret;
}

// A sequence of elements up to `|`, `)` or the end; -1 when empty.
SQInteger rex_parsesequence(SQRex *exp)
{
    SQInteger head = -1, last = -1;
    auto append = [&](SQInteger node) {
        if (last == -1)
            head = node;
        else
            exp->nodes[last].next = node;
        last = node;
    };
    if (*exp->p == '^') {
        exp->p++;
        append(rex_newnode(exp, REX_BOL));
    }
    while (*exp->p != '\0' && *exp->p != '|' && *exp->p != ')')
        append(rex_parseelement(exp));
    return head;
}

// Alternatives separated by `|`: the sequence itself when there is only one,
// else the head of a list of alternation nodes.
SQInteger rex_parsealternatives(SQRex *exp)
{
    SQInteger first = rex_parsesequence(exp);
    if (*exp->p != '|')
        return first;
    SQInteger head = rex_newnode(exp, REX_ALTERNATION);
    exp->nodes[head].left = first;
    SQInteger last = head;
    while (*exp->p == '|') {
        exp->p++;
        SQInteger alt = rex_newnode(exp, REX_ALTERNATION);
        exp->nodes[last].right = alt;
        SQInteger seq = rex_parsesequence(exp);
        exp->nodes[alt].left = seq;
        last = alt;
    }
    return head;
}

// ---- Matcher -------------------------------------------------------------
//
// Memo of quantifier tails. `search` tries every start position, and each
// attempt would redo the loops of the attempts before it: `a*b` over n bytes
// of "a" would take n * n / 2 steps. But a node's result at a position never
// depends on where the attempt began: there are no backreferences, and `^`
// and `\b` look at the one text beginning of the whole search. In particular
// a quantifier without a maximum that has reached its minimum count is in a
// state that depends only on its position: from there on the count no longer
// matters, and the loop ends where it ends whatever the count. So the memo
// remembers, for each such quantifier and each position where its loop was
// in that state, where the loop ended; an attempt that reaches the same state
// takes the result at once. Each state is computed once per call, which
// bounds the work by the subject's length times the pattern's size. What the
// memo cannot cover (the repetitions below a minimum count, quantifiers with
// a maximum, the scan of \m) stays under the step budget.
//
// The state also depends on the look-ahead node the loop stops at, which is
// fixed for a quantifier except inside a look-ahead, where it may be -1; a
// row of the memo is kept for each of the two.
//
// Group records are the one side effect of a loop, also of an attempt that
// fails in the end (a repeated group keeps its last repetition), and a memo
// hit must leave the records the skipped loop would have left. Every record
// write takes a new stamp from a counter; each memoized position keeps the
// counter's value at that point, and when the loop ends it keeps the groups
// written since its first memoized position, with their stamps. A hit
// replays the groups whose stamps are later than its position's.
//
// The memo is set up only after a call has taken a few steps per subject
// byte, so that the many searches that end quickly allocate nothing.

// The memo is set up once a call has taken this many steps per subject
// position, plus a few.
constexpr SQInteger REX_MEMO_STEPS_PER_BYTE = 2;
constexpr SQInteger REX_MEMO_MIN_STEPS = 256;

const SQChar *rex_matchnode(SQRex *exp, SQInteger node, const SQChar *str, SQInteger cont);

// Matches a chain of nodes; the last one's continuation is cont.
const SQChar *rex_matchsequence(SQRex *exp, SQInteger head, const SQChar *str, SQInteger cont)
{
    for (SQInteger n = head; n != -1; n = exp->nodes[n].next) {
        SQInteger next = exp->nodes[n].next;
        str = rex_matchnode(exp, n, str, next != -1 ? next : cont);
        if (!str)
            return nullptr;
    }
    return str;
}

bool rex_matchclass(const SQRex *exp, SQInteger item, unsigned c)
{
    for (; item != -1; item = exp->nodes[item].next) {
        const RexNode &n = exp->nodes[item];
        switch (n.type) {
        case REX_RANGE:
            if (c >= static_cast<unsigned>(n.left) && c <= static_cast<unsigned>(n.right))
                return true;
            break;
        case REX_CCLASS:
            if (rex_matchclassletter(static_cast<SQChar>(n.left), c))
                return true;
            break;
        default:
            if (c == static_cast<unsigned>(n.left))
                return true;
            break;
        }
    }
    return false;
}

// A word boundary lies between a white-space byte and a byte that is not;
// outside the text counts as white space.
bool rex_iswordboundary(const SQChar *str, const SQChar *bol, const SQChar *eol)
{
    bool before = str == bol || rex_isspace(static_cast<unsigned char>(str[-1]));
    bool at = str == eol || rex_isspace(static_cast<unsigned char>(*str));
    return before != at;
}

// Sets up the memo for the rest of the call; without memory the call goes
// on without it.
void rex_memo_start(SQRex *exp)
{
    SQUnsignedInteger size = 2 * exp->nnodes * sizeof(SQInteger);
    exp->memo_rowof = static_cast<SQInteger *>(sq_vm_malloc(size));
    if (!exp->memo_rowof)
        return;
    for (SQInteger i = 0; i < 2 * exp->nnodes; i++)
        exp->memo_rowof[i] = -1;
    exp->memo_on = true;
}

void rex_memo_free(SQRex *exp)
{
    SQUnsignedInteger rowsize = (exp->eol - exp->bol + 1) * sizeof(RexMemoEntry);
    for (SQUnsignedInteger i = 0; i < exp->memo_rows.size(); i++)
        sq_vm_free(exp->memo_rows[i], rowsize);
    exp->memo_rows.resize(0);
    exp->memo_tails.resize(0);
    exp->memo_effects.resize(0);
    if (exp->memo_rowof)
        sq_vm_free(exp->memo_rowof, 2 * exp->nnodes * sizeof(SQInteger));
    exp->memo_rowof = nullptr;
    exp->memo_on = false;
}

// The memo row of quantifier quant stopping at stop, created on first use;
// null when the memo is off or out of memory.
RexMemoEntry *rex_memo_row(SQRex *exp, SQInteger quant, SQInteger stop)
{
    if (!exp->memo_on)
        return nullptr;
    SQInteger &slot = exp->memo_rowof[2 * quant + (stop == -1 ? 1 : 0)];
    if (slot >= 0)
        return exp->memo_rows[slot];
    SQUnsignedInteger size = (exp->eol - exp->bol + 1) * sizeof(RexMemoEntry);
    auto *row = static_cast<RexMemoEntry *>(sq_vm_malloc(size));
    if (!row)
        return nullptr;
    std::memset(static_cast<void *>(row), 0, size);
    slot = static_cast<SQInteger>(exp->memo_rows.size());
    exp->memo_rows.push_back(row);
    return row;
}

// A memo hit: replays the group records the remembered loop wrote after
// the position of the entry, and returns where the loop ended.
const SQChar *rex_memo_replay(SQRex *exp, const RexMemoEntry &entry)
{
    const RexTail &tail = exp->memo_tails[entry.tail - 1];
    uint64_t since = tail.base + entry.since;
    if (tail.neffects) {
        uint64_t stamp = ++exp->wstamp;
        for (SQInteger i = tail.effects; i < tail.effects + tail.neffects; i++) {
            const RexEffect &e = exp->memo_effects[i];
            if (e.stamp > since) {
                exp->matches[e.group] = e.match;
                exp->stamps[e.group] = stamp;
            }
        }
    }
    return exp->bol + tail.end;
}

// Remembers where a memoized loop ended and which group records it wrote.
void rex_memo_endtail(SQRex *exp, SQInteger index, const SQChar *end)
{
    uint64_t base = exp->memo_tails[index].base;
    SQInteger first = static_cast<SQInteger>(exp->memo_effects.size());
    if (exp->wstamp > base) {
        for (SQInteger g = 0; g < exp->nsubexp; g++) {
            if (exp->stamps[g] > base)
                exp->memo_effects.push_back(RexEffect{g, exp->matches[g], exp->stamps[g]});
        }
    }
    RexTail &tail = exp->memo_tails[index];
    tail.effects = first;
    tail.neffects = static_cast<SQInteger>(exp->memo_effects.size()) - first;
    tail.end = end - exp->bol;
}

const SQChar *rex_matchquantified(SQRex *exp, SQInteger node, const SQChar *str, SQInteger cont)
{
    const RexNode &q = exp->nodes[node];
    // The continuation tried after each repetition: the node after the
    // quantifier, or the caller's continuation. A continuation that can match
    // nothing at all would always succeed, so it is not consulted.
    SQInteger stop = q.next != -1 ? q.next : cont;
    if (stop != -1 && exp->nodes[stop].type == REX_QUANTIFIED && exp->nodes[stop].min == 0)
        stop = -1;
    SQInteger stopcont = stop != -1 ? exp->nodes[stop].next : -1;

    // Only a loop without a maximum has states that the memo can key by
    // position alone (see above); tail is this run's record once it has one.
    RexMemoEntry *row = q.max == REX_UNBOUNDED ? rex_memo_row(exp, node, stop) : nullptr;
    SQInteger tail = -1;
    SQInteger count = 0;
    const SQChar *cur = str;
    while (q.max == REX_UNBOUNDED || count < q.max) {
        if (row && count >= q.min) {
            RexMemoEntry &entry = row[cur - exp->bol];
            if (entry.tail && exp->memo_tails[entry.tail - 1].end >= 0) {
                cur = rex_memo_replay(exp, entry);
                break;
            }
            if (tail < 0 && exp->memo_tails.size() < UINT32_MAX) {
                tail = static_cast<SQInteger>(exp->memo_tails.size());
                exp->memo_tails.push_back(RexTail{-1, exp->wstamp, 0, 0});
            }
            uint64_t since = tail >= 0 ? exp->wstamp - exp->memo_tails[tail].base : 0;
            if (tail >= 0 && since <= UINT32_MAX)
                entry = RexMemoEntry{static_cast<uint32_t>(tail + 1), static_cast<uint32_t>(since)};
            else
                row = nullptr; // no room to remember more of this loop
        }
        const SQChar *s = rex_matchnode(exp, q.left, cur, stop);
        if (!s)
            break;
        count++;
        bool empty = s == cur;
        cur = s;
        if (stop != -1 && count >= q.min && rex_matchnode(exp, stop, cur, stopcont))
            break;
        if (exp->error || cur == exp->eol)
            break;
        // An element that matched nothing would match nothing again forever;
        // the repetitions still missing to reach the minimum are as empty.
        if (empty) {
            if (count < q.min)
                count = q.min;
            break;
        }
    }
    if (exp->error)
        return nullptr;
    if (tail >= 0) {
        // A loop that reached a memoized state always succeeds from there.
        rex_memo_endtail(exp, tail, cur);
        return cur;
    }
    if (count >= q.min && (q.max == REX_UNBOUNDED || count <= q.max))
        return cur;
    return nullptr;
}

const SQChar *rex_matchnode(SQRex *exp, SQInteger node, const SQChar *str, SQInteger cont)
{
    if (exp->error)
        return nullptr;
    if (++exp->steps > exp->steplimit) {
        exp->error = "match step limit exceeded";
        return nullptr;
    }
    if (exp->steps == exp->memo_after)
        rex_memo_start(exp);
    if (exp->depth >= SQREX_MAX_MATCH_DEPTH) {
        exp->error = "match recursion limit exceeded";
        return nullptr;
    }

    const RexNode &n = exp->nodes[node];
    switch (n.type) {
    case REX_QUANTIFIED: {
        exp->depth++;
        const SQChar *res = rex_matchquantified(exp, node, str, cont);
        exp->depth--;
        return res;
    }
    case REX_ALTERNATION: {
        // Alternatives in order; the first that matches is kept.
        exp->depth++;
        const SQChar *res = nullptr;
        for (SQInteger alt = node; alt != -1 && !res; alt = exp->nodes[alt].right) {
            res = rex_matchsequence(exp, exp->nodes[alt].left, str, cont);
            if (exp->error)
                break;
        }
        exp->depth--;
        return exp->error ? nullptr : res;
    }
    case REX_GROUP: {
        // A capturing group records where it matched; a failed attempt leaves
        // the record of an earlier successful repetition as it was.
        SQInteger group = n.right;
        SQRexMatch saved{};
        uint64_t savedstamp = 0;
        if (group >= 0) {
            saved = exp->matches[group];
            savedstamp = exp->stamps[group];
        }
        exp->depth++;
        const SQChar *res = rex_matchsequence(exp, n.left, str, cont);
        exp->depth--;
        if (group >= 0) {
            if (res && !exp->error) {
                exp->matches[group] = SQRexMatch{str, res - str};
                exp->stamps[group] = ++exp->wstamp;
            } else {
                exp->matches[group] = saved;
                exp->stamps[group] = savedstamp;
            }
        }
        return exp->error ? nullptr : res;
    }
    default: return sqstd_rex_matchleaf(exp, node, str, exp->bol, exp->eol);
    }
}

// Starts one call over [text_begin, text_end): budget, memo threshold and
// cleared groups.
void rex_beginmatch(SQRex *exp, const SQChar *text_begin, const SQChar *text_end)
{
    exp->bol = text_begin;
    exp->eol = text_end;
    exp->steps = 0;
    exp->depth = 0;
    exp->error = nullptr;
    exp->wstamp = 0;
    SQInteger positions = text_end - text_begin + 1;
    exp->memo_after = exp->fixedmemoafter
                          ? exp->fixedmemoafter
                          : REX_MEMO_STEPS_PER_BYTE * positions + REX_MEMO_MIN_STEPS;
    exp->steplimit = exp->fixedsteplimit;
    if (!exp->steplimit) {
        // SQREX_STEPS_PER_UNIT steps per subject position and pattern node,
        // and never less than SQREX_MAX_STEPS.
        SQInteger per = SQREX_STEPS_PER_UNIT * exp->nnodes;
        exp->steplimit = positions > std::numeric_limits<SQInteger>::max() / per
                             ? std::numeric_limits<SQInteger>::max()
                             : positions * per;
        if (exp->steplimit < SQREX_MAX_STEPS)
            exp->steplimit = SQREX_MAX_STEPS;
    }
}

void rex_clearmatches(SQRex *exp)
{
    for (SQInteger i = 0; i < exp->nsubexp; i++) {
        exp->matches[i] = SQRexMatch{nullptr, 0};
        exp->stamps[i] = 0;
    }
}

} // namespace

const RexNode *sqstd_rex_nodes(const SQRex *exp, SQInteger *first)
{
    if (first)
        *first = exp->first;
    return exp->nodes;
}

const SQChar *sqstd_rex_matchleaf(const SQRex *exp, SQInteger node, const SQChar *str,
                                  const SQChar *bol, const SQChar *eol)
{
    const RexNode &n = exp->nodes[node];
    switch (n.type) {
    case REX_CHAR:
        if (str != eol && static_cast<unsigned char>(*str) == n.left)
            return str + 1;
        return nullptr;
    case REX_ANY: return str != eol ? str + 1 : nullptr;
    case REX_CLASS:
    case REX_NCLASS:
        if (str == eol)
            return nullptr;
        if (rex_matchclass(exp, n.left, static_cast<unsigned char>(*str)) == (n.type == REX_CLASS))
            return str + 1;
        return nullptr;
    case REX_CCLASS:
        if (str != eol &&
            rex_matchclassletter(static_cast<SQChar>(n.left), static_cast<unsigned char>(*str)))
            return str + 1;
        return nullptr;
    case REX_BOL: return str == bol ? str : nullptr;
    case REX_EOL: return str == eol ? str : nullptr;
    case REX_WORDB: return rex_iswordboundary(str, bol, eol) ? str : nullptr;
    case REX_NWORDB: return rex_iswordboundary(str, bol, eol) ? nullptr : str;
    case REX_BALANCED: {
        if (str == eol || static_cast<unsigned char>(*str) != n.left)
            return nullptr;
        SQInteger open = 1;
        for (const SQChar *s = str + 1; s != eol; s++) {
            unsigned char c = static_cast<unsigned char>(*s);
            if (c == n.right) {
                if (--open == 0)
                    return s + 1;
            } else if (c == n.left) {
                open++;
            }
        }
        return nullptr;
    }
    }
    return nullptr;
}

SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error)
{
    if (error)
        *error = nullptr;
    if (!pattern) {
        if (error)
            *error = "letter expected";
        return nullptr;
    }
    void *mem = sq_vm_malloc(sizeof(SQRex));
    if (!mem) {
        if (error)
            *error = "out of memory";
        return nullptr;
    }
    SQRex *exp = new (mem) SQRex();
    exp->p = pattern;
    try {
        // The whole pattern is group 0.
        exp->first = rex_newnode(exp, REX_GROUP);
        exp->nodes[exp->first].right = exp->nsubexp++;
        SQInteger body = rex_parsealternatives(exp);
        exp->nodes[exp->first].left = body;
        if (*exp->p != '\0')
            rex_error("unexpected character");
    } catch (const RexCompileError &e) {
        if (error)
            *error = e.message;
        sqstd_rex_free(exp);
        return nullptr;
    }
    exp->p = nullptr;
    exp->matches = static_cast<SQRexMatch *>(sq_vm_malloc(exp->nsubexp * sizeof(SQRexMatch)));
    exp->stamps = static_cast<uint64_t *>(sq_vm_malloc(exp->nsubexp * sizeof(uint64_t)));
    rex_clearmatches(exp);
    return exp;
}

void sqstd_rex_free(SQRex *exp)
{
    if (!exp)
        return;
    if (exp->nodes)
        sq_vm_free(exp->nodes, exp->nodecap * sizeof(RexNode));
    if (exp->matches)
        sq_vm_free(exp->matches, exp->nsubexp * sizeof(SQRexMatch));
    if (exp->stamps)
        sq_vm_free(exp->stamps, exp->nsubexp * sizeof(uint64_t));
    exp->~SQRex();
    sq_vm_free(exp, sizeof(SQRex));
}

SQBool sqstd_rex_matchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end)
{
    if (!exp || !text_begin || !text_end || text_end < text_begin)
        return SQFalse;
    rex_beginmatch(exp, text_begin, text_end);
    rex_clearmatches(exp);
    const SQChar *res = rex_matchnode(exp, exp->first, text_begin, -1);
    rex_memo_free(exp);
    if (!res || res != text_end) {
        rex_clearmatches(exp);
        return SQFalse;
    }
    return SQTrue;
}

SQBool sqstd_rex_match(SQRex *exp, const SQChar *text)
{
    if (!text)
        return SQFalse;
    return sqstd_rex_matchrange(exp, text, text + std::strlen(text));
}

SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end,
                             const SQChar **out_begin, const SQChar **out_end)
{
    if (!exp || !text_begin || !text_end || text_end < text_begin)
        return SQFalse;
    rex_beginmatch(exp, text_begin, text_end);
    // Every start position, the end of the text included, so that a pattern
    // that can match nothing (`$`, `x*`) is found there.
    for (const SQChar *start = text_begin;; start++) {
        rex_clearmatches(exp);
        const SQChar *res = rex_matchnode(exp, exp->first, start, -1);
        if (res) {
            rex_memo_free(exp);
            if (out_begin)
                *out_begin = start;
            if (out_end)
                *out_end = res;
            return SQTrue;
        }
        if (exp->error || start == text_end)
            break;
    }
    rex_memo_free(exp);
    rex_clearmatches(exp);
    return SQFalse;
}

SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin,
                        const SQChar **out_end)
{
    if (!text)
        return SQFalse;
    return sqstd_rex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex *exp)
{
    return exp ? exp->nsubexp : 0;
}

SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp)
{
    if (!exp || n < 0 || n >= exp->nsubexp || !subexp)
        return SQFalse;
    *subexp = exp->matches[n];
    return SQTrue;
}

const SQChar *sqstd_rex_geterror(SQRex *exp)
{
    return exp ? exp->error : nullptr;
}

void sqstd_rex_setsteplimit(SQRex *exp, SQInteger steps)
{
    if (exp)
        exp->fixedsteplimit = steps > 0 ? steps : 0;
}

void sqstd_rex_setmemoafter(SQRex *exp, SQInteger steps)
{
    if (exp)
        exp->fixedmemoafter = steps > 0 ? steps : 0;
}
