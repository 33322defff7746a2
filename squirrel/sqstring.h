// Strings and the string table. Strings are immutable byte sequences that are
// normally interned: the table holds one object per distinct content. The
// in-place append behind `+=` on a singly owned string takes that string out
// of the table and grows it, so consumers compare contents whenever two
// strings are not the same object.
#pragma once

#include <cstring>

#include "sqobject.h"

// Hash of a byte sequence: every byte is mixed in, from the last to the
// first, sign-extended to 16 bits. Sampling only some bytes of long strings
// would send long keys that share most of their text (paths, URLs, keys of
// JSON built from outside data) to one bucket chain.
inline SQHash _hashstr(const SQChar *s, SQUnsignedInteger l)
{
    SQHash h = (SQHash)l;
    for (SQUnsignedInteger l1 = l; l1 >= 1; l1--)
        h = h ^ ((h << 5) + (h >> 2) + (SQHash)(uint16_t)(int16_t)(signed char)s[l1 - 1]);
    return h;
}

struct SQString : SQRefCounted {
    SQSharedState *_sharedstate;
    SQString *_next;        // next string of the same bucket
    SQInteger _len;         // bytes, without the terminating zero
    SQInteger _capacity;    // room for text in this allocation
    SQHash _hash;           // valid when _hashvalid is set
    uint8_t _hashvalid;
    uint8_t _interned;
    SQChar _val[1];         // _capacity bytes plus the terminating zero

    static SQString *Create(SQSharedState *ss, const SQChar *, SQInteger len = -1);
    SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
    void Release() override;

    // The hash of the current content, computed and cached on demand.
    SQHash Hash()
    {
        if (!_hashvalid) {
            _hash = _hashstr(_val, (SQUnsignedInteger)_len);
            _hashvalid = 1;
        }
        return _hash;
    }

    static SQUnsignedInteger AllocSize(SQInteger capacity)
    {
        return sizeof(SQString) + (SQUnsignedInteger)capacity;  // _val[1] holds the zero
    }
};

// Content equality of two strings (same object, or same length and bytes).
// The table holds one string per content, so two distinct interned strings
// differ without a look at their bytes.
inline bool sq_string_equal(const SQString *a, const SQString *b)
{
    if (a == b)
        return true;
    if (a->_interned && b->_interned)
        return false;
    return a->_len == b->_len && std::memcmp(a->_val, b->_val, (size_t)a->_len) == 0;
}

struct SQStringTable {
    explicit SQStringTable(SQSharedState *ss);
    ~SQStringTable();
    SQString *Add(const SQChar *, SQInteger len);
    SQString *Append(SQString *s, const SQChar *bytes, SQInteger len);
    void Remove(SQString *);
    void Resize(SQInteger size);

    SQString **_strings;
    SQUnsignedInteger _numofslots;
    SQUnsignedInteger _slotused;
    SQSharedState *_sharedstate;

private:
    void AllocNodes(SQInteger size);
    // Unlinks an interned string from its bucket; false when it is not there.
    bool Unlink(SQString *s);
};
