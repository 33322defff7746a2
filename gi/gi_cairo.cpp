// Where cairo values cross the bridge from native code: a cairo context,
// surface or pattern handed over as a foreign struct of the `cairo`
// namespace (a drawing callback's context, a return value) or held by a
// boxed GValue (a property, a signal argument) becomes an instance of the
// cairo module's own classes, so scripts see one `Context` class whichever
// way the value arrived. The instance owns one cairo reference.
#include <cstring>

#include "tazu_gi.h"
#include "tazu_modules.h"

bool tazu_gi_push_cairo(HSQUIRRELVM vm, GIBaseInfo *info, GType gtype, gpointer pointer, bool owned,
                        SQRESULT *result)
{
    // GType names of cairo's GObject type registrations, and the keys the
    // cairo module knows the same types by.
    static const struct {
        const char *type_name;
        const char *key;
    } names[] = {{"CairoContext", "cairo.Context"},
                 {"CairoSurface", "cairo.Surface"},
                 {"CairoPattern", "cairo.Pattern"}};
    char key[256];
    const char *name = nullptr;
    if (info && g_base_info_get_type(info) == GI_INFO_TYPE_STRUCT &&
        g_struct_info_is_foreign(reinterpret_cast<GIStructInfo *>(info)) &&
        tazu_gi_info_key(info, key, sizeof key)) {
        name = key;
    } else if (gtype != 0 && gtype != TAZU_GTYPE_NONE) {
        const char *type_name = g_type_name(gtype);
        for (const auto &entry : names) {
            if (type_name && std::strcmp(type_name, entry.type_name) == 0)
                name = entry.key;
        }
    }
    return name && tazu_cairo_try_push_foreign(vm, name, pointer, owned, result);
}
