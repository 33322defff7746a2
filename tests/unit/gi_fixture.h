// A runtime for bridge tests: tazu_vm_new() with the conformance namespaces
// required, functions of those namespaces bound into the root table by
// name, minimal classes for object and record types (their methods, entered
// in the class registry as namespace loading would), and a runner that
// returns what a script printed or the error it raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tazu_gi.h"
#include "tazu_host.h"

namespace gi_test
{

inline std::string printed;

inline void capture(HSQUIRRELVM, const SQChar *format, ...)
{
    char buffer[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    printed += buffer;
}

} // namespace gi_test

class GiTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        for (const char *ns : {"GIMarshallingTests", "Regress"}) {
            GError *error = nullptr;
            ASSERT_NE(g_irepository_require(nullptr, ns, "1.0", GIRepositoryLoadFlags(0), &error),
                      nullptr)
                << (error ? error->message : "no typelib");
        }
    }

    void SetUp() override
    {
        vm = tazu_vm_new();
        ASSERT_NE(vm, nullptr);
        gi_test::printed.clear();
        sq_setprintfunc(vm, gi_test::capture, gi_test::capture);
    }

    void TearDown() override { tazu_vm_free(vm); }

    // Binds function `name` of namespace `ns` as the global `as` (or its
    // own name).
    void bind(const char *ns, const char *name, const char *as = nullptr)
    {
        GIBaseInfo *info = g_irepository_find_by_name(nullptr, ns, name);
        ASSERT_NE(info, nullptr) << ns << "." << name;
        ASSERT_EQ(g_base_info_get_type(info), GI_INFO_TYPE_FUNCTION) << name;
        sq_pushroottable(vm);
        sq_pushstring(vm, as ? as : name, -1);
        tazu_gi_wrap_function(vm, info);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
        g_base_info_unref(info);
    }

    void bind_all(const char *ns, std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            bind(ns, name);
    }

    // Binds the space-separated function names of `names`.
    void bind_words(const char *ns, const std::string &names)
    {
        for (size_t start = 0, end; start < names.size(); start = end + 1) {
            end = names.find(' ', start);
            if (end == std::string::npos)
                end = names.size();
            if (end > start)
                bind(ns, names.substr(start, end - start).c_str());
        }
    }

    // The class of object, interface or struct `name`, built as namespace
    // loading builds it, set as the global `name`. Unions, which have no
    // class builder, get a minimal class with their methods, registered
    // under "<ns>.<name>" and their GType name.
    void bind_class(const char *ns, const char *name)
    {
        GIBaseInfo *info = g_irepository_find_by_name(nullptr, ns, name);
        ASSERT_NE(info, nullptr) << ns << "." << name;
        SQInteger top = sq_gettop(vm);
        switch (g_base_info_get_type(info)) {
        case GI_INFO_TYPE_OBJECT: tazu_gi_object_build_class(vm, info); break;
        case GI_INFO_TYPE_INTERFACE: tazu_gi_object_build_interface_class(vm, info); break;
        case GI_INFO_TYPE_STRUCT: tazu_gi_object_build_struct_class(vm, info); break;
        default: push_union_class(info); break;
        }
        ASSERT_EQ(sq_gettop(vm), top + 1) << name;
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        sq_push(vm, -3);
        sq_newslot(vm, -3, SQFalse);
        sq_settop(vm, top);
        g_base_info_unref(info);
    }

    void push_union_class(GIBaseInfo *info)
    {
        sq_newclass(vm, SQFalse);
        int n = g_union_info_get_n_methods(info);
        for (int i = 0; i < n; i++) {
            GIFunctionInfo *fn = g_union_info_get_method(info, i);
            sq_pushstring(vm, g_base_info_get_name(fn), -1);
            tazu_gi_wrap_function(vm, fn);
            sq_newslot(vm, -3, SQFalse);
            g_base_info_unref(fn);
        }
        char key[256];
        ASSERT_TRUE(tazu_gi_info_key(info, key, sizeof key));
        tazu_gi_object_register_class(vm, key, -1);
        GType gtype = g_registered_type_info_get_g_type(info);
        if (gtype != 0 && gtype != TAZU_GTYPE_NONE)
            tazu_gi_object_register_class(vm, g_type_name(gtype), -1);
    }

    void collect() { sq_collectgarbage(vm); }

    // The native pointer of the instance held by the global `name`.
    gpointer pointer_of(const char *name)
    {
        sq_pushroottable(vm);
        sq_pushstring(vm, name, -1);
        SQUserPointer up = nullptr;
        if (SQ_SUCCEEDED(sq_get(vm, -2))) {
            sq_getinstanceup(vm, -1, &up, nullptr, SQFalse);
            sq_pop(vm, 1);
        }
        sq_pop(vm, 1);
        return up;
    }

    // Runs script source; returns what it printed, followed by "ERROR: "
    // and the text of the error it raised, if any.
    std::string run(const std::string &source)
    {
        gi_test::printed.clear();
        SQInteger top = sq_gettop(vm);
        std::string result;
        if (SQ_FAILED(sq_compilebuffer(vm, source.c_str(), source.size(), "test", SQTrue))) {
            result = "COMPILE ERROR";
        } else {
            sq_pushroottable(vm);
            if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQFalse))) {
                sq_getlasterror(vm);
                const char *text = "?";
                if (SQ_SUCCEEDED(sq_tostring(vm, -1)))
                    sq_getstring(vm, -1, &text);
                result = gi_test::printed + "ERROR: " + text;
                sq_settop(vm, top);
                return result;
            }
        }
        sq_settop(vm, top);
        return gi_test::printed;
    }

    HSQUIRRELVM vm = nullptr;
};
