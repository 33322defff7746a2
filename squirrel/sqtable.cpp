// Table operations: insertion with node moving, rehash, removal, iteration,
// cloning and the member-cache slot reads. See sqtable.h for the layout.
#include "sqtable.h"

#include "sqstate.h"

SQTable *SQTable::Create(SQSharedState *ss, SQInteger nInitialSize)
{
    SQTable *t;
    SQ_NEW_OBJECT(t, SQTable, ss, nInitialSize);
    return t;
}

// The node count is the smallest power of two, at least 4, that holds nInitialSize (5 gives 8, 0
// gives 4), because NewSlot masks hashes with _numofnodes - 1.
SQTable::SQTable(SQSharedState *ss, SQInteger nInitialSize)
{
    SQInteger pow2size = 4;
    while (nInitialSize > pow2size)
        pow2size <<= 1;
    AllocNodes(pow2size);
    _usednodes = 0;
    _version = 1;
    _delegate = nullptr;
    sq_gc_add_to_chain(ss, this);
}

SQTable::~SQTable()
{
    SetDelegate(nullptr);
    sq_gc_remove_from_chain(_sharedstate, this);
    FreeNodes(_nodes, _numofnodes);
}

void SQTable::FreeNodes(_HashNode *nodes, SQInteger count)
{
    for (SQInteger i = 0; i < count; i++)
        nodes[i].~_HashNode();
    sq_vm_free(nodes, (SQUnsignedInteger)count * sizeof(_HashNode));
}

// _firstfree starts at the last node, and NewSlot finds free nodes by walking it down toward
// _nodes.
void SQTable::AllocNodes(SQInteger nSize)
{
    auto *nodes = static_cast<_HashNode *>(sq_vm_malloc((SQUnsignedInteger)nSize * sizeof(_HashNode)));
    for (SQInteger i = 0; i < nSize; i++)
        new (&nodes[i]) _HashNode;
    _numofnodes = nSize;
    _nodes = nodes;
    _firstfree = &_nodes[_numofnodes - 1];
}

// Doubles the size when three quarters of the nodes are used. Halves it when at most a quarter are
// used and there are more than 4 nodes. Otherwise it rebuilds at the same size only when forced.
// With 8 nodes, 6 used gives 16; with 16 nodes, 4 used gives 8.
void SQTable::Rehash(bool force)
{
    SQInteger oldsize = _numofnodes;
    SQInteger size = oldsize < 4 ? 4 : oldsize;
    SQInteger newsize;
    if (_usednodes >= size - size / 4)
        newsize = size * 2;
    else if (_usednodes <= size / 4 && oldsize > 4)
        newsize = size / 2;
    else if (force)
        newsize = size;
    else
        return;

    _HashNode *nold = _nodes;
    // Re-inserting through NewSlot advances the version each time, so the saved value is put back.
    // Callers that change content advance the version themselves afterwards.
    SQUnsignedInteger version = _version;
    AllocNodes(newsize);
    _usednodes = 0;
    for (SQInteger i = 0; i < oldsize; i++) {
        _HashNode *old = nold + i;
        if (type(old->key) != SQT_NULL)
            NewSlot(old->key, old->val);
    }
    _version = version;
    FreeNodes(nold, oldsize);
}

// The copy gets as many nodes as this table, shares its delegate and starts its version over at 1.
SQTable *SQTable::Clone()
{
    SQTable *nt = Create(_sharedstate, _numofnodes);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        if (type(_nodes[i].key) != SQT_NULL)
            nt->NewSlot(_nodes[i].key, _nodes[i].val);
    }
    nt->_version = 1;
    nt->SetDelegate(_delegate);
    return nt;
}

bool SQTable::Get(const SQObject &key, SQObjectPtr &val) const
{
    _HashNode *n = Find(key);
    if (n) {
        val = _realval(n->val);
        return true;
    }
    return false;
}

// Reports the node index and the current version along with the value, so a caller can later tell
// whether the table has changed since.
bool SQTable::GetCacheSlot(const SQObject &key, SQInteger &index, SQUnsignedInteger &version,
                           SQObjectPtr &val) const
{
    _HashNode *n = Find(key);
    if (!n)
        return false;
    index = n - _nodes;
    version = _version;
    val = _realval(n->val);
    return true;
}

// Returns true when key is new, and false when an existing key only had its value replaced. Each
// key has a main position, the node its hash selects; colliding keys are chained through next into
// free nodes.
bool SQTable::NewSlot(const SQObject &key, const SQObject &val)
{
    SQHash h = HashObj(key) & (SQHash)(_numofnodes - 1);
    _HashNode *n = _Get(key, h);
    if (n) {
        n->val = val;
        AdvanceVersion();
        return false;
    }
    _HashNode *mp = &_nodes[h];
    n = mp;
    if (type(mp->key) != SQT_NULL) {
        n = _firstfree;
        SQHash mph = HashObj(mp->key) & (SQHash)(_numofnodes - 1);
        _HashNode *othern = &_nodes[mph];
        if (mp > n && othern != mp) {
            // The resident is not in its main position: move it to the free
            // node and give its place to the new key.
            while (othern->next != mp)
                othern = othern->next;
            othern->next = n;
            n->key = mp->key;
            n->val = mp->val;
            n->next = mp->next;
            mp->key.Null();
            mp->val.Null();
            mp->next = nullptr;
        } else {
            // The new key goes into the free node, chained after mp.
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = key;

    // Searches down from _firstfree for a node with a null key and no next link. A node emptied by
    // Remove keeps its next link, so it is not taken here while it still links a chain. The value
    // is stored only once such a node is found.
    for (;;) {
        if (type(_firstfree->key) == SQT_NULL && _firstfree->next == nullptr) {
            mp->val = val;
            _usednodes++;
            AdvanceVersion();
            return true;
        }
        if (_firstfree == _nodes)
            break;
        _firstfree--;
    }
    // No free node left: the key just stored is carried over with a null
    // value, and the retry replaces its value.
    Rehash(true);
    return NewSlot(key, val);
}

// Changes only an existing key; for a missing key it returns false and adds nothing.
bool SQTable::Set(const SQObject &key, const SQObject &val)
{
    _HashNode *n = Find(key);
    if (n) {
        n->val = val;
        AdvanceVersion();
        return true;
    }
    return false;
}

// Clearing the key and value leaves next in place, so the node still links its chain. The table
// may then shrink: 16 nodes with 4 left become 8.
void SQTable::Remove(const SQObject &key)
{
    _HashNode *n = Find(key);
    if (n) {
        n->val.Null();
        n->key.Null();
        _usednodes--;
        Rehash(false);
        AdvanceVersion();
    }
}

// With no used nodes, Rehash(true) keeps a 4-node table at its size and halves a larger one just
// once: 16 nodes become 8.
void SQTable::Clear()
{
    for (SQInteger i = 0; i < _numofnodes; i++) {
        _nodes[i].key.Null();
        _nodes[i].val.Null();
    }
    _usednodes = 0;
    Rehash(true);
    AdvanceVersion();
}

// refpos is the node index to resume at; non-integers and negatives start at 0. Returns the index
// after the slot found, or -1 when no used node remains. With getweakrefs the value comes back as
// stored instead of passing through _realval.
SQInteger SQTable::Next(bool getweakrefs, const SQObject &refpos, SQObjectPtr &outkey,
                        SQObjectPtr &outval) const
{
    SQInteger idx = type(refpos) == SQT_INTEGER ? _integer(refpos) : 0;
    if (idx < 0)
        idx = 0;
    for (; idx < _numofnodes; idx++) {
        _HashNode &n = _nodes[idx];
        if (type(n.key) != SQT_NULL) {
            outkey = n.key;
            outval = getweakrefs ? (SQObject)n.val : _realval(n.val);
            return idx + 1;
        }
    }
    return -1;
}

// Empties every node, resets the free pointer and drops the delegate, but keeps the node array at
// its size, unlike Clear, which rehashes.
void SQTable::Finalize()
{
    for (SQInteger i = 0; i < _numofnodes; i++) {
        _nodes[i].key.Null();
        _nodes[i].val.Null();
        _nodes[i].next = nullptr;
    }
    _usednodes = 0;
    _firstfree = &_nodes[_numofnodes - 1];
    AdvanceVersion();
    SetDelegate(nullptr);
}

void SQTable::Release()
{
    sq_delete_object(this, sizeof(SQTable));
}

// The mark flag stops cycles from visiting this table again. The delegate, keys and values are
// marked before this table moves to the chain.
void SQTable::Mark(SQCollectable **chain)
{
    if (IsMarked())
        return;
    SetMarked();
    if (_delegate)
        _delegate->Mark(chain);
    for (SQInteger i = 0; i < _numofnodes; i++) {
        SQSharedState::MarkObject(_nodes[i].key, chain);
        SQSharedState::MarkObject(_nodes[i].val, chain);
    }
    SQSharedState::MoveToChain(this, chain);
}
