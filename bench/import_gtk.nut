// Start-up with GTK: imports Gtk 4.0 (and with it every namespace it
// depends on) and exits.
import("Gtk", "4.0");
