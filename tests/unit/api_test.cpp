// The embedding API as native code sees it: stack conventions, results and
// error texts, native closures, host references, iteration.
#include <cstring>
#include <string>

#include "runtime_fixture.h"

// Helpers over the fixture's VM v; the ApiCalls fixture below also uses them.
class Api : public RuntimeTest {
protected:
    // Pushes the last error, reads it and pops it, so the stack ends as it started. Tests compare
    // the text exactly, and an error that is not a string reads as "(not a string)".
    std::string lasterror()
    {
        sq_getlasterror(v);
        const SQChar *s = nullptr;
        std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "(not a string)";
        sq_pop(v, 1);
        return r;
    }
    // Compiles and runs src with the root table as `this`; leaves only its
    // result on the stack.
    void run_script(const char *src)
    {
        // A failing ASSERT here returns from this helper only, and the test then goes on with
        // whatever the stack holds.
        ASSERT_EQ(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test", SQTrue), SQ_OK);
        sq_pushroottable(v);
        // sq_compilebuffer left the closure on the stack. With root as its only parameter, the
        // result is pushed above the closure, and sq_remove then drops the closure.
        ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK) << lasterror();
        sq_remove(v, -2);
    }
    // The integer member `key` of the object on top (-1 when it cannot be
    // read); the stack is left as it was.
    SQInteger member_integer(const char *key)
    {
        sq_pushstring(v, key, -1);
        SQInteger i = -1;
        // On failure sq_get pops the key, as SlotsAndErrors checks, so returning here keeps the
        // stack unchanged.
        if (SQ_FAILED(sq_get(v, -2)))
            return -1;
        sq_getinteger(v, -1, &i);
        sq_pop(v, 1);
        return i;
    }
};

// record_top writes the stack height a native sees into this variable, and the test reads it back.
static SQInteger seen_top = -1;
static SQInteger record_top(HSQUIRRELVM v)
{
    // Inside a native, the stack holds only this and the arguments.
    seen_top = sq_gettop(v);
    sq_pushinteger(v, 42);
    // Returning 1 makes the value on top the call's result.
    return 1;
}

TEST_F(Api, NativeCallSeesThisAndArguments)
{
    // The closure is followed by this (root) and two arguments, and sq_call counts all three as
    // parameters.
    sq_newclosure(v, record_top, 0);
    sq_pushroottable(v);
    sq_pushinteger(v, 1);
    sq_pushinteger(v, 2);
    ASSERT_EQ(sq_call(v, 3, SQTrue, SQTrue), SQ_OK);
    EXPECT_EQ(seen_top, 3);  // this counts
    SQInteger r = 0;
    ASSERT_EQ(sq_getinteger(v, -1, &r), SQ_OK);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(sq_gettop(v), 2);  // the callee stays, the result is pushed
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), 0);
}

// With no arguments besides this at slot 1, the two free variables occupy slots 2 and 3. The test
// expects free variable 0 to be the last value pushed, so a is "top" and b is "below".
static SQInteger concat_free_vars(HSQUIRRELVM v)
{
    // Free variables follow the arguments: slot 2 is free variable 0.
    const SQChar *a, *b;
    sq_getstring(v, 2, &a);
    sq_getstring(v, 3, &b);
    std::string s = std::string(a) + b;
    sq_pushstring(v, s.c_str(), -1);
    return 1;
}

TEST_F(Api, NewClosureTakesTopAsFirstFreeVariable)
{
    sq_pushstring(v, "below", -1);
    sq_pushstring(v, "top", -1);
    // Pops two values into free variables, and the top one becomes free variable 0.
    sq_newclosure(v, concat_free_vars, 2);
    EXPECT_EQ(sq_gettop(v), 1);  // both values were popped
    // Pushes the value of free variable 0, whose name for a native closure is @NATIVE.
    const SQChar *name = sq_getfreevariable(v, -1, 0);
    EXPECT_STREQ(name, "@NATIVE");
    const SQChar *fv0;
    sq_getstring(v, -1, &fv0);
    EXPECT_STREQ(fv0, "top");
    sq_pop(v, 1);
    // The pushed free-variable value has been popped, leaving the closure, and root becomes its
    // this and only parameter.
    sq_pushroottable(v);
    ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK);
    const SQChar *r;
    sq_getstring(v, -1, &r);
    EXPECT_STREQ(r, "topbelow");
    sq_pop(v, 2);
}

TEST_F(Api, ParameterChecks)
{
    sq_newclosure(v, record_top, 0);
    // With SQ_MATCHTYPEMASKSTRING the count comes from the mask, so "tsi" gives three parameters:
    // this as a table, then a string and an integer.
    EXPECT_EQ(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, "tsi"), SQ_OK);
    SQInteger nparams, nfree;
    ASSERT_EQ(sq_getclosureinfo(v, -1, &nparams, &nfree), SQ_OK);
    EXPECT_EQ(nparams, 3);
    // A mask ending in '|' is refused with invalid typemask.
    EXPECT_EQ(sq_setparamscheck(v, 2, "s|"), SQ_ERROR);
    EXPECT_EQ(lasterror(), "invalid typemask");
    // Sets two parameters: this of any type ('.'), then one string.
    sq_setparamscheck(v, 2, ".s");
    sq_pushroottable(v);
    sq_pushinteger(v, 5);
    EXPECT_EQ(sq_call(v, 2, SQFalse, SQFalse), SQ_ERROR);
    // this is parameter 0, so the integer 5 is reported as parameter 1.
    EXPECT_EQ(lasterror(), "parameter 1 has an invalid type 'integer' ; expected: 'string'");
    sq_pushroottable(v);
    // Only this is passed where two parameters are required, so the count check fails.
    EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
    EXPECT_EQ(lasterror(), "wrong number of parameters");
    sq_pop(v, 1);
    sq_pushinteger(v, 1);
    // The check applies only to a native closure on top, so an integer is refused.
    EXPECT_EQ(sq_setparamscheck(v, 1, nullptr), SQ_ERROR);
    EXPECT_EQ(lasterror(), "native closure expected");
    sq_pop(v, 1);
}

TEST_F(Api, ReadingScalars)
{
    SQInteger i = 0;
    SQFloat f = 0;
    sq_pushbool(v, SQTrue);
    // sq_getinteger reads a bool as 0 or 1, while sq_objtointeger on the same bool gives 0.
    ASSERT_EQ(sq_getinteger(v, -1, &i), SQ_OK);
    EXPECT_EQ(i, 1);
    SQObject o;
    sq_getstackobj(v, -1, &o);
    EXPECT_EQ(sq_objtointeger(&o), 0);  // bools are not numbers here
    sq_pushfloat(v, 2.9f);
    // A float is truncated: 2.9 reads as 2.
    ASSERT_EQ(sq_getinteger(v, -1, &i), SQ_OK);
    EXPECT_EQ(i, 2);
    // A marker that the two failed reads below must leave in place.
    sq_throwerror(v, "unchanged");
    sq_pushstring(v, "x", -1);
    EXPECT_EQ(sq_getinteger(v, -1, &i), SQ_ERROR);
    EXPECT_EQ(sq_getfloat(v, -1, &f), SQ_ERROR);
    EXPECT_EQ(lasterror(), "unchanged");
    sq_pushinteger(v, 3);
    // Unlike those reads, sq_getstring does set the last error, and the text names the value it
    // got.
    EXPECT_EQ(sq_getstring(v, -1, (const SQChar **)&o), SQ_ERROR);
    EXPECT_EQ(lasterror(), "wrong argument type, expected 'string' got '3'");
    // A null pointer pushes null whatever the length.
    sq_pushstring(v, nullptr, 5);
    EXPECT_EQ(sq_gettype(v, -1), SQT_NULL);
    // Length -1 measures up to the first NUL, which gives 2. An explicit length of 5 keeps the
    // embedded NUL.
    sq_pushstring(v, "ab\0cd", -1);
    EXPECT_EQ(sq_getsize(v, -1), 2);
    sq_pushstring(v, "ab\0cd", 5);
    EXPECT_EQ(sq_getsize(v, -1), 5);
    sq_settop(v, 0);
}

TEST_F(Api, SlotsAndErrors)
{
    sq_newtable(v);
    sq_pushstring(v, "missing", -1);
    sq_pushinteger(v, 1);
    // Setting a key the table lacks fails and leaves the key and the value on the stack.
    EXPECT_EQ(sq_set(v, -3), SQ_ERROR);
    EXPECT_EQ(lasterror(), "the index 'missing' does not exist");
    EXPECT_EQ(sq_gettop(v), 3);  // key and value stay
    // The same pair now goes in through sq_rawset, which creates the slot and pops both values.
    EXPECT_EQ(sq_rawset(v, -3), SQ_OK);
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pushnull(v);
    sq_pushinteger(v, 1);
    // A null key is refused. The key and value stay on the stack, so two pops put the table back
    // on top.
    EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_ERROR);
    EXPECT_EQ(lasterror(), "null is not a valid key");
    sq_pop(v, 2);
    // Reads back the slot that sq_rawset created.
    EXPECT_EQ(member_integer("missing"), 1);
    sq_pushstring(v, "nope", -1);
    EXPECT_EQ(sq_get(v, -2), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 1);  // key popped on failure
    sq_pop(v, 1);
}

TEST_F(Api, LockedClassRefusesFields)
{
    // The class gets slot f = 1 before any instance exists. sq_createinstance pushes an instance,
    // which is popped so the class is on top again.
    sq_newclass(v, SQFalse);
    sq_pushstring(v, "f", -1);
    sq_pushinteger(v, 1);
    ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
    sq_pop(v, 1);
    // Here sq_newslot pops the key and the value, and the refusal shows only in the last error.
    sq_pushstring(v, "g", -1);
    sq_pushinteger(v, 2);
    EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);  // reports success all the same
    EXPECT_EQ(sq_gettop(v), 1);
    EXPECT_EQ(lasterror(), "trying to modify a class that has already been instantiated");
    // sq_rawset reports the refusal (of a new field or of an existing one).
    for (const char *key : {"g", "f"}) {
        sq_pushstring(v, key, -1);
        sq_pushinteger(v, 3);
        // Unlike sq_newslot, sq_rawset leaves the key and value on the stack when it refuses them,
        // so each round pops them.
        EXPECT_EQ(sq_rawset(v, -3), SQ_ERROR) << key;
        EXPECT_EQ(lasterror(), "trying to modify a class that has already been instantiated");
        EXPECT_EQ(sq_gettop(v), 3);
        sq_pop(v, 2);
    }
    EXPECT_EQ(member_integer("f"), 1);  // the default value is unchanged
    sq_pop(v, 1);
}

TEST_F(Api, IterationOverATable)
{
    // Keys 0, 1 and 2 hold 0, 10 and 20, so the loop below sees three pairs that sum to 30.
    sq_newtable(v);
    for (int k = 0; k < 3; k++) {
        sq_pushinteger(v, k);
        sq_pushinteger(v, k * 10);
        sq_newslot(v, -3, SQFalse);
    }
    sq_pushnull(v);
    int pairs = 0;
    SQInteger sum = 0;
    // Each sq_next pushes a key and a value above the iterator. Popping both keeps the iterator on
    // top for the next step.
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        SQInteger key, val;
        sq_getinteger(v, -2, &key);
        sq_getinteger(v, -1, &val);
        EXPECT_EQ(val, key * 10);
        sum += val;
        pairs++;
        sq_pop(v, 2);
    }
    EXPECT_EQ(pairs, 3);
    EXPECT_EQ(sum, 30);
    // Pops the iterator and the table.
    sq_pop(v, 2);
}

TEST_F(Api, HostReferences)
{
    // Two host references keep the table alive after it leaves the stack. Each sq_release drops
    // one reference and returns true only when none remain.
    sq_newtable(v);
    SQObject t;
    sq_getstackobj(v, -1, &t);
    sq_addref(v, &t);
    sq_addref(v, &t);
    sq_pop(v, 1);
    EXPECT_EQ(sq_getrefcount(v, &t), 2u);
    EXPECT_EQ(sq_release(v, &t), SQFalse);
    EXPECT_EQ(sq_release(v, &t), SQTrue);  // the table is freed here
    SQObject i;
    // An integer has no counted references, so release reports true and the count stays 0.
    sq_pushinteger(v, 5);
    sq_getstackobj(v, -1, &i);
    EXPECT_EQ(sq_release(v, &i), SQTrue);  // scalars are ignored
    EXPECT_EQ(sq_getrefcount(v, &i), 0u);
    sq_pop(v, 1);
}

static SQInteger try_suspend(HSQUIRRELVM v)
{
    return sq_suspendvm(v);
}

TEST_F(Api, SuspendRefusedOutsideTheInterpreter)
{
    // A native function called straight from the host cannot suspend.
    sq_newclosure(v, try_suspend, 0);
    sq_pushroottable(v);
    // The failed suspend leaves the VM idle, so sq_wakeupvm has nothing to resume.
    EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR);
    EXPECT_EQ(lasterror(), "cannot suspend through native calls/metamethods");
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    EXPECT_EQ(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse), SQ_ERROR);
    EXPECT_EQ(lasterror(), "cannot resume a vm that is not running any code");
    sq_pop(v, 1);
}

TEST_F(Api, DefaultDelegatesAndMisc)
{
    // Bool has no default delegate. Float has one, which is pushed as a table.
    EXPECT_EQ(sq_getdefaultdelegate(v, SQT_BOOL), SQ_ERROR);
    EXPECT_EQ(lasterror(), "the type doesn't have a default delegate");
    EXPECT_EQ(sq_getdefaultdelegate(v, SQT_FLOAT), SQ_OK);
    EXPECT_EQ(sq_gettype(v, -1), SQT_TABLE);
    sq_pop(v, 1);
    EXPECT_EQ(sq_getversion(), 320);
    // No call is running, so there is no callee.
    EXPECT_EQ(sq_getcallee(v), SQ_ERROR);
    EXPECT_EQ(lasterror(), "no closure in the calls stack");
    // The new array is empty, so popping fails, and a negative size is refused.
    sq_newarray(v, 0);
    EXPECT_EQ(sq_arraypop(v, -1, SQFalse), SQ_ERROR);
    EXPECT_EQ(lasterror(), "empty array");
    EXPECT_EQ(sq_arrayresize(v, -1, -1), SQ_ERROR);
    EXPECT_EQ(lasterror(), "negative size");
    sq_pushinteger(v, 1);
    // Inserting the value on top at index 5 of the empty array fails because the index is out of
    // range.
    EXPECT_EQ(sq_arrayinsert(v, -2, 5), SQ_ERROR);
    EXPECT_EQ(lasterror(), "index out of range");
    // The target at -1 is the integer 7, and the error text shows it.
    sq_pushinteger(v, 7);
    EXPECT_EQ(sq_arrayremove(v, -1, 0), SQ_ERROR);
    EXPECT_EQ(lasterror(), "wrong argument type, expected 'array' got '7'");
    sq_settop(v, 0);
}

// pause(x): suspends the VM; x is the value the host's sq_call receives.
static SQInteger pause_native(HSQUIRRELVM v)
{
    // Slot 1 is this, so slot 2 holds x.
    sq_push(v, 2);
    return sq_suspendvm(v);
}

// tail(f, ...): replaces its own frame by a call f(20) with `this` = root.
static SQInteger tail_native(HSQUIRRELVM v)
{
    // Pushes the function from slot 2, then root as this and 20 as its argument. The 2 passed to
    // sq_tailcall counts those two parameters.
    sq_push(v, 2);
    sq_pushroottable(v);
    sq_pushinteger(v, 20);
    return sq_tailcall(v, 2);
}

static SQInteger state_native(HSQUIRRELVM v)
{
    // Reports the VM state at the moment script code calls state().
    sq_pushinteger(v, sq_getvmstate(v));
    return 1;
}

class ApiCalls : public Api {
protected:
    // Each ApiCalls test starts with pause, tail and state defined in the root table.
    void SetUp() override
    {
        Api::SetUp();
        Register("pause", pause_native);
        Register("tail", tail_native);
        Register("state", state_native);
    }
    void Register(const char *name, SQFUNCTION f)
    {
        // Pushes root, the key and the closure. sq_newslot pops the key and the closure, and the
        // last pop drops root.
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    // Compiles src and leaves the closure and `this` (the root table) on the
    // stack, ready for sq_call(v, 1, ...).
    void Prepare(const char *src)
    {
        ASSERT_EQ(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test", SQTrue), SQ_OK);
        sq_pushroottable(v);
    }
    SQInteger TopInteger()
    {
        // Uses EXPECT rather than ASSERT, so a failed read returns -1 and the test continues. The
        // value stays on the stack.
        SQInteger i = -1;
        EXPECT_EQ(sq_getinteger(v, -1, &i), SQ_OK);
        return i;
    }
};

TEST_F(ApiCalls, SuspendedCallReturnsAndWakeUpFinishesIt)
{
    // The script stops inside pause(5), and the host then supplies the value that pause returns.
    Prepare("local got = pause(5); return got * 2 + state();");
    // sq_call returns SQ_OK as soon as the VM suspends, not when the script ends.
    ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK) << lasterror();
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    EXPECT_EQ(TopInteger(), 5);  // the value the native left on top
    sq_pop(v, 1);
    sq_pushinteger(v, 10);  // becomes the result of pause()
    // resumedret hands the host's top value (10) to pause as its result, and retval pushes the
    // script's final result.
    ASSERT_EQ(sq_wakeupvm(v, SQTrue, SQTrue, SQTrue, SQFalse), SQ_OK) << lasterror();
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    EXPECT_EQ(TopInteger(), 21);  // 10 * 2 + state() while running (1)
    // The suspended call did not pop its arguments: the closure and `this`
    // are still below the result.
    EXPECT_EQ(sq_gettop(v), 3);
    EXPECT_EQ(sq_gettype(v, 1), SQT_CLOSURE);
    EXPECT_EQ(sq_gettype(v, 2), SQT_TABLE);
    sq_settop(v, 0);
}

TEST_F(ApiCalls, WakeUpByThrowingIntoTheSuspendedScript)
{
    // The script's catch block receives whatever the host throws while the script is suspended.
    Prepare("try { pause(1); } catch (e) { return \"caught \" + e; } return \"no\";");
    ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK) << lasterror();
    ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    sq_pushstring(v, "from host", -1);
    // Makes the string the last error. throwerror on wakeup then raises it in the script where
    // pause suspended.
    sq_throwobject(v);
    // resumedret is off because no value goes back to pause, and retval pushes the result of the
    // catch block.
    ASSERT_EQ(sq_wakeupvm(v, SQFalse, SQTrue, SQFalse, SQTrue), SQ_OK) << lasterror();
    const SQChar *s = nullptr;
    ASSERT_EQ(sq_getstring(v, -1, &s), SQ_OK);
    EXPECT_STREQ(s, "caught from host");
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    sq_settop(v, 0);
}

TEST_F(ApiCalls, TailCallReplacesTheNativeFrame)
{
    // Level 2 (the caller of the tail-called function) is the main chunk,
    // not the native.
    Prepare("return tail(function(x) { return [x, getstackinfos(2).func]; });");
    // The script returns a two-element array: the argument tail passed (20) and the name of the
    // function at level 2.
    ASSERT_EQ(sq_call(v, 1, SQTrue, SQTrue), SQ_OK) << lasterror();
    // Reads element 0 and then element 1 of the returned array, popping each value after its
    // check.
    sq_pushinteger(v, 0);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    EXPECT_EQ(TopInteger(), 20);
    sq_pop(v, 1);
    sq_pushinteger(v, 1);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    const SQChar *caller = nullptr;
    ASSERT_EQ(sq_getstring(v, -1, &caller), SQ_OK);
    EXPECT_STREQ(caller, "main");
    sq_settop(v, 0);

    // Only script closures that are not generators can replace the frame.
    const struct {
        const char *src;
        const char *error;
    } refused[] = {
        {"return tail(type);", "only closure can be tail called"},
        {"function g(x) { yield x; } return tail(g);", "generators cannot be tail called"},
    };
    // type is a native function and g is a generator, so both calls fail with the tail call's own
    // error.
    for (const auto &c : refused) {
        Prepare(c.src);
        EXPECT_EQ(sq_call(v, 1, SQFalse, SQFalse), SQ_ERROR) << c.src;
        EXPECT_EQ(lasterror(), c.error);
        sq_settop(v, 0);
    }
}

static SQInteger noop_native(HSQUIRRELVM)
{
    return 0;
}

// Only their addresses are used, as two distinct type tags.
static int tag_a, tag_b;

// Each case builds a stack, calls one API function on it and expects a
// failure with the given last error. The stack is emptied between cases.
TEST_F(Api, ErrorTexts)
{
    // Each case returns the SQRESULT to check. Cases whose API function returns something else map
    // that value to SQ_ERROR or SQ_OK.
    struct Case {
        const char *error;
        SQRESULT (*run)(HSQUIRRELVM v);
    };
    static const Case cases[] = {
        {"invalid base type", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             return sq_newclass(v, SQTrue);
         }},
        {"the object is not a closure", [](HSQUIRRELVM v) {
             SQInteger p, f;
             sq_pushinteger(v, 1);
             return sq_getclosureinfo(v, -1, &p, &f);
         }},
        {"the target is not a closure", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             return sq_getclosurename(v, -1);
         }},
        {"closure expected", [](HSQUIRRELVM v) {
             sq_newclosure(v, noop_native, 0);
             return sq_getclosureroot(v, -1);
         }},
        {"the object is not a class instance", [](HSQUIRRELVM v) {
             SQUserPointer p;
             sq_newtable(v);
             return sq_getinstanceup(v, -1, &p, nullptr, SQTrue);
         }},
        {"invalid type tag", [](HSQUIRRELVM v) {
             SQUserPointer p;
             sq_newclass(v, SQFalse);
             // The instance takes tag_a from its class, so asking for tag_b fails the tag check.
             sq_settypetag(v, -1, &tag_a);
             sq_createinstance(v, -1);
             return sq_getinstanceup(v, -1, &p, &tag_b, SQTrue);
         }},
        {"wrong type", [](HSQUIRRELVM v) { sq_pushinteger(v, 1); return sq_getdelegate(v, -1); }},
        {"the object must be a weakref", [](HSQUIRRELVM v) {
             sq_newtable(v);
             return sq_getweakrefval(v, -1);
         }},
        {"unexpected type null", [](HSQUIRRELVM v) {
             sq_pushnull(v);
             // sq_getsize returns either the size or SQ_ERROR for a type that has no size.
             return (SQRESULT)(sq_getsize(v, -1) == SQ_ERROR ? SQ_ERROR : SQ_OK);
         }},
        {"unexpected type integer", [](HSQUIRRELVM v) {
             sq_newtable(v);
             sq_pushinteger(v, 1);
             // An integer cannot be a delegate.
             return sq_setdelegate(v, -2);
         }},
        {"unexpected type array", [](HSQUIRRELVM v) {
             sq_newarray(v, 0);
             // The array at -2 is the target, and it cannot take a delegate.
             sq_newtable(v);
             return sq_setdelegate(v, -2);
         }},
        {"not enough params in the stack", [](HSQUIRRELVM v) {
             sq_newtable(v);
             // The table is the only value, so the key and the value that sq_newslot needs are
             // missing.
             return sq_newslot(v, -1, SQFalse);
         }},
        {"rawset works only on array/table/class and instance", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             sq_pushstring(v, "k", -1);
             sq_pushinteger(v, 2);
             SQRESULT r = sq_rawset(v, -3);
             // Besides the error, the case checks that the key and the value were popped, leaving
             // only the integer. If they were not, it returns SQ_OK so the expectation fails.
             return sq_gettop(v) == 1 ? r : SQ_OK;  // key and value popped
         }},
        {"null key", [](HSQUIRRELVM v) {
             sq_newtable(v);
             sq_pushnull(v);
             sq_pushinteger(v, 2);
             return sq_rawset(v, -3);
         }},
        {"new member only works with classes", [](HSQUIRRELVM v) {
             sq_newtable(v);
             sq_pushstring(v, "k", -1);
             sq_pushinteger(v, 1);
             sq_pushnull(v);
             // The key, the value and the attributes (null) sit above a table at -4, and only
             // classes take members.
             return sq_newmember(v, -4, SQFalse);
         }},
        {"invalid index type for an array", [](HSQUIRRELVM v) {
             // A string index is refused for an array even when it reads like a number.
             sq_newarray(v, 1);
             sq_pushstring(v, "0", -1);
             return sq_rawget(v, -2);
         }},
        {"the index doesn't exist", [](HSQUIRRELVM v) {
             sq_newarray(v, 1);
             // The array has one element, at index 0, so index 1 does not exist.
             sq_pushinteger(v, 1);
             return sq_rawget(v, -2);
         }},
        {"rawget works only on array/table/instance and class", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             sq_pushinteger(v, 1);
             return sq_rawget(v, -2);
         }},
        {"wrong index", [](HSQUIRRELVM v) {
             sq_newclass(v, SQFalse);
             sq_pushstring(v, "nope", -1);
             // The class has no member named nope, so there are no attributes to read.
             return sq_getattributes(v, -2);
         }},
        {"wrong type(expected class or instance)", [](HSQUIRRELVM v) {
             // A zeroed handle, used on a table.
             SQMemberHandle h{};
             sq_newtable(v);
             return sq_getbyhandle(v, -1, &h);
         }},
        {"the object is not a class", [](HSQUIRRELVM v) {
             sq_newtable(v);
             return sq_setclassudsize(v, -1, 8);
         }},
        {"the class is locked", [](HSQUIRRELVM v) {
             sq_newclass(v, SQFalse);
             // The instance pushed above it locks the class, which is now at -2.
             sq_createinstance(v, -1);
             return sq_setclassudsize(v, -2, 8);
         }},
        {"invalid object type", [](HSQUIRRELVM v) {
             sq_newtable(v);
             return sq_settypetag(v, -1, &tag_a);
         }},
        {"the object is not a nativeclosure", [](HSQUIRRELVM v) {
             sq_newtable(v);
             return sq_setnativeclosurename(v, -1, "x");
         }},
        {"invalid environment", [](HSQUIRRELVM v) {
             sq_newclosure(v, noop_native, 0);
             sq_pushinteger(v, 1);
             // An integer is refused as the environment.
             return sq_bindenv(v, -2);
         }},
        {"invalid free var index", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             // The closure has one free variable, so index 1 is out of range.
             sq_newclosure(v, noop_native, 1);
             sq_pushinteger(v, 2);
             return sq_setfreevariable(v, -2, 1);
         }},
        {"invalid param type", [](HSQUIRRELVM v) {
             sq_newtable(v);
             sq_newtable(v);
             // sq_instanceof is given two tables, and the call is refused.
             return (SQRESULT)sq_instanceof(v);
         }},
        {"clear only works on table and array", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             return sq_clear(v, -1);
         }},
        {"only generators can be resumed", [](HSQUIRRELVM v) {
             sq_pushinteger(v, 1);
             // sq_resume needs a generator on top.
             return sq_resume(v, SQFalse, SQFalse);
         }},
    };
    for (const Case &c : cases) {
        // Presetting the error ensures that each expected text comes from the case itself.
        sq_throwerror(v, "not set");
        EXPECT_EQ(c.run(v), SQ_ERROR) << c.error;
        EXPECT_EQ(lasterror(), c.error);
        // Each case starts from an empty stack.
        sq_settop(v, 0);
    }
}

TEST_F(Api, FailuresWithoutMessageKeepTheLastError)
{
    // sq_getinstanceup without raise error, and the typed reads of scalars,
    // fail without touching the last error.
    SQUserPointer p;
    SQBool b;
    sq_throwerror(v, "earlier");
    sq_newtable(v);
    // Both calls fail on a table without writing an error text, so "earlier" survives.
    EXPECT_EQ(sq_getinstanceup(v, -1, &p, nullptr, SQFalse), SQ_ERROR);
    EXPECT_EQ(sq_getbool(v, -1, &b), SQ_ERROR);
    EXPECT_EQ(lasterror(), "earlier");
    sq_pop(v, 1);
}

TEST_F(Api, IteratingAGeneratorFails)
{
    // run_script leaves the generator object on top.
    run_script("function g() { yield 1; } return g();");
    sq_pushnull(v);
    EXPECT_EQ(sq_next(v, -2), SQ_ERROR);
    EXPECT_EQ(lasterror(), "cannot iterate a generator");
    sq_settop(v, 0);
}

TEST_F(Api, StackManipulation)
{
    for (int i = 1; i <= 4; i++)
        sq_pushinteger(v, i * 10);
    sq_remove(v, 2);  // 10 30 40
    sq_push(v, -3);   // 10 30 40 10
    sq_remove(v, -2); // 10 30 10
    SQInteger got[3];
    for (int i = 0; i < 3; i++)
        sq_getinteger(v, i + 1, &got[i]);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], 30);
    EXPECT_EQ(got[2], 10);
    sq_poptop(v);
    EXPECT_EQ(sq_gettop(v), 2);
    // Growing the stack from 2 to 4 fills slots 3 and 4 with null.
    sq_settop(v, 4);  // pushes nulls
    EXPECT_EQ(sq_gettype(v, 4), SQT_NULL);
    sq_settop(v, 0);

    // sq_cmp compares the top with the value below it.
    sq_pushinteger(v, 1);
    sq_pushinteger(v, 2);
    // The top value 2 is compared with the 1 below it, giving a positive result.
    EXPECT_GT(sq_cmp(v), 0);
    sq_pushinteger(v, 2);
    // The top value 2 is compared with the 2 below it, giving equal.
    EXPECT_EQ(sq_cmp(v), 0);
    sq_settop(v, 0);

    // Records: not counted, pushed back as they are; reset makes null.
    sq_pushstring(v, "kept", -1);
    SQObject o;
    // The string stays live because its original slot is still on the stack when the record is
    // pushed back.
    sq_getstackobj(v, -1, &o);
    sq_pushobject(v, o);
    const SQChar *s = nullptr;
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, "kept");
    sq_resetobject(&o);
    EXPECT_EQ(o._type, SQT_NULL);
    sq_settop(v, 0);

    // sq_move copies a slot of another VM onto this one.
    HSQUIRRELVM t = sq_newthread(v, 64);
    // sq_newthread pushes the new thread on v with an initial stack size of 64.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sq_gettype(v, -1), SQT_THREAD);
    sq_pushstring(t, "from thread", -1);
    // Copies t's top value onto v. t keeps its own copy, so its height stays 1.
    sq_move(v, t, -1);
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, "from thread");
    EXPECT_EQ(sq_gettop(t), 1);
    sq_settop(v, 0);
}

TEST_F(Api, MemberHandles)
{
    // Leaves class C alone on the stack at index 1.
    run_script("class C { field = 1; function method() { return 2; } } return C;");
    SQMemberHandle field, method;
    sq_pushstring(v, "field", -1);
    ASSERT_EQ(sq_getmemberhandle(v, -2, &field), SQ_OK);
    sq_pushstring(v, "method", -1);
    ASSERT_EQ(sq_getmemberhandle(v, -2, &method), SQ_OK);
    // The field's handle is per instance, while the method's handle is static.
    EXPECT_FALSE(field._static);
    EXPECT_TRUE(method._static);
    EXPECT_EQ(sq_gettop(v), 1);  // the keys were popped

    // Setting the class's default changes later instances only.
    ASSERT_EQ(sq_createinstance(v, 1), SQ_OK);  // instance at 2
    sq_pushinteger(v, 5);
    // The handle applied to the class at index 1 changes the default. The instance at 2, made
    // before the change, keeps 1, and the one at 3, made after, gets 5.
    ASSERT_EQ(sq_setbyhandle(v, 1, &field), SQ_OK);
    ASSERT_EQ(sq_createinstance(v, 1), SQ_OK);  // instance at 3
    SQInteger a = 0, b = 0;
    ASSERT_EQ(sq_getbyhandle(v, 2, &field), SQ_OK);
    sq_getinteger(v, -1, &a);
    ASSERT_EQ(sq_getbyhandle(v, 3, &field), SQ_OK);
    sq_getinteger(v, -1, &b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 5);
    // Drops the two values read, leaving the class and both instances.
    sq_pop(v, 2);
    sq_pushinteger(v, 9);
    // Applied to an instance, the handle sets that instance's own field.
    ASSERT_EQ(sq_setbyhandle(v, 2, &field), SQ_OK);
    ASSERT_EQ(sq_getbyhandle(v, 2, &field), SQ_OK);
    sq_getinteger(v, -1, &a);
    EXPECT_EQ(a, 9);
    sq_pop(v, 1);
    // The static method handle also works through an instance.
    ASSERT_EQ(sq_getbyhandle(v, 2, &method), SQ_OK);
    EXPECT_EQ(sq_gettype(v, -1), SQT_CLOSURE);
    sq_pop(v, 1);

    // A handle whose position does not exist is refused, not followed.
    SQMemberHandle bad{SQFalse, 99};
    EXPECT_EQ(sq_getbyhandle(v, 2, &bad), SQ_ERROR);
    EXPECT_EQ(lasterror(), "wrong index");
    sq_pushstring(v, "nope", -1);
    // Looking up a name the class lacks fails with the same text.
    EXPECT_EQ(sq_getmemberhandle(v, 1, &bad), SQ_ERROR);
    EXPECT_EQ(lasterror(), "wrong index");
    sq_settop(v, 0);
}

static std::string hook_events;
// Appends one event: its type character, the function name (or ? when there is none) and a space.
static void native_hook(HSQUIRRELVM, SQInteger type, const SQChar *, SQInteger,
                        const SQChar *funcname)
{
    hook_events += (char)type;
    hook_events += funcname ? funcname : "?";
    hook_events += ' ';
}

static SQFunctionInfo seen_info;
static SQRESULT seen_info_result;
// Level 1, seen from inside the native, is the script function that called it, which is inner.
static SQInteger record_function_info(HSQUIRRELVM v)
{
    seen_info_result = sq_getfunctioninfo(v, 1, &seen_info);
    return 0;
}

TEST_F(Api, FunctionInfoAndNativeDebugHook)
{
    sq_pushroottable(v);
    sq_pushstring(v, "probe", -1);
    sq_newclosure(v, record_function_info, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const char *src = "function inner() {\n  probe();\n}\ninner();";
    ASSERT_EQ(sq_compilebuffer(v, src, (SQInteger)strlen(src), "info.nut", SQTrue), SQ_OK);
    hook_events.clear();
    // The hook is set only around this call, so events from other code do not mix in.
    sq_setnativedebughook(v, native_hook);
    sq_pushroottable(v);
    ASSERT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_OK) << lasterror();
    sq_setnativedebughook(v, nullptr);
    ASSERT_EQ(seen_info_result, SQ_OK);
    EXPECT_STREQ(seen_info.name, "inner");
    EXPECT_STREQ(seen_info.source, "info.nut");
    // line is where inner is defined (1), not the line of the probe() call (2).
    EXPECT_EQ(seen_info.line, 1);
    // Calls and returns of the script functions reach the host hook.
    EXPECT_NE(hook_events.find("cinner"), std::string::npos) << hook_events;
    EXPECT_NE(hook_events.find("rinner"), std::string::npos) << hook_events;
    // After the call returns there is no frame at level 0, so no closure is found.
    EXPECT_EQ(sq_getfunctioninfo(v, 0, &seen_info), SQ_ERROR);  // no frame now
    EXPECT_EQ(lasterror(), "the object is not a closure");
    sq_settop(v, 0);
}
