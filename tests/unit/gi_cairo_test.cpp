// Cairo values reaching scripts from C through the bridge: a boxed GValue of
// cairo's GObject types and a foreign struct of the cairo namespace both
// become instances of the cairo module's classes, sharing the cairo object
// (each instance holding a reference of its own).
#include "gi_fixture.h"

namespace
{

class GiCairoTest : public GiTest
{
  protected:
    void SetUp() override
    {
        GiTest::SetUp();
        GError *error = nullptr;
        ASSERT_NE(g_irepository_require(nullptr, "cairo", "1.0", GIRepositoryLoadFlags(0), &error),
                  nullptr)
            << (error ? error->message : "no cairo typelib");
        ASSERT_EQ(run("cairo_ns <- import(\"cairo\");\n"
                      "ctx <- cairo_ns.Context.create(cairo_ns.image_surface_create(0, 8, 8));\n"),
                  "");
    }

    // The info of cairo.<name> (owned by the caller) and its GType.
    GIBaseInfo *cairo_info(const char *name, GType *gtype)
    {
        GIBaseInfo *info = g_irepository_find_by_name(nullptr, "cairo", name);
        *gtype = info ? g_registered_type_info_get_g_type(info) : 0;
        return info;
    }

    // The native pointer of the global `ctx`.
    gpointer context_pointer()
    {
        sq_pushroottable(vm);
        sq_pushstring(vm, "ctx", -1);
        sq_get(vm, -2);
        SQUserPointer up = nullptr;
        sq_getinstanceup(vm, -1, &up, nullptr, SQFalse);
        sq_pop(vm, 2);
        return up;
    }

    // Stores the value on top of the stack as global `got` and pops it.
    void set_got()
    {
        sq_pushroottable(vm);
        sq_pushstring(vm, "got", -1);
        sq_push(vm, -3);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 2);
    }
};

TEST_F(GiCairoTest, BoxedGValueGivesTheContextClass)
{
    GType gtype;
    GIBaseInfo *info = cairo_info("Context", &gtype);
    ASSERT_NE(info, nullptr);
    g_base_info_unref(info);
    ASSERT_STREQ(g_type_name(gtype), "CairoContext");

    GValue value = G_VALUE_INIT;
    g_value_init(&value, gtype);
    g_value_set_boxed(&value, context_pointer());
    tazu_push_gvalue(vm, &value);
    // The GValue's own reference goes; the instance keeps the context.
    g_value_unset(&value);
    set_got();
    EXPECT_EQ(run("print((got instanceof cairo_ns.Context) + \" \" + (got != ctx));\n"
                  "ctx = null; collectgarbage();\n"
                  "got.set_source_rgb(1, 0, 0); got.paint();\n"
                  "print(\" \" + got.status() + \" \" + got.get_target().get_width());\n"),
              "true true 0 8");
}

TEST_F(GiCairoTest, ForeignStructArgumentGivesTheContextClass)
{
    GType gtype;
    GIBaseInfo *info = cairo_info("Context", &gtype);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(g_struct_info_is_foreign(reinterpret_cast<GIStructInfo *>(info)));
    // A pointer argument of type cairo.Context, as a callback or return
    // value of a GObject library carries it (transfer nothing).
    GITypeInfo *type = nullptr;
    // Find a type info naming cairo.Context: a field-less struct has none,
    // so take it from a function of a library that uses the type.
    GError *error = nullptr;
    if (!g_irepository_require(nullptr, "Gdk", "4.0", GIRepositoryLoadFlags(0), &error)) {
        g_clear_error(&error);
        GTEST_SKIP() << "no Gdk 4 typelib";
    }
    GIBaseInfo *fn = g_irepository_find_by_name(nullptr, "Gdk", "cairo_set_source_rgba");
    ASSERT_NE(fn, nullptr);
    GIArgInfo *arg = g_callable_info_get_arg(reinterpret_cast<GICallableInfo *>(fn), 0);
    type = g_arg_info_get_type(arg);
    GIArgument slot;
    slot.v_pointer = context_pointer();
    ASSERT_EQ(tazu_push_gi_argument(vm, &slot, type, GI_TRANSFER_NOTHING), 0);
    EXPECT_EQ(slot.v_pointer, context_pointer());
    set_got();
    EXPECT_EQ(run("print((got instanceof cairo_ns.Context) + \" \" + (got != ctx));\n"
                  "ctx = null; collectgarbage();\n"
                  "got.paint(); print(\" \" + got.status());\n"),
              "true true 0");
    g_base_info_unref(type);
    g_base_info_unref(arg);
    g_base_info_unref(fn);
    g_base_info_unref(info);
}

} // namespace
