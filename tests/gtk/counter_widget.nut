// Drives examples/counter_widget.nut: a GTK4 widget subclass built from a
// template. Once the window is shown, reads the template children, clicks
// the script-typed button the template made (its overridden "clicked"
// emits "stepped", which the template connected to a method of the widget),
// sets the "count" property from the script, and closes the window when the
// "limit-reached" signal has turned the button off.
local Gtk = import("Gtk", "4.0");
local ui = import("lib/widgets.nut");

local window = null;
ui.watchdog(20, function() {
    if (window)
        window.close();
});

ui.poll(50, function() {
    window = Gtk.Window.list_toplevels().len() ? Gtk.Window.list_toplevels()[0] : null;
    if (window == null || !window.get_visible())
        return false;
    local counter = window.get_child();
    print("widget: " + (counter instanceof CounterWidget) + " " + (counter instanceof Gtk.Box) + "\n");
    local stepper = counter.stepper;
    // Made by GTK's builder from the template, wrapped in the script class.
    print("stepper: " + (stepper instanceof Stepper) + " step " + stepper.step + " label " +
          stepper.get_label() + "\n");
    print("label: " + counter.label.get_text() + "\n");
    stepper.emit("clicked");
    print("after one click: " + counter.count + ", " + counter.label.get_text() + "\n");
    counter.count = 3;
    print("after setting count: " + counter.label.get_text() + "\n");
    stepper.emit("clicked");
    stepper.emit("clicked");
    print("after two more clicks: " + counter.count + ", button sensitive " +
          stepper.get_sensitive() + "\n");
    window.close();
    return true;
});

print("example returned " + import("../../examples/counter_widget.nut") + "\n");
