// Classes and instances: member indices, metamethod slots, locking, layout
// with the reserved user-data area, release hooks.
#include "runtime_fixture.h"
#include "sqclass.h"
#include "sqclosure.h"

class Classes : public RuntimeTest {
protected:
    // Builds a minimal function prototype and wraps it in a closure with no outer value, so tests
    // can store a function-typed value in a class slot rather than a plain value.
    SQObjectPtr closure()
    {
        SQObjectPtr proto(SQFunctionProto::Create(ss(), 1, 0, 1, 0, 0, 1, 0, 0));
        return SQObjectPtr(SQClosure::Create(ss(), _funcproto(proto), nullptr));
    }
    // Wraps an integer so it can be passed straight to NewSlot and Set.
    SQObjectPtr I(SQInteger i) { return SQObjectPtr(i); }
};

TEST_F(Classes, MemberIndexEncoding)
{
    SQObjectPtr cls(SQClass::Create(ss(), nullptr));
    SQClass *c = _class(cls);
    ASSERT_TRUE(c->NewSlot(ss(), str("x"), I(1), false));
    ASSERT_TRUE(c->NewSlot(ss(), str("m"), closure(), false));
    ASSERT_TRUE(c->NewSlot(ss(), str("y"), I(2), false));
    ASSERT_TRUE(c->NewSlot(ss(), str("s"), I(3), true));  // static value: methods side
    // Indices carry their kind in the top byte and a position in the low bits: fields are
    // 0x02000000 plus their field position, and methods and statics are 0x01000000 plus their
    // method position. "m" sits between "x" and "y" yet takes no field position, so y is field 1.
    SQObjectPtr idx;
    ASSERT_TRUE(c->_members->Get(str("x"), idx));
    EXPECT_EQ(_integer(idx), 0x02000000);
    ASSERT_TRUE(c->_members->Get(str("y"), idx));
    EXPECT_EQ(_integer(idx), 0x02000001);
    ASSERT_TRUE(c->_members->Get(str("m"), idx));
    EXPECT_EQ(_integer(idx), 0x01000000);
    ASSERT_TRUE(c->_members->Get(str("s"), idx));
    EXPECT_EQ(_integer(idx), 0x01000001);
    EXPECT_EQ(c->_constructoridx, -1);
    ASSERT_TRUE(c->NewSlot(ss(), str("constructor"), closure(), false));
    EXPECT_EQ(c->_constructoridx, 2);
    SQObjectPtr ctor;
    EXPECT_TRUE(c->GetConstructor(ctor));
    EXPECT_EQ(type(ctor), SQT_CLOSURE);
}

TEST_F(Classes, MetamethodsLiveInSlotsOnly)
{
    SQObjectPtr cls(SQClass::Create(ss(), nullptr));
    SQClass *c = _class(cls);
    // A function stored under a metamethod name goes into its metamethod slot and not into the
    // members table, so CountUsed stays 0.
    ASSERT_TRUE(c->NewSlot(ss(), str("_add"), closure(), false));
    EXPECT_EQ(type(c->_metamethods[MT_ADD]), SQT_CLOSURE);
    SQObjectPtr v;
    EXPECT_FALSE(c->_members->Get(str("_add"), v));
    EXPECT_EQ(c->_members->CountUsed(), 0);
    // A non-function value under a metamethod name is an ordinary field.
    ASSERT_TRUE(c->NewSlot(ss(), str("_sub"), I(1), false));
    EXPECT_EQ(type(c->_metamethods[MT_SUB]), SQT_NULL);
    EXPECT_TRUE(c->_members->Get(str("_sub"), v));

    SQObjectPtr inst(c->CreateInstance());
    SQObjectPtr mm;
    // The local "v" declared above shadows the fixture's VM member, hence the qualified name.
    // MT_ADD is found through the instance's class, while MT_MUL was never declared.
    EXPECT_TRUE(_instance(inst)->GetMetaMethod(RuntimeTest::v, MT_ADD, mm));
    EXPECT_FALSE(_instance(inst)->GetMetaMethod(RuntimeTest::v, MT_MUL, mm));
}

TEST_F(Classes, LockingAfterFirstInstance)
{
    SQObjectPtr base(SQClass::Create(ss(), nullptr));
    ASSERT_TRUE(_class(base)->NewSlot(ss(), str("f"), I(1), false));
    ASSERT_TRUE(_class(base)->NewSlot(ss(), str("f"), I(5), false));  // re-declared: same slot
    // Re-declaring "f" leaves one default value and only overwrites it with 5.
    EXPECT_EQ(_class(base)->_defaultvalues.size(), 1u);
    EXPECT_EQ(_integer(_class(base)->_defaultvalues[0].val), 5);

    SQObjectPtr derived(SQClass::Create(ss(), _class(base)));
    // Creating the first instance of the derived class locks it and every class above it.
    SQObjectPtr inst(_class(derived)->CreateInstance());
    EXPECT_TRUE(_class(derived)->_locked);
    EXPECT_TRUE(_class(base)->_locked);  // bases are locked too
    EXPECT_FALSE(_class(base)->NewSlot(ss(), str("g"), I(1), false));
    EXPECT_FALSE(_class(derived)->NewSlot(ss(), str("g"), I(1), false));
    EXPECT_FALSE(_class(derived)->NewSlot(ss(), str("f"), I(9), false));

    // Methods can still be added and existing instances see them.
    ASSERT_TRUE(_class(derived)->NewSlot(ss(), str("m"), closure(), false));
    SQObjectPtr got;
    ASSERT_TRUE(_instance(inst)->Get(str("m"), got));
    EXPECT_EQ(type(got), SQT_CLOSURE);
    // Stored methods of a derived class have the base class as their base.
    EXPECT_EQ(_closure(got)->_base, _class(base));
    ASSERT_TRUE(_instance(inst)->Get(str("f"), got));
    EXPECT_EQ(_integer(got), 5);
    // Set succeeds on a field but fails on "m", which is a method index rather than a field
    // position.
    EXPECT_TRUE(_instance(inst)->Set(str("f"), I(7)));
    EXPECT_FALSE(_instance(inst)->Set(str("m"), I(7)));  // not a field
    EXPECT_TRUE(_instance(inst)->InstanceOf(_class(base)));
}

TEST_F(Classes, InheritanceCopiesMembers)
{
    SQObjectPtr base(SQClass::Create(ss(), nullptr));
    // Setup calls whose results are not checked. The constructor is declared first, so it takes
    // method position 0.
    _class(base)->NewSlot(ss(), str("constructor"), closure(), false);
    _class(base)->NewSlot(ss(), str("_mul"), closure(), false);
    _class(base)->NewSlot(ss(), str("field"), I(3), false);
    // The user-data size is set before deriving, so the derived class is expected to copy it.
    _class(base)->_udsize = 32;
    SQObjectPtr derived(SQClass::Create(ss(), _class(base)));
    SQClass *d = _class(derived);
    EXPECT_EQ(d->_constructoridx, 0);
    EXPECT_EQ(d->_udsize, 32);
    EXPECT_EQ(type(d->_metamethods[MT_MUL]), SQT_CLOSURE);
    EXPECT_NE(d->_members, _class(base)->_members);
    SQObjectPtr got;
    ASSERT_TRUE(d->Get(str("field"), got));
    EXPECT_EQ(_integer(got), 3);
    d->NewSlot(ss(), str("extra"), I(4), false);
    EXPECT_FALSE(_class(base)->Get(str("extra"), got));
}

TEST_F(Classes, InstanceLayout)
{
    SQObjectPtr empty(SQClass::Create(ss(), nullptr));
    SQObjectPtr i0(_class(empty)->CreateInstance());
    // A class with no fields gives an instance of exactly sizeof(SQInstance) with no user-data
    // pointer.
    EXPECT_EQ(_instance(i0)->ValueCount(), 0);
    EXPECT_EQ(_instance(i0)->_memsize, (SQInteger)sizeof(SQInstance));
    EXPECT_EQ(_instance(i0)->_userpointer, nullptr);

    SQObjectPtr withud(SQClass::Create(ss(), nullptr));
    _class(withud)->NewSlot(ss(), str("a"), I(1), false);
    _class(withud)->NewSlot(ss(), str("b"), I(2), false);
    _class(withud)->_udsize = 24;
    SQObjectPtr i1(_class(withud)->CreateInstance());
    SQInstance *in = _instance(i1);
    // With two fields and 24 user bytes, the expected size is sizeof(SQInstance) plus one more
    // SQObjectPtr plus 24.
    EXPECT_EQ(in->_memsize,
              (SQInteger)(sizeof(SQInstance) + sizeof(SQObjectPtr) + 24));
    // The user-data area is the last 24 bytes of the instance's memory.
    EXPECT_EQ((char *)in->_userpointer, (char *)in + in->_memsize - 24);
    memset(in->_userpointer, 0xCD, 24);  // does not overlap the values
    // Field "b" still reads 2 after the user area is filled with 0xCD.
    EXPECT_EQ(_integer(in->_values[1]), 2);
    // The instance delegates lookups to its class's members table.
    EXPECT_EQ(in->_delegate, _class(withud)->_members);

    // The clone copies the field values and keeps the same class.
    SQObjectPtr copy(in->Clone(ss()));
    EXPECT_EQ(_integer(_instance(copy)->_values[1]), 2);
    EXPECT_EQ(_instance(copy)->_class, in->_class);
}

// Shared with the release hook: the slot it may store a new reference into, the instance to
// reference, and a count of calls.
static SQObjectPtr *resurrect_into = nullptr;
static SQInstance *hooked_instance = nullptr;
static int hook_calls = 0;
// Counts every call. On the first call, while resurrect_into is set, it stores a fresh reference
// to the instance, then clears the pointer so later calls only count.
static SQInteger resurrecting_hook(SQUserPointer, SQInteger)
{
    hook_calls++;
    if (resurrect_into) {
        *resurrect_into = SQObjectPtr(hooked_instance);
        resurrect_into = nullptr;
    }
    return 0;
}

TEST_F(Classes, InstanceReleaseHookCanKeepItAlive)
{
    SQObjectPtr cls(SQClass::Create(ss(), nullptr));
    SQObjectPtr saved;
    SQObjectPtr inst(_class(cls)->CreateInstance());
    hooked_instance = _instance(inst);
    hooked_instance->_hook = resurrecting_hook;
    resurrect_into = &saved;
    // Dropping the last reference runs the hook, which makes "saved" hold the instance, so it
    // survives with a reference count of 1.
    inst.Null();
    EXPECT_EQ(hook_calls, 1);
    ASSERT_EQ(type(saved), SQT_INSTANCE);  // still alive
    EXPECT_EQ(_instance(saved)->_uiRef, 1u);
    // The hook runs again, but resurrect_into is now null, so nothing keeps the instance.
    saved.Null();  // now it goes for good
    EXPECT_EQ(hook_calls, 2);
}

static SQUserPointer class_hook_tag = nullptr;
// Records the tag it was called with, so the test can compare it with the class's type tag.
static SQInteger class_hook(SQUserPointer tag, SQInteger)
{
    class_hook_tag = tag;
    return 0;
}

TEST_F(Classes, ClassReleaseHookGetsTheTypeTag)
{
    SQObjectPtr cls(SQClass::Create(ss(), nullptr));
    int tag;
    // The address of a local serves as a tag that nothing else can match.
    _class(cls)->_typetag = &tag;
    _class(cls)->_hook = class_hook;
    cls.Null();
    EXPECT_EQ(class_hook_tag, &tag);
}
