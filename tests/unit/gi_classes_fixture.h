// A runtime made by tazu_vm_new with bridge classes built straight from
// introspection infos (no namespace loading): `expose("Regress", "TestObj")`
// builds the class (or wraps the function) and stores it as
// `Regress.TestObj` in the root table. Scripts run with `run` (or `script`,
// with helpers), which returns what they printed; error reports are
// collected in `errors`.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tazu_gi.h"
#include "tazu_host.h"

class GiClassesTest : public ::testing::Test
{
  protected:
    static inline std::string printed;
    static inline std::string errors;

    static void capture(std::string &into, const SQChar *format, va_list args)
    {
        char buffer[8192];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        into += buffer;
    }
    static void print_fn(HSQUIRRELVM, const SQChar *format, ...)
    {
        va_list args;
        va_start(args, format);
        capture(printed, format, args);
        va_end(args);
    }
    static void error_fn(HSQUIRRELVM, const SQChar *format, ...)
    {
        va_list args;
        va_start(args, format);
        capture(errors, format, args);
        va_end(args);
    }

    void SetUp() override
    {
        printed.clear();
        errors.clear();
        for (const char *ns : {"GObject", "Gio", "Regress", "GIMarshallingTests"}) {
            GError *error = nullptr;
            const char *version = ns[0] == 'G' && ns[1] != 'I' ? "2.0" : "1.0";
            ASSERT_TRUE(
                g_irepository_require(nullptr, ns, version, GIRepositoryLoadFlags(0), &error))
                << (error ? error->message : ns);
        }
        vm = tazu_vm_new();
        ASSERT_NE(vm, nullptr);
        sq_setprintfunc(vm, print_fn, error_fn);
        // `new_object` lives in the `tazu` table, which the async runtime
        // makes; make an empty one where it does not exist yet.
        sq_pushroottable(vm);
        sq_pushstring(vm, "tazu", -1);
        if (SQ_FAILED(sq_rawget(vm, -2))) {
            sq_pushstring(vm, "tazu", -1);
            sq_newtable(vm);
            sq_newslot(vm, -3, SQFalse);
        } else {
            sq_pop(vm, 1);
        }
        sq_pop(vm, 1);
        tazu_gi_object_register_helpers(vm);
    }

    void TearDown() override { tazu_vm_free(vm); }

    // Builds `ns`.`name` into the root table's table `ns`.
    void expose(const char *ns, const char *name)
    {
        GIBaseInfo *info = g_irepository_find_by_name(nullptr, ns, name);
        ASSERT_NE(info, nullptr) << ns << "." << name;
        SQInteger top = sq_gettop(vm);
        sq_pushroottable(vm);
        sq_pushstring(vm, ns, -1);
        if (SQ_FAILED(sq_rawget(vm, -2))) {
            sq_pushstring(vm, ns, -1);
            sq_newtable(vm);
            sq_newslot(vm, -3, SQFalse);
            sq_pushstring(vm, ns, -1);
            sq_rawget(vm, -2);
        }
        sq_pushstring(vm, name, -1);
        switch (g_base_info_get_type(info)) {
        case GI_INFO_TYPE_OBJECT: tazu_gi_object_build_class(vm, info); break;
        case GI_INFO_TYPE_INTERFACE: tazu_gi_object_build_interface_class(vm, info); break;
        case GI_INFO_TYPE_STRUCT:
        case GI_INFO_TYPE_BOXED:
        case GI_INFO_TYPE_UNION: tazu_gi_object_build_struct_class(vm, info); break;
        case GI_INFO_TYPE_FUNCTION: tazu_gi_wrap_function(vm, info); break;
        default: FAIL() << "cannot expose " << ns << "." << name;
        }
        sq_newslot(vm, -3, SQFalse);
        sq_settop(vm, top);
        g_base_info_unref(info);
    }

    // Runs script source; returns what it printed. A compile or runtime
    // error is reported into `errors`.
    std::string run(const std::string &source)
    {
        printed.clear();
        tazu_vm_dobuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), "test");
        return printed;
    }

    // Runs source after a prelude that defines say(a, b, ...), which prints
    // its arguments separated by spaces and a newline, and fails(f), which
    // returns the error f raises as a string, or "no error".
    std::string script(const std::string &source)
    {
        static const std::string prelude = R"(
            function say(...) {
                local s = ""
                foreach (i, a in vargv)
                    s += (i ? " " : "") + a
                print(s + "\n")
            }
            function fails(f) {
                try { f(); } catch (e) { return "" + e; }
                return "no error"
            }
        )";
        return run(prelude + source);
    }

    // The user pointer of the instance in root-table slot `name`, or null.
    gpointer global_pointer(const char *name)
    {
        SQInteger top = sq_gettop(vm);
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        SQUserPointer pointer = nullptr;
        if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
            sq_getinstanceup(vm, -1, &pointer, nullptr, SQFalse);
        sq_settop(vm, top);
        return pointer;
    }

    HSQUIRRELVM vm = nullptr;
};
