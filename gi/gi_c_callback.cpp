// C callbacks handed to scripts: a C function pointer of a callback type
// that C passes to a script function (a virtual-function override, a
// callback) becomes a native closure calling it through libffi, with the
// user data C gave alongside. Only in parameters are supported; the
// closure raises for a callback type with out parameters.
//
// The closure holds a user data block with the callback info (referenced),
// the function and its data; the function is valid as long as C keeps it
// so, which for the usual call-scoped callbacks is while the call that
// handed it over runs. Runs on the thread that runs the VM.
#include <cstring>
#include <vector>

#include "tazu_gi.h"

namespace
{

struct CCallback {
    GICallbackInfo *info;
    gpointer function;
    gpointer data;
};

SQInteger release_c_callback(SQUserPointer pointer, SQInteger)
{
    auto *cc = static_cast<CCallback *>(pointer);
    if (cc->info)
        g_base_info_unref(cc->info);
    return 1;
}

// The body of the closure: script arguments 2... are the callback's
// parameters without its user data.
SQInteger call_c_callback(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    CCallback *cc = nullptr;
    if (SQ_FAILED(sq_getuserdata(vm, top, reinterpret_cast<SQUserPointer *>(&cc), nullptr)) ||
        !cc || !cc->function)
        return sq_throwerror(vm, "tazu: C callback is gone");
    GICallbackInfo *info = cc->info;
    int n = g_callable_info_get_n_args(info);
    std::vector<ffi_type *> types(n > 0 ? n : 1);
    std::vector<GIArgument> slots(n > 0 ? n : 1);
    std::vector<void *> values(n > 0 ? n : 1);
    SQInteger given = top - 2; // without `this` and the free variable
    SQInteger next = 2;
    TazuGiAllocs allocs;
    for (int i = 0; i < n; i++) {
        TazuGiInfoRef arg(g_callable_info_get_arg(info, i));
        TazuGiInfoRef type(g_arg_info_get_type(arg.info));
        if (g_arg_info_get_direction(arg.info) != GI_DIRECTION_IN)
            return sq_throwerror(vm, "tazu: C callbacks with out parameters are not supported");
        types[i] = tazu_ffi_type_for_gi(type.info, false);
        if (!types[i])
            return sq_throwerror(vm, "tazu: unsupported parameter type of a C callback");
        values[i] = &slots[i];
        if (g_arg_info_get_closure(arg.info) == i ||
            (g_type_info_get_tag(type.info) == GI_TYPE_TAG_VOID && i == n - 1)) {
            slots[i].v_pointer = cc->data;
            continue;
        }
        if (next - 1 > given)
            return sq_throwerror(vm, "tazu: too few arguments for a C callback");
        TazuGiInArg in;
        in.name = g_base_info_get_name(arg.info);
        in.allocs = &allocs;
        if (SQ_FAILED(tazu_get_gi_argument_for(vm, next, &slots[i], type.info, in)))
            return SQ_ERROR;
        next++;
    }
    TazuGiInfoRef return_type(g_callable_info_get_return_type(info));
    ffi_type *rtype = tazu_ffi_type_for_gi(return_type.info, true);
    if (!rtype)
        return sq_throwerror(vm, "tazu: unsupported return type of a C callback");
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, rtype, types.data()) != FFI_OK)
        return sq_throwerror(vm, "tazu: could not call a C callback");
    union {
        ffi_arg integer;
        double real;
        char bytes[16];
    } result{};
    ffi_call(&cif, FFI_FN(cc->function), &result, values.data());
    allocs.taken();
    if (rtype == &ffi_type_void)
        return 0;
    GIArgument slot{};
    tazu_ffi_arg_to_gi(&slot, return_type.info, &result);
    if (SQ_FAILED(tazu_push_gi_argument(vm, &slot, return_type.info,
                                        g_callable_info_get_caller_owns(info))))
        return SQ_ERROR;
    return 1;
}

} // namespace

void tazu_push_c_callback(HSQUIRRELVM vm, GICallbackInfo *info, gpointer function, gpointer data)
{
    auto *cc = static_cast<CCallback *>(sq_newuserdata(vm, sizeof(CCallback)));
    cc->info = g_base_info_ref(info);
    cc->function = function;
    cc->data = data;
    sq_setreleasehook(vm, -1, release_c_callback);
    sq_newclosure(vm, call_c_callback, 1);
    sq_setnativeclosurename(vm, -1, g_base_info_get_name(info));
}
