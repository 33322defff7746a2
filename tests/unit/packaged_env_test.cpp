// The packaged-runtime environment: path helpers and the layout detection,
// on temporary directory trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tazu_packaged_env.h"

namespace fs = std::filesystem;

// Takes a heap string returned by the helpers, frees it with std::free and turns a null result
// into "(null)", so a null shows up as a failed comparison instead of a crash.
static std::string take(char *s)
{
    std::string r = s ? s : "(null)";
    std::free(s);
    return r;
}

TEST(PackagedEnv, JoinAndDirname)
{
    EXPECT_EQ(take(tazu_win_join("/opt/app", "bin")), "/opt/app/bin");
    // A trailing slash on the base is not doubled, and an empty base yields the part alone.
    EXPECT_EQ(take(tazu_win_join("/opt/app/", "bin")), "/opt/app/bin");
    EXPECT_EQ(take(tazu_win_join("", "bin")), "bin");
    EXPECT_EQ(take(tazu_win_dirname_dup("/opt/app/bin/tazu")), "/opt/app/bin");
    // A path directly under the root keeps "/", and a bare name with no slash gives ".".
    EXPECT_EQ(take(tazu_win_dirname_dup("/tazu")), "/");
    EXPECT_EQ(take(tazu_win_dirname_dup("tazu")), ".");
    EXPECT_EQ(take(tazu_win_dirname_dup("a/b")), "a");
    EXPECT_EQ(take(tazu_win_strdup_range("abcdef", 3)), "abc");
}

class EnvGuard : public ::testing::Test {
protected:
    // Only 14 names are filled in, so the rest of the array is null and SetUp's loop stops at the
    // first null; TAZU_TEST_LIST is listed so the prepend test's scratch variable is restored too.
    const char *names[16] = {"TAZU_APPDIR",      "TAZU_APP_SHARE",   "TAZU_APP_RESOURCES",
                             "PATH",             "XDG_DATA_DIRS",    "XDG_CONFIG_DIRS",
                             "GTK_DATA_PREFIX",  "GTK_EXE_PREFIX",   "GTK_PATH",
                             "GI_TYPELIB_PATH",  "GST_PLUGIN_PATH",  "GIO_EXTRA_MODULES",
                             "GDK_PIXBUF_MODULEDIR", "TAZU_TEST_LIST", nullptr};
    std::map<std::string, std::string> saved;
    // Kept apart from saved so TearDown can unset a variable that did not exist, rather than leave
    // it set to an empty string.
    std::map<std::string, bool> was_set;
    fs::path root;

    void SetUp() override
    {
        for (int i = 0; names[i]; i++) {
            const char *v = std::getenv(names[i]);
            was_set[names[i]] = v != nullptr;
            if (v)
                saved[names[i]] = v;
        }
        // The process id keeps concurrent test runs out of each other's trees, and removing the
        // tree first clears leftovers from an earlier run with the same id.
        root = fs::temp_directory_path() / ("tazu-env-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        // The configure calls change the real process environment, so every listed variable is put
        // back before the next test.
        for (auto &[name, set] : was_set) {
            if (set)
                setenv(name.c_str(), saved[name].c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }
    static std::string env(const char *name)
    {
        const char *v = std::getenv(name);
        return v ? v : "(unset)";
    }
};

TEST_F(EnvGuard, PrependToListVariable)
{
    // Starting unset means the first prepend gives "/a" with no separator.
    unsetenv("TAZU_TEST_LIST");
    tazu_win_prepend_env("TAZU_TEST_LIST", "/a");
    EXPECT_EQ(env("TAZU_TEST_LIST"), "/a");
    tazu_win_prepend_env("TAZU_TEST_LIST", "/b");
    EXPECT_EQ(env("TAZU_TEST_LIST"), "/b:/a");
    // An empty entry leaves the list unchanged.
    tazu_win_prepend_env("TAZU_TEST_LIST", "");
    EXPECT_EQ(env("TAZU_TEST_LIST"), "/b:/a");
    // A variable that is set but empty is treated like an unset one: "/c", not "/c:".
    setenv("TAZU_TEST_LIST", "", 1);
    tazu_win_prepend_env("TAZU_TEST_LIST", "/c");
    EXPECT_EQ(env("TAZU_TEST_LIST"), "/c");
}

TEST_F(EnvGuard, BinDirectoryInAnyCaseMakesItsParentThePrefix)
{
    // The mixed-case "BiN" checks that the bin name is matched in any case, and share/tazu/app
    // marks the packaged layout under the parent.
    fs::create_directories(root / "BiN");
    fs::create_directories(root / "share/tazu/app");
    setenv("PATH", "/usr/bin", 1);
    unsetenv("GI_TYPELIB_PATH");
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    std::string exe = (root / "BiN/tazu").string();
    tazu_configure_packaged_env_for(exe.c_str());
    std::string p = root.string();
    EXPECT_EQ(env("TAZU_APPDIR"), p);
    EXPECT_EQ(env("TAZU_APP_SHARE"), p + "/share/tazu/app");
    EXPECT_EQ(env("TAZU_APP_RESOURCES"), p + "/share/tazu/app/resources");
    EXPECT_EQ(env("PATH"), p + "/bin:" + p + "/lib:/usr/bin");
    EXPECT_EQ(env("XDG_DATA_DIRS"), p + "/share:/usr/share");
    EXPECT_EQ(env("GI_TYPELIB_PATH"), p + "/lib/girepository-1.0");
    // rfind at position 0 checks only the start, so entries that follow the packaged ones do not
    // matter.
    EXPECT_EQ(env("GTK_PATH").rfind(p + "/lib/gtk-4.0:" + p + "/lib/gtk-3.0", 0), 0u);
    EXPECT_EQ(env("GTK_DATA_PREFIX"), p);
    EXPECT_EQ(env("GTK_EXE_PREFIX"), p);
    EXPECT_EQ(env("GDK_PIXBUF_MODULEDIR"), p + "/lib/gdk-pixbuf-2.0/2.10.0/loaders");
    EXPECT_EQ(env("GIO_EXTRA_MODULES").rfind(p + "/lib/gio/modules", 0), 0u);
    EXPECT_EQ(env("GST_PLUGIN_PATH").rfind(p + "/lib/gstreamer-1.0", 0), 0u);
}

TEST_F(EnvGuard, OtherDirectoryIsItselfThePrefix)
{
    fs::create_directories(root / "app/share/tazu/app");
    std::string exe = (root / "app/tazu").string();
    tazu_configure_packaged_env_for(exe.c_str());
    EXPECT_EQ(env("TAZU_APPDIR"), (root / "app").string());
}

TEST_F(EnvGuard, NoLayoutChangesNothing)
{
    // A bin directory without share/tazu/app below its parent is no layout, so PATH and
    // TAZU_APPDIR stay as they were.
    fs::create_directories(root / "bin");
    setenv("PATH", "/usr/bin", 1);
    unsetenv("TAZU_APPDIR");
    std::string exe = (root / "bin/tazu").string();
    tazu_configure_packaged_env_for(exe.c_str());
    EXPECT_EQ(env("PATH"), "/usr/bin");
    EXPECT_EQ(env("TAZU_APPDIR"), "(unset)");
}
