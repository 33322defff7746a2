// Arrays, user data, closures and outers.
#include "runtime_fixture.h"
#include "sqarray.h"
#include "sqclosure.h"
#include "sqtable.h"
#include "squserdata.h"

using Containers = RuntimeTest;

// Extending an array by itself must append only the three elements present at the call, so the
// loop below expects 0, 1, 2, 0, 1, 2 and not an array that keeps growing while it is read.
TEST_F(Containers, ArrayExtendWithItselfDoublesOnce)
{
    SQObjectPtr a(SQArray::Create(ss(), 0));
    for (SQInteger i = 0; i < 3; i++)
        _array(a)->Append(SQObjectPtr(i));
    _array(a)->Extend(_array(a));
    ASSERT_EQ(_array(a)->Size(), 6);
    for (SQInteger i = 0; i < 6; i++) {
        SQObjectPtr v;
        ASSERT_TRUE(_array(a)->Get(i, v));
        EXPECT_EQ(_integer(v), i % 3);
    }
}

TEST_F(Containers, ArrayShrinksAfterRemovals)
{
    // Creating with 40 gives both size and capacity 40, so the loop below pops 29 elements.
    SQObjectPtr a(SQArray::Create(ss(), 40));
    SQArray *arr = _array(a);
    EXPECT_EQ(arr->_values.capacity(), 40u);
    // Each pop down to size 11 keeps the capacity, because 11 is still above 40 / 4 = 10.
    while (arr->Size() > 11)
        arr->Pop();
    EXPECT_EQ(arr->_values.capacity(), 40u);
    arr->Pop();  // 10 <= 40 / 4
    EXPECT_EQ(arr->Size(), 10);
    // Once the shrink rule fires, the capacity is cut to exactly the remaining size, not to some
    // intermediate amount.
    EXPECT_EQ(arr->_values.capacity(), 10u);

    // Small arrays never shrink below their capacity rule's floor of 4 elements.
    SQObjectPtr b(SQArray::Create(ss(), 20));
    // Size 4 meets the 20 / 4 test but sits at the floor, so the capacity of 20 is kept.
    _array(b)->Resize(4);
    EXPECT_EQ(_array(b)->_values.capacity(), 20u);
    _array(b)->Resize(5);
    EXPECT_EQ(_array(b)->_values.capacity(), 5u);  // 5 <= 20 / 4 and 5 > 4
}

TEST_F(Containers, ArrayIndexOperations)
{
    SQObjectPtr a(SQArray::Create(ss(), 0));
    SQArray *arr = _array(a);
    // Insert accepts indices from 0 to the current size, so 1 is refused on an empty array.
    EXPECT_FALSE(arr->Insert(1, SQObjectPtr(SQInteger(1))));
    EXPECT_TRUE(arr->Insert(0, SQObjectPtr(SQInteger(2))));
    EXPECT_TRUE(arr->Insert(0, SQObjectPtr(SQInteger(1))));
    EXPECT_TRUE(arr->Insert(2, SQObjectPtr(SQInteger(3))));  // size: appends
    // Negative indices are refused by Insert, and by Get below, rather than counted from the end.
    EXPECT_FALSE(arr->Insert(-1, SQObjectPtr(SQInteger(0))));
    SQObjectPtr v;
    for (SQInteger i = 0; i < 3; i++) {
        ASSERT_TRUE(arr->Get(i, v));
        EXPECT_EQ(_integer(v), i + 1);
    }
    EXPECT_FALSE(arr->Get(3, v));
    EXPECT_FALSE(arr->Get(-1, v));
    // Unlike Insert, Set needs an existing slot, so the index equal to the size fails.
    EXPECT_FALSE(arr->Set(3, v));
    EXPECT_FALSE(arr->Remove(3));
    // Removing index 0 leaves [2, 3], and the reverse makes it [3, 2].
    EXPECT_TRUE(arr->Remove(0));
    arr->Reverse();
    ASSERT_TRUE(arr->Get(0, v));
    EXPECT_EQ(_integer(v), 3);

    SQObjectPtr pos, key, val;
    // Starting from a null position, Next yields key 0 and returns 1, the position to pass to the
    // next call.
    EXPECT_EQ(arr->Next(pos, key, val), 1);
    EXPECT_EQ(_integer(key), 0);
    // Position 2 equals the size, so iteration reports the end with -1.
    pos = SQInteger(2);
    EXPECT_EQ(arr->Next(pos, key, val), -1);

    SQObjectPtr c(arr->Clone());
    EXPECT_EQ(_array(c)->Size(), 2);
}

// The release hook below records the size it is handed, so the test can check which size reaches
// the hook.
static SQInteger hook_size_seen = -1;
static SQInteger record_size(SQUserPointer, SQInteger size)
{
    hook_size_seen = size;
    return 0;
}

TEST_F(Containers, UserDataSizeAndHook)
{
    SQUserData *ud = SQUserData::Create(ss(), 16);
    ASSERT_NE(ud, nullptr);
    SQObjectPtr keep(ud);
    // A 16-byte request records a size of 24, and the payload is 8-aligned and starts no earlier
    // than the end of the header.
    EXPECT_EQ(ud->_size, 24);
    EXPECT_EQ((size_t)ud->Payload() % 8, 0u);
    EXPECT_GE((char *)ud->Payload(), (char *)(ud + 1));
    memset(ud->Payload(), 0xAB, 16);  // the whole payload is usable
    ud->_hook = record_size;
    // Dropping the only reference frees the userdata, which calls the hook with the recorded size
    // 24.
    keep.Null();
    EXPECT_EQ(hook_size_seen, 24);

    // Negative sizes and sizes too large to add the header to are refused with null.
    EXPECT_EQ(SQUserData::Create(ss(), -1), nullptr);
    EXPECT_EQ(SQUserData::Create(ss(), INT64_MAX), nullptr);
}

// A prototype with one instruction and the given outer and default counts.
static SQFunctionProto *tiny_proto(SQSharedState *ss, SQInteger nouters, SQInteger ndefaults)
{
    return SQFunctionProto::Create(ss, 1, 0, 1, 0, nouters, 1, 0, ndefaults);
}

TEST_F(Containers, OutersAreSharedAndClosed)
{
    // Raising the top to 10 puts slots 5 and 7 inside the live stack before outers are made for
    // them.
    v->_top = 10;
    v->_stack[5] = SQInteger(1);
    SQObjectPtr o1, o2, o3;
    v->FindOuter(o1, &v->_stack[5]);
    v->FindOuter(o2, &v->_stack[5]);
    v->FindOuter(o3, &v->_stack[7]);
    ASSERT_EQ(type(o1), SQT_OUTER);
    EXPECT_EQ(_outer(o1), _outer(o2));  // one outer per slot
    // List ordered by address, highest first.
    EXPECT_EQ(v->_openouters, _outer(o3));
    EXPECT_EQ(v->_openouters->_next, _outer(o1));

    // Writes through an open outer reach the stack slot and vice versa.
    *_outer(o1)->_valptr = SQInteger(2);
    EXPECT_EQ(_integer(v->_stack[5]), 2);

    // Growing the stack moves it; open outers follow.
    SQObjectPtr *old = v->_stack._vals;
    // Quadrupling the size forces a new allocation, so the check below proves the outers' pointers
    // were moved.
    v->GrowStack((SQInteger)v->_stack.size() * 4);
    ASSERT_NE(old, v->_stack._vals);
    EXPECT_EQ(_outer(o1)->_valptr, &v->_stack[5]);
    v->_stack[5] = SQInteger(3);
    EXPECT_EQ(_integer(*_outer(o2)->_valptr), 3);

    // Closing at slot 6 closes only the outer of slot 7.
    v->CloseOuters(&v->_stack[6]);
    EXPECT_TRUE(_outer(o3)->IsClosed());
    EXPECT_FALSE(_outer(o1)->IsClosed());
    v->CloseOuters(&v->_stack[0]);
    EXPECT_TRUE(_outer(o1)->IsClosed());
    EXPECT_EQ(_integer(_outer(o1)->_value), 3);
    v->_stack[5] = SQInteger(4);  // the closed copy no longer follows the slot
    EXPECT_EQ(_integer(*_outer(o2)->_valptr), 3);
    EXPECT_EQ(v->_openouters, nullptr);
    // With the list's reference gone, the two remaining references are those held by o1 and o2.
    EXPECT_EQ(_outer(o1)->_uiRef, 2u);  // the list's reference is gone
    // Drops the top back to zero after the manual stack setup.
    v->_top = 0;
}

TEST_F(Containers, ClosuresHoldTheirParts)
{
    SQObjectPtr proto(tiny_proto(ss(), 2, 1));
    SQObjectPtr root(_table(v->_roottable)->GetWeakRef(SQT_TABLE));
    SQClosure *c = SQClosure::Create(ss(), _funcproto(proto), _weakref(root));
    SQObjectPtr keep(c);
    // The count of 2 is one reference from proto and one from the closure.
    EXPECT_EQ(_funcproto(proto)->_uiRef, 2u);
    EXPECT_EQ(c->_root, _weakref(root));
    // Outer values and default parameters start as null, one slot for each count given to the
    // prototype.
    EXPECT_EQ(type(c->_outervalues[1]), SQT_NULL);
    EXPECT_EQ(type(c->_defaultparams[0]), SQT_NULL);
    c->_outervalues[0] = SQInteger(5);
    c->_defaultparams[0] = str("default");
    SQObjectPtr copy(c->Clone());
    EXPECT_EQ(_integer(_closure(copy)->_outervalues[0]), 5);
    EXPECT_STREQ(_stringval(_closure(copy)->_defaultparams[0]), "default");
    keep.Null();
    copy.Null();
    // The count falling back to 1 shows that both the closure and its clone released the
    // prototype.
    EXPECT_EQ(_funcproto(proto)->_uiRef, 1u);
}

static SQInteger dummy_native(HSQUIRRELVM)
{
    return 0;
}

TEST_F(Containers, NativeClosureFreeVariables)
{
    SQNativeClosure *nc = SQNativeClosure::Create(ss(), dummy_native, 2);
    SQObjectPtr keep(nc);
    EXPECT_EQ(nc->_noutervalues, 2u);
    // A new native closure checks no parameter count and no types until they are set.
    EXPECT_EQ(nc->_nparamscheck, 0);
    EXPECT_TRUE(nc->_typecheck.empty());
    nc->_outervalues[0] = str("free0");
    SQObjectPtr copy(nc->Clone());
    EXPECT_STREQ(_stringval(_nativeclosure(copy)->_outervalues[0]), "free0");
}
