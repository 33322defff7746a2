// RefTable: values held by the host with sq_addref, each with its own host
// count. A hash of bucket lists over one node array with a free list; the
// array doubles when every node is in use. Values match by tag and payload
// word (strings by identity).
#include "sqstate.h"
#include "sqtable.h"

RefTable::RefTable()
{
    // Bucket count and node count are always equal and must be a power of two, because Slot masks
    // the hash with _numofslots - 1; starting at 4 and doubling keeps that true.
    AllocNodes(4);
}

RefTable::~RefTable()
{
    if (_buckets) {
        // The size freed must match the one AllocNodes computed for the joint block of bucket
        // heads and nodes.
        for (SQUnsignedInteger i = 0; i < _numofslots; i++)
            _nodes[i].obj.~SQObjectPtr();
        sq_vm_free(_buckets, _numofslots * (sizeof(RefNode *) + sizeof(RefNode)));
    }
}

void RefTable::Finalize()
{
    // Only the held values are dropped; buckets, counts and the free list are left as they are.
    for (SQUnsignedInteger i = 0; i < _numofslots; i++)
        _nodes[i].obj.Null();
}

void RefTable::Mark(SQCollectable **chain)
{
    for (SQUnsignedInteger n = 0; n < _numofslots; n++) {
        // Free nodes hold null, so skipping null leaves only the values in use.
        if (type(_nodes[n].obj) != SQT_NULL)
            SQSharedState::MarkObject(_nodes[n].obj, chain);
    }
}

SQHash RefTable::Slot(SQObject &obj) const
{
    SQHash h;
    switch (type(obj)) {
    case SQT_INTEGER:
    case SQT_BOOL:
        h = (SQHash)_integer(obj);
        break;
    case SQT_FLOAT:
        h = (SQHash)sq_ftoi(_float(obj));
        break;
    case SQT_STRING:
        h = _string(obj)->Hash();
        break;
    default:
        // Example with 4 slots: integer 13 lands in bucket 13 & 3 = 1.
        h = (SQHash)((size_t)_rawval(obj) >> 3);
        break;
    }
    return h & (_numofslots - 1);
}

void RefTable::AddRef(SQObject &obj)
{
    SQHash mainpos;
    RefNode *prev;
    RefNode *ref = Get(obj, mainpos, &prev, true);
    // A value not yet held gets a new node with count 0, so the first AddRef gives it 1.
    ref->refs++;
}

SQUnsignedInteger RefTable::GetRefCount(SQObject &obj)
{
    SQHash mainpos;
    RefNode *prev;
    // Passing true means asking about a value that is not held inserts a node for it with count 0
    // and returns 0.
    RefNode *ref = Get(obj, mainpos, &prev, true);
    return ref->refs;
}

bool RefTable::Release(SQObject &obj)
{
    SQHash mainpos;
    RefNode *prev;
    RefNode *ref = Get(obj, mainpos, &prev, false);
    if (ref) {
        // A value that is not held returns false and changes nothing; true only when the count
        // reaches zero and the node is freed.
        if (--ref->refs == 0) {
            // The copy keeps the value alive until return, so its final release runs only after
            // the node is unlinked and back on the free list.
            SQObjectPtr o = ref->obj;
            if (prev)
                prev->next = ref->next;
            else
                _buckets[mainpos] = ref->next;
            ref->next = _freelist;
            _freelist = ref;
            _slotused--;
            ref->obj.Null();
            // o drops the table's reference when it goes out of scope.
            return true;
        }
    }
    return false;
}

void RefTable::Resize(SQUnsignedInteger size)
{
    RefNode **oldbucks = _buckets;
    RefNode *t = _nodes;
    SQUnsignedInteger oldnumofslots = _numofslots;
    AllocNodes(size);
    // Each live old node is re-added under the new mask and its count copied over, since Add
    // resets the count to 0; nulling the old handle gives its reference back.
    for (SQUnsignedInteger n = 0; n < oldnumofslots; n++) {
        if (type(t->obj) != SQT_NULL) {
            RefNode *nn = Add(Slot(t->obj), t->obj);
            nn->refs = t->refs;
            t->obj.Null();
        }
        t++;
    }
    for (SQUnsignedInteger n = 0; n < oldnumofslots; n++)
        reinterpret_cast<RefNode *>(oldbucks + oldnumofslots)[n].obj.~SQObjectPtr();
    sq_vm_free(oldbucks, oldnumofslots * (sizeof(RefNode *) + sizeof(RefNode)));
}

RefTable::RefNode *RefTable::Add(SQHash mainpos, SQObject &obj)
{
    RefNode *t = _buckets[mainpos];
    // Takes the head of the free list and pushes the node at the front of its bucket; Get
    // guarantees a free node by resizing when every node is in use.
    RefNode *newnode = _freelist;
    newnode->obj = obj;
    _buckets[mainpos] = newnode;
    _freelist = _freelist->next;
    newnode->next = t;
    newnode->refs = 0;
    _slotused++;
    return newnode;
}

RefTable::RefNode *RefTable::Get(SQObject &obj, SQHash &mainpos, RefNode **prev, bool add)
{
    mainpos = Slot(obj);
    *prev = nullptr;
    RefNode *ref;
    for (ref = _buckets[mainpos]; ref; ref = ref->next) {
        // On a miss *prev ends at the bucket's last node, and on a hit at the node before the
        // match (null for the head), which Release needs to unlink it.
        if (_rawval(ref->obj) == _rawval(obj) && type(ref->obj) == type(obj))
            break;
        *prev = ref;
    }
    if (ref == nullptr && add) {
        if (_numofslots == _slotused) {
            Resize(_numofslots * 2);
            // The mask changed, so the bucket is recomputed: a hash of 13 goes to bucket 1 with 4
            // slots and to bucket 5 with 8.
            mainpos = Slot(obj);
        }
        ref = Add(mainpos, obj);
    }
    return ref;
}

void RefTable::AllocNodes(SQUnsignedInteger size)
{
    // Buckets and nodes share one allocation: size bucket heads, then size nodes.
    auto *bucks = static_cast<RefNode **>(
        sq_vm_malloc(size * (sizeof(RefNode *) + sizeof(RefNode))));
    auto *nodes = reinterpret_cast<RefNode *>(bucks + size);
    RefNode *temp = nodes;
    SQUnsignedInteger n;
    // Nodes 0 to size - 2 link to their successor and the last one ends the free list below; size
    // must be at least 1, since size - 1 is unsigned.
    for (n = 0; n < size - 1; n++) {
        bucks[n] = nullptr;
        temp->refs = 0;
        new (&temp->obj) SQObjectPtr;
        temp->next = temp + 1;
        temp++;
    }
    bucks[n] = nullptr;
    temp->refs = 0;
    new (&temp->obj) SQObjectPtr;
    temp->next = nullptr;
    _freelist = nodes;
    _nodes = nodes;
    _buckets = bucks;
    _slotused = 0;
    _numofslots = size;
}
