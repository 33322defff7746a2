// Public header of the string library: string functions and the `regexp`
// class for scripts, printf-like formatting of script values for native
// code, and the small regular-expression engine underneath `regexp`.
#pragma once

#include "squirrel.h"

// ---- Regular expressions -------------------------------------------------

// A compiled pattern. Opaque; created by sqstd_rex_compile and released with
// sqstd_rex_free. A pattern keeps the groups of its last match, so one pattern
// must not be used by two matches at the same time.
struct SQRex;

// One group of the last match: where it starts in the subject and how many
// bytes it spans. A group that took no part in the match has begin null.
struct SQRexMatch {
    const SQChar *begin;
    SQInteger len;
};

// The matching steps one match, search or capture may take: SQREX_STEPS_PER_UNIT
// per subject byte and pattern node, and never fewer than SQREX_MAX_STEPS.
// The matcher remembers the loops it has run, so that ordinary searches take
// steps in proportion to the subject's length; what it cannot remember
// (bounded repetition counts nested in each other) can still need far more,
// and when the budget runs out the match fails and sqstd_rex_geterror says why.
constexpr SQInteger SQREX_MAX_STEPS = 100000000;
constexpr SQInteger SQREX_STEPS_PER_UNIT = 64;
// Deepest nesting of the matcher's recursion (one level per group, quantifier
// look-ahead or alternation being matched), so that no pattern can exhaust
// the native stack.
constexpr SQInteger SQREX_MAX_MATCH_DEPTH = 1000;
// Deepest nesting of groups a pattern may have.
constexpr SQInteger SQREX_MAX_GROUP_NESTING = 200;

// Compiles a pattern (zero terminated). On failure returns null and, when
// error is not null, points it at a static message.
SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error);
void sqstd_rex_free(SQRex *exp);

// True when the whole text matches the pattern.
SQBool sqstd_rex_match(SQRex *exp, const SQChar *text);
// The same over the bytes [text_begin, text_end), which may hold zero bytes.
SQBool sqstd_rex_matchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end);

// Finds the first match in the text; out_begin and out_end (either may be
// null) receive the match's bounds, end exclusive.
SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin,
                        const SQChar **out_end);
// The same over [text_begin, text_end); `^` anchors at text_begin.
SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end,
                             const SQChar **out_begin, const SQChar **out_end);

// Number of groups including group 0, the whole match.
SQInteger sqstd_rex_getsubexpcount(SQRex *exp);
// Group n of the last successful match; false when n is out of range.
SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp);

// Why the last match, search or capture failed when it was cut short by the
// step or depth budget; null when it simply found no match.
const SQChar *sqstd_rex_geterror(SQRex *exp);
// Replaces the step budget of one pattern; 0 restores the default budget.
void sqstd_rex_setsteplimit(SQRex *exp, SQInteger steps);

// ---- String library ------------------------------------------------------

// Formats the values above stack slot nformatstringidx (the format string)
// like printf. On success *outlen and *output describe the result, which
// lives in the VM's scratch buffer until its next use; on failure the error
// has been raised and a negative result is returned.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen,
                      SQChar **output);

// Pushes a string formatted with the C library's printf rules; pushes null
// when formatting fails.
void sqstd_pushstringf(HSQUIRRELVM v, const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));

// Adds format, printf, strip, lstrip, rstrip, split, escape, startswith,
// endswith and the `regexp` class to the table on top of the stack.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
