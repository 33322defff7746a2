// SQTable: the associative container of the runtime (root table, registry,
// class member maps, delegates, table literals). A chained scatter table whose
// collision chains live inside one power-of-two node array:
//
// A key lives in its main position (hash AND (node count - 1)) when that node
// is free. On a collision the new key takes the first free node, found by a
// pointer that only moves downward through the array; if the resident of the
// main position is itself not in its own main position, the resident moves to
// the free node instead (Brent's variation) and the new key takes its place.
// When no free node is left the array is rehashed. The node array's order is
// the iteration order scripts see.
//
// Each table keeps a version that every write advances; the member caches of
// the VM remember (node index, version) pairs and re-read with GetCachedSlot.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

// Hash of a key; the main position is this AND (node count - 1).
inline SQHash HashObj(const SQObject &key)
{
    switch (type(key)) {
    case SQT_STRING:
        return _string(key)->Hash();
    case SQT_FLOAT:
        return (SQHash)sq_ftoi(_float(key));
    case SQT_BOOL:
    case SQT_INTEGER:
        return (SQHash)_integer(key);
    default:
        return (SQHash)((size_t)_refcounted(key) >> 3);
    }
}

// Key equality: same tag and payload word, or strings with the same content.
inline bool sq_keys_equal(const SQObject &a, const SQObject &b)
{
    if (type(a) != type(b))
        return false;
    if (_rawval(a) == _rawval(b))
        return true;
    return type(a) == SQT_STRING && sq_string_equal(_string(a), _string(b));
}

struct SQTable : SQDelegable {
    struct _HashNode {
        SQObjectPtr val;
        SQObjectPtr key;
        _HashNode *next = nullptr;
    };

    _HashNode *_firstfree;
    _HashNode *_nodes;
    SQInteger _numofnodes;
    SQInteger _usednodes;
    SQUnsignedInteger _version;

    static SQTable *Create(SQSharedState *ss, SQInteger nInitialSize);
    SQTable(SQSharedState *ss, SQInteger nInitialSize);
    ~SQTable() override;

    SQTable *Clone();
    void Mark(SQCollectable **chain) override;
    SQObjectType GetType() override { return SQT_TABLE; }
    void Finalize() override;
    void Release() override;

    _HashNode *_Get(const SQObject &key, SQHash hash) const
    {
        _HashNode *n = &_nodes[hash];
        do {
            if (sq_keys_equal(n->key, key))
                return n;
        } while ((n = n->next));
        return nullptr;
    }

    // The node of a string key, or null: Find specialised for the member
    // names the interpreter looks up on every instance field access.
    _HashNode *FindString(SQString *key) const
    {
        _HashNode *n = &_nodes[key->Hash() & (SQHash)(_numofnodes - 1)];
        do {
            if (type(n->key) == SQT_STRING && sq_string_equal(_string(n->key), key))
                return n;
        } while ((n = n->next));
        return nullptr;
    }

    bool Get(const SQObject &key, SQObjectPtr &val) const;
    bool Set(const SQObject &key, const SQObject &val);
    // Inserts or replaces; true when the key was new.
    bool NewSlot(const SQObject &key, const SQObject &val);
    void Remove(const SQObject &key);
    void Clear();
    SQInteger Next(bool getweakrefs, const SQObject &refpos, SQObjectPtr &outkey,
                   SQObjectPtr &outval) const;
    SQInteger CountUsed() const { return _usednodes; }

    bool GetCacheSlot(const SQObject &key, SQInteger &index, SQUnsignedInteger &version,
                      SQObjectPtr &val) const;
    bool GetCachedSlot(SQInteger index, SQUnsignedInteger version, SQObjectPtr &val) const
    {
        if (version != _version || index < 0 || index >= _numofnodes)
            return false;
        const _HashNode &n = _nodes[index];
        if (type(n.key) == SQT_NULL)
            return false;
        val = _realval(n.val);
        return true;
    }

    void AdvanceVersion()
    {
        _version++;
        if (_version == 0)
            _version = 1;
    }

private:
    _HashNode *Find(const SQObject &key) const
    {
        if (type(key) == SQT_NULL)
            return nullptr;
        return _Get(key, HashObj(key) & (SQHash)(_numofnodes - 1));
    }
    void AllocNodes(SQInteger nSize);
    void Rehash(bool force);
    void FreeNodes(_HashNode *nodes, SQInteger count);
};
