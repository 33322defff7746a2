// Table node placement, rehashing, removal, versions, member-cache slots,
// weak-reference values, iteration order and cloning.
#include "runtime_fixture.h"
#include "sqtable.h"

// Fixture whose make() keeps every created table alive in keep for the whole test; TearDown
// empties keep before the base TearDown runs, so the tables are released while the runtime still
// exists.
class Tables : public RuntimeTest {
protected:
    SQTable *make(SQInteger n = 0)
    {
        // Create returns the table uncounted; the handle pushed into keep below takes the
        // reference that keeps it alive.
        SQTable *t = SQTable::Create(ss(), n);
        keep.emplace_back(t);
        return t;
    }
    static SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
    std::vector<SQObjectPtr> keep;
    void TearDown() override
    {
        keep.clear();
        RuntimeTest::TearDown();
    }
};

TEST_F(Tables, InitialSizes)
{
    struct {
        SQInteger initial, nodes;
    } cases[] = {{0, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}};
    for (auto &c : cases)
        EXPECT_EQ(make(c.initial)->_numofnodes, c.nodes) << c.initial;
}

TEST_F(Tables, FourthKeyFillsTheArrayAndGrowsIt)
{
    SQTable *t = make();
    // In a 4-node table each small integer key k lands in node k, so keys 0, 1 and 2 fill nodes 0
    // to 2 without growth.
    for (SQInteger k = 0; k < 3; k++) {
        t->NewSlot(I(k), I(k * 10));
        EXPECT_EQ(t->_numofnodes, 4);
        EXPECT_EQ(_integer(t->_nodes[k].key), k);
    }
    t->NewSlot(I(3), I(30));
    EXPECT_EQ(t->_numofnodes, 8);
    EXPECT_EQ(t->CountUsed(), 4);
    for (SQInteger k = 0; k < 4; k++) {
        ASSERT_EQ(type(t->_nodes[k].key), SQT_INTEGER);
        EXPECT_EQ(_integer(t->_nodes[k].key), k);
        EXPECT_EQ(_integer(t->_nodes[k].val), k * 10);
    }
    // Iteration follows node order.
    SQObjectPtr pos, key, val;
    std::vector<SQInteger> order;
    SQInteger next;
    // Starting from a null pos, Next returns the position to resume from, or -1 at the end; pos
    // must be set to that value before each further call.
    while ((next = t->Next(false, pos, key, val)) != -1) {
        order.push_back(_integer(key));
        pos = next;
    }
    EXPECT_EQ(order, (std::vector<SQInteger>{0, 1, 2, 3}));
}

TEST_F(Tables, CollisionMovesResidentOutOfAnotherMainPosition)
{
    SQTable *t = make();  // 4 nodes, first free at node 3
    t->NewSlot(I(1), I(100));  // node 1
    t->NewSlot(I(5), I(500));  // main position 1 taken: goes to node 3, chained
    EXPECT_EQ(_integer(t->_nodes[3].key), 5);
    EXPECT_EQ(t->_nodes[1].next, &t->_nodes[3]);
    // Key 3 has main position 3, held by 5 which belongs to 1: 5 moves to the
    // first free node below (2) and 3 takes node 3.
    t->NewSlot(I(3), I(300));
    EXPECT_EQ(t->_numofnodes, 4);
    EXPECT_EQ(_integer(t->_nodes[3].key), 3);
    EXPECT_EQ(_integer(t->_nodes[2].key), 5);
    // Node 1's chain link is re-pointed to node 2, so a lookup of 5 still starts at node 1 and
    // follows the chain to node 2.
    EXPECT_EQ(t->_nodes[1].next, &t->_nodes[2]);
    for (SQInteger k : {1, 5, 3}) {
        SQObjectPtr v;
        ASSERT_TRUE(t->Get(I(k), v));
        EXPECT_EQ(_integer(v), k * 100);
    }
}

TEST_F(Tables, RemovalRehashes)
{
    // An 8-node table left with 6 keys after a removal doubles.
    SQTable *t = make(8);
    for (SQInteger k = 0; k < 7; k++)
        t->NewSlot(I(k * 8), I(k));  // all collide at node 0: one long chain
    ASSERT_EQ(t->_numofnodes, 8);
    // Removing one of 7 keys leaves 6 in 8 nodes, and the table grows to 16 nodes rather than
    // staying at 8.
    t->Remove(I(0));
    EXPECT_EQ(t->CountUsed(), 6);
    EXPECT_EQ(t->_numofnodes, 16);
    // Each remaining key is still found after its chain was rehashed into the larger array.
    for (SQInteger k = 1; k < 7; k++) {
        SQObjectPtr v;
        EXPECT_TRUE(t->Get(I(k * 8), v));
    }

    // Removing down to a quarter halves; a 4-node table never shrinks.
    SQTable *u = make(8);
    for (SQInteger k = 0; k < 4; k++)
        u->NewSlot(I(k), I(k));
    ASSERT_EQ(u->_numofnodes, 8);
    u->Remove(I(0));
    EXPECT_EQ(u->_numofnodes, 8);  // 3 used > 8/4
    u->Remove(I(1));
    EXPECT_EQ(u->_numofnodes, 4);  // 2 used <= 8/4
    u->Remove(I(2));
    u->Remove(I(3));
    EXPECT_EQ(u->_numofnodes, 4);
    EXPECT_EQ(u->CountUsed(), 0);
    u->Remove(I(99));  // absent: nothing happens
    EXPECT_EQ(u->CountUsed(), 0);
}

TEST_F(Tables, KeysByTypeAndContent)
{
    SQTable *t = make();
    t->NewSlot(I(1), str("int"));
    t->NewSlot(SQObjectPtr(1.0f), str("float"));
    t->NewSlot(SQObjectPtr(1.5f), str("float 1.5"));
    EXPECT_EQ(t->CountUsed(), 3);
    // 1.5f and integer 1 share a hash, so both sit in one chain; lookups still tell them apart
    // because keys compare by type and content.
    EXPECT_EQ(HashObj(SQObjectPtr(1.5f)), HashObj(I(1)));
    SQObjectPtr v;
    ASSERT_TRUE(t->Get(I(1), v));
    EXPECT_STREQ(_stringval(v), "int");
    ASSERT_TRUE(t->Get(SQObjectPtr(1.0f), v));
    EXPECT_STREQ(_stringval(v), "float");
    ASSERT_TRUE(t->Get(SQObjectPtr(1.5f), v));
    EXPECT_STREQ(_stringval(v), "float 1.5");
    EXPECT_FALSE(t->Get(SQObjectPtr(true), v));  // true is not 1
    EXPECT_FALSE(t->Get(SQObjectPtr(), v));      // null is never a key
    EXPECT_FALSE(t->Set(I(2), I(0)));            // Set does not insert
    EXPECT_EQ(t->CountUsed(), 3);
}

TEST_F(Tables, WeakReferenceValues)
{
    SQTable *t = make();
    SQObjectPtr target(SQTable::Create(ss(), 0));
    // The stored value is a weak reference; Get returns the referent itself while it lives and
    // null once it is gone.
    t->NewSlot(str("w"), SQObjectPtr(_table(target)->GetWeakRef(SQT_TABLE)));
    SQObjectPtr v;
    ASSERT_TRUE(t->Get(str("w"), v));
    EXPECT_EQ(type(v), SQT_TABLE);
    // v holds a counted reference, so it is released first; otherwise target.Null() would not free
    // the table.
    v.Null();
    target.Null();
    ASSERT_TRUE(t->Get(str("w"), v));
    EXPECT_EQ(type(v), SQT_NULL);
    // Raw iteration still yields the weak reference itself.
    SQObjectPtr pos, key, raw;
    ASSERT_NE(t->Next(true, pos, key, raw), -1);
    EXPECT_EQ(type(raw), SQT_WEAKREF);
}

TEST_F(Tables, VersionsAndCachedSlots)
{
    SQTable *t = make();
    EXPECT_EQ(t->_version, 1u);
    t->NewSlot(str("a"), I(1));
    SQInteger index;
    SQUnsignedInteger version;
    SQObjectPtr v;
    // GetCacheSlot reports the node index and the table version; GetCachedSlot then succeeds only
    // while that version still matches and the index is inside the node array.
    ASSERT_TRUE(t->GetCacheSlot(str("a"), index, version, v));
    EXPECT_TRUE(t->GetCachedSlot(index, version, v));
    EXPECT_EQ(_integer(v), 1);
    EXPECT_FALSE(t->GetCachedSlot(index + t->_numofnodes, version, v));
    EXPECT_FALSE(t->GetCachedSlot(-1, version, v));

    // Every kind of write invalidates, even replacing a value.
    t->Set(str("a"), I(2));
    EXPECT_FALSE(t->GetCachedSlot(index, version, v));
    ASSERT_TRUE(t->GetCacheSlot(str("a"), index, version, v));
    t->NewSlot(str("a"), I(3));
    EXPECT_FALSE(t->GetCachedSlot(index, version, v));
    ASSERT_TRUE(t->GetCacheSlot(str("a"), index, version, v));
    SQUnsignedInteger before = t->_version;
    t->Get(str("a"), v);
    t->Remove(str("missing"));
    EXPECT_EQ(t->_version, before);  // reads and absent removals do not
    t->Clear();
    EXPECT_FALSE(t->GetCachedSlot(index, version, v));

    // Setting the counter to its largest value makes the next write overflow it.
    t->_version = ~SQUnsignedInteger(0);
    t->NewSlot(str("b"), I(1));
    EXPECT_EQ(t->_version, 1u);  // wraps to 1, never 0
}

TEST_F(Tables, CloneCopiesKeysAndDelegate)
{
    SQTable *t = make();
    SQTable *d = make();
    for (SQInteger k = 0; k < 20; k++)
        t->NewSlot(I(k * 7), I(k));
    t->SetDelegate(d);
    // This write pushes the version above 1, so a version of 1 in the clone shows the counter was
    // reset rather than copied.
    t->NewSlot(I(1000), I(1));  // version moves past 1
    SQObjectPtr copy(t->Clone());
    SQTable *c = _table(copy);
    EXPECT_EQ(c->_numofnodes, t->_numofnodes);
    EXPECT_EQ(c->CountUsed(), t->CountUsed());
    EXPECT_EQ(c->_version, 1u);
    EXPECT_EQ(c->_delegate, d);
    for (SQInteger k = 0; k < 20; k++) {
        SQObjectPtr v;
        ASSERT_TRUE(c->Get(I(k * 7), v));
        EXPECT_EQ(_integer(v), k);
    }
}

TEST_F(Tables, IterationVisitsEachKeyOnce)
{
    SQTable *t = make();
    // One hundred string keys force the table to grow several times before any removal.
    for (SQInteger k = 0; k < 100; k++)
        t->NewSlot(str(std::to_string(k).c_str()), I(k));
    // Removes 34 keys: 0, 3, and so on up to 99.
    for (SQInteger k = 0; k < 100; k += 3)
        t->Remove(str(std::to_string(k).c_str()));
    std::vector<int> seen(100, 0);
    SQObjectPtr pos, key, val;
    SQInteger next;
    while ((next = t->Next(false, pos, key, val)) != -1) {
        // Each value equals its key's number, so seen counts how often each key was visited: once
        // if kept, never if removed.
        seen[(size_t)_integer(val)]++;
        pos = next;
    }
    for (SQInteger k = 0; k < 100; k++)
        EXPECT_EQ(seen[(size_t)k], k % 3 ? 1 : 0) << k;
}
