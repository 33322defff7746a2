// A runtime per test for the virtual machine's tests: compiles a source with
// the compiler entry and runs its main function through SQVM::Call, with
// `this` the root table. Two natives are registered in the root table:
// print(x) appends the VM's string conversion of x and a newline to
// `output`; collect() runs the cycle collector; setdelegate(t, d) sets a
// table's delegate; strid(s) gives the address of a string object (and lets
// go of its argument, so that the string keeps a single owner). Tests that need
// instructions the compiler never emits assemble prototypes by hand with
// MakeProto.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqarray.h"
#include "sqclosure.h"
#include "sqcompiler.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

// A row of a table of programs: the source and the string conversion of the
// value it returns.
struct Case {
    const char *src;
    const char *expected;
};

// A row of a table of failing programs: the source and the error it raises.
struct ErrorCase {
    const char *src;
    const char *error;
};

class VMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        v = sq_open(1024);
        v->_foreignptr = this;
        AddNative("print", Print);
        AddNative("collect", Collect);
        AddNative("setdelegate", SetDelegate, 3);
        AddNative("strid", StrId, 2);
    }
    void TearDown() override
    {
        result.Null();
        sq_close(v);
    }

    SQSharedState *ss() const { return _ss(v); }
    SQObjectPtr str(const char *s) const { return SQObjectPtr(SQString::Create(ss(), s, -1)); }
    static VMTest *Of(HSQUIRRELVM vm) { return static_cast<VMTest *>(vm->_foreignptr); }

public:
    // Arguments of a native: slot 0 is `this`.
    static SQInteger ArgCount(HSQUIRRELVM vm) { return vm->_top - vm->_stackbase; }
    static SQObjectPtr &Arg(HSQUIRRELVM vm, SQInteger i) { return vm->_stack[vm->_stackbase + i]; }

protected:
    static SQInteger Print(HSQUIRRELVM vm)
    {
        SQObjectPtr s;
        if (!vm->ToString(Arg(vm, 1), s))
            return -1;
        Of(vm)->output += std::string(_stringval(s), (size_t)_string(s)->_len);
        Of(vm)->output += "\n";
        return 0;
    }
    static SQInteger Collect(HSQUIRRELVM vm)
    {
        vm->Push(SQObjectPtr(ss_collect(vm)));
        return 1;
    }
    static SQInteger ss_collect(HSQUIRRELVM vm) { return _ss(vm)->CollectGarbage(vm); }
    static SQInteger SetDelegate(HSQUIRRELVM vm)
    {
        SQObjectPtr &t = Arg(vm, 1), &d = Arg(vm, 2);
        if (type(t) != SQT_TABLE || (type(d) != SQT_TABLE && type(d) != SQT_NULL)) {
            vm->Raise_Error("setdelegate: expected a table");
            return -1;
        }
        _table(t)->SetDelegate(type(d) == SQT_TABLE ? _table(d) : nullptr);
        return 0;
    }
    static SQInteger StrId(HSQUIRRELVM vm)
    {
        SQInteger id = type(Arg(vm, 1)) == SQT_STRING ? (SQInteger)(size_t)_string(Arg(vm, 1)) : 0;
        // The argument slot belongs to the caller's frame and would keep a
        // second reference to the string until it is overwritten.
        Arg(vm, 1).Null();
        vm->Push(SQObjectPtr(id));
        return 1;
    }

    void AddNative(const char *name, SQFUNCTION f, SQInteger nparamscheck = 0)
    {
        SQNativeClosure *nc = SQNativeClosure::Create(ss(), f, 0);
        nc->_nparamscheck = nparamscheck;
        nc->_name = str(name);
        _table(v->_roottable)->NewSlot(str(name), SQObjectPtr(nc));
    }
    void SetGlobal(const char *name, const SQObjectPtr &value)
    {
        _table(v->_roottable)->NewSlot(str(name), value);
    }
    SQObjectPtr Global(const char *name)
    {
        SQObjectPtr out;
        _table(v->_roottable)->Get(str(name), out);
        return out;
    }

    // Compiles src; false with the message in the last error on failure.
    bool Compile(const std::string &src, SQObjectPtr &closure)
    {
        struct Reader {
            const std::string *s;
            size_t pos;
        } reader{&src, 0};
        auto read = [](SQUserPointer up) -> SQInteger {
            auto *r = static_cast<Reader *>(up);
            return r->pos < r->s->size() ? (SQInteger)(unsigned char)(*r->s)[r->pos++] : 0;
        };
        SQObjectPtr proto;
        if (!::Compile(v, read, &reader, "test", proto, false, false))
            return false;
        closure = SQObjectPtr(
            SQClosure::Create(ss(), _funcproto(proto), _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
        return true;
    }

    // Calls a closure with the root table as `this` and the given arguments.
    bool CallWith(const SQObjectPtr &closure, const std::vector<SQObjectPtr> &args = {},
                  bool raiseerror = false)
    {
        SQInteger base = v->_top;
        v->Push(v->_roottable);
        for (const SQObjectPtr &a : args)
            v->Push(a);
        result.Null();
        bool ok = v->Call(closure, (SQInteger)args.size() + 1, base, result, raiseerror);
        if (!v->_suspended)
            v->Pop(v->_top - base);
        return ok;
    }

    // Compiles and runs src; its return value lands in `result`.
    bool Run(const std::string &src)
    {
        SQObjectPtr closure;
        if (!Compile(src, closure)) {
            ADD_FAILURE() << "compile error: " << Error() << "\n" << src;
            return false;
        }
        return CallWith(closure);
    }

    // Runs src and expects it to fail with exactly this error text.
    void ExpectError(const std::string &src, const std::string &error)
    {
        EXPECT_FALSE(Run(src)) << src;
        EXPECT_EQ(Error(), error) << src;
    }

    std::string Error() const
    {
        if (type(v->_lasterror) == SQT_STRING)
            return std::string(_stringval(v->_lasterror), (size_t)_string(v->_lasterror)->_len);
        return std::string("<") + GetTypeName(v->_lasterror) + ">";
    }

    // The result as text (the VM's string conversion).
    std::string ResultText()
    {
        SQObjectPtr s;
        if (!v->ToString(result, s))
            return "<tostring failed>";
        return std::string(_stringval(s), (size_t)_string(s)->_len);
    }

    // A prototype assembled by hand: `this` plus nparams parameters.
    SQFunctionProto *MakeProto(const std::vector<SQInstruction> &code,
                               const std::vector<SQObjectPtr> &literals, SQInteger nparams,
                               SQInteger stacksize)
    {
        SQFunctionProto *f = SQFunctionProto::Create(
            ss(), (SQInteger)code.size(), (SQInteger)literals.size(), nparams + 1, 0, 0, 1, 0, 0);
        for (size_t k = 0; k < code.size(); k++)
            f->instructions[k] = code[k];
        for (size_t k = 0; k < literals.size(); k++)
            f->literals[k] = literals[k];
        for (SQInteger k = 0; k <= nparams; k++)
            f->parameters[k] = str(k == 0 ? "this" : "p");
        f->lines[0].line = 1;
        f->lines[0].first_op = 0;
        f->stack_size = stacksize;
        f->name = str("handmade");
        f->source_name = str("test");
        return f;
    }
    SQObjectPtr MakeClosure(SQFunctionProto *f)
    {
        SQObjectPtr hold(f);
        return SQObjectPtr(
            SQClosure::Create(ss(), f, _table(v->_roottable)->GetWeakRef(SQT_TABLE)));
    }

    HSQUIRRELVM v = nullptr;
    SQObjectPtr result;
    std::string output;
};
