// Packaged-runtime environment set-up. See tazu_packaged_env.h.
#include "tazu_packaged_env.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "../platform/tazu_platform.h"

// Allocates length + 1 bytes so the copy always ends in a terminator, even when the range holds
// none of its own; null when malloc fails.
char *tazu_win_strdup_range(const char *bytes, size_t length)
{
    char *s = static_cast<char *>(std::malloc(length + 1));
    if (!s)
        return nullptr;
    std::memcpy(s, bytes, length);
    s[length] = '\0';
    return s;
}

char *tazu_win_join(const char *directory, const char *name)
{
    size_t dl = std::strlen(directory), nl = std::strlen(name);
    // A separator goes in only between a non-empty directory and the name, and only when the
    // directory does not already end in one: "usr" and "lib" give "usr", separator, "lib"; "usr/"
    // and "lib" give "usr/lib"; "" and "lib" give "lib".
    bool add_separator = dl > 0 && !tazu_platform_is_separator(directory[dl - 1]);
    // dl + nl + 2 covers the optional separator and the terminator.
    char *s = static_cast<char *>(std::malloc(dl + nl + 2));
    if (!s)
        return nullptr;
    std::memcpy(s, directory, dl);
    size_t at = dl;
    if (add_separator)
        s[at++] = TAZU_DIR_SEPARATOR;
    // Copying nl + 1 bytes brings the name's own terminator along, which ends the result.
    std::memcpy(s + at, name, nl + 1);
    return s;
}

char *tazu_win_dirname_dup(const char *path)
{
    const char *last = nullptr;
    // The whole path is scanned so that last ends on the final separator: "/opt/app/bin/tazu"
    // gives "/opt/app/bin", "tazu" gives "." and "/tazu" gives its first byte alone.
    for (const char *p = path; *p; p++) {
        if (tazu_platform_is_separator(*p))
            last = p;
    }
    if (!last)
        return tazu_win_strdup_range(".", 1);
    if (last == path)
        return tazu_win_strdup_range(path, 1);
    return tazu_win_strdup_range(path, (size_t)(last - path));
}

void tazu_win_prepend_env(const char *variable, const char *value)
{
    if (!value || !*value)
        return;
    const char *old = tazu_platform_getenv(variable);
    // An unset or empty variable gets the value alone, so the list never starts or ends with an
    // empty entry.
    if (!old || !*old) {
        tazu_platform_setenv(variable, value);
        return;
    }
    size_t vl = std::strlen(value), ol = std::strlen(old);
    // Room for the value, one list separator and the old list with its terminator: "a" before "b"
    // gives "a", TAZU_LIST_SEPARATOR, "b".
    char *joined = static_cast<char *>(std::malloc(vl + ol + 2));
    // On allocation failure the variable keeps its old value.
    if (!joined)
        return;
    std::memcpy(joined, value, vl);
    joined[vl] = TAZU_LIST_SEPARATOR;
    std::memcpy(joined + vl + 1, old, ol + 1);
    tazu_platform_setenv(variable, joined);
    std::free(joined);
}

namespace {

// The last path component of a directory equals "bin", ignoring case.
bool is_bin_directory(const char *dir)
{
    size_t len = std::strlen(dir);
    // Trailing separators are dropped first, keeping at least one character, so "C:/app/Bin/"
    // trims to length 10; start then walks back to 7, giving the three characters "Bin", which
    // match. "cabin" spans five characters and does not.
    while (len > 1 && tazu_platform_is_separator(dir[len - 1]))
        len--;
    size_t start = len;
    while (start > 0 && !tazu_platform_is_separator(dir[start - 1]))
        start--;
    return len - start == 3 && strncasecmp(dir + start, "bin", 3) == 0;
}

// Owns the temporary strings of one configuration run.
struct Strings {
    // Caps how many strings one run owns. A run keeps at most 15: exe_dir, prefix, app_share,
    // eleven joined paths and gtk_dirs.
    static constexpr int kMax = 20;
    char *items[kMax] = {};
    int count = 0;
    // Null is passed through without being stored, so a call can be wrapped around an allocation
    // and its result tested afterwards.
    char *keep(char *s)
    {
        if (s && count < kMax)
            items[count++] = s;
        return s;
    }
    // Every kept string is freed when the run returns, whichever of its early returns it takes.
    ~Strings()
    {
        for (int i = 0; i < count; i++)
            std::free(items[i]);
    }
};

}  // namespace

void tazu_configure_packaged_env_for(const char *exe_path)
{
    Strings s;
    char *exe_dir = s.keep(tazu_win_dirname_dup(exe_path));
    if (!exe_dir)
        return;
    // When the executable's directory is named bin, the prefix is its parent; otherwise it is that
    // directory, and prefix aliases exe_dir, which is kept only once. "/opt/app/bin/tazu" gives
    // the prefix "/opt/app" and app_share "/opt/app/share/tazu/app".
    char *prefix = is_bin_directory(exe_dir) ? s.keep(tazu_win_dirname_dup(exe_dir)) : exe_dir;
    if (!prefix)
        return;
    char *app_share = s.keep(tazu_win_join(prefix, "share/tazu/app"));
    // Without a share/tazu/app directory the function returns before any variable is written.
    if (!app_share || !tazu_platform_is_directory(app_share))
        return;

    char *app_resources = s.keep(tazu_win_join(app_share, "resources"));
    char *bin = s.keep(tazu_win_join(prefix, "bin"));
    char *lib = s.keep(tazu_win_join(prefix, "lib"));
    char *share = s.keep(tazu_win_join(prefix, "share"));
    char *etc = s.keep(tazu_win_join(prefix, "etc"));
    char *gtk4 = s.keep(tazu_win_join(prefix, "lib/gtk-4.0"));
    char *gtk3 = s.keep(tazu_win_join(prefix, "lib/gtk-3.0"));
    char *typelibs = s.keep(tazu_win_join(prefix, "lib/girepository-1.0"));
    char *gst = s.keep(tazu_win_join(prefix, "lib/gstreamer-1.0"));
    char *gio = s.keep(tazu_win_join(prefix, "lib/gio/modules"));
    char *pixbuf = s.keep(tazu_win_join(prefix, "lib/gdk-pixbuf-2.0/2.10.0/loaders"));
    // All paths are checked before the first variable is set, so an allocation failure leaves the
    // environment as it was instead of half changed.
    if (!app_resources || !bin || !lib || !share || !etc || !gtk4 || !gtk3 || !typelibs ||
        !gst || !gio || !pixbuf)
        return;
    // Two paths, one list separator and the terminator.
    size_t gtk_len = std::strlen(gtk4) + std::strlen(gtk3) + 2;
    char *gtk_dirs = s.keep(static_cast<char *>(std::malloc(gtk_len)));
    if (!gtk_dirs)
        return;
    // The result is the gtk-4.0 path, the list separator and then the gtk-3.0 path, so the gtk-4.0
    // directory comes first in the list.
    std::memcpy(gtk_dirs, gtk4, std::strlen(gtk4));
    gtk_dirs[std::strlen(gtk4)] = TAZU_LIST_SEPARATOR;
    std::memcpy(gtk_dirs + std::strlen(gtk4) + 1, gtk3, std::strlen(gtk3) + 1);

    tazu_platform_setenv("TAZU_APPDIR", prefix);
    tazu_platform_setenv("TAZU_APP_SHARE", app_share);
    tazu_platform_setenv("TAZU_APP_RESOURCES", app_resources);
    // lib is prepended before bin, so the final PATH starts with bin, then lib, then the old list.
    tazu_win_prepend_env("PATH", lib);
    tazu_win_prepend_env("PATH", bin);
    tazu_win_prepend_env("XDG_DATA_DIRS", share);
    tazu_win_prepend_env("XDG_CONFIG_DIRS", etc);
    // Variables set with plain setenv replace any existing value; the prepended ones keep the old
    // list after the tree's directory.
    tazu_platform_setenv("GTK_DATA_PREFIX", prefix);
    tazu_platform_setenv("GTK_EXE_PREFIX", prefix);
    tazu_win_prepend_env("GTK_PATH", gtk_dirs);
    tazu_win_prepend_env("GI_TYPELIB_PATH", typelibs);
    tazu_win_prepend_env("GST_PLUGIN_PATH", gst);
    tazu_win_prepend_env("GIO_EXTRA_MODULES", gio);
    tazu_platform_setenv("GDK_PIXBUF_MODULEDIR", pixbuf);
}

void tazu_win_configure_packaged_env()
{
    // The buffer is static, so it lives for the whole process; a zero return means the
    // executable's path is unknown, and then nothing is configured.
    static char path[TAZU_MAX_EXE_PATH];
    if (tazu_platform_executable_path(path, sizeof path) == 0)
        return;
    tazu_configure_packaged_env_for(path);
}
