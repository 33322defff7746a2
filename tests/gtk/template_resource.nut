// A widget template loaded from a GResource (template_resource): the
// resource bundle is compiled into a temporary directory, registered, and a
// script subclass of Gtk.Box takes its template from it; the template child
// and a template callback bound to a method of the class are checked. Then
// GTK itself emits two signals the script declared, through signal
// actions. The script ends without a main loop.
local Gtk = import("Gtk", "4.0");
local Gio = import("Gio");
local GLib = import("GLib");
Gtk.init();

local dir = GLib.dir_make_tmp("tazu-template-XXXXXX");
local function write(name, text) {
    local f = file(dir + "/" + name, "w");
    foreach (c in text)
        f.writen(c, 'b');
    f.close();
}
write("greeter.ui", @"<interface>
  <template class='TazuResourceGreeter' parent='GtkBox'>
    <child>
      <object class='GtkButton' id='button'>
        <property name='label'>Greet</property>
        <signal name='clicked' handler='on_clicked'/>
      </object>
    </child>
  </template>
</interface>");
write("bundle.xml", @"<gresources><gresource prefix='/org/tazu/test'>
  <file>greeter.ui</file></gresource></gresources>");
local status = system("glib-compile-resources --sourcedir=" + dir + " --target=" + dir +
                      "/bundle.gresource " + dir + "/bundle.xml");
print("compiled: " + (status == 0) + "\n");
Gio.resources_register(Gio.Resource.load(dir + "/bundle.gresource"));
foreach (name in ["greeter.ui", "bundle.xml", "bundle.gresource"])
    remove(dir + "/" + name);
GLib.rmdir(dir);

Greeter <- tazu.register_class({name = "TazuResourceGreeter", parent = Gtk.Box}, {
    template_resource = "/org/tazu/test/greeter.ui",
    children = ["button"],
    signals = {
        reset = {flags = ["run-last", "action"]},
        greet = {params = ["string", "int"], flags = ["action"]},
    },
});
function Greeter::on_clicked(button) {
    print("clicked: " + button.get_label() + " in " + (this instanceof Greeter) + "\n");
}

local greeter = tazu.new_object(Greeter, {});
print("child: " + greeter.button.get_label() + "\n");
greeter.button.emit("clicked");

greeter.connect("reset", @() print("reset emitted by GTK\n"));
greeter.connect("greet", @(who, times) print("greet " + who + " " + times + " emitted by GTK\n"));
print("activated: " + Gtk.SignalAction.new("reset").activate(0, greeter, null) + "\n");
local args = GLib.Variant.new_tuple([GLib.Variant.new_string("you"), GLib.Variant.new_int32(3)]);
print("activated: " + Gtk.SignalAction.new("greet").activate(0, greeter, args) + "\n");
