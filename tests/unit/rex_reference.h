// The matching rule of the regular-expression engine written out plainly,
// without the engine's memo of quantifier loops: every start position of a
// search is matched from scratch. It walks the node graph the engine
// compiled and shares only the single-byte node tests with it, so the tests
// can compare the engine's results (spans and every group) with it.
#pragma once

#include <vector>

#include "sqstdrex_nodes.h"

class RexReference
{
  public:
    explicit RexReference(const SQRex *exp, SQInteger steplimit = 20000000)
        : _exp(exp), _nodes(sqstd_rex_nodes(exp, &_first)), _steplimit(steplimit),
          _groups(sqstd_rex_getsubexpcount(const_cast<SQRex *>(exp)))
    {
    }

    // First match at or after text_begin, like sqstd_rex_searchrange.
    bool search(const SQChar *text_begin, const SQChar *text_end, const SQChar **out_begin,
                const SQChar **out_end)
    {
        begin(text_begin, text_end);
        for (const SQChar *start = text_begin;; start++) {
            clear();
            if (const SQChar *res = node(_first, start, -1)) {
                *out_begin = start;
                *out_end = res;
                return true;
            }
            if (_cut || start == text_end)
                break;
        }
        clear();
        return false;
    }

    // Whole-text match, like sqstd_rex_matchrange.
    bool match(const SQChar *text_begin, const SQChar *text_end)
    {
        begin(text_begin, text_end);
        clear();
        if (node(_first, text_begin, -1) == text_end)
            return true;
        clear();
        return false;
    }

    // True when the last call ran out of steps or depth (its result then
    // says nothing).
    bool cut() const { return _cut; }
    const std::vector<SQRexMatch> &groups() const { return _groups; }

  private:
    void begin(const SQChar *text_begin, const SQChar *text_end)
    {
        _bol = text_begin;
        _eol = text_end;
        _steps = 0;
        _depth = 0;
        _cut = false;
    }
    void clear()
    {
        for (SQRexMatch &m : _groups)
            m = SQRexMatch{nullptr, 0};
    }

    const SQChar *sequence(SQInteger head, const SQChar *str, SQInteger cont)
    {
        for (SQInteger n = head; n != -1 && str; n = _nodes[n].next)
            str = node(n, str, _nodes[n].next != -1 ? _nodes[n].next : cont);
        return str;
    }

    // Repeats greedily, trying the node that follows after each repetition
    // and stopping as soon as it matches with the count in range.
    const SQChar *quantified(const RexNode &q, const SQChar *str, SQInteger cont)
    {
        SQInteger stop = q.next != -1 ? q.next : cont;
        if (stop != -1 && _nodes[stop].type == REX_QUANTIFIED && _nodes[stop].min == 0)
            stop = -1;
        SQInteger stopcont = stop != -1 ? _nodes[stop].next : -1;
        SQInteger count = 0;
        const SQChar *cur = str;
        while (q.max == REX_UNBOUNDED || count < q.max) {
            const SQChar *s = node(q.left, cur, stop);
            if (!s)
                break;
            count++;
            bool empty = s == cur;
            cur = s;
            if (stop != -1 && count >= q.min && node(stop, cur, stopcont))
                break;
            if (_cut || cur == _eol)
                break;
            if (empty) {
                count = count < q.min ? q.min : count;
                break;
            }
        }
        if (_cut || count < q.min || (q.max != REX_UNBOUNDED && count > q.max))
            return nullptr;
        return cur;
    }

    const SQChar *node(SQInteger index, const SQChar *str, SQInteger cont)
    {
        if (_cut || ++_steps > _steplimit || _depth >= SQREX_MAX_MATCH_DEPTH) {
            _cut = true;
            return nullptr;
        }
        const RexNode &n = _nodes[index];
        const SQChar *res = nullptr;
        _depth++;
        switch (n.type) {
        case REX_QUANTIFIED: res = quantified(n, str, cont); break;
        case REX_ALTERNATION:
            for (SQInteger alt = index; alt != -1 && !res && !_cut; alt = _nodes[alt].right)
                res = sequence(_nodes[alt].left, str, cont);
            break;
        case REX_GROUP: {
            SQRexMatch saved{};
            if (n.right >= 0)
                saved = _groups[n.right];
            res = sequence(n.left, str, cont);
            if (n.right >= 0)
                _groups[n.right] = res && !_cut ? SQRexMatch{str, res - str} : saved;
            break;
        }
        default: res = sqstd_rex_matchleaf(_exp, index, str, _bol, _eol); break;
        }
        _depth--;
        return _cut ? nullptr : res;
    }

    const SQRex *_exp;
    SQInteger _first = 0;
    const RexNode *_nodes;
    SQInteger _steplimit;
    std::vector<SQRexMatch> _groups;
    const SQChar *_bol = nullptr, *_eol = nullptr;
    SQInteger _steps = 0, _depth = 0;
    bool _cut = false;
};
