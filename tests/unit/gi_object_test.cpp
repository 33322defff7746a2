// Object and interface classes against the conformance libraries: class
// shape and registry, new_object, properties of every type, signals
// (connect, emit, details, return values, errors) and the asynchronous
// wrappers.
#include "gi_classes_fixture.h"

namespace
{

using ObjectClassTest = GiClassesTest;

TEST_F(ObjectClassTest, ClassesChainToTheirParentsAndAreRegisteredUnderBothNames)
{
    // Only TestSubObj is exposed; the lookups below still find TestObj and GObject.Object, so
    // building the subclass also built and registered each class up its parent chain.
    expose("Regress", "TestSubObj");
    EXPECT_EQ(script(R"(
        local sub = Regress.TestSubObj
        say(sub.__gtype)
        local reg = getroottable()
        local obj = tazu.new_object(sub, {})
        say(obj instanceof sub, typeof obj.connect, typeof obj.instance_method)
        // The parent classes were built on demand: unset_bare comes from
        // TestObj, the base; TestSubObj's own instance_method (0) replaces
        // TestObj's (-1).
        say(obj.instance_method(), typeof obj.unset_bare)
    )"),
              "RegressTestSubObj\ntrue function function\n0 function\n")
        << errors;
    // Each class is registered under its dotted namespace name and under its GType name, so both
    // spellings must resolve for every class in the chain.
    for (const char *key : {"Regress.TestSubObj", "RegressTestSubObj", "Regress.TestObj",
                            "RegressTestObj", "GObject.Object", "GObject"}) {
        // A non-negative result means the class was found; the pop that follows expects it to have
        // been pushed onto the stack.
        EXPECT_GE(tazu_gi_object_lookup_class(vm, key), 0) << key;
        sq_pop(vm, 1);
    }
    // The root object class has no base; TestObj's base is its class.
    ASSERT_GE(tazu_gi_object_lookup_class(vm, "GObject.Object"), 0);
    // sq_getbase pushes the base of the class below it, leaving two slots (class, base); for the
    // root object class that base is null, and both are popped.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getbase(vm, -1)));
    EXPECT_EQ(sq_gettype(vm, -1), SQT_NULL);
    sq_pop(vm, 2);
    ASSERT_GE(tazu_gi_object_lookup_class(vm, "Regress.TestObj"), 0);
    // The stack now holds TestObj and its base; the GObject.Object class is pushed next so sq_cmp
    // can compare the top two, where 0 means they are the same class.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getbase(vm, -1)));
    ASSERT_GE(tazu_gi_object_lookup_class(vm, "GObject.Object"), 0);
    EXPECT_EQ(sq_cmp(vm), 0);
    // Three slots remain, TestObj, its base and the looked-up GObject.Object, and all are popped
    // to leave the stack as it was.
    sq_pop(vm, 3);
}

TEST_F(ObjectClassTest, ObjectsWrapInTheirMostDerivedRegisteredClass)
{
    expose("Regress", "TestObj");
    // Both classes are registered, so wrapping picks the class registered for the instance's own
    // GType rather than the class passed to new_object.
    expose("Regress", "TestSubObj");
    // new_object with the parent class still wraps in the registered class
    // of the object's own type.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        say(o instanceof Regress.TestObj, o instanceof Regress.TestSubObj)
        local s = tazu.new_object(Regress.TestSubObj, {})
        say(s instanceof Regress.TestSubObj, s.getclass() == Regress.TestSubObj)
    )"),
              "true false\ntrue true\n")
        << errors;
}

TEST_F(ObjectClassTest, InterfaceClassesCarryTheInterfaceMethods)
{
    expose("Regress", "TestInterface");
    expose("GIMarshallingTests", "Interface");
    expose("GIMarshallingTests", "InterfaceImpl");
    // The interface class has no __gtype slot but still offers connect; the implementing class
    // carries the interface's test_int8_in, and get_as_interface comes back wrapped as the
    // implementing class.
    EXPECT_EQ(script(R"(
        say("__gtype" in Regress.TestInterface, typeof Regress.TestInterface.connect)
        local impl = tazu.new_object(GIMarshallingTests.InterfaceImpl, {})
        // The implementing class has the interface's methods.
        say(typeof GIMarshallingTests.InterfaceImpl.test_int8_in)
        impl.test_int8_in(42)
        say(typeof impl.get_as_interface)
        local iface = impl.get_as_interface()
        say(iface instanceof GIMarshallingTests.InterfaceImpl)
    )"),
              "false function\nfunction\nfunction\ntrue\n")
        << errors;
}

TEST_F(ObjectClassTest, NewObjectSetsPropertiesAndRefusesBadInput)
{
    expose("Regress", "TestObj");
    expose("Regress", "TestStructA");
    expose("GObject", "Object");
    expose("Gio", "InputStream");
    // The failures are in the order the checks run: argument types, then the __gtype slot, its
    // type, whether the GType is known, a GObject subtype and instantiable, and finally each
    // property name and value; unset properties read back as 0 and null.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {int = 42, string = "hi", double = 1.5})
        say(o.int, o.string, o.double)
        local d = tazu.new_object(Regress.TestObj, {})
        say(d.int, d.string)
        say(fails(@() tazu.new_object("x", {})))
        say(fails(@() tazu.new_object(Regress.TestObj, [])))
        say(fails(@() tazu.new_object(class {}, {})))
        say(fails(@() tazu.new_object(class { __gtype = 3 }, {})))
        say(fails(@() tazu.new_object(class { static __gtype = "NoSuchType" }, {})))
        say(fails(@() tazu.new_object(class { static __gtype = "RegressTestBoxed" }, {})))
        say(fails(@() tazu.new_object(Gio.InputStream, {})))
        say(fails(@() tazu.new_object(Regress.TestObj, {nope = 1})))
        say(fails(@() tazu.new_object(Regress.TestObj, {int = "x"})))
        // Keys that are not strings are skipped.
        say(tazu.new_object(Regress.TestObj, {[1] = 2, int = 7}).int)
        say(fails(@() tazu.new_object(Regress.TestStructA, {})))
    )"),
              "42 hi 1.5\n0 null\n"
              "new_object: expected class as first argument\n"
              "new_object: expected table as second argument\n"
              "new_object: class has no __gtype slot (not a GObject class?)\n"
              "new_object: __gtype must be a string\n"
              "new_object: unknown GType\n"
              "new_object: GType is not a GObject subtype\n"
              "new_object: GType is abstract\n"
              "new_object: unknown property\n"
              "new_object: failed to marshal property value\n"
              "7\n"
              "new_object: class has no __gtype slot (not a GObject class?)\n")
        << errors;
}

TEST_F(ObjectClassTest, NewObjectSinksAFloatingObject)
{
    expose("Regress", "TestFloating");
    // The script stores the wrapper in a global so that the C side can fetch the object after the
    // script ends.
    EXPECT_EQ(script(R"(
        floating <- tazu.new_object(Regress.TestFloating, {})
    )"),
              "")
        << errors;
    auto *object = static_cast<GObject *>(global_pointer("floating"));
    ASSERT_NE(object, nullptr);
    // After new_object the floating reference has been sunk, and exactly one reference remains
    // while the global still holds the wrapper.
    EXPECT_FALSE(g_object_is_floating(object));
    EXPECT_EQ(object->ref_count, 1u);
}

// Every property type of PropertiesObject, written and read back.
TEST_F(ObjectClassTest, PropertiesOfEveryTypeRoundTrip)
{
    expose("GIMarshallingTests", "PropertiesObject");
    expose("GIMarshallingTests", "Object");
    struct Case {
        const char *property;
        const char *value;    // script expression written
        const char *expected; // what reading it back prints
    };
    // Values sit at or near the limits of each type (the 32-bit minimum and maximum, 64-bit values
    // beyond 32 bits); enum 42 and flags 3 are values those types accept.
    const Case cases[] = {
        {"some_boolean", "true", "true"},
        {"some_char", "-100", "-100"},
        {"some_uchar", "200", "200"},
        {"some_int", "-2147483648", "-2147483648"},
        {"some_uint", "4294967295", "4294967295"},
        {"some_long", "-9000000000", "-9000000000"},
        {"some_ulong", "9000000000", "9000000000"},
        {"some_int64", "-9223372036854775807", "-9223372036854775807"},
        {"some_uint64", "9000000000000", "9000000000000"},
        {"some_float", "1.25", "1.25"},
        {"some_double", "-2.5", "-2.5"},
        {"some_string", "\"text\"", "text"},
        {"some_enum", "42", "42"},
        {"some_flags", "3", "3"},
    };
    // For each case the script gets an assignment and a say; for some_int that is "p.some_int =
    // -2147483648" then a line expected to print "some_int -2147483648".
    std::string source = "local p = tazu.new_object(GIMarshallingTests.PropertiesObject, {})\n";
    std::string expected;
    for (const Case &c : cases) {
        source += std::string("p.") + c.property + " = " + c.value + "\n";
        source += std::string("say(\"") + c.property + "\", p." + c.property + ")\n";
        expected += std::string(c.property) + " " + c.expected + "\n";
    }
    // All cases run in one script on one object, so a failing case shows in the diff of the whole
    // printed text.
    EXPECT_EQ(script(source), expected) << errors;
}

TEST_F(ObjectClassTest, PropertiesThroughGetAndSetPropertyAndTheirErrors)
{
    expose("GIMarshallingTests", "PropertiesObject");
    expose("GIMarshallingTests", "Object");
    expose("Regress", "TestObj");
    // Property names work with hyphens or underscores; writing the enum property with 3 fails
    // where 42 above succeeds, and error texts use the canonical hyphenated name.
    EXPECT_EQ(script(R"(
        local p = tazu.new_object(GIMarshallingTests.PropertiesObject, {})
        p.set_property("some-int", 5)
        say(p.get_property("some-int"), p.get_property("some_int"), p.some_int)
        local o = tazu.new_object(GIMarshallingTests.Object, {int = 3})
        p.some_object = o
        say(p.some_object.int, p.some_object instanceof GIMarshallingTests.Object)
        p.some_object = null
        say(p.some_object)
        say(fails(@() p.nope))
        say(fails(@() p.nope = 1))
        say(fails(@() p.get_property("nope")))
        say(fails(@() p.set_property("nope", 1)))
        say(fails(@() p.get_property(1)))
        say(fails(@() p.some_readonly = 1))
        say(fails(@() p.some_int = "x"))
        say(fails(@() p.some_enum = 3))
        // Built-ins refuse a `this` that is not a GObject instance.
        say(fails(@() p.get_property.call({}, "some-int")))
        // Members of the instance default delegate stay reachable.
        say(p.getclass() == GIMarshallingTests.PropertiesObject, typeof p.weakref())
    )"),
              "5 5 5\n3 true\nnull\n"
              "property not found\nproperty not found\nproperty not found\n"
              "property not found\nget_property: property name must be a string\n"
              "tazu: property 'some-readonly' is not writable\n"
              "tazu: GValue of type gint expects integer, got string\n"
              "tazu: invalid value for property 'some-enum'\n"
              "tazu: expected a GObject instance\n"
              "true weakref\n")
        << errors;
}

// A script class derived from a bound class, registered for the GType as
// a subclass would be: its methods read and write globals through `this`
// (the lookup passes `_get` and `_set` by), while properties stay members.
TEST_F(ObjectClassTest, MethodsOfDerivedScriptClassesReachGlobals)
{
    expose("Regress", "TestObj");
    // Derived reads greeting and writes last_seen, which are globals, and reads int, which is a
    // property of the wrapped object.
    run(R"(
        greeting <- "hello"
        class Derived extends Regress.TestObj {
            function describe() { return greeting + " " + int }
            function remember(v) { last_seen = v }
        }
        last_seen <- null
    )");
    // Pushes the root table and then the key; sq_rawget replaces the key with the Derived class,
    // so the class sits at -1 above the root table.
    sq_pushroottable(vm);
    sq_pushstring(vm, "Derived", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(vm, -2)));
    // Derived becomes the class used to wrap RegressTestObj instances, so new_object with
    // Regress.TestObj below yields a Derived instance.
    tazu_gi_object_register_class(vm, "RegressTestObj", -1);
    // Pops the class and the root table.
    sq_pop(vm, 2);
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {int = 4})
        say(o instanceof Derived, o.describe())
        o.remember(7)
        say(last_seen)
        say(fails(@() o.not_a_global_or_property))
    )"),
              "true hello 4\n7\nproperty not found\n")
        << errors;
}

TEST_F(ObjectClassTest, APropertyNamedLikeAMethodIsReachedThroughGetProperty)
{
    // TestObj has a method name_conflict and a property "name-conflict".
    expose("Regress", "TestObj");
    // Plain member access finds the method; the property with the same name is reached only
    // through get_property and set_property, either spelling of the name.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        say(typeof o.name_conflict)
        o.set_property("name_conflict", 9)
        say(o.get_property("name-conflict"))
    )"),
              "function\n9\n")
        << errors;
}

TEST_F(ObjectClassTest, SignalHandlersReceiveArgumentsAndReturnValues)
{
    expose("Regress", "TestObj");
    expose("GIMarshallingTests", "Object");
    // A signal without a return value emits as null; the int64 handler doubles 21 to 42 and the
    // uint64 one adds 1 to 41, so both emits print 42. Handlers run with the root table as this.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        local seen = []
        // The emitter alone: no arguments.
        o.connect("test", function(...) { seen.append("test " + vargv.len()) })
        o.connect("sig-with-obj", function(obj) { seen.append("obj " + obj.int) })
        o.connect("sig-with-int64-prop", function(i) { seen.append("i64 " + i); return i * 2 })
        o.connect("sig-with-uint64-prop", function(i) { return i + 1 })
        say(o.emit("test"))
        o.emit("sig-with-obj", tazu.new_object(GIMarshallingTests.Object, {int = 11}))
        say(o.emit("sig-with-int64-prop", 21))
        say(o.emit("sig-with-uint64-prop", 41))
        foreach (s in seen) say(s)
        // Handlers read and write globals as top-level functions do.
        counter <- 0
        o.connect("first", function() { counter++; say("first", typeof say, this == getroottable()) })
        o.emit("first")
        say(counter)
    )"),
              "null\n42\n42\ntest 0\nobj 11\ni64 21\nfirst function true\n1\n")
        << errors;
}

// Signals emitted by C: container arguments arrive converted by their
// introspected element types, and C checks the handlers' results.
TEST_F(ObjectClassTest, SignalsFromCArriveWithTheirValues)
{
    expose("Regress", "TestObj");
    expose("GIMarshallingTests", "SignalsObject");
    expose("GIMarshallingTests", "BoxedStruct");
    // The Regress emitters fire during the script; the SignalsObject handlers are only connected
    // here and run later, when C emits, so the script prints nothing for them.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        o.connect("sig-with-obj", function(obj) { say("obj", obj.int) })
        o.connect("sig-with-int64-prop", function(i) { say("int64", i); return i })
        o.connect("sig-with-uint64-prop", function(i) { say("uint64", i); return i })
        o.connect("sig-with-array-len-prop", function(arr, len) {
            say("array", arr.len(), arr[0], arr[4], len)
        })
        o.connect("sig-with-gerror", function(e) {
            say("error", e == null ? "null" : e.domain + " " + e.code + " " + e.message)
        })
        o.emit_sig_with_obj()
        o.emit_sig_with_int64()
        o.emit_sig_with_uint64()
        o.emit_sig_with_array_len_prop()
        o.emit_sig_with_error()
        o.emit_sig_with_null_error()
        signals <- tazu.new_object(GIMarshallingTests.SignalsObject, {})
        signals.connect("some-boxed-gptrarray-utf8", function(arr) {
            say("utf8", arr.len(), arr[0], arr[2])
        })
        signals.connect("some-boxed-gptrarray-boxed-struct", function(arr) {
            say("structs", arr.len(), arr[0].long_, arr[2].long_)
        })
    )"),
              "obj 3\nint64 9223372036854775807\nuint64 -1\narray 5 0 4 5\n"
              "error g-io-error-quark 0 Something failed\nerror null\n"
              "")
        << errors;
    // The library's own emitters leak their arrays' elements: emit arrays
    // that free theirs.
    auto *signals = static_cast<GObject *>(global_pointer("signals"));
    // With g_free as the free function, unreffing the array after the emission frees its strings
    // too.
    GPtrArray *strings = g_ptr_array_new_with_free_func(g_free);
    for (const char *text : {"0", "1", "2"})
        g_ptr_array_add(strings, g_strdup(text));
    // Clears the script's printed text so that only the two C emissions are compared below.
    printed.clear();
    g_signal_emit_by_name(signals, "some-boxed-gptrarray-utf8", strings);
    // The handlers have returned by this point, so the array and its strings can be freed at once.
    g_ptr_array_unref(strings);
    // GIMarshallingTestsBoxedStruct's layout.
    struct BoxedStruct {
        glong long_;
        gchar *string_;
        gchar **g_strv;
    };
    // A static local lets the captureless lambda below read the GType, since a lambda that
    // captures cannot convert to a GDestroyNotify function pointer.
    static GType boxed = g_type_from_name("GIMarshallingTestsBoxedStruct");
    GPtrArray *structs = g_ptr_array_new_with_free_func([](gpointer p) { g_boxed_free(boxed, p); });
    for (glong value : {42, 43, 44}) {
        BoxedStruct record = {value, nullptr, nullptr};
        // The array owns each heap copy and frees it through the free function when unreffed.
        g_ptr_array_add(structs, g_boxed_copy(boxed, &record));
    }
    g_signal_emit_by_name(signals, "some-boxed-gptrarray-boxed-struct", structs);
    g_ptr_array_unref(structs);
    // The utf8 array prints its length and its first and last elements; the struct array prints
    // the long_ of elements 0 and 2, 42 and 44.
    EXPECT_EQ(printed, "utf8 3 0 2\nstructs 3 42 44\n");
}

TEST_F(ObjectClassTest, ContainerAndRecordPropertiesRoundTrip)
{
    expose("GIMarshallingTests", "PropertiesObject");
    expose("GIMarshallingTests", "BoxedStruct");
    // Unset strv, boxed and list properties read as null; writing 8 to b after the assignment
    // leaves the stored 7, and the GValue property takes an integer and then a string.
    EXPECT_EQ(script(R"(
        local p = tazu.new_object(GIMarshallingTests.PropertiesObject, {})
        say(p.some_strv, p.some_boxed_struct, p.some_boxed_glist)
        p.some_strv = ["a", "b"]
        say(p.some_strv.len(), p.some_strv[1])
        local b = GIMarshallingTests.BoxedStruct()
        b.long_ = 7
        p.some_boxed_struct = b
        b.long_ = 8 // the property holds a copy
        local back = p.some_boxed_struct
        say(back.long_, back instanceof GIMarshallingTests.BoxedStruct)
        p.some_gvalue = 5
        say(p.some_gvalue)
        p.some_gvalue = "five"
        say(p.some_gvalue)
    )"),
              "null null null\n2 b\n7 true\n5\nfive\n")
        << errors;
}

TEST_F(ObjectClassTest, AHandlerThatRaisesLeavesTheDefaultReturnValueAndIsReported)
{
    expose("Regress", "TestObj");
    // No errors stream on this check: the thrown "boom" must land there while the emit returns the
    // int64 default, 0, and the script goes on.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        o.connect("sig-with-int64-prop", function(i) { throw "boom" })
        say(o.emit("sig-with-int64-prop", 5))
        say("after")
    )"),
              "0\nafter\n");
    EXPECT_NE(errors.find("boom"), std::string::npos) << errors;
}

TEST_F(ObjectClassTest, HandlerReturningTheWrongTypeIsReported)
{
    expose("Regress", "TestObj");
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        o.connect("sig-with-int64-prop", function(i) { return "text" })
        say(o.emit("sig-with-int64-prop", 5))
    )"),
              "0\n");
    // The string result does not fit the int64 return type, so it is dropped with this message and
    // the emission returns 0.
    EXPECT_NE(errors.find("[tazu] signal handler result ignored"), std::string::npos) << errors;
}

TEST_F(ObjectClassTest, DetailsSelectHandlers)
{
    expose("Regress", "TestObj");
    // Handlers run in connect order: setting int reaches both notify handlers, setting string only
    // the undetailed one; "all::foo" reaches the foo and the undetailed handler, not bar.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        local seen = []
        o.connect("notify::int", function(param) { seen.append("int " + param.name) })
        o.connect("notify", function(param) { seen.append("any " + param.name) })
        o.int = 3
        o.string = "s"
        // "all" is a detailed signal without parameters.
        o.connect("all::foo", function() { seen.append("foo") })
        o.connect("all::bar", function() { seen.append("bar") })
        o.connect("all", function() { seen.append("all") })
        o.emit("all::foo")
        seen.append("-")
        // A detail that was never made a quark matches only handlers
        // connected without a detail.
        o.emit("all::never-made-a-quark")
        seen.append("-")
        o.emit("all")
        say(seen.reduce(@(a, b) a + "," + b))
    )"),
              "int int,any int,any string,foo,all,-,all,-,all\n")
        << errors;
}

TEST_F(ObjectClassTest, ConnectDisconnectAndEmitErrors)
{
    expose("Regress", "TestObj");
    // A signal that takes no arguments refuses one, and the int64 signal refuses none; "test"
    // takes no detail; storing 5 as a handler is accepted at connect time.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        local count = 0
        local id = o.connect("test", function() { count++ })
        o.emit("test")
        o.disconnect(id)
        o.emit("test")
        o.disconnect(id) // a second disconnect is ignored
        say(count, id > 0)
        say(fails(@() o.connect("no-such-signal", function() {})))
        say(fails(@() o.connect(1, function() {})))
        say(fails(@() o.emit(1)))
        say(fails(@() o.emit("no-such-signal")))
        say(fails(@() o.emit("sig-with-int64-prop")))
        say(fails(@() o.emit("test", 1)))
        say(fails(@() o.emit("sig-with-int64-prop", "x")))
        say(fails(@() o.emit("test::test")))
        say(fails(@() o.disconnect("x")))
        // A handler that is not callable fails when the signal is emitted.
        o.connect("cleanup", 5)
        o.emit("cleanup")
        say("still running")
    )"),
              "1 true\n"
              "tazu: failed to connect signal\n"
              "connect: signal name must be a string\n"
              "emit: signal name must be a string\n"
              "emit: no such signal on object\n"
              "emit: wrong number of signal arguments\n"
              "emit: wrong number of signal arguments\n"
              "emit: failed to marshal argument\n"
              "emit: signal takes no detail\n"
              "disconnect: handler id must be an integer\n"
              "still running\n");
    // The failed call of the non-callable handler is reported to errors rather than thrown into
    // the script, which keeps running.
    EXPECT_NE(errors.find("[tazu] signal handler failed: attempt to call"), std::string::npos)
        << errors;
}

TEST_F(ObjectClassTest, DisposingAnObjectReleasesItsHandlers)
{
    expose("Regress", "TestObj");
    // After the inner function returns, only the handler's closure refers to token; disposing the
    // object drops its handlers, so the weak reference then reads null.
    EXPECT_EQ(script(R"(
        local o = tazu.new_object(Regress.TestObj, {})
        local weak = (function(o) {
            local token = {}
            o.connect("test", function() { return token })
            return token.weakref()
        })(o)
        say(weak.ref() != null)
        o.run_dispose()
        say(weak.ref())
    )"),
              "true\nnull\n")
        << errors;
}

TEST_F(ObjectClassTest, EmissionsStopOnceTheVMIsMarkedClosing)
{
    expose("Regress", "TestObj");
    EXPECT_EQ(script(R"(
        obj <- tazu.new_object(Regress.TestObj, {})
        calls <- 0
        obj.connect("test", function() { ::calls++ })
        obj.emit("test")
    )"),
              "")
        << errors;
    // The extra reference keeps the object alive for the C emissions, independent of the script's
    // global, and is dropped at the end.
    GObject *object = G_OBJECT(g_object_ref(global_pointer("obj")));
    tazu_signal_mark_vm_closing(vm);
    EXPECT_TRUE(tazu_signal_vm_is_closing(vm));
    // Emitted while the VM is marked closing: the handler does not run, so calls stays 1 from the
    // script's own emit.
    g_signal_emit_by_name(object, "test");
    tazu_signal_unmark_vm_closing(vm);
    EXPECT_FALSE(tazu_signal_vm_is_closing(vm));
    // The handler was detached from the VM when it was marked: it stays
    // silent even after the mark is gone.
    g_signal_emit_by_name(object, "test");
    EXPECT_EQ(script("say(calls)"), "1\n") << errors;
    g_object_unref(object);
}

TEST_F(ObjectClassTest, AsyncWrappersReplaceAsyncMethodsOnce)
{
    // Stand-ins for the bootstrap's functions: pairs are the _async
    // methods that have a _finish; the wrapper records its arguments.
    run(R"(
        tazu.__find_async_pairs <- function(cls) {
            local out = []
            foreach (k, v in cls) {
                if (typeof k == "string" && k.len() > 6 && k.slice(-6) == "_async"
                    && (k.slice(0, -6) + "_finish") in cls)
                    out.append(k.slice(0, -6))
            }
            return out
        }
        tazu.__make_async_wrapper <- function(name, no_cancellable) {
            return function(...) { return "wrapped " + name + " " + no_cancellable }
        }
    )");
    // The parent class is exposed first, so each derived class finds the read_bytes methods
    // already wrapped in the class it extends.
    expose("Gio", "InputStream");
    expose("Gio", "FileInputStream");
    expose("Gio", "MemoryInputStream");
    // FileInputStream's read_bytes_async_raw equals the parent's, so the inherited method was not
    // wrapped a second time; query_info is recorded only in the derived class's own table.
    EXPECT_EQ(script(R"(
        local s = Gio.InputStream
        say(s.read_bytes_async(), typeof s.read_bytes_async_raw)
        say(s.__tazu_async_no_cancellable.read_bytes)
        local f = Gio.FileInputStream
        say(f.read_bytes_async(), f.read_bytes_async_raw == s.read_bytes_async_raw)
        say(f.query_info_async())
        // The parent's table was not written by the derived class.
        say("query_info" in s.__tazu_async_no_cancellable,
            "query_info" in f.__tazu_async_no_cancellable)
        local m = tazu.new_object(Gio.MemoryInputStream, {})
        say(m.close_async())
    )"),
              "wrapped read_bytes false function\nfalse\n"
              "wrapped read_bytes false true\nwrapped query_info false\n"
              "false true\nwrapped close false\n")
        << errors;
}

TEST_F(ObjectClassTest, AsyncWrappersComeFromTheBootstrap)
{
    // With the runtime's own bootstrap the native methods stay as "_raw".
    expose("Gio", "InputStream");
    // Without its pair finder a class keeps its native methods.
    run("delete tazu.__find_async_pairs");
    expose("Gio", "OutputStream");
    EXPECT_EQ(script(R"(
        say("read_bytes_async_raw" in Gio.InputStream, typeof Gio.InputStream.read_bytes_async)
        say(Gio.InputStream.__tazu_async_no_cancellable.read_bytes)
        say("write_bytes_async_raw" in Gio.OutputStream, typeof Gio.OutputStream.write_bytes_async)
        say(Gio.OutputStream.__tazu_async_no_cancellable.write_bytes)
    )"),
              "true function\nfalse\nfalse function\nfalse\n")
        << errors;
}

TEST_F(ObjectClassTest, GClosureFromAScriptFunctionRunsLikeAHandler)
{
    // The function stores a + b in a global and returns a * b, so 6 and 7 should give 42 as the
    // result and 13 in last.
    run("last <- null; cb <- function(a, b) { ::last = a + b; return a * b }");
    sq_pushroottable(vm);
    sq_pushstring(vm, "cb", -1);
    sq_rawget(vm, -2);
    // The closure is built from the function at the top of the stack; the pop then removes the
    // function and the root table.
    GClosure *closure = tazu_signal_closure_new(vm, -1);
    sq_pop(vm, 2);
    GValue params[3] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
    // The first parameter is the instance slot, which is not handed to the script function, so a
    // and b come from the two int values.
    g_value_init(&params[0], G_TYPE_POINTER); // the "instance", not passed
    g_value_init(&params[1], G_TYPE_INT);
    g_value_set_int(&params[1], 6);
    g_value_init(&params[2], G_TYPE_INT);
    g_value_set_int(&params[2], 7);
    GValue result = G_VALUE_INIT;
    // The result GValue is initialised as an int so that the function's return value is converted
    // into that type.
    g_value_init(&result, G_TYPE_INT);
    g_closure_invoke(closure, &result, 3, params, nullptr);
    EXPECT_EQ(g_value_get_int(&result), 42);
    EXPECT_EQ(run("print(last)"), "13");
    // Invalidating before the unref detaches the closure from the VM; params[0] is a pointer value
    // that holds no data, so only the two int values are unset.
    g_closure_invalidate(closure);
    g_closure_unref(closure);
    g_value_unset(&params[1]);
    g_value_unset(&params[2]);
}

} // namespace
