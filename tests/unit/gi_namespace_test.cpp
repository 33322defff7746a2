// Pieces of namespace loading that scripts cannot reach: how a dependency
// string splits into name and version, and the failure text thrown when the
// repository gives neither a typelib nor a GError (it always gives one for
// a missing typelib).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tazu_gi.h"

namespace
{

struct SplitCase {
    std::string dependency;
    std::string name;
    const char *version; // null: no version
};

TEST(GiNamespaceTest, DependencyStringsSplitAtTheLastDash)
{
    const std::string long_name(200, 'N');
    const SplitCase cases[] = {
        {"GLib-2.0", "GLib", "2.0"},
        {"Gtk-4.0", "Gtk", "4.0"},
        {"Multi-Part-Name-1.0", "Multi-Part-Name", "1.0"},
        {"NoVersion", "NoVersion", nullptr},
        {"-2.0", "-2.0", nullptr}, // the only dash is the first character
        {"Trailing-", "Trailing", ""},
        {"", "", nullptr},
        {long_name + "-1.0", std::string(127, 'N'), "1.0"},
        {long_name, std::string(127, 'N'), nullptr},
    };
    for (const SplitCase &c : cases) {
        char name[128];
        const char *version = tazu_gi_split_dependency(c.dependency.c_str(), name);
        EXPECT_EQ(std::string(name), c.name) << c.dependency;
        if (c.version)
            EXPECT_STREQ(version, c.version) << c.dependency;
        else
            EXPECT_EQ(version, nullptr) << c.dependency;
    }
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv
{
  public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::optional<std::string> old_;
};

std::string failure_text(const char *ns, const char *version)
{
    char *text = tazu_gi_namespace_failure_text(ns, version);
    std::string s = text;
    g_free(text);
    return s;
}

std::string search_path_text()
{
    std::string s;
    for (GSList *entry = g_irepository_get_search_path(); entry; entry = entry->next) {
        if (!s.empty())
            s += ';';
        s += static_cast<const char *>(entry->data);
    }
    return s.empty() ? "<empty>" : s;
}

TEST(GiNamespaceTest, FailureTextNamesWhereTypelibsWereSought)
{
    ScopedEnv typelib_path("GI_TYPELIB_PATH", nullptr);
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // The search path is known once the repository exists.
    g_irepository_get_default();
    ASSERT_NE(search_path_text(), "<empty>");
    EXPECT_EQ(failure_text("Missing", nullptr),
              "failed to load GI namespace 'Missing' version '<default>': g_irepository_require "
              "returned no typelib and no GError; GI_TYPELIB_PATH=<unset>; GI search path=" +
                  search_path_text() + "; PATH=/usr/bin:/bin");
}

TEST(GiNamespaceTest, FailureTextShowsSetVariablesAndTreatsEmptyAsUnset)
{
    {
        ScopedEnv typelib_path("GI_TYPELIB_PATH", "/opt/a:/opt/b");
        ScopedEnv path("PATH", "");
        std::string text = failure_text("Gtk", "4.0");
        EXPECT_EQ(text.rfind("failed to load GI namespace 'Gtk' version '4.0': ", 0), 0u) << text;
        EXPECT_NE(text.find("; GI_TYPELIB_PATH=/opt/a:/opt/b; GI search path="), std::string::npos)
            << text;
        EXPECT_EQ(text.substr(text.size() - 14), "; PATH=<unset>") << text;
    }
    {
        ScopedEnv typelib_path("GI_TYPELIB_PATH", "");
        ScopedEnv path("PATH", nullptr);
        std::string text = failure_text(nullptr, nullptr);
        EXPECT_EQ(text.rfind("failed to load GI namespace '<null>' version '<default>'", 0), 0u)
            << text;
        EXPECT_NE(text.find("; GI_TYPELIB_PATH=<unset>; "), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 14), "; PATH=<unset>") << text;
    }
}

} // namespace
