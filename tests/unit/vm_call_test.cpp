// Calls, frames and exceptions: argument checks, default parameters,
// variable arguments, bound environments, natives and their checks, class
// construction, _call, tail calls, traps and unwinding, the error handler,
// the debug hook, the native depth limit and the stack limit.
#include "vm_fixture.h"

namespace {

// callback(f, ...): calls f from native code with the root table as `this`
// and the remaining arguments; returns its result, or fails with its error.
SQInteger Callback(HSQUIRRELVM vm)
{
    SQInteger n = VMTest::ArgCount(vm);
    if (!vm->ReserveStack(n))
        return -1;
    SQObjectPtr f = VMTest::Arg(vm, 1);
    SQInteger base = vm->_top;
    vm->Push(vm->_roottable);
    for (SQInteger k = 2; k < n; k++)
        vm->Push(VMTest::Arg(vm, k));
    SQObjectPtr out;
    bool ok = vm->Call(f, n - 1, base, out, SQFalse);
    vm->Pop(vm->_top - base);
    if (!ok)
        return -1;
    vm->Push(out);
    return 1;
}

SQInteger Fail(HSQUIRRELVM vm)
{
    vm->Raise_Error("native failure");
    return -1;
}

}  // namespace

class VMCallT : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        AddNative("callback", Callback, -2);
        AddNative("fail", Fail);
    }
};

TEST_F(VMCallT, Results)
{
    const Case cases[] = {
        {"function f(a, b = 2) { return a * 10 + b; } return f(1) + f(3, 4);", "46"},
        {"function f(a, b = 2, c = 3) { return a + b + c; } return f(1) + f(1, 1);", "11"},
        {"function f(a, ...) { local n = 0; foreach (x in vargv) n += x; return a + n; }"
         "return f(1) + f(1, 2, 3);",
         "7"},
        {"function f(...) { local n = 0; foreach (x in vargv) n++; return n; } return f();", "0"},
        // Natives call back into scripts, and scripts catch their errors.
        {"return callback(function(x) { return x * 2; }, 21);", "42"},
        {"try { fail(); } catch (e) { return \"caught \" + e; }", "caught native failure"},
        {"function thrower() { throw \"deep\"; }"
         "function f() { try { callback(function() { thrower(); }); } catch (e) { return e; } }"
         "return f();",
         "deep"},
        {"try { callback(function() { try { throw 1; } catch (e) { throw e + 1; } }); }"
         "catch (e) { return e; }",
         "2"},
        // Any value can be thrown.
        {"try { throw {code = 5}; } catch (e) { return e.code; }", "5"},
        {"try { throw null; } catch (e) { return e == null; }", "true"},
        // Nested traps unwind in order; the frame's registers stay usable.
        {"local r = \"\"; try { try { throw \"a\"; } catch (e) { r += e; throw \"b\"; } }"
         "catch (e) { r += e; } return r;",
         "ab"},
        {"function f(n) { if (n == 0) throw \"bottom\"; return f(n - 1); }"
         "try { f(50); } catch (e) { return e; }",
         "bottom"},
        // Class construction, script and inherited constructors.
        {"class A { v = 0; constructor(a, b) { v = a + b; } } return A(2, 3).v;", "5"},
        {"class A { v = 1; } class B extends A { } return B().v;", "1"},
        {"class A { v = 0; constructor(x) { v = x; } } class B extends A {"
         "constructor() { base.constructor(9); } } return B().v;",
         "9"},
        // _call receives the called object as `this` and the caller's `this`
        // as its first argument.
        {"class F { n = 3; function _call(self, a, b) { return n * 100 + a * 10 + b; } }"
         "local f = F(); return f(1, 2);",
         "312"},
        {"local d = {function _call(self, x) { return x + 1; }}; local t = {};"
         "setdelegate(t, d); return t(4);",
         "5"},
        // Closures share outers; outers survive the frame and unwinding.
        {"function mk() { local n = 0; return [function() { return ++n; }, function() { return n; }]; }"
         "local p = mk(); p[0](); p[0](); return p[1]();",
         "2"},
        {"local get; function f() { local x = 7; get = function() { return x; }; throw \"e\"; }"
         "try { f(); } catch (e) {} return get();",
         "7"},
        {"local fs = []; for (local i = 0; i < 3; i++) { local j = i; fs.append(function() { return j; }); }"
         "return fs[0]() + fs[1]() * 10 + fs[2]() * 100;",
         "210"},
        // Tail calls replace the frame.
        {"function f(n, acc) { if (n == 0) return acc; return f(n - 1, acc + 1); }"
         "return f(300000, 0);",
         "300000"},
        // Calling a generator function through a tail call makes a generator.
        {"function g() { yield 1; } function h() { return g(); } return typeof h();",
         "generator"},
    };
    SQNativeClosure *append = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        _array(Arg(vm, 0))->Append(Arg(vm, 1));
        return 0;
    }, 0);
    _table(ss()->_array_default_delegate)->NewSlot(str("append"), SQObjectPtr(append));
    for (const Case &c : cases) {
        ASSERT_TRUE(Run(c.src)) << c.src << "\n" << Error();
        EXPECT_EQ(ResultText(), c.expected) << c.src;
    }
}

TEST_F(VMCallT, Errors)
{
    const ErrorCase cases[] = {
        {"function f(a, b = 2) { } f();", "wrong number of parameters (1 passed, 3 required)"},
        {"function f(a) { } f(1, 2);", "wrong number of parameters (3 passed, 2 required)"},
        {"function f(a, b, ...) { } f(1);",
         "wrong number of parameters (2 passed, at least 3 required)"},
        {"local x = 3; x();", "attempt to call 'integer'"},
        {"local t = {}; t();", "attempt to call 'table'"},
        {"local s = \"s\"; s(1);", "attempt to call 'string'"},
        {"class A { constructor() { throw \"ctor\"; } } A();", "ctor"},
        {"fail();", "native failure"},
    };
    for (const ErrorCase &c : cases)
        ExpectError(c.src, c.error);
}

TEST_F(VMCallT, NativeParameterChecks)
{
    SQNativeClosure *nc = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        vm->Push(SQObjectPtr(ArgCount(vm)));
        return 1;
    }, 0);
    SQObjectPtr hold(nc);
    nc->_nparamscheck = -2;
    ASSERT_TRUE(SQSharedState::CompileTypemask(nc->_typecheck, ".n|s c"));
    SetGlobal("checked", hold);
    ASSERT_TRUE(Run("return checked(1) + checked(\"a\", print);"));
    EXPECT_EQ(ResultText(), "5");
    ExpectError("checked();", "wrong number of parameters");
    ExpectError("checked([]);",
                "parameter 1 has an invalid type 'array' ; expected: 'integer|float|string'");
    ExpectError("checked(1, 2);",
                "parameter 2 has an invalid type 'integer' ; expected: 'function|function'");
    nc->_nparamscheck = 2;
    ExpectError("checked(1, print);", "wrong number of parameters");

    // Free variables follow the arguments; a bound environment replaces `this`.
    SQNativeClosure *fv = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        SQObjectPtr r;
        if (!vm->ARITH_OP('+', r, vm->_stack[vm->_top - 1], Arg(vm, 0)))
            return -1;
        vm->Push(r);
        return 1;
    }, 1);
    SQObjectPtr fvhold(fv);
    fv->_outervalues[0] = str("free+");
    SQObjectPtr env(SQTable::Create(ss(), 0));
    fv->SetEnv(_table(env)->GetWeakRef(SQT_TABLE));
    _table(env)->NewSlot(str("_tostring"), SQObjectPtr());
    SetGlobal("freevar", fvhold);
    ASSERT_TRUE(Run("return freevar();")) << Error();
    EXPECT_EQ(ResultText().rfind("free+(table : 0x", 0), 0u) << ResultText();
}

TEST_F(VMCallT, BoundEnvironment)
{
    ASSERT_TRUE(Run("return function() { return this == null ? \"null\" : this.who; };"));
    SQObjectPtr f = result;
    SQObjectPtr env(SQTable::Create(ss(), 0));
    _table(env)->NewSlot(str("who"), str("bound"));
    SQObjectPtr bound(_closure(f)->Clone());
    _closure(bound)->SetEnv(_table(env)->GetWeakRef(SQT_TABLE));
    SetGlobal("who", str("root"));
    ASSERT_TRUE(CallWith(bound)) << Error();
    EXPECT_EQ(ResultText(), "bound");
    ASSERT_TRUE(CallWith(f));
    EXPECT_EQ(ResultText(), "root");
    // A dead environment gives a null `this`.
    env.Null();
    ASSERT_TRUE(CallWith(bound));
    EXPECT_EQ(ResultText(), "null");
    // The closure instruction binds too; only containers can be bound.
    SQFunctionProto *inner = MakeProto({SQInstruction(SQOP_RETURN, 1, 0)}, {}, 0, 2);
    SQFunctionProto *outer = SQFunctionProto::Create(ss(), 2, 0, 1, 1, 0, 1, 0, 0);
    outer->functions[0] = SQObjectPtr(inner);
    outer->parameters[0] = str("this");
    outer->stack_size = 3;
    outer->instructions[0] = SQInstruction(SQOP_CLOSURE, 1, 0, 0);  // environment: `this`
    outer->instructions[1] = SQInstruction(SQOP_RETURN, 1, 1);
    SQObjectPtr oc = MakeClosure(outer);
    ASSERT_TRUE(CallWith(oc)) << Error();
    ASSERT_EQ(type(result), SQT_CLOSURE);
    ASSERT_NE(_closure(result)->_env, nullptr);
    SQObjectPtr made = result;
    ASSERT_TRUE(CallWith(made));
    EXPECT_EQ(_table(result), _table(v->_roottable));
    // Binding an integer.
    SQInteger base = v->_top;
    v->Push(SQObjectPtr(SQInteger(5)));
    EXPECT_FALSE(v->Call(oc, 1, base, result, SQFalse));
    v->Pop(v->_top - base);
    EXPECT_EQ(Error(), "cannot bind a integer as environment object");
}

TEST_F(VMCallT, NativeDepthLimit)
{
    // Each level nests Execute and a native call: the 100-level bound stops
    // the recursion with a catchable error.
    const char *src = R"nut(
        local depth = 0;
        function rec() { depth++; callback(rec); }
        try { rec(); } catch (e) { return e + " " + (depth < 60 && depth > 40); }
    )nut";
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "Native stack overflow true");
    EXPECT_EQ(v->_nnativecalls, 0);
    EXPECT_EQ(sq_nested_calls, 0);
    // Metamethods nest as well.
    ASSERT_TRUE(Run("class C { function _get(k) { return this[k + \"x\"]; } }"
                    "try { return C().a; } catch (e) { return e; }"));
    EXPECT_EQ(ResultText(), "Native stack overflow");
    // The VM still runs code afterwards.
    ASSERT_TRUE(Run("return 1 + 1;"));
    EXPECT_EQ(ResultText(), "2");
}

TEST_F(VMCallT, StackOverflowIsCatchable)
{
    const char *src = R"nut(
        function down(n) { return down(n + 1) + 1; }
        try { down(0); } catch (e) { return e; }
    )nut";
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "stack overflow");
    EXPECT_LE((SQInteger)v->_stack.size(), SQ_MAX_STACK_SIZE);
    EXPECT_EQ(v->_callsstacksize, 0);
    // Uncaught, it fails the call; the VM is usable afterwards.
    ExpectError("function down(n) { local a = n; return 1 + down(n + 1); } down(0);",
                "stack overflow");
    ASSERT_TRUE(Run("function f(n) { return n == 0 ? 0 : 1 + f(n - 1); } return f(10000);"));
    EXPECT_EQ(ResultText(), "10000");
}

TEST_F(VMCallT, DeepRecursionKeepsOutersValid)
{
    // Growing the stack while outers are open re-points them.
    const char *src = R"nut(
        function f(n) {
            local x = n;
            local g = function() { return x; };
            if (n > 0) { local r = f(n - 1); if (r != n - 1) throw "broken outer"; }
            return g();
        }
        return f(5000);
    )nut";
    ASSERT_TRUE(Run(src)) << Error();
    EXPECT_EQ(ResultText(), "5000");
}

TEST_F(VMCallT, ErrorHandler)
{
    // The handler runs before any frame is left, so it sees the frames that
    // raised; it runs once per uncaught error and never for caught ones.
    struct Seen {
        std::vector<SQInteger> depths;
        std::string error;
    };
    static Seen seen;
    seen = Seen();
    SQNativeClosure *handler = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        seen.depths.push_back(vm->_callsstacksize);
        SQObjectPtr s;
        vm->ToString(Arg(vm, 1), s);
        seen.error = _stringval(s);
        return 0;
    }, 0);
    v->_errorhandler = SQObjectPtr(handler);
    SQObjectPtr closure;
    ASSERT_TRUE(Compile("function a() { b(); } function b() { throw \"oops\"; } a();", closure));
    EXPECT_FALSE(CallWith(closure, {}, true));
    ASSERT_EQ(seen.depths.size(), 1u);
    EXPECT_EQ(seen.depths[0], 4);  // main, a, b, and the handler's own frame
    EXPECT_EQ(seen.error, "oops");
    // Not asked to raise errors: no handler.
    EXPECT_FALSE(CallWith(closure, {}, false));
    EXPECT_EQ(seen.depths.size(), 1u);
    // A caught error does not reach it, unless every exception is notified.
    ASSERT_TRUE(Compile("try { throw 1; } catch (e) {} return 2;", closure));
    EXPECT_TRUE(CallWith(closure, {}, true));
    EXPECT_EQ(seen.depths.size(), 1u);
    ss()->_notifyallexceptions = true;
    EXPECT_TRUE(CallWith(closure, {}, true));
    EXPECT_EQ(seen.depths.size(), 2u);
    ss()->_notifyallexceptions = false;
    // A stack overflow is still reported.
    ASSERT_TRUE(Compile("function d(n) { return d(n + 1) + 1; } d(0);", closure));
    EXPECT_FALSE(CallWith(closure, {}, true));
    ASSERT_EQ(seen.depths.size(), 3u);
    EXPECT_EQ(seen.error, "stack overflow");
}

TEST_F(VMCallT, DebugHook)
{
    static std::string events;
    events.clear();
    v->_debughook_native = [](HSQUIRRELVM vm, SQInteger type, const SQChar *src, SQInteger line,
                              const SQChar *fname) {
        (void)vm;
        events += (char)type;
        events += std::to_string(line);
        events += fname ? fname : "?";
        events += src ? "" : "!";
        events += " ";
    };
    v->_debughook = true;
    SQObjectPtr proto;
    std::string src = "function f() {\n  return 1;\n}\nf();\n";
    struct Reader {
        const std::string *s;
        size_t pos;
    } reader{&src, 0};
    auto read = [](SQUserPointer up) -> SQInteger {
        auto *r = static_cast<Reader *>(up);
        return r->pos < r->s->size() ? (SQInteger)(unsigned char)(*r->s)[r->pos++] : 0;
    };
    ASSERT_TRUE(::Compile(v, read, &reader, "hooked", proto, false, true));
    SQObjectPtr closure(
        SQClosure::Create(ss(), _funcproto(proto), _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
    ASSERT_TRUE(CallWith(closure)) << Error();
    // Calls and returns report the line of the frame's current instruction.
    EXPECT_EQ(events, "c1main l1main l4main c2f l2f r2f l5main r5main ");
    // A hook that removes itself is not called again.
    events.clear();
    v->_debughook_native = [](HSQUIRRELVM vm, SQInteger, const SQChar *, SQInteger,
                              const SQChar *) {
        events += "x";
        vm->_debughook_native = nullptr;
    };
    ASSERT_TRUE(CallWith(closure)) << Error();
    EXPECT_EQ(events, "x");
    EXPECT_FALSE(v->_debughook);
}

TEST_F(VMCallT, TailCallFromNative)
{
    // sq_tailcall's VM operation: a native replaces its own frame by a call
    // of a script closure; refused when the native was called by the host.
    SQNativeClosure *tc = SQNativeClosure::Create(ss(), [](HSQUIRRELVM vm) -> SQInteger {
        SQObjectPtr f = Arg(vm, 1);
        SQInteger first = vm->_top;
        vm->Push(vm->_roottable);
        vm->Push(SQObjectPtr(SQInteger(20)));
        if (!vm->TailCall(_closure(f), first, 2))
            return -1;
        return SQ_TAILCALL_FLAG;
    }, 0);
    SQObjectPtr hold(tc);
    SetGlobal("tail", hold);
    ASSERT_TRUE(Run("local r = tail(function(x) { return x + 1; }); return r * 2;")) << Error();
    EXPECT_EQ(ResultText(), "42");
    ASSERT_TRUE(Run("return function(x) { return x; };"));
    SQObjectPtr f = result;
    EXPECT_FALSE(CallWith(hold, {f}));
    EXPECT_EQ(Error(), "root calls cannot invoke tailcalls");
}

TEST_F(VMCallT, HostCalls)
{
    // Call dispatches classes and natives for the host as well.
    ASSERT_TRUE(Run("class P { x = 0; constructor(a) { x = a; } } return P;"));
    SQObjectPtr cls = result;
    ASSERT_TRUE(CallWith(cls, {SQObjectPtr(SQInteger(8))})) << Error();
    ASSERT_EQ(type(result), SQT_INSTANCE);
    SQObjectPtr x;
    ASSERT_TRUE(v->Get(result, str("x"), x, 0, SQ_SELF_NONE));
    EXPECT_EQ(_integer(x), 8);
    EXPECT_FALSE(CallWith(SQObjectPtr(SQInteger(3))));
    EXPECT_EQ(Error(), "attempt to call 'integer'");
    EXPECT_EQ(v->_top, 0);
}
