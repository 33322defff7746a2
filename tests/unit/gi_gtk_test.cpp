// A GTK 4 window in a real display: a button's `clicked` emitted from a
// script, `notify::label` observed, the window destroyed and disposed, and
// the script's main loop quitting by itself (a watchdog timeout quits it too, and fails
// the test). Needs a display: CTest runs it under xvfb-run and
// dbus-run-session; without a display it is skipped.
#include "gi_classes_fixture.h"

namespace
{

class GtkWindowTest : public GiClassesTest
{
  protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY"))
            GTEST_SKIP() << "no display";
        GError *error = nullptr;
        ASSERT_TRUE(g_irepository_require(nullptr, "Gtk", "4.0", GIRepositoryLoadFlags(0), &error))
            << (error ? error->message : "Gtk 4.0");
        GiClassesTest::SetUp();
    }
};

TEST_F(GtkWindowTest, ButtonSignalsInARealWindow)
{
    for (const char *name : {"init", "Window", "Button"})
        expose("Gtk", name);
    for (const char *name : {"MainLoop", "timeout_add", "idle_add"})
        expose("GLib", name);
    expose("Gio", "ListModel");
    EXPECT_EQ(
        script(R"(
        Gtk.init()
        local loop = GLib.MainLoop.new(null, false)
        local log = []
        local win = tazu.new_object(Gtk.Window, {title = "tazu"})
        local button = Gtk.Button.new_with_label("first")
        win.set_child(button)
        button.connect("clicked", function() { log.append("clicked " + button.label) })
        button.connect("notify::label", function(param) { log.append("notify " + param.name) })
        win.connect("destroy", function() { log.append("destroyed"); loop.quit() })
        win.present()
        GLib.timeout_add(0, 10000, function() { log.append("watchdog"); loop.quit(); return false })
        GLib.idle_add(0, function() {
            button.emit("clicked")
            button.label = "second"
            button.emit("clicked")
            win.destroy()
            log.append("toplevels " + Gtk.Window.get_toplevels().get_n_items())
            // GTK has let the window go, the script still holds it:
            // disposing it runs its destroy handlers.
            win.run_dispose()
            return false
        })
        loop.run()
        // The last reference of a widget goes: it is disposed there and
        // then, and its destroy handler runs inside the assignment.
        local other = Gtk.Button.new()
        other.connect("destroy", function() { log.append("other destroyed") })
        other = null
        log.append("after other")
        foreach (line in log)
            say(line)
    )"),
        "clicked first\nnotify label\nclicked second\ntoplevels 0\ndestroyed\nother destroyed\n"
        "after other\n")
        << errors;
}

} // namespace
