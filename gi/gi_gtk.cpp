// GTK start-up on import. GTK 3 and 4 must be initialised before the first
// widget is made, and a widget made earlier crashes inside GTK (GTK 4 with
// a segmentation fault, GTK 3 with a fatal error). Importing the `Gtk`
// namespace therefore initialises GTK once, through `gtk_init_check`, so
// that a script may create widgets straight away; a later `Gtk.init()` of
// the script does nothing more. When no display can be opened the import
// still succeeds (enumerations, constants and non-widget types work), and
// every attempt to create a widget raises an error instead of crashing.
// Everything here runs on the script thread.
#include <cstring>

#include "tazu_gi.h"

namespace
{

// gdk_display_get_default of the loaded GDK, found by symbol in its typelib
// so that the runtime links against no GTK version; null until Gtk loads.
// GTK counts itself initialised even when it found no display, so a default
// display is what tells that widgets can be made.
void *(*default_display_fn)() = nullptr;
GType widget_type = 0;

gpointer typelib_symbol(GIRepository *repository, const char *ns, const char *symbol)
{
    GITypelib *typelib = g_irepository_require(repository, ns, nullptr,
                                               static_cast<GIRepositoryLoadFlags>(0), nullptr);
    gpointer address = nullptr;
    return typelib && g_typelib_symbol(typelib, symbol, &address) ? address : nullptr;
}

} // namespace

void tazu_gtk_namespace_loaded(GIRepository *repository)
{
    if (default_display_fn)
        return;
    const char *version = g_irepository_get_version(repository, "Gtk");
    gpointer init_check = typelib_symbol(repository, "Gtk", "gtk_init_check");
    gpointer default_display = typelib_symbol(repository, "Gdk", "gdk_display_get_default");
    if (!version || !init_check || !default_display)
        return;
    GIBaseInfo *widget = g_irepository_find_by_name(repository, "Gtk", "Widget");
    if (widget) {
        widget_type = g_registered_type_info_get_g_type(widget);
        g_base_info_unref(widget);
    }
    default_display_fn = reinterpret_cast<void *(*)()>(default_display);
    // GTK 4 takes no arguments; GTK 3 takes the address of argc and argv,
    // both of which may be null. A second initialisation does nothing.
    if (std::strncmp(version, "3.", 2) == 0)
        reinterpret_cast<gboolean (*)(int *, char ***)>(init_check)(nullptr, nullptr);
    else
        reinterpret_cast<gboolean (*)()>(init_check)();
}

bool tazu_gtk_makes_widget(GType type)
{
    return widget_type != 0 && type != 0 && g_type_is_a(type, widget_type);
}

SQRESULT tazu_gtk_check_widget_creation(HSQUIRRELVM vm, GType type)
{
    if (!tazu_gtk_makes_widget(type) || !default_display_fn || default_display_fn())
        return SQ_OK;
    char text[256];
    g_snprintf(text, sizeof text,
               "tazu: cannot create a %s: GTK is not initialised (no display could be opened)",
               g_type_name(type));
    return sq_throwerror(vm, text);
}
