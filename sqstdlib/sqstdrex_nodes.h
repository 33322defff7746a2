// The node graph of a compiled regular expression, for the engine in
// sqstdrex.cpp and for the tests that walk a pattern with an independent
// reference matcher. Scripts and native callers use sqstdstring.h only.
//
// Every node has a `next` link; a sequence is a chain of next links ending
// in -1. Group 0 is the whole pattern. A group's `left` is the head of its
// body. A body with alternatives is a single ALTERNATION node whose `left` is
// the first alternative's chain and whose `right` is the next ALTERNATION
// node (or -1).
#pragma once

#include "sqstdstring.h"

enum RexNodeType : int {
    REX_CHAR,        // left: the byte
    REX_ANY,         // `.`
    REX_CLASS,       // left: head of the item chain
    REX_NCLASS,      // negated class; left: head of the item chain
    REX_CCLASS,      // class escape such as \d; left: the letter
    REX_RANGE,       // class item; left: first byte, right: last byte
    REX_GROUP,       // left: body head, right: group number or -1 when not capturing
    REX_ALTERNATION, // left: this alternative's chain, right: next alternation node
    REX_QUANTIFIED,  // left: the element node; min and max counts
    REX_BOL,         // `^`
    REX_EOL,         // `$`
    REX_WORDB,       // \b
    REX_NWORDB,      // \B
    REX_BALANCED,    // \mXY; left: X, right: Y
};

// Largest count of a quantifier; as a maximum it means "no limit".
constexpr SQInteger REX_UNBOUNDED = 0xFFFF;

struct RexNode {
    int type;
    SQInteger left;
    SQInteger right;
    SQInteger next;
    SQInteger min;
    SQInteger max;
};

// The nodes of a compiled pattern and the index of group 0.
const RexNode *sqstd_rex_nodes(const SQRex *exp, SQInteger *first);

// Matches one node that consumes at most its own bytes (every kind except
// GROUP, ALTERNATION and QUANTIFIED) at str of the text [bol, eol): the
// position after it, or null.
const SQChar *sqstd_rex_matchleaf(const SQRex *exp, SQInteger node, const SQChar *str,
                                  const SQChar *bol, const SQChar *eol);

// Sets after how many steps of a call the engine starts to remember its
// quantifier loops (1: from the start); 0 restores the default, a few steps
// per subject byte. Tests use it to reach the memo with short subjects.
void sqstd_rex_setmemoafter(SQRex *exp, SQInteger steps);
