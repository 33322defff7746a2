// Value records, owning handles, weak references, truthiness, delegates and
// the growable vector.
#include <cmath>

#include "runtime_fixture.h"
#include "sqarray.h"
#include "sqtable.h"

using Values = RuntimeTest;

TEST(ValueTags, FlagsAndRawBits)
{
    struct {
        SQObjectType tag;
        uint32_t value;
        const char *name;
    } cases[] = {
        {SQT_NULL, 0x01000001, "null"},           {SQT_INTEGER, 0x05000002, "integer"},
        {SQT_FLOAT, 0x05000004, "float"},         {SQT_BOOL, 0x01000008, "bool"},
        {SQT_STRING, 0x08000010, "string"},       {SQT_TABLE, 0x0A000020, "table"},
        {SQT_ARRAY, 0x08000040, "array"},         {SQT_USERDATA, 0x0A000080, "userdata"},
        {SQT_CLOSURE, 0x08000100, "function"},    {SQT_NATIVECLOSURE, 0x08000200, "function"},
        {SQT_GENERATOR, 0x08000400, "generator"}, {SQT_USERPOINTER, 0x00000800, "userdata"},
        {SQT_THREAD, 0x08001000, "thread"},       {SQT_FUNCPROTO, 0x08002000, "function"},
        {SQT_CLASS, 0x08004000, "class"},         {SQT_INSTANCE, 0x0A008000, "instance"},
        {SQT_WEAKREF, 0x08010000, "weakref"},     {SQT_OUTER, 0x08020000, "outer"},
    };
    for (auto &c : cases) {
        // Each tag's numeric value is pinned bit for bit, and IdType2Name gives the script-visible
        // name, shared by the three function tags.
        EXPECT_EQ((uint32_t)c.tag, c.value) << c.name;
        EXPECT_STREQ(IdType2Name(c.tag), c.name);
    }
    // Neither value equals any single tag; 0x00040000 is the bit just above SQT_OUTER, and
    // 0x00000003 has two type bits set.
    EXPECT_EQ(IdType2Name(0x00040000), nullptr);
    EXPECT_EQ(IdType2Name(0x00000003), nullptr);
}

TEST(ValueTruth, FalseValues)
{
    EXPECT_TRUE(sq_isfalse(SQObjectPtr()));
    EXPECT_TRUE(sq_isfalse(SQObjectPtr(SQInteger(0))));
    EXPECT_TRUE(sq_isfalse(SQObjectPtr(false)));
    EXPECT_TRUE(sq_isfalse(SQObjectPtr(0.0f)));
    // Negative zero compares equal to zero, so it is false as well.
    EXPECT_TRUE(sq_isfalse(SQObjectPtr(-0.0f)));
    EXPECT_TRUE(sq_isfalse(SQObjectPtr((SQUserPointer) nullptr)));
    // NaN compares unequal to zero, so it counts as true.
    EXPECT_FALSE(sq_isfalse(SQObjectPtr(std::nanf(""))));
    EXPECT_FALSE(sq_isfalse(SQObjectPtr(SQInteger(-1))));
    EXPECT_FALSE(sq_isfalse(SQObjectPtr(true)));
}

TEST(ValueRecord, FloatKeepsUpperPayloadZero)
{
    SQObjectPtr f(1.5f);
    // _rawval reads the whole 64-bit payload, so the float must leave its upper 32 bits zero.
    EXPECT_EQ(_rawval(f) >> 32, 0u);
    SQObjectPtr n(SQInteger(-1));
    // Assigning a float over -1 shows that the upper bits are cleared as well, not only the low
    // 32.
    n = 2.0f;  // reusing a handle that held all-ones bits
    EXPECT_EQ(_rawval(n) >> 32, 0u);
    EXPECT_EQ(_float(n), 2.0f);
}

TEST_F(Values, HandleCounting)
{
    SQTable *t = SQTable::Create(ss(), 0);
    SQObjectPtr a(t);
    // The count starts at 1 because Create hands back an uncounted object and a takes the first
    // reference.
    EXPECT_EQ(t->_uiRef, 1u);
    {
        SQObjectPtr b = a;
        EXPECT_EQ(t->_uiRef, 2u);
        SQObjectPtr c;
        c = b;
        EXPECT_EQ(t->_uiRef, 3u);
    }
    EXPECT_EQ(t->_uiRef, 1u);
    // Assigning the sole owner to itself must not free the table first.
    a = a;
    // The same self-assignment, made through a reference so the two operands are not the same
    // expression.
    SQObjectPtr &alias = a;
    a = alias;
    ASSERT_EQ(type(a), SQT_TABLE);
    EXPECT_EQ(t->_uiRef, 1u);
    // A successful NewSlot shows the table survived both self-assignments.
    EXPECT_TRUE(t->NewSlot(SQObjectPtr(SQInteger(1)), SQObjectPtr(SQInteger(2))));
}

TEST_F(Values, WeakReferenceLifecycle)
{
    SQObjectPtr table(SQTable::Create(ss(), 0));
    SQWeakRef *w1 = _table(table)->GetWeakRef(SQT_TABLE);
    SQObjectPtr weak(w1);
    // Repeated GetWeakRef calls return one shared weak reference object.
    EXPECT_EQ(_table(table)->GetWeakRef(SQT_TABLE), w1);  // shared
    EXPECT_EQ(_table(table)->_uiRef, 1u);                   // referent not counted
    EXPECT_EQ(type(_weakref(weak)->_obj), SQT_TABLE);

    // Dropping the last owner nulls the weak reference's target and zeroes its payload.
    table.Null();
    EXPECT_EQ(type(_weakref(weak)->_obj), SQT_NULL);
    EXPECT_EQ(_rawval(_weakref(weak)->_obj), 0u);

    // Releasing the weak reference first detaches it from its live referent.
    SQObjectPtr t2(SQTable::Create(ss(), 0));
    SQObjectPtr w2(_table(t2)->GetWeakRef(SQT_TABLE));
    w2.Null();
    // Releasing the only weak reference clears the table's link to it, so the next GetWeakRef
    // makes a new one bound to the live table.
    EXPECT_EQ(_table(t2)->_weakref, nullptr);
    SQObjectPtr w3(_table(t2)->GetWeakRef(SQT_TABLE));
    EXPECT_EQ(type(_weakref(w3)->_obj), SQT_TABLE);
}

TEST_F(Values, DelegateCycleIsRefused)
{
    SQObjectPtr a(SQTable::Create(ss(), 0)), b(SQTable::Create(ss(), 0)),
        c(SQTable::Create(ss(), 0));
    // This builds the chain c -> b -> a -> old.
    ASSERT_TRUE(_table(b)->SetDelegate(_table(a)));
    ASSERT_TRUE(_table(c)->SetDelegate(_table(b)));
    SQObjectPtr old(SQTable::Create(ss(), 0));
    ASSERT_TRUE(_table(a)->SetDelegate(_table(old)));
    // a -> c would close the loop a <- b <- c.
    EXPECT_FALSE(_table(a)->SetDelegate(_table(c)));
    EXPECT_EQ(_table(a)->_delegate, _table(old));
    EXPECT_FALSE(_table(a)->SetDelegate(_table(a)));
    // Clearing a's delegate drops its reference, leaving only the local handle on old.
    EXPECT_TRUE(_table(a)->SetDelegate(nullptr));
    EXPECT_EQ(_table(old)->_uiRef, 1u);
}

TEST(Vector, GrowthAndResize)
{
    sqvector<SQObjectPtr> vec;
    std::vector<SQUnsignedInteger> capacities;
    for (int i = 0; i < 17; i++) {
        vec.push_back(SQObjectPtr(SQInteger(i)));
        capacities.push_back(vec.capacity());
    }
    // Capacity starts at 4 and doubles when the 5th, 9th and 17th elements are pushed.
    EXPECT_EQ(capacities[0], 4u);
    EXPECT_EQ(capacities[4], 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities[16], 32u);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(_integer(vec[i]), i);

    // Growing past capacity by resize allocates exactly the requested 40 slots; new slots are
    // filled with the given value, and old elements are kept.
    vec.resize(40, SQObjectPtr(SQInteger(7)));
    EXPECT_EQ(vec.capacity(), 40u);
    EXPECT_EQ(_integer(vec[39]), 7);
    EXPECT_EQ(_integer(vec[16]), 16);
    // Shrinking only destroys the tail; the capacity stays at 40.
    vec.resize(2);
    EXPECT_EQ(vec.size(), 2u);
    EXPECT_EQ(vec.capacity(), 40u);
    // Pushing an element of the vector itself while it reallocates.
    sqvector<SQObjectPtr> w;
    w.push_back(SQObjectPtr(SQInteger(5)));
    for (int i = 0; i < 10; i++)
        w.push_back(w[0]);
    EXPECT_EQ(_integer(w[10]), 5);
}

TEST_F(Values, VectorCountsItsElements)
{
    SQObjectPtr t(SQTable::Create(ss(), 0));
    {
        sqvector<SQObjectPtr> vec;
        for (int i = 0; i < 9; i++)
            vec.push_back(t);  // crosses two reallocations
        // 10 is the local handle plus 9 elements: moving elements into a larger buffer neither
        // adds nor loses counts.
        EXPECT_EQ(_table(t)->_uiRef, 10u);
        vec.resize(3);
        // resize(3) releases the six dropped elements, and the vector's destructor releases the
        // last three.
        EXPECT_EQ(_table(t)->_uiRef, 4u);
    }
    EXPECT_EQ(_table(t)->_uiRef, 1u);
}
