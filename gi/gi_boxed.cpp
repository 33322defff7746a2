// The boxed ownership registry: which native GVariant, GBytes and boxed
// pointers a script instance owns, and the release hook that frees them.
//
// The registry is process-wide (release hooks run during collection in any
// VM of the process), maps a native pointer to the GType that frees it, and
// is guarded by `tazu_boxed_owners_mu`, held only around each lookup or
// change; the freeing itself runs outside the lock because a boxed free
// function may finalize objects whose release ends up here again.
#include "tazu_gi.h"

namespace
{

GMutex tazu_boxed_owners_mu;
GHashTable *tazu_boxed_owners = nullptr; // pointer -> GType (as a pointer)

bool is_tracked_type(GType gtype)
{
    return gtype == G_TYPE_VARIANT || gtype == G_TYPE_BYTES || gtype == TAZU_GTYPE_BOXED ||
           g_type_is_a(gtype, G_TYPE_BOXED);
}

void free_by_type(gpointer pointer, GType gtype)
{
    if (gtype == G_TYPE_VARIANT)
        g_variant_unref(static_cast<GVariant *>(pointer));
    else if (gtype == G_TYPE_BYTES)
        g_bytes_unref(static_cast<GBytes *>(pointer));
    else
        g_boxed_free(gtype, pointer);
}

SQInteger release_owned_boxed(SQUserPointer pointer, SQInteger)
{
    if (!pointer)
        return 1;
    GType gtype = 0;
    g_mutex_lock(&tazu_boxed_owners_mu);
    if (tazu_boxed_owners) {
        gpointer value = nullptr;
        if (g_hash_table_lookup_extended(tazu_boxed_owners, pointer, nullptr, &value)) {
            gtype = GPOINTER_TO_SIZE(value);
            g_hash_table_remove(tazu_boxed_owners, pointer);
        }
    }
    g_mutex_unlock(&tazu_boxed_owners_mu);
    if (gtype)
        free_by_type(pointer, gtype);
    return 1;
}

} // namespace

void tazu_boxed_track_ownership(HSQUIRRELVM vm, SQInteger index, gpointer pointer, GType gtype)
{
    if (!pointer || gtype == 0 || gtype == TAZU_GTYPE_NONE || !is_tracked_type(gtype))
        return;
    g_mutex_lock(&tazu_boxed_owners_mu);
    if (!tazu_boxed_owners)
        tazu_boxed_owners = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_insert(tazu_boxed_owners, pointer, GSIZE_TO_POINTER(gtype));
    g_mutex_unlock(&tazu_boxed_owners_mu);
    sq_setreleasehook(vm, index, release_owned_boxed);
}

GType tazu_boxed_owned_type(gpointer pointer)
{
    GType gtype = 0;
    g_mutex_lock(&tazu_boxed_owners_mu);
    if (tazu_boxed_owners)
        gtype = GPOINTER_TO_SIZE(g_hash_table_lookup(tazu_boxed_owners, pointer));
    g_mutex_unlock(&tazu_boxed_owners_mu);
    return gtype;
}
