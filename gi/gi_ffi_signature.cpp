// The conversions on both sides of a script function that C calls through a
// libffi closure (callbacks, virtual-function overrides): the libffi
// arguments of each parameter become script arguments, and the script's
// result becomes the return value and the out values C reads back.
//
// What a script hands C without transfer must outlive the script value it
// came from (which goes when the script function returns): it is made as an
// owned copy or reference and kept by the signature until the invocation
// after next. Runs on the thread that runs the VM.
#include <cstring>

#include "tazu_gi.h"

namespace
{

// The parameter through which C passes user data back: the one whose
// closure index names itself, else a trailing bare pointer.
int find_user_data(GICallableInfo *info)
{
    int n = g_callable_info_get_n_args(info);
    for (int i = 0; i < n; i++) {
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        if (g_arg_info_get_closure(arg.info) == i)
            return i;
    }
    if (n == 0)
        return -1;
    TazuGiInfoRef last(g_callable_info_get_arg(info, n - 1));
    TazuGiInfoRef type(g_arg_info_get_type(last.info));
    GITypeTag tag = g_type_info_get_tag(type.info);
    return tag == GI_TYPE_TAG_VOID || tag == GI_TYPE_TAG_INTERFACE ? n - 1 : -1;
}

GITransfer lent_as_owned(GITransfer transfer)
{
    return transfer == GI_TRANSFER_NOTHING ? GI_TRANSFER_EVERYTHING : transfer;
}

// Writes a converted return value where libffi expects it: integers
// narrower than a register are widened to a full ffi_arg.
void write_ffi_result(void *result, ffi_type *rtype, GITypeInfo *type, const GIArgument &slot)
{
    if (rtype == &ffi_type_void)
        return;
    if (rtype == &ffi_type_float) {
        *static_cast<float *>(result) = slot.v_float;
    } else if (rtype == &ffi_type_double) {
        *static_cast<double *>(result) = slot.v_double;
    } else if (rtype == &ffi_type_pointer) {
        *static_cast<gpointer *>(result) = slot.v_pointer;
    } else if (rtype == &ffi_type_sint64 || rtype == &ffi_type_uint64) {
        *static_cast<guint64 *>(result) = slot.v_uint64;
    } else {
        GITypeTag tag = g_type_info_get_tag(type);
        if (tag == GI_TYPE_TAG_INTERFACE || tag == GI_TYPE_TAG_BOOLEAN)
            tag = GI_TYPE_TAG_INT32;
        SQInteger value = tazu_gi_read_integer(&slot, tag);
        *static_cast<ffi_arg *>(result) = static_cast<ffi_arg>(value);
    }
}

// Reads the value of parameter `i` as C passed it: in values from the
// libffi argument, in-out values through the pointer it carries.
GIArgument read_param(const TazuFfiSignature::Param &p, void **args, int i)
{
    GIArgument slot{};
    if (p.direction == GI_DIRECTION_IN) {
        tazu_ffi_arg_to_gi(&slot, p.type, args[i]);
    } else if (void *location = *static_cast<void **>(args[i])) {
        gsize size = tazu_gi_element_size(p.type);
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE && !g_type_info_is_pointer(p.type))
            size = 4; // enums and flags travel as int
        std::memcpy(&slot, location, size < sizeof slot ? size : sizeof slot);
    }
    return slot;
}

} // namespace

TazuFfiSignature::~TazuFfiSignature()
{
    returned.release();
    returned_before.release();
    for (auto &p : params) {
        if (p.callback)
            g_base_info_unref(p.callback);
        g_base_info_unref(p.type);
        g_base_info_unref(p.arg);
    }
    if (return_type)
        g_base_info_unref(return_type);
}

ffi_type *TazuFfiSignature::init(GICallableInfo *info, ffi_type **arg_types)
{
    user_data = find_user_data(info);
    int n = g_callable_info_get_n_args(info);
    params.resize(n);
    bool supported = true;
    for (int i = 0; i < n; i++) {
        Param &p = params[i];
        p.arg = g_callable_info_get_arg(info, i);
        p.type = g_arg_info_get_type(p.arg);
        p.direction = g_arg_info_get_direction(p.arg);
        p.transfer = g_arg_info_get_ownership_transfer(p.arg);
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_ARRAY)
            p.array_length = g_type_info_get_array_length(p.type);
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE &&
            p.direction == GI_DIRECTION_IN) {
            GIBaseInfo *iface = g_type_info_get_interface(p.type);
            if (iface && g_base_info_get_type(iface) == GI_INFO_TYPE_CALLBACK) {
                p.callback = iface;
                p.callback_data = g_arg_info_get_closure(p.arg);
            } else if (iface) {
                g_base_info_unref(iface);
            }
        }
        // Out and in-out parameters arrive as pointers.
        arg_types[i] = p.direction == GI_DIRECTION_IN ? tazu_ffi_type_for_gi(p.type, false)
                                                      : &ffi_type_pointer;
        supported = supported && arg_types[i] != nullptr;
    }
    for (auto &p : params) {
        if (p.direction != GI_DIRECTION_IN && p.array_length >= 0 && p.array_length < n)
            params[p.array_length].out_length = true;
        if (p.callback && p.callback_data >= 0 && p.callback_data < n &&
            &params[p.callback_data] != &p)
            params[p.callback_data].is_callback_data = true;
    }
    outs = 0;
    for (int i = 0; i < n; i++)
        if (i != user_data && params[i].direction != GI_DIRECTION_IN && !params[i].out_length)
            outs++;
    return_type = g_callable_info_get_return_type(info);
    return_transfer = g_callable_info_get_caller_owns(info);
    ffi_type *rtype = tazu_ffi_type_for_gi(return_type, true);
    return supported ? rtype : nullptr;
}

void tazu_gi_report_last_error(HSQUIRRELVM vm, const char *label, const char *what)
{
    sq_getlasterror(vm);
    const char *message = nullptr;
    if (SQ_FAILED(sq_getstring(vm, -1, &message)))
        message = "(error)";
    if (SQPRINTFUNCTION errorfunc = sq_geterrorfunc(vm))
        errorfunc(vm, "tazu: %s %s: %s\n", label, what, message);
    sq_pop(vm, 1);
}

void TazuFfiSignature::report_error(HSQUIRRELVM vm, const char *what) const
{
    tazu_gi_report_last_error(vm, label, what);
}

SQInteger TazuFfiSignature::push_arguments(HSQUIRRELVM vm, void **args)
{
    int n = static_cast<int>(params.size());
    SQInteger pushed = 0;
    for (int i = 0; i < n; i++) {
        const Param &p = params[i];
        if (i == user_data || p.direction == GI_DIRECTION_OUT || p.is_callback_data)
            continue;
        GIArgument slot = read_param(p, args, i);
        if (p.callback) {
            // A C function handed to the script: callable with its data.
            gpointer data = nullptr;
            if (p.callback_data >= 0 && p.callback_data < n)
                data = read_param(params[p.callback_data], args, p.callback_data).v_pointer;
            if (slot.v_pointer)
                tazu_push_c_callback(vm, p.callback, slot.v_pointer, data);
            else
                sq_pushnull(vm);
            pushed++;
            continue;
        }
        SQInteger length = -1;
        if (p.array_length >= 0 && p.array_length < n) {
            GIArgument length_slot = read_param(params[p.array_length], args, p.array_length);
            length = tazu_gi_read_integer(&length_slot,
                                          g_type_info_get_tag(params[p.array_length].type));
        }
        if (SQ_FAILED(tazu_push_gi_argument_with_length(vm, &slot, p.type, p.transfer, length))) {
            report_error(vm, "argument");
            sq_pushnull(vm);
        }
        pushed++;
    }
    return pushed;
}

namespace
{

// Converts the script value on top into what C expects back (a return value
// or an out value). What C does not own is made as an owned copy kept with
// the signature. False with the error reported.
bool take_result(HSQUIRRELVM vm, TazuFfiSignature &sig, GITypeInfo *type, GITransfer transfer,
                 const char *name, GIArgument *slot, gsize *length)
{
    TazuGiInArg in;
    in.transfer = lent_as_owned(transfer);
    in.name = name;
    in.allocs = &sig.returned;
    if (SQ_FAILED(tazu_get_gi_argument_for(vm, -1, slot, type, in))) {
        sig.report_error(vm, name);
        return false;
    }
    sig.returned.settle(transfer);
    if (length)
        *length = in.length;
    return true;
}

// Writes an out value where C's pointer for parameter `i` points, and the
// element count of an array into its length parameter.
void write_out(HSQUIRRELVM vm, TazuFfiSignature &sig, void **args, int i)
{
    const TazuFfiSignature::Param &p = sig.params[i];
    void *location = *static_cast<void **>(args[i]);
    GIArgument slot{};
    gsize count = 0;
    const char *name = g_base_info_get_name(p.arg);
    if (!location || !take_result(vm, sig, p.type, p.transfer, name, &slot, &count))
        return;
    gsize size = tazu_gi_element_size(p.type);
    if (g_arg_info_is_caller_allocates(p.arg) &&
        g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE) {
        // A record C allocated: its bytes are filled in. A GValue is copied
        // as a value, so that C owns what it holds and the copy made here
        // keeps its own.
        TazuGiInfoRef iface(g_type_info_get_interface(p.type));
        bool is_gvalue = iface.info && GI_IS_REGISTERED_TYPE_INFO(iface.info) &&
                         g_registered_type_info_get_g_type(iface.info) == G_TYPE_VALUE;
        if (slot.v_pointer && is_gvalue) {
            auto *target = static_cast<GValue *>(location);
            auto *source = static_cast<GValue *>(slot.v_pointer);
            if (G_IS_VALUE(target))
                g_value_unset(target);
            g_value_init(target, G_VALUE_TYPE(source));
            g_value_copy(source, target);
        } else if (slot.v_pointer) {
            std::memcpy(location, slot.v_pointer, size);
        }
    } else {
        if (g_type_info_get_tag(p.type) == GI_TYPE_TAG_INTERFACE && !g_type_info_is_pointer(p.type))
            size = 4; // enums and flags travel as int
        std::memcpy(location, &slot, size < sizeof slot ? size : sizeof slot);
    }
    int length_index = p.array_length;
    if (length_index >= 0 && length_index < static_cast<int>(sig.params.size()) &&
        sig.params[length_index].direction != GI_DIRECTION_IN) {
        if (void *length_location = *static_cast<void **>(args[length_index])) {
            GIArgument length_slot{};
            GITypeTag tag = g_type_info_get_tag(sig.params[length_index].type);
            tazu_gi_write_integer(&length_slot, tag, static_cast<SQInteger>(count));
            std::memcpy(length_location, &length_slot,
                        tazu_gi_element_size(sig.params[length_index].type));
        }
    }
}

// The GType a script value names: an integer, a class (its `__gtype`, or
// the GType it is registered under) or a GType name; 0 for anything else.
GType script_gtype(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger number = 0;
    const char *name = nullptr;
    switch (sq_gettype(vm, index)) {
    case SQT_INTEGER: sq_getinteger(vm, index, &number); return static_cast<GType>(number);
    case SQT_STRING: sq_getstring(vm, index, &name); return g_type_from_name(name);
    case SQT_CLASS: {
        SQInteger top = sq_gettop(vm);
        sq_push(vm, index);
        sq_pushstring(vm, "__gtype", -1);
        GType type = 0;
        if (SQ_SUCCEEDED(sq_get(vm, -2)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &name)))
            type = g_type_from_name(name);
        sq_settop(vm, top);
        sq_reseterror(vm);
        return type ? type : tazu_gi_class_gtype(vm, index);
    }
    default: return 0;
    }
}

} // namespace

bool TazuFfiSignature::write_results(HSQUIRRELVM vm, SQInteger value, void *result, ffi_type *rtype,
                                     void **args, bool *returned_true)
{
    *returned_true = false;
    GITypeTag return_tag = g_type_info_get_tag(return_type);
    bool has_return = return_tag != GI_TYPE_TAG_VOID;
    bool packed = outs > 1 || (outs == 1 && has_return);
    if (packed && (sq_gettype(vm, value) != SQT_ARRAY ||
                   sq_getsize(vm, value) != outs + (has_return ? 1 : 0))) {
        sq_throwerror(vm, "expected an array of the return value and the out values");
        report_error(vm, "result");
        return false;
    }
    SQInteger position = 0;
    auto element = [&]() {
        if (packed) {
            sq_pushinteger(vm, position++);
            sq_get(vm, value);
        } else {
            sq_push(vm, value);
        }
    };
    if (has_return) {
        element();
        GIArgument slot{};
        if (return_tag == GI_TYPE_TAG_BOOLEAN) {
            // Only the bool true is true.
            SQBool flag = SQFalse;
            *returned_true =
                sq_gettype(vm, -1) == SQT_BOOL && SQ_SUCCEEDED(sq_getbool(vm, -1, &flag)) && flag;
            slot.v_int = *returned_true ? 1 : 0;
            write_ffi_result(result, rtype, return_type, slot);
        } else if (return_tag == GI_TYPE_TAG_GTYPE) {
            // A GType: its number, a class of a registered type, or a type
            // name.
            slot.v_size = script_gtype(vm, -1);
            write_ffi_result(result, rtype, return_type, slot);
        } else if (take_result(vm, *this, return_type, return_transfer, "return value", &slot,
                               nullptr)) {
            write_ffi_result(result, rtype, return_type, slot);
        }
        sq_pop(vm, 1);
    }
    int n = static_cast<int>(params.size());
    for (int i = 0; i < n; i++) {
        const Param &p = params[i];
        if (i == user_data || p.direction == GI_DIRECTION_IN || p.out_length)
            continue;
        element();
        write_out(vm, *this, args, i);
        sq_pop(vm, 1);
    }
    return true;
}

void TazuFfiSignature::finish_invocation()
{
    returned_before.release();
    returned_before.swap(returned);
}
