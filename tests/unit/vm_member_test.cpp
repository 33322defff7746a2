// Member access: lookup order, delegates, metamethods, default delegates,
// the root-table fall back, assignment and new-slot rules, deletion,
// cloning, and the per-instruction member caches.
#include "vm_fixture.h"
// After the fixture: the engine headers define macros that clash with
// standard headers included later.
#include "sqmembercache.h"

using VMMember = VMTest;

TEST_F(VMMember, Lookups)
{
    const Case cases[] = {
        // Strings index by byte, negative indices from the end.
        {"local s = \"abc\"; return s[-1];", "99"},
        {"local s = \"\\xe9\"; return s[0];", "233"},
        {"local s = \"abc\"; return s[1.7];", "98"},
        {"local a = [1, 2, 3]; return a[2.9];", "3"},
        // A key only the delegate has is found, but `in` is a raw test.
        {"local d = {x = 5}; local t = {}; setdelegate(t, d); return t.x + \",\" + (\"x\" in t);",
         "5,false"},
        {"local t = {x = 1}; return (\"x\" in t) + \",\" + (\"y\" in t);", "true,false"},
        {"local a = [7]; return (0 in a) + \",\" + (1 in a);", "true,false"},
        // A _get that throws null means "no such key": the lookup goes on.
        {"local d = {function _get(k) { if (k == \"y\") return 9; throw null; }};"
         "local t = {}; setdelegate(t, d); return t.y;",
         "9"},
        // Undefined names in a function fall back to the root table.
        {"rootval <- 3; local o = {function f() { return rootval; }}; return o.f();", "3"},
        // `=` on `this` writes an existing root slot.
        {"rootw <- 1; local o = {function f() { rootw = 7; }}; o.f(); return rootw;", "7"},
        // Assignment through a delegate that has the key.
        {"local d = {x = 1}; local t = {}; setdelegate(t, d); t.x = 5; return d.x;", "5"},
        // _set accepts keys the table lacks.
        {"local log = []; local d = {function _set(k, v) { log.push(k); }};"
         "local t = {}; setdelegate(t, d); t.zz = 1; return log[0];",
         "zz"},
        // _newslot on the delegate replaces slot creation for new keys.
        {"local d = {function _newslot(k, v) { ::seen <- k + v; }};"
         "local t = {}; setdelegate(t, d); t.a <- 1; return (\"a\" in t) + \",\" + ::seen;",
         "false,a1"},
        // _delslot.
        {"local d = {function _delslot(k) { return \"gone \" + k; }};"
         "local t = {q = 1}; setdelegate(t, d); return delete t.q;",
         "gone q"},
        {"local t = {q = 4}; local r = delete t.q; return r + \",\" + (\"q\" in t);", "4,false"},
        // Class members and instances.
        {"class A { f = 3; function m() { return f * 2; } static s = 11; }"
         "local a = A(); return a.f + a.m() + A.s + A.f;",
         "23"},
        {"class A { x = 1; function _get(k) { return k + \"!\"; } } local a = A(); return a.zz;",
         "zz!"},
        {"class A { x = 1; function _set(k, v) { ::got <- k; } } local a = A(); a.q = 2;"
         "return ::got;",
         "q"},
        {"class A { x = 1; function _newslot(k, v) { ::ns <- v; } } local a = A(); a.q <- 4;"
         "return ::ns;",
         "4"},
        // clone runs _cloned on the copy with the source as argument.
        {"class A { v = 0; function _cloned(src) { v = src.v + 100; } } local a = A(); a.v = 5;"
         "local b = clone a; return b.v + \",\" + a.v;",
         "105,5"},
        {"local t = {a = 1}; local u = clone t; u.a = 2; return t.a + \",\" + u.a;", "1,2"},
        {"local a = [1, [2]]; local b = clone a; b[0] = 9; b[1][0] = 8; return a[0] + \",\" + a[1][0];",
         "1,8"},
        // Attributes and static members of class bodies.
        {"class A { </ tag = 1 /> x = 3; static s = 4; } return A.x + A.s;", "7"},
        // Base classes and `base`.
        {"class A { function f() { return \"A\"; } }"
         "class B extends A { function f() { return \"B\" + base.f(); } }"
         "return B().f();",
         "BA"},
        {"class A {} class B extends A {} local b = B();"
         "return (b instanceof A) + \",\" + (b instanceof B) + \",\" + ({} instanceof A);",
         "true,true,false"},
        {"class A { function _inherited(attr) { ::inh <- attr; } } class B extends A </ k = 2 /> {}"
         "return ::inh.k;",
         "2"},
        {"class A { function _newmember(k, v, attrs, isstatic) { ::nm <- k + isstatic; } }"
         "class B extends A { zz = 1; } return ::nm + \",\" + (\"zz\" in B);",
         "zzfalse,false"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(c.src)) << c.src << "\n" << Error();
        EXPECT_EQ(ResultText(), c.expected) << c.src;
    }
}

TEST_F(VMMember, Errors)
{
    const ErrorCase cases[] = {
        {"local a = [1, 2]; return a[-1];", "the index '-1' does not exist"},
        {"local s = \"ab\"; return s[2];", "the index '2' does not exist"},
        {"local t = {}; return t.nope;", "the index 'nope' does not exist"},
        {"local t = {}; return t[1.5];", "the index '1.5' does not exist"},
        {"local o = {}; local p = {function f() { return o.rootonly; }}; rootonly <- 1;"
         "return p.f();",
         "the index 'rootonly' does not exist"},
        {"local t = {}; t.x = 1;", "the index 'x' does not exist"},
        {"local a = []; a.x = 1;", "indexing array with string"},
        {"local a = [1]; a[3] = 1;", "the index '3' does not exist"},
        {"local n = 5; n.x = 1;", "trying to set 'integer'"},
        {"local n = 5; n.x <- 1;", "indexing integer with string"},
        {"local t = {}; t[null] <- 1;", "null cannot be used as index"},
        {"class A {} local a = A(); a.x <- 1;",
         "class instances do not support the new slot operator"},
        {"class A { x = 1 } local a = A(); A.y <- 2;",
         "trying to modify a class that has already been instantiated"},
        {"local n = 1; delete n.x;", "attempt to delete a slot from a integer"},
        {"class A {} local a = A(); delete a.x;", "cannot delete a slot from instance"},
        {"local t = {}; delete t.x;", "the index 'x' does not exist"},
        {"local n = 1; return clone n;", "cloning a integer"},
        {"local d = {function _get(k) { throw \"no \" + k; }}; local t = {}; setdelegate(t, d);"
         "return t.q;",
         "no q"},
        {"local x = 3; class A extends x {}", "trying to inherit from a integer"},
        {"class A { function _inherited(a) { throw \"inh\"; } } class B extends A {}", "inh"},
        {"local c = 1; return 1 instanceof c;", "cannot apply instanceof between a integer and a integer"},
    };
    for (const ErrorCase &c : cases)
        ExpectError(c.src, c.error);
}

TEST_F(VMMember, DefaultDelegates)
{
    // A method found in the type's default delegate after own slots and the
    // delegate chain.
    SQNativeClosure *nc = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        vm->Push(SQObjectPtr(SQInteger(77)));
        return 1;
    }, 0);
    SQObjectPtr hold(nc);
    const SQObjectPtr *delegates[] = {&ss()->_table_default_delegate, &ss()->_number_default_delegate,
                                      &ss()->_string_default_delegate, &ss()->_class_default_delegate};
    for (const SQObjectPtr *d : delegates)
        _table(*d)->NewSlot(str("seven"), hold);
    ASSERT_TRUE(Run("class C {} local t = {}; local n = 1.5, s = \"x\";"
                    "return t.seven() + n.seven() + s.seven() + C.seven() + true.seven();"))
        << Error();
    EXPECT_EQ(ResultText(), "385");
    // An own slot of the same name wins.
    ASSERT_TRUE(Run("local t = {seven = function() { return 1; }}; return t.seven();"));
    EXPECT_EQ(ResultText(), "1");
    // NewSlotA only works on classes.
    SQObjectPtr t(SQTable::Create(ss(), 0));
    EXPECT_FALSE(v->NewSlotA(t, str("k"), SQObjectPtr(), SQObjectPtr(), false, false));
    EXPECT_EQ(Error(), "object must be a class");
}

TEST_F(VMMember, DelegateChainDepthIsBounded)
{
    // A very long chain fails cleanly instead of exhausting the C stack.
    SQObjectPtr head(SQTable::Create(ss(), 0));
    for (int i = 0; i < 5000; i++) {
        SQObjectPtr t(SQTable::Create(ss(), 0));
        _table(t)->SetDelegate(_table(head));
        head = t;
    }
    SQObjectPtr out;
    EXPECT_FALSE(v->Get(head, str("missing"), out, 0, SQ_SELF_NONE));
    EXPECT_EQ(Error(), "delegate chain too deep");
    // Unlink the chain iteratively so that releasing it stays shallow.
    while (type(head) == SQT_TABLE && _table(head)->_delegate) {
        SQObjectPtr next(_table(head)->_delegate);
        _table(head)->SetDelegate(nullptr);
        head = next;
    }
}

// The caches of literal-key loads follow every change of the objects they
// remember.
TEST_F(VMMember, CachedTableReads)
{
    const char *src = R"nut(
        local g = function() { return a; };   // this.a, with the root fall back
        local t = {a = 1, b = 2, get = g};
        local u = {a = 10, get = g};
        function get(o) { return o.get(); }
        local r = [];
        r.push(get(t));
        t.a = 5;            // a write changes the version
        r.push(get(t));
        r.push(get(u));     // another table misses and refills
        r.push(get(t));
        delete t.a;         // removed: the lookup fails over to the root table
        ::a <- "root";
        r.push(get(t));
        t.a <- 7;
        r.push(get(t));
        for (local i = 0; i < 20; i++) t["k" + i] <- i;   // rehash
        r.push(get(t));
        local s = "";
        foreach (x in r) s += x + " ";
        return s;
    )nut";
    SQNativeClosure *push = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        _array(Arg(vm, 0))->Append(Arg(vm, 1));
        return 0;
    }, 0);
    _table(ss()->_array_default_delegate)->NewSlot(str("push"), SQObjectPtr(push));
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "1 5 10 5 root 7 7 ");
}

TEST_F(VMMember, CachedClassReads)
{
    const char *src = R"nut(
        class A { x = 1; function m() { return "A.m"; } }
        class B extends A { y = 2; function m() { return "B.m"; } }
        function read(o) { return o.x + ":" + o.m(); }
        local a = A(), b = B();
        a.x = 10;
        b.x = 20;
        local s = read(a) + " " + read(b) + " " + read(a) + " " + read(b);
        A.m <- function() { return "A.m2"; };    // methods can still change
        return s + " " + read(a) + " " + A.x;
    )nut";
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "10:A.m 20:B.m 10:A.m 20:B.m 10:A.m2 1");
}

TEST_F(VMMember, CacheEntries)
{
    SQMemberCache cache;
    SQObjectPtr out;
    SQObjectPtr t(SQTable::Create(ss(), 0));
    _table(t)->NewSlot(str("k"), SQObjectPtr(SQInteger(4)));
    ASSERT_TRUE(sq_vm_member_cache_fill(&cache, t, str("k"), out));
    EXPECT_EQ(cache.kind, (SQUnsignedInteger)SQMC_TABLE_SLOT);
    EXPECT_EQ(type(cache.owner), SQT_WEAKREF);
    EXPECT_EQ(_table(t)->_uiRef, 1u);  // held weakly
    out.Null();
    ASSERT_TRUE(sq_vm_member_cache_hit(&cache, t, out));
    EXPECT_EQ(_integer(out), 4);
    _table(t)->Set(str("k"), SQObjectPtr(SQInteger(5)));
    EXPECT_FALSE(sq_vm_member_cache_hit(&cache, t, out));
    // A dead table never matches again.
    SQObjectPtr other(SQTable::Create(ss(), 0));
    ASSERT_TRUE(sq_vm_member_cache_fill(&cache, t, str("k"), out));
    t.Null();
    EXPECT_FALSE(sq_vm_member_cache_hit(&cache, other, out));
    EXPECT_EQ(type(_weakref(cache.owner)->_obj), SQT_NULL);

    // Class entries compare the exact class.
    SQObjectPtr a(SQClass::Create(ss(), nullptr));
    _class(a)->NewSlot(ss(), str("f"), SQObjectPtr(SQInteger(1)), false);
    SQObjectPtr b(SQClass::Create(ss(), _class(a)));
    SQObjectPtr ia(_class(a)->CreateInstance()), ib(_class(b)->CreateInstance());
    SQMemberCache ccache;
    ASSERT_TRUE(sq_vm_member_cache_fill(&ccache, ia, str("f"), out));
    EXPECT_EQ(ccache.kind, (SQUnsignedInteger)SQMC_INSTANCE_FIELD);
    EXPECT_TRUE(sq_vm_member_cache_hit(&ccache, ia, out));
    EXPECT_FALSE(sq_vm_member_cache_hit(&ccache, ib, out));
    EXPECT_FALSE(sq_vm_member_cache_hit(&ccache, a, out));
    EXPECT_FALSE(sq_vm_member_cache_fill(&ccache, SQObjectPtr(SQInteger(1)), str("f"), out));
}
