// Script subclasses of GObject classes: `tazu.register_class` registers a
// new GType derived from an introspected class, and `tazu.chain_up` calls
// the parent's implementation from inside an override.
//
// Each registered type has one class data record, made at registration and
// never freed (GLib keeps the type for the life of the process). When the
// type's class is initialised, every override named in the record gets a
// trampoline: a libffi closure written into the virtual function's slot of
// the class structure (or of an interface's vtable), which calls the script
// closure and converts its result back. The record keeps the slot's previous
// content, the parent implementation, for `chain_up`.
//
// Overrides run on the root VM of the VM that registered the class (a
// coroutine that called `register_class` may be long gone when C calls an
// override), on the thread that registered it: a call C makes on another
// thread is handed to that thread's main context and waits, as callbacks
// are. The active-override stack, which tells `chain_up` whose parent to
// call with which arguments, is therefore only touched on the script
// thread.
#include <cstring>
#include <vector>

#include "tazu_gi.h"
#include "tazu_host.h"

namespace
{

// One installed override.
struct Trampoline {
    HSQUIRRELVM vm = nullptr; // the root VM the override runs on
    SQObject closure{};       // strong reference, for the life of the process
    GIVFuncInfo *vfunc = nullptr;
    const char *name = nullptr; // the virtual function's name (owned by `vfunc`)
    ffi_closure *closure_mem = nullptr;
    gpointer code = nullptr;
    ffi_cif cif{};
    ffi_type **arg_types = nullptr; // instance, parameters, then GError ** when it throws
    int n_args = 0;
    bool throws = false;
    gpointer parent_impl = nullptr;  // what the slot held before
    GThread *owner = nullptr;        // the script thread
    GMainContext *context = nullptr; // its thread-default context, referenced
    TazuFfiSignature sig;            // the parameters after the instance, and the result
};

// Where an override goes: a virtual function of the class structure or of
// the vtable of one interface.
struct OverrideTarget {
    GIVFuncInfo *vfunc = nullptr; // referenced
    GType interface_type = 0;     // 0: the class structure
    gint offset = -1;             // in the class structure or the vtable
};

struct ClassData {
    HSQUIRRELVM vm = nullptr;        // the root VM of the VM that registered the type
    GThread *owner = nullptr;        // the thread that registered it
    GMainContext *context = nullptr; // its thread-default context then, referenced
    GType gtype = 0;
    GType parent_gtype = 0;
    GIObjectInfo *parent_info = nullptr; // referenced
    // Virtual-function name (owned copy) to a heap copy of the closure,
    // held by a strong reference.
    GHashTable *overrides = nullptr;
    std::vector<Trampoline *> trampolines;
    TazuScriptType *script_type = nullptr; // properties, signals, template; or null
};

// The interface an interface_init call is for.
struct InterfaceData {
    ClassData *data;
    GType interface_type;
};

struct ActiveCall {
    void **args;
    Trampoline *trampoline;
};

// The overrides running now, newest last.
GArray *tazu_active_calls = nullptr;

constexpr guint OFFSET_UNKNOWN = 0xFFFF;
constexpr const char *SCRIPT_ERROR_DOMAIN = "tazu-script-error-quark";

// The key of the class data on the GType of each script type.
GQuark data_quark()
{
    return g_quark_from_static_string("tazu-class-data");
}

// Reads field `name` of the table at index 2 with a raw get; false with
// nothing pushed when it is missing.
bool push_field(HSQUIRRELVM vm, const char *name)
{
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, 2)))
        return true;
    sq_reseterror(vm);
    return false;
}

// The virtual function `name` of an object info or one of its parents,
// referenced, with the info that declares it (referenced) in `*owner`.
GIVFuncInfo *find_object_vfunc(GIObjectInfo *info, const char *name, GIObjectInfo **owner)
{
    GIObjectInfo *current = g_base_info_ref(info);
    while (current) {
        if (GIVFuncInfo *vfunc = g_object_info_find_vfunc(current, name)) {
            *owner = current;
            return vfunc;
        }
        GIObjectInfo *parent = g_object_info_get_parent(current);
        g_base_info_unref(current);
        current = parent;
    }
    return nullptr;
}

// The offset of virtual function `name` in the class structure of `info`
// or one of its parents: the field of that name, or -1.
gint class_field_offset(GIObjectInfo *info, const char *name)
{
    GIObjectInfo *current = g_base_info_ref(info);
    gint offset = -1;
    while (current && offset < 0) {
        if (GIStructInfo *klass = g_object_info_get_class_struct(current)) {
            if (GIFieldInfo *field = g_struct_info_find_field(klass, name)) {
                offset = g_field_info_get_offset(field);
                g_base_info_unref(field);
            }
            g_base_info_unref(klass);
        }
        if (offset >= 0)
            break;
        GIObjectInfo *parent = g_object_info_get_parent(current);
        g_base_info_unref(current);
        current = parent;
    }
    if (current)
        g_base_info_unref(current);
    return offset;
}

// The offset of an interface's virtual function in its vtable: the
// function's own offset, else the field of that name in the interface
// structure, else -1.
gint interface_vfunc_offset(GIInterfaceInfo *iface, GIVFuncInfo *vfunc)
{
    gint offset = g_vfunc_info_get_offset(vfunc);
    if (offset >= 0 && static_cast<guint>(offset) != OFFSET_UNKNOWN)
        return offset;
    offset = -1;
    if (GIStructInfo *klass = g_interface_info_get_iface_struct(iface)) {
        if (GIFieldInfo *field = g_struct_info_find_field(klass, g_base_info_get_name(vfunc))) {
            offset = g_field_info_get_offset(field);
            g_base_info_unref(field);
        }
        g_base_info_unref(klass);
    }
    return offset;
}

// Finds virtual function `name` among the interfaces `types`; fills
// `target` and returns true when one declares it.
bool find_interface_vfunc(const std::vector<GType> &types, const char *name, OverrideTarget *target)
{
    for (GType type : types) {
        GIBaseInfo *info = g_irepository_find_by_gtype(nullptr, type);
        if (!info)
            continue;
        if (g_base_info_get_type(info) == GI_INFO_TYPE_INTERFACE) {
            if (GIVFuncInfo *vfunc = g_interface_info_find_vfunc(info, name)) {
                target->vfunc = vfunc;
                target->interface_type = type;
                target->offset = interface_vfunc_offset(info, vfunc);
                g_base_info_unref(info);
                return true;
            }
        }
        g_base_info_unref(info);
    }
    return false;
}

// The interfaces a type of this class data may override virtual functions
// of: those declared for the script type, then those the parent implements.
std::vector<GType> overridable_interfaces(ClassData *data)
{
    std::vector<GType> types = tazu_script_type_interfaces(data->script_type);
    guint count = 0;
    GType *inherited = g_type_interfaces(data->parent_gtype, &count);
    for (guint i = 0; i < count; i++)
        types.push_back(inherited[i]);
    g_free(inherited);
    return types;
}

// Where override `name` goes: a virtual function of the parent class chain
// first, then of an interface. False when there is none (target unset).
bool find_target(ClassData *data, const char *name, OverrideTarget *target)
{
    GIObjectInfo *owner = nullptr;
    if (GIVFuncInfo *vfunc = find_object_vfunc(data->parent_info, name, &owner)) {
        target->vfunc = vfunc;
        target->interface_type = 0;
        gint offset = g_vfunc_info_get_offset(vfunc);
        if (offset < 0 || static_cast<guint>(offset) == OFFSET_UNKNOWN)
            offset = class_field_offset(data->parent_info, name);
        target->offset = offset;
        g_base_info_unref(owner);
        return true;
    }
    return find_interface_vfunc(overridable_interfaces(data), name, target);
}

void warn(const char *format, const char *name, const char *detail = nullptr)
{
    g_log(nullptr, G_LOG_LEVEL_WARNING, format, name, detail);
}

// Sets `*error` (when C asked for one and it is still unset) from the error
// value a raising override left: a GLib.Error instance is copied, a
// tazu.GError instance gives its domain, code and message, anything else
// its text in the runtime's own script-error domain.
void set_gerror_from_script(HSQUIRRELVM vm, GError **error, const char *text)
{
    if (!error || *error)
        return;
    SQInteger top = sq_gettop(vm);
    sq_getlasterror(vm);
    SQUserPointer pointer = nullptr;
    if (sq_gettype(vm, -1) == SQT_INSTANCE &&
        SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &pointer, nullptr, SQFalse)) && pointer &&
        tazu_boxed_owned_type(pointer) == G_TYPE_ERROR) {
        *error = g_error_copy(static_cast<GError *>(pointer));
    } else if (sq_gettype(vm, -1) == SQT_INSTANCE && tazu_gerror_instance_is(vm, -1)) {
        const char *domain = nullptr, *message = nullptr;
        SQInteger code = 0;
        tazu_gerror_read(vm, -1, &domain, &code, &message);
        *error = g_error_new_literal(
            g_quark_from_string(domain && *domain ? domain : SCRIPT_ERROR_DOMAIN),
            static_cast<gint>(code), message ? message : text);
    } else {
        *error = g_error_new_literal(g_quark_from_static_string(SCRIPT_ERROR_DOMAIN), 0, text);
    }
    sq_settop(vm, top);
}

// The text of the VM's last error: a string, else "<no error message>".
// Valid while the error value lives.
const char *last_error_text(HSQUIRRELVM vm)
{
    const char *text = nullptr;
    sq_getlasterror(vm);
    if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &text)))
        text = nullptr;
    sq_pop(vm, 1);
    if (text)
        return text;
    // A GError instance is known by its message.
    sq_getlasterror(vm);
    if (sq_gettype(vm, -1) == SQT_INSTANCE && tazu_gerror_instance_is(vm, -1)) {
        const char *domain = nullptr;
        SQInteger code = 0;
        tazu_gerror_read(vm, -1, &domain, &code, &text);
    }
    sq_pop(vm, 1);
    return text ? text : "<no error message>";
}

// In parameters that C hands over with full transfer, which the override
// receives as borrowed values and which are released once it returned (so
// that `chain_up` can still pass them to the parent).
bool handed_over_later(const TazuFfiSignature::Param &p)
{
    if (p.direction != GI_DIRECTION_IN || p.transfer == GI_TRANSFER_NOTHING)
        return false;
    GITypeTag tag = g_type_info_get_tag(p.type);
    if (tag == GI_TYPE_TAG_UTF8 || tag == GI_TYPE_TAG_FILENAME)
        return true;
    if (tag != GI_TYPE_TAG_INTERFACE)
        return false;
    TazuGiInfoRef iface(g_type_info_get_interface(p.type));
    GIInfoType kind = iface.info ? g_base_info_get_type(iface.info) : GI_INFO_TYPE_INVALID;
    return kind == GI_INFO_TYPE_OBJECT || kind == GI_INFO_TYPE_INTERFACE;
}

void release_handed_over(Trampoline *t, void **params)
{
    for (size_t i = 0; i < t->sig.params.size(); i++) {
        const TazuFfiSignature::Param &p = t->sig.params[i];
        if (!handed_over_later(p))
            continue;
        gpointer value = *static_cast<gpointer *>(params[i]);
        if (!value)
            continue;
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE)
            tazu_gi_fundamental_unref(value);
        else
            g_free(value);
    }
}

// Runs an override on the script thread.
void run_override_here(Trampoline *t, void *result, void **args)
{
    ffi_type *rtype = t->cif.rtype;
    if (rtype != &ffi_type_void)
        std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    void **params = args + 1;
    GError **error = t->throws ? *static_cast<GError ***>(args[t->n_args - 1]) : nullptr;
    HSQUIRRELVM vm = t->vm;
    if (tazu_signal_vm_is_closing(vm)) {
        release_handed_over(t, params);
        return;
    }
    auto *instance = *static_cast<GObject **>(args[0]);
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, t->closure);
    sq_pushnull(vm);
    // An object being finalized cannot take a reference again: an override
    // of `finalize` sees it as a plain pointer.
    if (instance && G_IS_OBJECT(instance) && g_atomic_int_get(&instance->ref_count) == 0)
        sq_pushuserpointer(vm, instance);
    else
        tazu_push_gobject(vm, instance);
    // In values handed over with full transfer are read as borrowed and
    // released below.
    std::vector<GITransfer> transfers;
    for (auto &p : t->sig.params) {
        transfers.push_back(p.transfer);
        if (handed_over_later(p))
            p.transfer = GI_TRANSFER_NOTHING;
    }
    SQInteger pushed = 2 + t->sig.push_arguments(vm, params);
    for (size_t i = 0; i < transfers.size(); i++)
        t->sig.params[i].transfer = transfers[i];

    if (!tazu_active_calls)
        tazu_active_calls = g_array_new(FALSE, FALSE, sizeof(ActiveCall));
    ActiveCall entry{args, t};
    g_array_append_val(tazu_active_calls, entry);
    // A virtual function that throws reports a raise through its GError:
    // that is an answer, not a fault to print.
    SQRESULT called = sq_call(vm, pushed, SQTrue, t->throws ? SQFalse : SQTrue);
    g_array_set_size(tazu_active_calls, tazu_active_calls->len - 1);

    if (SQ_FAILED(called)) {
        const char *text = last_error_text(vm);
        if (t->throws) {
            set_gerror_from_script(vm, error, text);
        } else {
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, "tazu vfunc '%s' on %s threw: %s", t->name,
                  instance ? G_OBJECT_TYPE_NAME(instance) : "(null)", text);
        }
        if (rtype != &ffi_type_void)
            std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    } else {
        bool returned_true = false;
        t->sig.write_results(vm, sq_gettop(vm), result, rtype, params, &returned_true);
    }
    sq_settop(vm, top);
    release_handed_over(t, params);
    t->sig.finish_invocation();
}

struct OverrideCall {
    Trampoline *t;
    void *result;
    void **args;
};

void run_override_call(void *data)
{
    auto *call = static_cast<OverrideCall *>(data);
    run_override_here(call->t, call->result, call->args);
}

// The override handler: the body of every trampoline. C may call a virtual
// function from another thread (a worker running a task); the script code
// then runs on the script thread while that thread waits.
void run_override(ffi_cif *, void *result, void **args, void *user_data)
{
    auto *t = static_cast<Trampoline *>(user_data);
    OverrideCall call{t, result, args};
    if (!tazu_gi_run_on_owner(t->owner, t->context, run_override_call, &call)) {
        ffi_type *rtype = t->cif.rtype;
        if (rtype != &ffi_type_void)
            std::memset(result, 0, rtype->size > sizeof(ffi_arg) ? rtype->size : sizeof(ffi_arg));
    }
}

void free_trampoline(Trampoline *t)
{
    if (t->closure_mem)
        ffi_closure_free(t->closure_mem);
    g_free(t->arg_types);
    if (t->vfunc)
        g_base_info_unref(t->vfunc);
    if (t->context)
        g_main_context_unref(t->context);
    delete t;
}

// Makes the trampoline of override `name` for `target`, or null (with the
// warning logged) when its signature cannot cross libffi.
Trampoline *make_trampoline(ClassData *data, const char *name, SQObject *closure,
                            const OverrideTarget &target)
{
    auto *t = new Trampoline();
    t->vm = data->vm;
    t->owner = data->owner;
    t->context = g_main_context_ref(data->context);
    t->closure = *closure;
    t->vfunc = g_base_info_ref(target.vfunc);
    t->name = g_base_info_get_name(t->vfunc);
    t->sig.label = "vfunc";
    int n = g_callable_info_get_n_args(t->vfunc);
    t->throws = g_callable_info_can_throw_gerror(t->vfunc);
    t->n_args = 1 + n + (t->throws ? 1 : 0);
    t->arg_types = g_new0(ffi_type *, t->n_args);
    t->arg_types[0] = &ffi_type_pointer;
    ffi_type *rtype = t->sig.init(t->vfunc, t->arg_types + 1);
    if (t->throws)
        t->arg_types[t->n_args - 1] = &ffi_type_pointer;
    // Every parameter is the script's to see: vfuncs have no user data of
    // the trampoline's own.
    t->sig.user_data = -1;
    t->sig.outs = 0;
    for (auto &p : t->sig.params)
        if (p.direction != GI_DIRECTION_IN && !p.out_length)
            t->sig.outs++;
    bool built = rtype != nullptr;
    if (built) {
        t->closure_mem =
            static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &t->code));
        built = t->closure_mem &&
                ffi_prep_cif(&t->cif, FFI_DEFAULT_ABI, t->n_args, rtype, t->arg_types) == FFI_OK &&
                ffi_prep_closure_loc(t->closure_mem, &t->cif, run_override, t, t->code) == FFI_OK;
    }
    if (!built) {
        free_trampoline(t);
        warn("tazu.register_class: failed to build trampoline for vfunc '%s' (unsupported "
             "signature)",
             name);
        return nullptr;
    }
    return t;
}

// Installs override `name` at `slot` (the function pointer in the
// structure being initialised).
void install(ClassData *data, const char *name, SQObject *closure, const OverrideTarget &target,
             gpointer structure)
{
    Trampoline *t = make_trampoline(data, name, closure, target);
    if (!t)
        return;
    auto *slot = reinterpret_cast<gpointer *>(static_cast<char *>(structure) + target.offset);
    t->parent_impl = *slot;
    *slot = t->code;
    data->trampolines.push_back(t);
}

// Installs the overrides whose virtual function lives in `structure`: the
// class structure being initialised (`interface_type` 0) or the vtable of
// `interface_type`, which starts as a copy of the parent's. The class pass
// also warns about names that are no virtual function at all.
void install_overrides(ClassData *data, gpointer structure, GType interface_type)
{
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, data->overrides);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        auto *name = static_cast<const char *>(key);
        OverrideTarget target;
        if (!find_target(data, name, &target)) {
            if (interface_type == 0)
                warn("tazu.register_class: vfunc '%s' not found on parent %s", name,
                     g_type_name(data->parent_gtype));
            continue;
        }
        if (target.interface_type == interface_type) {
            if (target.offset < 0)
                warn("tazu.register_class: vfunc '%s' has no usable offset", name);
            else
                install(data, name, static_cast<SQObject *>(value), target, structure);
        }
        g_base_info_unref(target.vfunc);
    }
}

// The class initialiser of every script type: what the script type
// declares (properties, signals, template), then trampolines for the
// overrides of virtual functions of the class structure.
void class_init(gpointer klass, gpointer class_data)
{
    auto *data = static_cast<ClassData *>(class_data);
    // Declarations first: an override of a function they set (finalize of
    // a type with properties) chains up to theirs.
    tazu_script_type_class_init(data->script_type, klass, data->gtype);
    install_overrides(data, klass, 0);
}

void interface_init(gpointer vtable, gpointer iface_data)
{
    auto *idata = static_cast<InterfaceData *>(iface_data);
    install_overrides(idata->data, vtable, idata->interface_type);
}

// The interfaces whose vtables a new type needs of its own: those the
// script type declares, and those holding a virtual function an override
// names (unless a class virtual function has that name).
std::vector<GType> interfaces_to_add(ClassData *data)
{
    std::vector<GType> types = tazu_script_type_interfaces(data->script_type);
    GHashTableIter iter;
    gpointer key = nullptr;
    g_hash_table_iter_init(&iter, data->overrides);
    while (g_hash_table_iter_next(&iter, &key, nullptr)) {
        OverrideTarget target;
        if (!find_target(data, static_cast<const char *>(key), &target))
            continue;
        g_base_info_unref(target.vfunc);
        bool listed = target.interface_type == 0;
        for (GType t : types)
            listed = listed || t == target.interface_type;
        if (!listed)
            types.push_back(target.interface_type);
    }
    return types;
}

// Collects the overrides table at the top of the stack (anything that is
// not a table means none) into `data->overrides`.
void collect_overrides(HSQUIRRELVM vm, ClassData *data)
{
    data->overrides = g_hash_table_new(g_str_hash, g_str_equal);
    if (sq_gettype(vm, -1) != SQT_TABLE)
        return;
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2))) {
        const char *name = nullptr;
        SQObjectType kind = sq_gettype(vm, -1);
        if (sq_gettype(vm, -2) == SQT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &name)) &&
            (kind == SQT_CLOSURE || kind == SQT_NATIVECLOSURE)) {
            auto *closure = g_new0(SQObject, 1);
            sq_resetobject(closure);
            sq_getstackobj(vm, -1, closure);
            sq_addref(data->vm, closure);
            // A name given twice (impossible in one table) would keep the
            // first closure alive for ever, which is harmless.
            g_hash_table_replace(data->overrides, g_strdup(name), closure);
        }
        sq_pop(vm, 2);
    }
    sq_pop(vm, 1);
}

// Checks the `parent` field on top of the stack; on success pops it after
// storing its GType and object info in `data`. A negative result with the
// error raised.
SQRESULT read_parent(HSQUIRRELVM vm, ClassData *data)
{
    if (sq_gettype(vm, -1) != SQT_CLASS)
        return sq_throwerror(vm, "register_class: 'parent' must be a class");
    sq_pushstring(vm, "__gtype", -1);
    if (SQ_FAILED(sq_get(vm, -2))) {
        sq_reseterror(vm);
        return sq_throwerror(vm, "register_class: parent has no __gtype (not a GObject class?)");
    }
    const char *gtype_name = nullptr;
    if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &gtype_name)))
        return sq_throwerror(vm, "register_class: parent.__gtype must be a string");
    GType parent = g_type_from_name(gtype_name);
    sq_pop(vm, 1);
    if (parent == 0 || !g_type_is_a(parent, G_TYPE_OBJECT))
        return sq_throwerror(vm, "register_class: parent is not a GObject subtype");
    GIBaseInfo *info = g_irepository_find_by_gtype(nullptr, parent);
    // A script type is known by the info its own parent was known by: its
    // virtual functions are those of that class.
    if (!info)
        if (auto *script_parent = static_cast<ClassData *>(g_type_get_qdata(parent, data_quark())))
            info = g_base_info_ref(script_parent->parent_info);
    if (!info || g_base_info_get_type(info) != GI_INFO_TYPE_OBJECT) {
        if (info)
            g_base_info_unref(info);
        return sq_throwerror(vm, "register_class: parent GType not introspectable as an object");
    }
    data->parent_gtype = parent;
    data->parent_info = info;
    return SQ_OK;
}

// Adds the methods of the script class of each declared interface to the
// class at `cls` (those of its own and of its parent win), so that
// instances are used through the interface as objects of introspected
// types that implement it.
void add_interface_methods(HSQUIRRELVM vm, ClassData *data, SQInteger cls)
{
    SQInteger top = sq_gettop(vm);
    for (GType iface : tazu_script_type_interfaces(data->script_type)) {
        if (tazu_gi_object_lookup_class(vm, g_type_name(iface)) < 0)
            continue;
        SQInteger source = sq_gettop(vm);
        sq_pushnull(vm);
        while (SQ_SUCCEEDED(sq_next(vm, source))) {
            // [source, iterator, key, value]
            sq_push(vm, -2);
            bool present = SQ_SUCCEEDED(sq_get(vm, cls));
            if (present)
                sq_pop(vm, 1);
            SQObjectType kind = sq_gettype(vm, -1);
            if (!present && (kind == SQT_CLOSURE || kind == SQT_NATIVECLOSURE)) {
                sq_push(vm, -2);
                sq_push(vm, -2);
                sq_newslot(vm, cls, SQFalse);
            }
            sq_pop(vm, 2);
        }
        sq_settop(vm, top);
    }
    sq_reseterror(vm);
}

// tazu.register_class({ name, parent, overrides }, [declarations])
SQInteger sq_fn_register_class(HSQUIRRELVM vm)
{
    if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != SQT_TABLE)
        return sq_throwerror(vm, "register_class: expected a table { name, parent, overrides }");
    bool has_declarations = sq_gettop(vm) >= 3 && sq_gettype(vm, 3) != SQT_NULL;
    if (!push_field(vm, "name"))
        return sq_throwerror(vm, "register_class: missing 'name'");
    const char *name = nullptr;
    if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &name)))
        return sq_throwerror(vm, "register_class: 'name' must be a string");
    if (g_type_from_name(name) != 0)
        return sq_throwerror(vm, "register_class: GType already registered with that name");
    SQInteger name_index = sq_gettop(vm);
    if (!push_field(vm, "parent"))
        return sq_throwerror(vm, "register_class: missing 'parent'");
    SQInteger parent_class = sq_gettop(vm);
    auto *data = new ClassData();
    data->vm = tazu_root_vm(vm);
    if (SQ_FAILED(read_parent(vm, data))) {
        delete data;
        return SQ_ERROR;
    }
    // The declarations of the optional second table are checked before
    // anything is registered, so that a mistake there leaves no type.
    if (has_declarations) {
        data->script_type = tazu_script_type_read(vm, 3, data->parent_gtype);
        if (!data->script_type) {
            g_base_info_unref(data->parent_info);
            delete data;
            return SQ_ERROR;
        }
    }
    if (!push_field(vm, "overrides"))
        sq_pushnull(vm);
    collect_overrides(vm, data);
    data->owner = g_thread_self();
    data->context = g_main_context_ref_thread_default();

    GTypeQuery query;
    g_type_query(data->parent_gtype, &query);
    if (query.type == 0)
        return sq_throwerror(vm, "register_class: g_type_query failed on parent");
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = class_init;
    info.class_data = data;
    info.instance_size = static_cast<guint16>(query.instance_size);
    info.instance_init = tazu_script_type_instance_init_func(data->script_type);
    GType gtype = g_type_register_static(data->parent_gtype, name, &info, GTypeFlags(0));
    if (gtype == 0)
        return sq_throwerror(vm, "register_class: g_type_register_static failed");
    data->gtype = gtype;
    g_type_set_qdata(gtype, data_quark(), data);
    for (GType iface : interfaces_to_add(data)) {
        auto *idata = new InterfaceData{data, iface};
        GInterfaceInfo iface_info{interface_init, nullptr, idata};
        g_type_add_interface_static(gtype, iface, &iface_info);
    }
    // The class is made now, never released: its trampolines are in place
    // before the first object exists.
    g_type_class_ref(gtype);

    sq_push(vm, parent_class);
    if (SQ_FAILED(sq_newclass(vm, SQTrue)))
        return SQ_ERROR;
    SQInteger cls = sq_gettop(vm);
    sq_pushstring(vm, "__gtype", -1);
    sq_push(vm, name_index);
    sq_newslot(vm, cls, SQTrue);
    add_interface_methods(vm, data, cls);
    if (SQ_FAILED(tazu_script_type_setup_class(vm, data->script_type, cls)))
        return SQ_ERROR;
    tazu_gi_object_register_class(vm, name, cls);
    return 1;
}

// Calls the parent implementation of the override of `entry` with the
// arguments it received and pushes what it gave: the return value, if any,
// and the out values, packed as an override returns them (the lone value,
// or an array of the return value and the out values). The parent's out
// values land in storage of its own, so that the caller still receives
// what the override returns; in values handed over with full transfer get
// a reference (or copy) of their own for the parent to take. A GError the
// parent sets is raised.
SQInteger call_parent(HSQUIRRELVM vm, const ActiveCall &entry)
{
    Trampoline *t = entry.trampoline;
    if (!t->parent_impl) {
        sq_pushnull(vm);
        return 1;
    }
    TazuFfiSignature &sig = t->sig;
    int n = static_cast<int>(sig.params.size());
    std::vector<void *> args(t->n_args);
    std::vector<GIArgument> storage(n);
    std::vector<gpointer> locations(n);
    std::vector<gpointer> handed(n);
    args[0] = entry.args[0];
    for (int i = 0; i < n; i++) {
        const TazuFfiSignature::Param &p = sig.params[i];
        void *given = entry.args[1 + i];
        if (p.direction == GI_DIRECTION_IN) {
            args[1 + i] = given;
            if (handed_over_later(p) && *static_cast<gpointer *>(given)) {
                gpointer value = *static_cast<gpointer *>(given);
                handed[i] = g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE
                                ? tazu_gi_fundamental_ref(value)
                                : g_strdup(static_cast<const char *>(value));
                args[1 + i] = &handed[i];
            }
            continue;
        }
        void *location = *static_cast<void **>(given);
        if (g_arg_info_is_caller_allocates(p.arg)) {
            // A buffer the caller allocated is the parent's to fill.
            args[1 + i] = given;
            continue;
        }
        if (p.direction == GI_DIRECTION_INOUT && location) {
            gsize size = tazu_gi_element_size(p.type);
            if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE &&
                !g_type_info_is_pointer(p.type))
                size = 4;
            std::memcpy(&storage[i], location, size < sizeof storage[i] ? size : sizeof storage[i]);
        }
        locations[i] = location ? &storage[i] : nullptr;
        args[1 + i] = &locations[i];
    }
    GError *error = nullptr;
    GError **error_location = &error;
    if (t->throws)
        args[t->n_args - 1] = &error_location;
    union {
        ffi_arg integer;
        double real;
        char bytes[16];
    } result{};
    ffi_call(&t->cif, FFI_FN(t->parent_impl), &result, args.data());
    if (error)
        return tazu_gerror_throw(vm, error, nullptr);

    GITypeTag return_tag = g_type_info_get_tag(sig.return_type);
    bool has_return = return_tag != GI_TYPE_TAG_VOID;
    bool packed = sig.outs > 1 || (sig.outs == 1 && has_return);
    SQInteger top = sq_gettop(vm);
    if (packed)
        sq_newarray(vm, 0);
    if (has_return) {
        GIArgument slot{};
        tazu_ffi_arg_to_gi(&slot, sig.return_type, &result);
        if (SQ_FAILED(tazu_push_gi_argument(vm, &slot, sig.return_type, sig.return_transfer))) {
            sq_settop(vm, top);
            return SQ_ERROR;
        }
        if (packed)
            sq_arrayappend(vm, -2);
    }
    for (int i = 0; i < n; i++) {
        const TazuFfiSignature::Param &p = sig.params[i];
        if (p.direction == GI_DIRECTION_IN || p.out_length)
            continue;
        SQInteger length = -1;
        if (p.array_length >= 0 && p.array_length < n)
            length = tazu_gi_read_integer(&storage[p.array_length],
                                          g_type_info_get_tag(sig.params[p.array_length].type));
        SQRESULT pushed = SQ_OK;
        if (g_arg_info_is_caller_allocates(p.arg)) {
            GIArgument slot{};
            slot.v_pointer = *static_cast<void **>(entry.args[1 + i]);
            pushed = tazu_push_gi_argument(vm, &slot, p.type, GI_TRANSFER_NOTHING);
        } else {
            pushed = tazu_push_gi_argument_with_length(vm, &storage[i], p.type, p.transfer, length);
        }
        if (SQ_FAILED(pushed)) {
            sq_settop(vm, top);
            return SQ_ERROR;
        }
        if (packed)
            sq_arrayappend(vm, -2);
    }
    if (!packed && !has_return && sig.outs == 0)
        return 0;
    return 1;
}

// tazu.chain_up(...): the parent implementation of the running override,
// called with the arguments the override received.
SQInteger sq_fn_chain_up(HSQUIRRELVM vm)
{
    if (!tazu_active_calls || tazu_active_calls->len == 0)
        return sq_throwerror(vm, "chain_up: not inside a vfunc override");
    ActiveCall entry = g_array_index(tazu_active_calls, ActiveCall, tazu_active_calls->len - 1);
    return call_parent(vm, entry);
}

} // namespace

void tazu_subclass_register_helpers(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_TABLE) {
        sq_pushstring(vm, "register_class", -1);
        sq_newclosure(vm, sq_fn_register_class, 0);
        sq_setnativeclosurename(vm, -1, "register_class");
        sq_newslot(vm, -3, SQFalse);
        sq_pushstring(vm, "chain_up", -1);
        sq_newclosure(vm, sq_fn_chain_up, 0);
        sq_setnativeclosurename(vm, -1, "chain_up");
        sq_newslot(vm, -3, SQFalse);
    }
    sq_settop(vm, top);
}
