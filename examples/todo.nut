// A GTK 4 window with a header bar, buttons, an entry and a list: a small
// to-do list. Type a task and press Enter or "Add"; tick what is done;
// "Clear done" in the header bar removes the ticked tasks. Closing the
// window ends the program.
//
//     tazu examples/todo.nut

local Gtk = import("Gtk", "4.0");
local GLib = import("GLib");

Gtk.init();

local window = Gtk.Window.new();
window.set_title("To do");
window.set_default_size(360, 420);

local header = Gtk.HeaderBar.new();
local clear = Gtk.Button.new_with_label("Clear done");
header.pack_end(clear);
window.set_titlebar(header);

local entry = Gtk.Entry.new();
entry.set_placeholder_text("What needs doing?");
entry.set_hexpand(true);
local add = Gtk.Button.new_with_label("Add");

local input_row = Gtk.Box.new(Gtk.Orientation.horizontal, 6);
input_row.append(entry);
input_row.append(add);

local list = Gtk.ListBox.new();
list.set_selection_mode(Gtk.SelectionMode.none);
local scroller = Gtk.ScrolledWindow.new();
scroller.set_vexpand(true);
scroller.set_child(list);

local status = Gtk.Label.new("");
status.set_xalign(0.0);

local content = Gtk.Box.new(Gtk.Orientation.vertical, 6);
foreach (side in ["top", "bottom", "start", "end"])
    content["set_margin_" + side](12);
content.append(input_row);
content.append(scroller);
content.append(status);
window.set_child(content);

// One check button per task, in the order they were added.
local tasks = [];

local function update_status() {
    local done = tasks.filter(@(i, check) check.get_active()).len();
    status.set_text(format("%d of %d done", done, tasks.len()));
}

local function add_task() {
    local text = strip(entry.get_text());
    if (text == "")
        return;
    local check = Gtk.CheckButton.new_with_label(text);
    check.connect("toggled", update_status);
    list.append(check);
    tasks.append(check);
    entry.set_text("");
    update_status();
}

add.connect("clicked", add_task);
entry.connect("activate", add_task);
clear.connect("clicked", function() {
    local keep = [];
    foreach (check in tasks) {
        if (check.get_active())
            list.remove(check.get_parent()); // the row the list box made for it
        else
            keep.append(check);
    }
    tasks = keep;
    update_status();
});

local loop = GLib.MainLoop.new(null, false);
window.connect("close-request", function() {
    loop.quit();
    return false; // let the window close
});

update_status();
window.present();
loop.run();
