// Drives examples/todo.nut in a real window: adds tasks through the entry,
// the "Add" button and Enter, ticks one, clears it with the header bar's
// button, then closes the window, which ends the example's main loop.
local Gtk = import("Gtk", "4.0");
local ui = import("lib/widgets.nut");

local function close_all() {
    local toplevels = Gtk.Window.get_toplevels();
    for (local i = toplevels.get_n_items() - 1; i >= 0; i--)
        toplevels.get_item(i).close();
}
ui.watchdog(20, close_all);

ui.poll(50, function() {
    local toplevels = Gtk.Window.get_toplevels();
    if (toplevels.get_n_items() == 0)
        return false;
    local window = toplevels.get_item(0);
    print("title: " + window.get_title() + "\n");

    local entry = ui.of_class(window, Gtk.Entry);
    local add = ui.button(window, "Add");
    local clear = ui.button(window, "Clear done");
    local list = ui.of_class(window, Gtk.ListBox);
    local status = ui.find(window, @(w) w instanceof Gtk.Label && w.get_text().find(" done") != null);
    print("status: " + status.get_text() + "\n");

    entry.set_text("buy milk");
    add.emit("clicked");
    entry.set_text("  write tests ");
    entry.emit("activate");
    entry.set_text("   "); // blank: nothing is added
    add.emit("clicked");
    print("after adding: " + status.get_text() + ", entry now '" + entry.get_text() + "'\n");

    local first = list.get_row_at_index(0).get_child();
    first.set_active(true);
    print("after ticking '" + first.get_label() + "': " + status.get_text() + "\n");

    clear.emit("clicked");
    local left = [];
    for (local i = 0; list.get_row_at_index(i) != null; i++)
        left.append(list.get_row_at_index(i).get_child().get_label());
    print("after clearing: " + status.get_text() + ", left: " + left.reduce(@(a, b) a + ", " + b) +
          "\n");

    window.close();
    return true;
});

import("../../examples/todo.nut");
print("the example's main loop has ended\n");
