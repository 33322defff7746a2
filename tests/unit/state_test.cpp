// Shared state: initialisation, the cycle collector, resurrection of
// unreachable objects, host references, type masks and the scratch buffer.
#include "runtime_fixture.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"

using State = RuntimeTest;

// A fresh shared state is built with its metamethod and system-string tables in a fixed order, so
// both ends are checked by index. Lookup by name matches only the exact string, and a key that is
// not a string gives -1 rather than raising.
TEST_F(State, InitialContents)
{
    ASSERT_EQ(ss()->_metamethods.size(), 18u);
    EXPECT_STREQ(_stringval(ss()->_metamethods[0]), "_add");
    EXPECT_STREQ(_stringval(ss()->_metamethods[17]), "_inherited");
    EXPECT_EQ(ss()->GetMetaMethodIdxByName(str("_tostring")), MT_TOSTRING);
    EXPECT_EQ(ss()->GetMetaMethodIdxByName(str("tostring")), -1);
    EXPECT_EQ(ss()->GetMetaMethodIdxByName(SQObjectPtr(SQInteger(1))), -1);
    ASSERT_EQ(ss()->_systemstrings.size(), 15u);
    EXPECT_STREQ(_stringval(ss()->_systemstrings[0]), "null");
    EXPECT_STREQ(_stringval(ss()->_systemstrings[14]), "bool");
    EXPECT_STREQ(_stringval(ss()->_constructorstr), "constructor");
    EXPECT_EQ(type(ss()->_registry), SQT_TABLE);
    EXPECT_EQ(type(ss()->_consts), SQT_TABLE);
    EXPECT_EQ(type(ss()->_weakref_default_delegate), SQT_TABLE);
    // The shared state's root VM is the fixture's VM `v` itself.
    EXPECT_EQ(_thread(ss()->_root_vm), v);
    EXPECT_EQ(type(v->_roottable), SQT_TABLE);
}

// `a` and `b` hold each other, so their reference counts never reach zero on their own. The weak
// reference `wa` shows whether `a` is alive: its `_obj` turns null once the table is freed.
TEST_F(State, CollectorFreesCyclesOnly)
{
    SQObjectPtr a(SQTable::Create(ss(), 0)), b(SQTable::Create(ss(), 0));
    _table(a)->NewSlot(str("other"), b);
    _table(b)->NewSlot(str("other"), a);
    SQObjectPtr wa(_table(a)->GetWeakRef(SQT_TABLE));
    // Reachable through the root table: nothing is collected.
    _table(v->_roottable)->NewSlot(str("keep"), a);
    // Dropping the local handles leaves the pair owned only by each other and by the root table
    // slot.
    a.Null();
    b.Null();
    // The collector returns how many objects it freed. It returns 0 here because the root table
    // still reaches both tables.
    EXPECT_EQ(sq_collectgarbage(v), 0);
    EXPECT_EQ(type(_weakref(wa)->_obj), SQT_TABLE);
    // Unreachable: counting alone cannot free them, the collector does.
    _table(v->_roottable)->Remove(str("keep"));
    // With the root slot gone, the mutual references still keep both counts above zero.
    EXPECT_EQ(type(_weakref(wa)->_obj), SQT_TABLE);
    // At least the two tables are freed; the test also accepts more.
    EXPECT_GE(sq_collectgarbage(v), 2);
    EXPECT_EQ(type(_weakref(wa)->_obj), SQT_NULL);
    // A second run finds nothing, so the first one left no unreachable object behind.
    EXPECT_EQ(sq_collectgarbage(v), 0);
}

// `ResurrectUnreachable` pushes an array of every unreachable object onto `v`'s stack and returns
// their count, instead of freeing them.
TEST_F(State, ResurrectUnreachableReportsWithoutFreeing)
{
    SQObjectPtr a(SQTable::Create(ss(), 0)), b(SQTable::Create(ss(), 0));
    _table(a)->NewSlot(str("other"), b);
    _table(b)->NewSlot(str("other"), a);
    SQObjectPtr wa(_table(a)->GetWeakRef(SQT_TABLE));
    // Raw pointers identify the tables in the report, because the order of the array is not fixed;
    // either order passes below.
    SQTable *pa = _table(a), *pb = _table(b);
    a.Null();
    b.Null();
    SQInteger top = v->_top;
    EXPECT_EQ(ss()->ResurrectUnreachable(v), 2);
    // Exactly one value, the report array, is pushed.
    ASSERT_EQ(v->_top, top + 1);
    SQObjectPtr arr = v->Top();
    v->Pop();
    ASSERT_EQ(type(arr), SQT_ARRAY);
    ASSERT_EQ(_array(arr)->Size(), 2);
    SQObjectPtr e0, e1;
    _array(arr)->Get(0, e0);
    _array(arr)->Get(1, e1);
    EXPECT_TRUE((_table(e0) == pa && _table(e1) == pb) || (_table(e0) == pb && _table(e1) == pa));
    // The element handles are dropped so that only `arr` still owns the tables.
    e0.Null();
    e1.Null();
    // The array's references keep the tables alive even though nothing else reaches them.
    EXPECT_EQ(type(_weakref(wa)->_obj), SQT_TABLE);
    // Once the report is dropped they are collectable again.
    arr.Null();
    EXPECT_GE(sq_collectgarbage(v), 2);
    EXPECT_EQ(type(_weakref(wa)->_obj), SQT_NULL);

    // With nothing unreachable it returns 0 but still pushes a value, a null, which has to be
    // popped.
    EXPECT_EQ(ss()->ResurrectUnreachable(v), 0);
    EXPECT_EQ(type(v->Top()), SQT_NULL);
    v->Pop();
}

TEST_F(State, CollectorKeepsEverythingReachable)
{
    // A class, an instance, an array and a closure-free cycle through an
    // instance field, all reachable from the registry.
    SQObjectPtr cls(SQClass::Create(ss(), nullptr));
    // The class declares a `self` member so that the instance has a field to store into.
    _class(cls)->NewSlot(ss(), str("self"), SQObjectPtr(), false);
    SQObjectPtr inst(_class(cls)->CreateInstance());
    // The instance holds itself, a one-object cycle.
    _instance(inst)->Set(str("self"), inst);
    SQObjectPtr arr(SQArray::Create(ss(), 0));
    _array(arr)->Append(inst);
    // The registry is the only root that reaches the array, and through it the instance and the
    // class.
    _table(ss()->_registry)->NewSlot(str("arr"), arr);
    SQObjectPtr w(_instance(inst)->GetWeakRef(SQT_INSTANCE));
    cls.Null();
    inst.Null();
    arr.Null();
    EXPECT_EQ(sq_collectgarbage(v), 0);
    ASSERT_EQ(type(_weakref(w)->_obj), SQT_INSTANCE);
    SQObjectPtr back;
    // After marking, the self-reference still leads to the same instance.
    ASSERT_TRUE(_instance(_weakref(w)->_obj)->Get(str("self"), back));
    EXPECT_EQ(_instance(back), _instance(_weakref(w)->_obj));
    back.Null();
    _table(ss()->_registry)->Remove(str("arr"));
    EXPECT_GE(sq_collectgarbage(v), 2);  // the array is freed, the cycle collected
    EXPECT_EQ(type(_weakref(w)->_obj), SQT_NULL);
}

// The ref table keeps its own per-object count of host-held references, apart from the object's
// own `_uiRef`.
TEST_F(State, HostReferences)
{
    RefTable &refs = ss()->_refs_table;
    SQObjectPtr t(SQTable::Create(ss(), 0));
    SQObject raw = t;
    EXPECT_EQ(refs.GetRefCount(raw), 0u);
    refs.AddRef(raw);
    refs.AddRef(raw);
    EXPECT_EQ(refs.GetRefCount(raw), 2u);
    EXPECT_EQ(_table(t)->_uiRef, 2u);  // one handle plus the table's node
    // `Release` returns true only when the host count drops to zero; the second call does.
    EXPECT_FALSE(refs.Release(raw));
    EXPECT_TRUE(refs.Release(raw));
    EXPECT_EQ(_table(t)->_uiRef, 1u);
    // Releasing an object with no entry returns false.
    EXPECT_FALSE(refs.Release(raw));

    // Many values force the node array to grow; counts survive the move.
    std::vector<SQObjectPtr> held;
    // Forty distinct strings are added, the odd indices twice. For example, i = 3 expects a count
    // of 2 and i = 4 a count of 1.
    for (SQInteger i = 0; i < 40; i++) {
        held.emplace_back(str(std::to_string(i).c_str()));
        SQObject o = held.back();
        refs.AddRef(o);
        if (i % 2)
            refs.AddRef(o);
    }
    for (SQInteger i = 0; i < 40; i++) {
        SQObject o = held[(size_t)i];
        EXPECT_EQ(refs.GetRefCount(o), i % 2 ? 2u : 1u);
    }
    // A host-held table survives a collection without any other owner.
    SQObjectPtr lone(SQTable::Create(ss(), 0));
    SQObject lone_raw = lone;
    refs.AddRef(lone_raw);
    SQObjectPtr w(_table(lone)->GetWeakRef(SQT_TABLE));
    lone.Null();
    // The host reference acts as a root, so the collector keeps the table.
    sq_collectgarbage(v);
    EXPECT_EQ(type(_weakref(w)->_obj), SQT_TABLE);
    // Releasing the last host reference frees the table at once, since `lone` was already nulled.
    // The weak reference turns null without any collection.
    EXPECT_TRUE(refs.Release(lone_raw));
    EXPECT_EQ(type(_weakref(w)->_obj), SQT_NULL);
}

// `CompileTypemask` gives one mask per argument position. A letter adds its `_RT_` bits, `|` ORs
// alternatives into the same position, `.` gives -1 for any type and a blank separates nothing. A
// trailing `|` or an unknown letter is invalid, and the empty string is valid with no masks.
TEST(TypeMask, Examples)
{
    struct {
        const char *text;
        bool valid;
        std::vector<SQInteger> masks;
    } cases[] = {
        {"n|s", true, {_RT_INTEGER | _RT_FLOAT | _RT_STRING}},
        {".s", true, {-1, _RT_STRING}},
        {"x", true, {_RT_INSTANCE}},
        {"t a", true, {_RT_TABLE, _RT_ARRAY}},
        {"c|o", true, {_RT_CLOSURE | _RT_NATIVECLOSURE | _RT_NULL}},
        {"ifbsuagpvyrot", true, {_RT_INTEGER, _RT_FLOAT, _RT_BOOL, _RT_STRING, _RT_USERDATA,
                                 _RT_ARRAY, _RT_GENERATOR, _RT_USERPOINTER, _RT_THREAD,
                                 _RT_CLASS, _RT_WEAKREF, _RT_NULL, _RT_TABLE}},
        {"s|", false, {}},
        {"sq", false, {}},
        {"", true, {}},
    };
    for (auto &c : cases) {
        sqvector<SQInteger> out;
        EXPECT_EQ(SQSharedState::CompileTypemask(out, c.text), c.valid) << c.text;
        // The output of invalid strings is not checked.
        if (!c.valid)
            continue;
        ASSERT_EQ(out.size(), c.masks.size()) << c.text;
        for (size_t i = 0; i < c.masks.size(); i++)
            EXPECT_EQ(out[i], c.masks[i]) << c.text << " position " << i;
    }
    // x rejects a class: the masks share no bit.
    sqvector<SQInteger> out;
    SQSharedState::CompileTypemask(out, "x");
    // `SQT_RAW_MASK` reduces `SQT_CLASS` to its raw type bit, which is what the mask holds.
    EXPECT_EQ(out[0] & (SQT_CLASS & SQT_RAW_MASK), 0);
}

// Growing gives the request plus half: 100 becomes 150. A smaller request leaves the pad alone
// unless the pad is at least 32 times the request, and then it is halved. For example, 150 >= 128
// halves to 75, while 150 < 160 keeps 150.
TEST_F(State, ScratchPad)
{
    ss()->GetScratchPad(100);
    EXPECT_EQ(ss()->ScratchPadSize(), 150);
    ss()->GetScratchPad(120);  // fits: unchanged
    EXPECT_EQ(ss()->ScratchPadSize(), 150);
    ss()->GetScratchPad(5);  // 150 < 5 * 32: unchanged
    EXPECT_EQ(ss()->ScratchPadSize(), 150);
    ss()->GetScratchPad(4);  // 150 >= 4 * 32: halved
    EXPECT_EQ(ss()->ScratchPadSize(), 75);
    // A request of zero still returns a buffer and leaves the size unchanged.
    EXPECT_NE(ss()->GetScratchPad(0), nullptr);
    EXPECT_EQ(ss()->ScratchPadSize(), 75);
}

// `shared_hook_calls` counts calls to the release hook; both are file-level because the hook is a
// plain function pointer.
static int shared_hook_calls = 0;
static SQInteger shared_hook(SQUserPointer, SQInteger)
{
    shared_hook_calls++;
    return 0;
}

// This test opens its own VM, not the fixture's, because closing the VM is the step under test.
TEST(Shutdown, FreesCyclesAndCallsTheHookOnce)
{
    HSQUIRRELVM v = sq_open(64);
    SQSharedState *ss = _ss(v);
    SQObjectPtr a(SQTable::Create(ss, 0)), b(SQTable::Create(ss, 0));
    _table(a)->NewSlot(SQObjectPtr(SQInteger(1)), b);
    _table(b)->NewSlot(SQObjectPtr(SQInteger(1)), a);
    _table(v->_roottable)->NewSlot(SQObjectPtr(SQInteger(1)), a);
    a.Null();
    b.Null();
    // The hook is set on the shared state directly and is expected to run exactly once during
    // `sq_close`.
    ss->_releasehook = shared_hook;
    sq_close(v);  // the leak checker of the sanitizer build sees the cycle freed
    EXPECT_EQ(shared_hook_calls, 1);
}
