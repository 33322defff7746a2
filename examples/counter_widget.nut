// A GTK4 widget written as a script subclass: CounterWidget is a Gtk.Box
// built from a template, with a "count" property, a "limit-reached" signal,
// template children read as members ("label", "stepper") and a template
// callback that is a method of the class. Its "Add" button is itself a
// script type, Stepper: a Gtk.Button whose "clicked" virtual function is
// overridden to emit a signal of its own, "stepped", with its "step"
// property, which the template sets to 2.
//
//     tazu examples/counter_widget.nut

local Gtk = import("Gtk", "4.0");
local GLib = import("GLib");
Gtk.init();

Stepper <- tazu.register_class({
    name = "TazuExampleStepper",
    parent = Gtk.Button,
    overrides = {
        // The class handler of "clicked": emits "stepped", then lets
        // Gtk.Button do its own work.
        clicked = function(self) {
            self.emit("stepped", self.step);
            tazu.chain_up();
        },
    },
}, {
    properties = {
        step = {type = "int", default_value = 1, minimum = 1, maximum = 100},
    },
    signals = {
        stepped = {params = ["int"]},
    },
});

CounterWidget <- tazu.register_class({
    name = "TazuExampleCounter",
    parent = Gtk.Box,
}, {
    properties = {
        count = {type = "int", default_value = 0, minimum = 0},
        limit = {type = "int", default_value = 10, minimum = 1},
    },
    signals = {
        ["limit-reached"] = {params = ["int"]},
    },
    template = @"
<interface>
  <template class='TazuExampleCounter' parent='GtkBox'>
    <property name='orientation'>vertical</property>
    <property name='spacing'>6</property>
    <signal name='notify::count' handler='on_count_changed'/>
    <child>
      <object class='GtkLabel' id='label'>
        <property name='label'>Count: 0</property>
      </object>
    </child>
    <child>
      <object class='TazuExampleStepper' id='stepper'>
        <property name='label'>Add 2</property>
        <property name='step'>2</property>
        <signal name='stepped' handler='on_stepped'/>
      </object>
    </child>
  </template>
</interface>",
    children = ["label", "stepper"],
});

// Template callbacks: methods called on the widget with the signal's values,
// the emitter first.
function CounterWidget::on_stepped(stepper, step) {
    count += step;
}

function CounterWidget::on_count_changed(self, property) {
    label.set_text("Count: " + count);
    if (count >= limit)
        emit("limit-reached", count);
}

local window = Gtk.Window.new();
window.set_title("Counter widget");
local counter = tazu.new_object(CounterWidget, {limit = 6});
counter.connect("limit-reached", function(count) {
    print("limit reached at " + count + "\n");
    counter.stepper.set_sensitive(false);
});
window.set_child(counter);

local loop = GLib.MainLoop.new(null, false);
window.connect("close-request", function() {
    loop.quit();
    return false;
});
window.present();
loop.run();
return 0;
