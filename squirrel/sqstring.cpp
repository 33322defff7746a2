// String objects and the interning table (a power-of-two array of bucket
// chains that doubles when it holds more strings than buckets).
#include "sqstring.h"

#include "sqstate.h"

SQString *SQString::Create(SQSharedState *ss, const SQChar *s, SQInteger len)
{
    return ss->_stringtable->Add(s, len);
}

void SQString::Release()
{
    _sharedstate->_stringtable->Remove(this);
}

// Iterates a string by byte position. refpos holds the index to read (non-integers start at 0),
// and outval is the byte as a value from 0 to 255. The return value is the next position, or -1
// past the end: for "ab", position 1 gives key 1, value 98 and next position 2.
SQInteger SQString::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
    SQInteger idx = type(refpos) == SQT_INTEGER ? _integer(refpos) : 0;
    if (idx < 0 || idx >= _len)
        return -1;
    outkey = idx;
    outval = (SQInteger)(unsigned char)_val[idx];
    return idx + 1;
}

// Starts with four buckets. Add masks hashes with _numofslots - 1, so the count must stay a power
// of two, which doubling in Resize keeps.
SQStringTable::SQStringTable(SQSharedState *ss) : _sharedstate(ss)
{
    AllocNodes(4);
    _slotused = 0;
}

SQStringTable::~SQStringTable()
{
    sq_vm_free(_strings, sizeof(SQString *) * _numofslots);
    _strings = nullptr;
}

void SQStringTable::AllocNodes(SQInteger size)
{
    _numofslots = (SQUnsignedInteger)size;
    _strings = static_cast<SQString **>(sq_vm_malloc(sizeof(SQString *) * _numofslots));
    std::memset(_strings, 0, sizeof(SQString *) * _numofslots);
}

// Returns the existing string when one with the same bytes is interned; otherwise it puts a new
// string at the head of its bucket. A negative len means news is zero-terminated and is measured
// with strlen. When strings outnumber buckets the table doubles: the fifth string in 4 buckets
// triggers Resize(8).
SQString *SQStringTable::Add(const SQChar *news, SQInteger len)
{
    if (len < 0)
        len = (SQInteger)std::strlen(news);
    SQHash newhash = _hashstr(news, (SQUnsignedInteger)len);
    SQHash h = newhash & (_numofslots - 1);
    for (SQString *s = _strings[h]; s; s = s->_next) {
        if (s->_len == len && std::memcmp(news, s->_val, (size_t)len) == 0)
            return s;
    }

    auto *t = static_cast<SQString *>(sq_vm_malloc(SQString::AllocSize(len)));
    new (t) SQString;
    t->_sharedstate = _sharedstate;
    if (len)
        std::memcpy(t->_val, news, (size_t)len);
    t->_val[len] = '\0';
    t->_len = len;
    t->_capacity = len;
    t->_hash = newhash;
    t->_hashvalid = 1;
    t->_interned = 1;
    t->_next = _strings[h];
    _strings[h] = t;
    _slotused++;
    if (_slotused > _numofslots)
        Resize((SQInteger)_numofslots * 2);
    return t;
}

// Relinks every string into the new array by its cached hash. The string objects themselves stay
// where they are, so pointers held elsewhere remain valid.
void SQStringTable::Resize(SQInteger size)
{
    SQUnsignedInteger oldsize = _numofslots;
    SQString **oldtable = _strings;
    AllocNodes(size);
    for (SQUnsignedInteger i = 0; i < oldsize; i++) {
        SQString *p = oldtable[i];
        while (p) {
            SQString *next = p->_next;
            SQHash h = p->_hash & (_numofslots - 1);
            p->_next = _strings[h];
            _strings[h] = p;
            p = next;
        }
    }
    sq_vm_free(oldtable, oldsize * sizeof(SQString *));
}

bool SQStringTable::Unlink(SQString *s)
{
    SQHash h = s->Hash() & (_numofslots - 1);
    SQString *prev = nullptr;
    for (SQString *p = _strings[h]; p; prev = p, p = p->_next) {
        if (p == s) {
            if (prev)
                prev->_next = s->_next;
            else
                _strings[h] = s->_next;
            _slotused--;
            s->_next = nullptr;
            // With _interned cleared, Remove will not look for the string in the table again.
            s->_interned = 0;
            return true;
        }
    }
    return false;
}

void SQStringTable::Remove(SQString *s)
{
    // A string missing from its bucket would be a corrupted table; it is
    // freed all the same rather than left dangling.
    if (s->_interned)
        Unlink(s);
    SQInteger capacity = s->_capacity;
    s->~SQString();
    sq_vm_free(s, SQString::AllocSize(capacity));
}

// Appends bytes in place and returns the string to use from now on, which may have moved. Only a
// string with one reference and no weak reference is changed, because any other holder would see
// the change; otherwise, or if growth fails, the result is nullptr. The string leaves the table
// first because its content and hash change. Capacity grows to newlen + newlen/2 + 8: 10 bytes
// plus 6 gives 16 bytes in room for 32.
SQString *SQStringTable::Append(SQString *s, const SQChar *bytes, SQInteger len)
{
    if (len < 0)
        len = (SQInteger)std::strlen(bytes);
    // An empty append returns s unchanged, even when it is shared or null.
    if (len == 0)
        return s;
    if (!s || s->_uiRef != 1 || s->_weakref)
        return nullptr;
    if (s->_interned && !Unlink(s))
        return nullptr;

    SQInteger newlen = s->_len + len;
    if (s->_capacity < newlen) {
        SQInteger newcap = newlen + newlen / 2 + 8;
        auto *grown = static_cast<SQString *>(
            sq_vm_realloc(s, SQString::AllocSize(s->_capacity), SQString::AllocSize(newcap)));
        if (!grown) {
            // Put the string back as it was.
            SQHash h = s->Hash() & (_numofslots - 1);
            s->_next = _strings[h];
            _strings[h] = s;
            s->_interned = 1;
            _slotused++;
            return nullptr;
        }
        s = grown;
        s->_capacity = newcap;
    }
    std::memcpy(s->_val + s->_len, bytes, (size_t)len);
    s->_len = newlen;
    s->_val[newlen] = '\0';
    s->_next = nullptr;
    s->_interned = 0;
    s->_hashvalid = 0;
    return s;
}
