// Calling introspected functions and methods from scripts.
//
// Each function becomes one native closure whose free variable is a user
// data block holding the function info (one reference) and, worked out on
// the first call and kept for the closure's life, its invoke plan: what
// every parameter is (direction, transfer, which parameters are
// array lengths, callback user data or destroy notifies and so hidden from
// scripts, which in and out slot each one uses, which out values the result
// shows), the native address and the libffi call interface of the
// function, the GType a method's instance must have. A call maps the script
// arguments onto in slots, makes callback records, calls the native function
// through the prepared interface exactly as g_function_info_invoke would
// (without looking the symbol up and building the interface again on every
// call), and packs the return value and the out values into one script
// result. The per-call slots live in fixed arrays on the stack for all but
// very long signatures, so a simple call allocates nothing. Native storage
// made for the call lives in one TazuGiAllocs and is freed when the call is
// over.
#include <girffi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tazu_gi.h"

namespace
{

struct ParamPlan {
    GIArgInfo *arg = nullptr;
    GITypeInfo *type = nullptr;
    const char *name = "";
    GIDirection direction = GI_DIRECTION_IN;
    GITransfer transfer = GI_TRANSFER_NOTHING;
    GITypeTag tag = GI_TYPE_TAG_VOID;
    bool may_be_null = false;
    bool supplied = false;   // takes a script argument in the short form
    bool is_length = false;  // another parameter's array length
    bool hidden_out = false; // an out value the packed result leaves out
    int array_length = -1;   // for arrays: the parameter holding the length
    int in_slot = -1;
    int out_slot = -1;
    // Object, interface and record parameters: the type's info and GType.
    GIBaseInfo *interface_info = nullptr;
    GType interface_gtype = 0;
    // Callback parameters.
    GICallbackInfo *callback = nullptr;
    int closure_index = -1;
    int destroy_index = -1;
    GIScopeType scope = GI_SCOPE_TYPE_INVALID;
    // Caller-allocated out parameters: what to allocate.
    // C_ARRAY_BY_LENGTH: a C array of as many elements as the script
    // passes in the in parameter that holds its length (alloc_size is the
    // element size then), as in `g_input_stream_read (stream, buffer, count)`.
    enum class Alloc {
        NONE,
        RECORD,
        C_ARRAY,
        C_ARRAY_BY_LENGTH,
        G_ARRAY,
        PTR_ARRAY
    } alloc = Alloc::NONE;
    gsize alloc_size = 0;
    GType record_type = 0;
    // Why the parameter cannot be passed at all (raised on every call), or
    // null.
    const char *refusal = nullptr;
};

// Up to this many integer and pointer arguments travel in registers on
// x86-64 (System V), so such calls need no libffi.
constexpr unsigned DIRECT_ARGS = 6;

struct InvokePlan {
    GIFunctionInfo *info = nullptr; // borrowed from the closure's user data
    std::string name;
    bool is_method = false;
    bool is_constructor = false;
    bool throws = false;
    GIBaseInfo *container = nullptr;
    GITransfer instance_transfer = GI_TRANSFER_NOTHING;
    // The GType a method's instance must have, and whether the container is
    // an object or interface (its instances are type instances).
    GType instance_gtype = 0;
    bool instance_typed = false;
    // The native address and libffi interface, prepared once. When that
    // fails (the symbol is missing), every call fails with the error.
    GIFunctionInvoker invoker{};
    bool invoker_ready = false;
    GError *invoker_error = nullptr;
    // Whether the call can go straight through a function pointer (see
    // direct_call), and how each argument is widened to its register.
    bool direct = false;
    unsigned short widen[DIRECT_ARGS] = {};
    // The last instance type seen to conform to instance_gtype: a method
    // called in a loop on one object checks it once.
    GType conforming_type = 0;
    // The first parameter that cannot be passed at all, or null.
    const struct ParamPlan *refused = nullptr;
    // What is checked before the call (calls that would free what scripts
    // own, or that GIO would end the process for).
    TazuCallGuard guard;
    std::vector<ParamPlan> params;
    int n_in = 0; // in slots, the instance's included
    int n_out = 0;
    int visible = 0;
    int all_in = 0;
    GITypeInfo *return_type = nullptr;
    GITypeTag return_tag = GI_TYPE_TAG_VOID;
    GIInfoType return_interface_kind = GI_INFO_TYPE_INVALID;
    GITransfer return_transfer = GI_TRANSFER_NOTHING;
    int return_length = -1;
    bool return_bytes = false; // int8/uint8 plain array result

    ~InvokePlan()
    {
        if (invoker_ready)
            g_function_invoker_destroy(&invoker);
        if (invoker_error)
            g_error_free(invoker_error);
        for (auto &p : params) {
            if (p.callback)
                g_base_info_unref(p.callback);
            if (p.interface_info)
                g_base_info_unref(p.interface_info);
            if (p.type)
                g_base_info_unref(p.type);
            if (p.arg)
                g_base_info_unref(p.arg);
        }
        if (return_type)
            g_base_info_unref(return_type);
        if (container)
            g_base_info_unref(container);
    }
};

bool is_integer_tag(GITypeTag tag)
{
    return tag >= GI_TYPE_TAG_INT8 && tag <= GI_TYPE_TAG_UINT64;
}

bool is_byte_array(GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_ARRAY ||
        g_type_info_get_array_type(type) != GI_ARRAY_TYPE_C)
        return false;
    GITypeInfo *element = g_type_info_get_param_type(type, 0);
    GITypeTag tag = g_type_info_get_tag(element);
    g_base_info_unref(element);
    return tag == GI_TYPE_TAG_INT8 || tag == GI_TYPE_TAG_UINT8;
}

GIBaseInfo *interface_of(GITypeInfo *type)
{
    return g_type_info_get_tag(type) == GI_TYPE_TAG_INTERFACE ? g_type_info_get_interface(type)
                                                              : nullptr;
}

// Whether `type` is a struct or union passed by value (the introspection
// library passes every record by pointer, so such a call cannot be made).
bool is_record_by_value(GITypeInfo *type)
{
    if (g_type_info_get_tag(type) != GI_TYPE_TAG_INTERFACE || g_type_info_is_pointer(type))
        return false;
    TazuGiInfoRef iface(g_type_info_get_interface(type));
    GIInfoType kind = g_base_info_get_type(iface.info);
    return kind == GI_INFO_TYPE_STRUCT || kind == GI_INFO_TYPE_UNION || kind == GI_INFO_TYPE_BOXED;
}

// What a caller-allocated out parameter needs.
void plan_caller_allocation(ParamPlan &p)
{
    if (p.tag == GI_TYPE_TAG_INTERFACE) {
        GIBaseInfo *iface = g_type_info_get_interface(p.type);
        GIInfoType kind = g_base_info_get_type(iface);
        if (kind == GI_INFO_TYPE_STRUCT || kind == GI_INFO_TYPE_BOXED) {
            p.alloc_size = g_struct_info_get_size(iface);
        } else if (kind == GI_INFO_TYPE_UNION) {
            p.alloc_size = g_union_info_get_size(iface);
        }
        if (p.alloc_size) {
            p.alloc = ParamPlan::Alloc::RECORD;
            p.record_type = g_registered_type_info_get_g_type(iface);
        }
        g_base_info_unref(iface);
    } else if (p.tag == GI_TYPE_TAG_ARRAY) {
        GITypeInfo *element = g_type_info_get_param_type(p.type, 0);
        gsize element_size = tazu_gi_element_size(element);
        g_base_info_unref(element);
        switch (g_type_info_get_array_type(p.type)) {
        case GI_ARRAY_TYPE_C: {
            gint fixed = g_type_info_get_array_fixed_size(p.type);
            if (fixed > 0) {
                p.alloc = ParamPlan::Alloc::C_ARRAY;
                p.alloc_size = static_cast<gsize>(fixed) * element_size;
            } else if (p.array_length >= 0 && element_size > 0) {
                // Sized by its length parameter, once the plan knows that
                // it is an integer in parameter (else refused there).
                p.alloc = ParamPlan::Alloc::C_ARRAY_BY_LENGTH;
                p.alloc_size = element_size;
            } else {
                // Storage C would write past: nothing tells its size.
                p.refusal = "caller-allocated array of unknown size";
            }
            break;
        }
        case GI_ARRAY_TYPE_ARRAY:
            p.alloc = ParamPlan::Alloc::G_ARRAY;
            p.alloc_size = element_size;
            break;
        case GI_ARRAY_TYPE_PTR_ARRAY: p.alloc = ParamPlan::Alloc::PTR_ARRAY; break;
        default: break;
        }
    }
}

// Whether libffi type `type` travels in one general-purpose register
// (integers of any width, pointers); its type code, else 0.
unsigned short register_class(const ffi_type *type)
{
    switch (type->type) {
    case FFI_TYPE_INT:
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_UINT64:
    case FFI_TYPE_SINT64:
    case FFI_TYPE_POINTER: return type->type;
    default: return 0;
    }
}

// A call whose arguments all go in general-purpose registers and whose
// result comes back in one (or none) is made through a plain function
// pointer: on x86-64 System V that is exactly what libffi would set up,
// without its per-call work. Anything else (floating point, records by
// value, more than six arguments, other platforms) goes through libffi.
void plan_direct_call(InvokePlan &plan)
{
#if defined(__x86_64__) && !defined(_WIN32)
    size_t values = plan.params.size() + (plan.is_method ? 1 : 0) + (plan.throws ? 1 : 0);
    if (!plan.invoker_ready || plan.invoker.cif.nargs > DIRECT_ARGS ||
        plan.invoker.cif.nargs != values)
        return;
    if (plan.invoker.cif.rtype->type != FFI_TYPE_VOID && !register_class(plan.invoker.cif.rtype))
        return;
    for (unsigned i = 0; i < plan.invoker.cif.nargs; i++) {
        plan.widen[i] = register_class(plan.invoker.cif.arg_types[i]);
        if (!plan.widen[i])
            return;
    }
    plan.direct = true;
#else
    (void)plan;
#endif
}

// The register value of an argument: narrow integers are sign- or
// zero-extended as libffi does (callers may rely on it for 8- and 16-bit
// values).
guint64 register_value(const void *value, unsigned short type)
{
    switch (type) {
    case FFI_TYPE_UINT8: return *static_cast<const guint8 *>(value);
    case FFI_TYPE_SINT8: return static_cast<guint64>(*static_cast<const gint8 *>(value));
    case FFI_TYPE_UINT16: return *static_cast<const guint16 *>(value);
    case FFI_TYPE_SINT16: return static_cast<guint64>(*static_cast<const gint16 *>(value));
    case FFI_TYPE_UINT32: return *static_cast<const guint32 *>(value);
    case FFI_TYPE_INT:
    case FFI_TYPE_SINT32: return static_cast<guint64>(*static_cast<const gint32 *>(value));
    default: return *static_cast<const guint64 *>(value);
    }
}

void build_plan(InvokePlan &plan)
{
    GIFunctionInfo *info = plan.info;
    GIFunctionInfoFlags flags = g_function_info_get_flags(info);
    plan.is_method = (flags & GI_FUNCTION_IS_METHOD) != 0;
    plan.is_constructor = (flags & GI_FUNCTION_IS_CONSTRUCTOR) != 0;
    plan.throws = (flags & GI_FUNCTION_THROWS) != 0;
    plan.container = g_base_info_get_container(info);
    if (plan.container) {
        g_base_info_ref(plan.container);
        GIInfoType kind = g_base_info_get_type(plan.container);
        plan.instance_typed = kind == GI_INFO_TYPE_OBJECT || kind == GI_INFO_TYPE_INTERFACE;
        if (GI_IS_REGISTERED_TYPE_INFO(plan.container))
            plan.instance_gtype = g_registered_type_info_get_g_type(plan.container);
    }
    if (plan.is_method)
        plan.instance_transfer = g_callable_info_get_instance_ownership_transfer(info);
    plan.guard = tazu_call_guard_for(info, plan.is_method, plan.is_constructor, plan.instance_gtype,
                                     plan.instance_transfer);
    int n = g_callable_info_get_n_args(info);
    plan.params.resize(n);
    for (int i = 0; i < n; i++) {
        ParamPlan &p = plan.params[i];
        p.arg = g_callable_info_get_arg(info, i);
        p.type = g_arg_info_get_type(p.arg);
        p.name = g_base_info_get_name(p.arg);
        p.direction = g_arg_info_get_direction(p.arg);
        p.transfer = g_arg_info_get_ownership_transfer(p.arg);
        p.tag = g_type_info_get_tag(p.type);
        p.may_be_null = g_arg_info_may_be_null(p.arg);
        p.supplied = p.direction != GI_DIRECTION_OUT;
        if (p.tag == GI_TYPE_TAG_ARRAY)
            p.array_length = g_type_info_get_array_length(p.type);
        if (GIBaseInfo *iface = interface_of(p.type)) {
            switch (g_base_info_get_type(iface)) {
            case GI_INFO_TYPE_CALLBACK:
                p.callback = iface;
                p.closure_index = g_arg_info_get_closure(p.arg);
                p.destroy_index = g_arg_info_get_destroy(p.arg);
                p.scope = g_arg_info_get_scope(p.arg);
                break;
            case GI_INFO_TYPE_OBJECT:
            case GI_INFO_TYPE_INTERFACE:
            case GI_INFO_TYPE_STRUCT:
            case GI_INFO_TYPE_BOXED:
            case GI_INFO_TYPE_UNION:
                p.interface_info = iface;
                p.interface_gtype = g_registered_type_info_get_g_type(iface);
                break;
            default: g_base_info_unref(iface); break;
            }
        }
        if (p.direction != GI_DIRECTION_IN && g_arg_info_is_caller_allocates(p.arg))
            plan_caller_allocation(p);
        else if (p.direction == GI_DIRECTION_IN && is_record_by_value(p.type))
            p.refusal = "records passed by value are not supported";
    }
    plan.return_type = g_callable_info_get_return_type(info);
    plan.return_tag = g_type_info_get_tag(plan.return_type);
    if (plan.return_tag == GI_TYPE_TAG_INTERFACE) {
        TazuGiInfoRef iface(g_type_info_get_interface(plan.return_type));
        if (iface.info)
            plan.return_interface_kind = g_base_info_get_type(iface.info);
    }
    plan.return_transfer = g_callable_info_get_caller_owns(info);
    if (plan.return_tag == GI_TYPE_TAG_ARRAY)
        plan.return_length = g_type_info_get_array_length(plan.return_type);
    plan.return_bytes = is_byte_array(plan.return_type);

    // An array sized by its length parameter needs that parameter to be an
    // integer the script passes; the script gives the element count there.
    for (auto &p : plan.params) {
        if (p.alloc != ParamPlan::Alloc::C_ARRAY_BY_LENGTH)
            continue;
        const ParamPlan *lp = p.array_length < n ? &plan.params[p.array_length] : nullptr;
        if (!lp || lp->direction != GI_DIRECTION_IN || !is_integer_tag(lp->tag)) {
            p.alloc = ParamPlan::Alloc::NONE;
            p.refusal = "caller-allocated array of unknown size";
        }
    }

    // Hidden parameters: array lengths (except those the script gives to
    // size a caller-allocated array), and the user data and destroy notify
    // of callbacks.
    auto hide = [&](int index, bool length) {
        if (index < 0 || index >= n)
            return;
        plan.params[index].supplied = false;
        if (length)
            plan.params[index].is_length = true;
    };
    for (auto &p : plan.params) {
        if (p.alloc != ParamPlan::Alloc::C_ARRAY_BY_LENGTH)
            hide(p.array_length, true);
        if (p.callback) {
            hide(p.closure_index, false);
            hide(p.destroy_index, false);
        }
    }
    hide(plan.return_length, true);

    // Slots.
    plan.n_in = plan.is_method ? 1 : 0;
    for (auto &p : plan.params) {
        if (p.direction != GI_DIRECTION_OUT) {
            p.in_slot = plan.n_in++;
            plan.all_in++;
            if (p.supplied)
                plan.visible++;
        }
        if (p.direction != GI_DIRECTION_IN)
            p.out_slot = plan.n_out++;
    }

    // Out values the result leaves out: the return value's length, the
    // lengths of out arrays, and the one integer out value next to a string
    // or byte-array result.
    if (plan.return_length >= 0 && plan.return_length < n)
        plan.params[plan.return_length].hidden_out = true;
    for (auto &p : plan.params)
        if (p.direction != GI_DIRECTION_IN && p.array_length >= 0 && p.array_length < n)
            plan.params[p.array_length].hidden_out = true;
    if (plan.return_tag == GI_TYPE_TAG_UTF8 || plan.return_tag == GI_TYPE_TAG_FILENAME ||
        plan.return_bytes) {
        ParamPlan *only = nullptr;
        int count = 0;
        for (auto &p : plan.params)
            if (p.direction != GI_DIRECTION_IN && !p.hidden_out && is_integer_tag(p.tag)) {
                only = &p;
                count++;
            }
        if (count == 1)
            only->hidden_out = true;
    }

    for (const auto &p : plan.params)
        if (p.refusal && !plan.refused)
            plan.refused = &p;
    plan.invoker_ready = g_function_info_prep_invoker(info, &plan.invoker, &plan.invoker_error);
    plan_direct_call(plan);

    const char *function = g_base_info_get_name(info);
    plan.name = function ? function : "?";
}

// The user data block of a function closure: the function info (one
// reference) and its invoke plan, made on the first call so that wrapping
// the functions of a namespace costs no more than the block.
struct FunctionData {
    GIFunctionInfo *info;
    InvokePlan *plan;
};

SQInteger release_plan(SQUserPointer pointer, SQInteger)
{
    auto *data = static_cast<FunctionData *>(pointer);
    delete data->plan;
    g_base_info_unref(data->info);
    return 1;
}

// The kind a callback message names: functions are what is expected, so
// anything else that is not a listed kind is a "value".
const char *value_kind(HSQUIRRELVM vm, SQInteger index)
{
    SQObjectType type = sq_gettype(vm, index);
    if (type == SQT_USERPOINTER || type == SQT_CLOSURE || type == SQT_NATIVECLOSURE)
        return "value";
    return tazu_gi_script_kind(type);
}

SQRESULT raise_format(HSQUIRRELVM vm, const char *format, const char *a, const char *b)
{
    char message[512];
    std::snprintf(message, sizeof message, format, a, b);
    return sq_throwerror(vm, message);
}

// A per-call array of `N` elements kept on the stack, with heap storage only
// for the rare signature that needs more.
template <typename T, size_t N> class CallArray
{
  public:
    CallArray() = default;
    CallArray(const CallArray &) = delete;
    CallArray &operator=(const CallArray &) = delete;

    void assign(size_t count, const T &value)
    {
        if (count > N) {
            heap_.reset(new T[count]);
            data_ = heap_.get();
        }
        for (size_t i = 0; i < count; i++)
            data_[i] = value;
    }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    T *data() { return data_; }

  private:
    T inline_[N];
    std::unique_ptr<T[]> heap_;
    T *data_ = inline_;
};

constexpr size_t INLINE_SLOTS = 8;

// The per-call state: slots, out storage and what to free.
struct CallState {
    CallArray<GIArgument, INLINE_SLOTS> in;
    CallArray<GIArgument, INLINE_SLOTS> out_storage;
    CallArray<GIArgument, INLINE_SLOTS> out_args;   // what C gets: pointers to storage or buffers
    CallArray<gpointer, INLINE_SLOTS> caller_alloc; // per out slot: a caller-allocated buffer
    CallArray<GType, INLINE_SLOTS> copied_boxed;    // per out slot: boxed copy made of a buffer
    std::vector<std::pair<TazuCallback *, GIScopeType>> callbacks;
    CallArray<SQInteger, INLINE_SLOTS> stack_index; // per parameter, -1 for none
    CallArray<gsize, INLINE_SLOTS> array_count;     // per parameter: elements of an in array
    TazuGiAllocs allocs;

    void destroy_callbacks(bool only_call_scope)
    {
        for (auto &cb : callbacks)
            if (!only_call_scope || cb.second == GI_SCOPE_TYPE_CALL)
                tazu_callback_destroy_notify(cb.first);
        callbacks.clear();
    }

    // Buffers no value took over.
    void free_caller_allocations(const InvokePlan &plan)
    {
        for (const auto &p : plan.params) {
            if (p.out_slot < 0 || !caller_alloc[p.out_slot])
                continue;
            gpointer buffer = caller_alloc[p.out_slot];
            switch (p.alloc) {
            case ParamPlan::Alloc::G_ARRAY: g_array_unref(static_cast<GArray *>(buffer)); break;
            case ParamPlan::Alloc::PTR_ARRAY:
                g_ptr_array_unref(static_cast<GPtrArray *>(buffer));
                break;
            default: g_free(buffer); break;
            }
            caller_alloc[p.out_slot] = nullptr;
        }
    }
};

// Stores an array length into a slot at the width of its type.
void store_length(GIArgument *slot, GITypeTag tag, gsize length)
{
    tazu_gi_write_integer(slot, tag, static_cast<SQInteger>(length));
}

// The element count of an array parameter whose length another parameter
// holds: its out storage when that is an out value, else its in slot.
SQInteger length_of(const InvokePlan &plan, const CallState &state, int length_index)
{
    if (length_index < 0 || length_index >= static_cast<int>(plan.params.size()))
        return -1;
    const ParamPlan &lp = plan.params[length_index];
    const GIArgument *slot = lp.out_slot >= 0  ? &state.out_storage[lp.out_slot]
                             : lp.in_slot >= 0 ? &state.in[lp.in_slot]
                                               : nullptr;
    return slot ? tazu_gi_read_integer(slot, lp.tag) : -1;
}

// Maps script arguments to parameters; false with an error raised.
bool map_arguments(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state, SQInteger given)
{
    state.stack_index.assign(plan.params.size(), -1);
    SQInteger next = 2;
    if (given == plan.visible) {
        for (size_t i = 0; i < plan.params.size(); i++)
            if (plan.params[i].supplied)
                state.stack_index[i] = next++;
        return true;
    }
    if (given == plan.all_in) {
        for (size_t i = 0; i < plan.params.size(); i++)
            if (plan.params[i].direction != GI_DIRECTION_OUT)
                state.stack_index[i] = next++;
        return true;
    }
    char message[512];
    std::snprintf(message, sizeof message,
                  "%s: wrong number of arguments (got %d, expected %d or %d)", plan.name.c_str(),
                  static_cast<int>(given), plan.visible, plan.all_in);
    sq_throwerror(vm, message);
    return false;
}

// Whether instances of `own` may be passed as the instance of the method.
// GTypes are never unregistered, so one that conformed once always does.
bool conforms(InvokePlan &plan, GType own)
{
    if (own == plan.conforming_type)
        return true;
    if (!g_type_is_a(own, plan.instance_gtype))
        return false;
    plan.conforming_type = own;
    return true;
}

// The instance of a method into in slot 0; false with an error raised.
bool fill_instance(HSQUIRRELVM vm, InvokePlan &plan, CallState &state)
{
    SQUserPointer up = nullptr;
    if (sq_gettype(vm, 1) != SQT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, 1, &up, nullptr, SQFalse)) || !up) {
        sq_throwerror(vm, "tazu: method called on non-instance");
        return false;
    }
    gpointer pointer = nullptr;
    if (plan.instance_typed && plan.instance_gtype && plan.instance_gtype != TAZU_GTYPE_NONE &&
        tazu_gi_instance_is_typed(vm, 1) && conforms(plan, G_TYPE_FROM_INSTANCE(up))) {
        // The common case, checked without building any message text.
        pointer = up;
    } else if (plan.container &&
               SQ_FAILED(tazu_gi_instance_pointer(vm, 1, plan.container, nullptr, &pointer))) {
        return false;
    }
    if (!plan.container)
        pointer = up;
    if (plan.instance_transfer == GI_TRANSFER_EVERYTHING) {
        // The method takes the instance: hand it a reference or copy.
        GType gtype = plan.instance_gtype;
        if (tazu_gi_instance_is_typed(vm, 1)) {
            tazu_gi_fundamental_ref(pointer);
            state.allocs.unless_taken(pointer, tazu_gi_fundamental_unref);
        } else if (gtype && g_type_is_a(gtype, G_TYPE_BOXED)) {
            pointer = g_boxed_copy(gtype, pointer);
            state.allocs.unless_taken_boxed(pointer, gtype);
        }
    }
    state.in[0].v_pointer = pointer;
    return true;
}

// Fills the in slot of one parameter from its script argument.
bool fill_in_parameter(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state, size_t i)
{
    const ParamPlan &p = plan.params[i];
    SQInteger index = state.stack_index[i];
    GIArgument *slot = &state.in[p.in_slot];
    GIArgument *target = slot;
    if (p.direction == GI_DIRECTION_INOUT) {
        // The function reads and rewrites the same storage.
        target = &state.out_storage[p.out_slot];
        slot->v_pointer = target;
    }
    if (index < 0)
        return true;
    if (p.callback) {
        SQObjectType kind = sq_gettype(vm, index);
        if (kind == SQT_CLOSURE || kind == SQT_NATIVECLOSURE) {
            gpointer code = nullptr;
            TazuCallback *record =
                tazu_callback_new(vm, index, p.callback, p.scope, p.destroy_index >= 0, &code);
            if (!record)
                return false;
            state.callbacks.emplace_back(record, p.scope);
            target->v_pointer = code;
            return true;
        }
        if (kind == SQT_NULL && p.may_be_null) {
            target->v_pointer = nullptr;
            return true;
        }
        raise_format(vm, "tazu: argument '%s' expects a callback (closure), got %s", p.name,
                     value_kind(vm, index));
        return false;
    }
    if (sq_gettype(vm, index) == SQT_NULL && !p.may_be_null && p.tag != GI_TYPE_TAG_ARRAY &&
        p.supplied) {
        raise_format(vm, "tazu: argument '%s' is not nullable", p.name, nullptr);
        return false;
    }
    TazuGiInArg arg;
    arg.transfer = p.transfer;
    arg.name = p.name;
    arg.allocs = &state.allocs;
    arg.known_type = p.type;
    arg.known_interface = p.interface_info;
    arg.known_gtype = p.interface_gtype;
    if (SQ_FAILED(tazu_get_gi_argument_for(vm, index, target, p.type, arg)))
        return false;
    state.array_count[i] = arg.length;
    return true;
}

// Stores each in array's element count in its length parameter, whatever
// value the script gave there (null arrays have no elements).
void fill_lengths(const InvokePlan &plan, CallState &state)
{
    int n = static_cast<int>(plan.params.size());
    for (int i = 0; i < n; i++) {
        const ParamPlan &p = plan.params[i];
        if (p.in_slot < 0 || p.array_length < 0 || p.array_length >= n)
            continue;
        const ParamPlan &lp = plan.params[p.array_length];
        if (lp.direction == GI_DIRECTION_IN)
            store_length(&state.in[lp.in_slot], lp.tag, state.array_count[i]);
        else if (lp.direction == GI_DIRECTION_INOUT)
            store_length(&state.out_storage[lp.out_slot], lp.tag, state.array_count[i]);
    }
}

// Gives each out slot its storage, or a caller-allocated buffer.
void prepare_out_slots(const InvokePlan &plan, CallState &state)
{
    for (const auto &p : plan.params) {
        if (p.out_slot < 0)
            continue;
        gpointer buffer = nullptr;
        switch (p.alloc) {
        case ParamPlan::Alloc::RECORD:
        case ParamPlan::Alloc::C_ARRAY: buffer = g_malloc0(p.alloc_size); break;
        case ParamPlan::Alloc::G_ARRAY:
            buffer = g_array_new(g_type_info_is_zero_terminated(p.type), TRUE, p.alloc_size);
            break;
        case ParamPlan::Alloc::PTR_ARRAY: buffer = g_ptr_array_new(); break;
        case ParamPlan::Alloc::C_ARRAY_BY_LENGTH: // sized once the in values are known
        case ParamPlan::Alloc::NONE: break;
        }
        state.caller_alloc[p.out_slot] = buffer;
        state.out_args[p.out_slot].v_pointer = buffer ? buffer : &state.out_storage[p.out_slot];
    }
}

// Allocates the arrays sized by an in parameter, now that the script's
// counts are in their slots; false with an error raised for a count that
// is negative or too large to allocate.
bool allocate_sized_arrays(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state)
{
    for (const auto &p : plan.params) {
        if (p.alloc != ParamPlan::Alloc::C_ARRAY_BY_LENGTH)
            continue;
        SQInteger count = length_of(plan, state, p.array_length);
        const char *length_name = plan.params[p.array_length].name;
        if (count < 0) {
            raise_format(vm, "tazu: argument '%s': the element count must not be negative",
                         length_name, nullptr);
            return false;
        }
        gpointer buffer = nullptr;
        if (static_cast<guint64>(count) <= G_MAXSIZE / p.alloc_size)
            buffer = g_try_malloc0(MAX(static_cast<gsize>(count) * p.alloc_size, 1));
        if (!buffer) {
            raise_format(vm, "tazu: argument '%s': cannot allocate that many elements", length_name,
                         nullptr);
            return false;
        }
        state.caller_alloc[p.out_slot] = buffer;
        state.out_args[p.out_slot].v_pointer = buffer;
    }
    return true;
}

// After the call: a caller-allocated boxed record is replaced by a boxed
// copy its script value owns; other buffers become the out value.
void settle_caller_allocations(const InvokePlan &plan, CallState &state)
{
    for (const auto &p : plan.params) {
        if (p.out_slot < 0 || !state.caller_alloc[p.out_slot])
            continue;
        gpointer buffer = state.caller_alloc[p.out_slot];
        if (p.alloc == ParamPlan::Alloc::RECORD && p.record_type != 0 &&
            p.record_type != TAZU_GTYPE_NONE && g_type_is_a(p.record_type, G_TYPE_BOXED)) {
            state.out_storage[p.out_slot].v_pointer = g_boxed_copy(p.record_type, buffer);
            state.copied_boxed[p.out_slot] = p.record_type;
            if (p.record_type == G_TYPE_VALUE)
                g_value_unset(static_cast<GValue *>(buffer));
            g_free(buffer);
            state.caller_alloc[p.out_slot] = nullptr;
        } else {
            state.out_storage[p.out_slot].v_pointer = buffer;
        }
    }
}

// Converts the value of one out parameter.
SQRESULT push_out_value(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state,
                        const ParamPlan &p)
{
    GIArgument *slot = &state.out_storage[p.out_slot];
    gpointer buffer = state.caller_alloc[p.out_slot];
    // The copy made of a caller-allocated record belongs to its value.
    if (state.copied_boxed[p.out_slot])
        return tazu_push_gi_argument(vm, slot, p.type, GI_TRANSFER_EVERYTHING);
    SQInteger length = length_of(plan, state, p.array_length);
    GITransfer transfer = p.transfer;
    if (buffer) {
        // A buffer C filled in place: its storage is ours whatever the
        // annotation says about the elements.
        state.caller_alloc[p.out_slot] = nullptr;
        if (p.alloc == ParamPlan::Alloc::RECORD) {
            // A plain struct filled in place: the script value owns the
            // buffer.
            transfer = GI_TRANSFER_EVERYTHING;
        } else if (transfer == GI_TRANSFER_NOTHING) {
            transfer = GI_TRANSFER_CONTAINER;
        }
    }
    if (is_byte_array(p.type))
        return tazu_push_gi_bytes(vm, slot, p.type, transfer, length);
    return tazu_push_gi_argument_with_length(vm, slot, p.type, transfer, length);
}

// Converts the return value.
SQRESULT push_return_value(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state,
                           GIArgument *result)
{
    if (plan.return_tag == GI_TYPE_TAG_ARRAY) {
        SQInteger length = length_of(plan, state, plan.return_length);
        if (plan.return_bytes && length < 0 && plan.is_method && plan.container &&
            plan.name == "get_data" &&
            std::strcmp(g_base_info_get_name(plan.container), "Bytes") == 0 &&
            std::strcmp(g_base_info_get_namespace(plan.container), "GLib") == 0)
            length = static_cast<SQInteger>(
                g_bytes_get_size(static_cast<GBytes *>(state.in[0].v_pointer)));
        if (plan.return_bytes)
            return tazu_push_gi_bytes(vm, result, plan.return_type, plan.return_transfer, length);
        return tazu_push_gi_argument_with_length(vm, result, plan.return_type, plan.return_transfer,
                                                 length);
    }
    if (plan.is_constructor && plan.return_tag == GI_TYPE_TAG_INTERFACE && result->v_pointer) {
        GIBaseInfo *iface = g_type_info_get_interface(plan.return_type);
        GType gtype = g_registered_type_info_get_g_type(iface);
        if (gtype == G_TYPE_VARIANT) {
            // A constructed variant stays a variant the instance owns.
            auto *variant = static_cast<GVariant *>(result->v_pointer);
            bool owned = plan.return_transfer == GI_TRANSFER_EVERYTHING;
            if (!owned && g_variant_is_floating(variant)) {
                g_variant_ref_sink(variant);
                owned = true;
            }
            tazu_push_registered_instance_for_info(vm, iface, variant);
            if (owned && sq_gettype(vm, -1) == SQT_INSTANCE)
                tazu_boxed_track_ownership(vm, -1, variant, gtype);
            else if (owned)
                g_variant_unref(variant); // a bare pointer owns nothing
            g_base_info_unref(iface);
            return 0;
        }
        g_base_info_unref(iface);
    }
    return tazu_push_gi_argument(vm, result, plan.return_type, plan.return_transfer);
}

// Packs the return value (on the stack) and the visible out values.
SQRESULT pack_result(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state)
{
    int visible_outs = 0;
    for (const auto &p : plan.params)
        if (p.out_slot >= 0 && !p.hidden_out)
            visible_outs++;
    if (visible_outs == 0)
        return 0;
    bool drop_return =
        plan.return_tag == GI_TYPE_TAG_VOID || plan.return_tag == GI_TYPE_TAG_BOOLEAN;
    if (drop_return && visible_outs == 1) {
        sq_pop(vm, 1);
        for (const auto &p : plan.params)
            if (p.out_slot >= 0 && !p.hidden_out)
                return push_out_value(vm, plan, state, p);
    }
    sq_newarray(vm, 0);
    if (drop_return)
        sq_remove(vm, -2);
    else {
        sq_push(vm, -2);
        sq_arrayappend(vm, -2);
        sq_remove(vm, -2);
    }
    for (const auto &p : plan.params) {
        if (p.out_slot < 0 || p.hidden_out)
            continue;
        if (SQ_FAILED(push_out_value(vm, plan, state, p))) {
            sq_pop(vm, 1);
            return SQ_ERROR;
        }
        sq_arrayappend(vm, -2);
    }
    return 0;
}

// Fills the user data of each callback made with its record and the destroy
// notify with the function that frees it. Records were made in parameter
// order, one for each callback parameter given a function.
void fill_callback_companions(HSQUIRRELVM vm, const InvokePlan &plan, CallState &state)
{
    int n = static_cast<int>(plan.params.size());
    size_t next_callback = 0;
    for (int i = 0; i < n; i++) {
        const ParamPlan &p = plan.params[i];
        if (!p.callback || state.stack_index[i] < 0)
            continue;
        bool made = sq_gettype(vm, state.stack_index[i]) != SQT_NULL;
        TazuCallback *record = made ? state.callbacks[next_callback++].first : nullptr;
        if (p.closure_index >= 0 && p.closure_index < n && p.closure_index != i &&
            plan.params[p.closure_index].in_slot >= 0)
            state.in[plan.params[p.closure_index].in_slot].v_pointer = record;
        if (p.destroy_index >= 0 && p.destroy_index < n &&
            plan.params[p.destroy_index].in_slot >= 0)
            state.in[plan.params[p.destroy_index].in_slot].v_pointer =
                record ? reinterpret_cast<gpointer>(tazu_callback_destroy_notify) : nullptr;
    }
}

// Calls the native function with the slots of the call, as
// g_function_info_invoke does: libffi gets the instance, then one value per
// parameter in order (the in slot of an in parameter, the out argument,
// a pointer, of an out one; an in-out one passes its in slot, which points
// at its out storage), then the GError location of a function that throws.
gboolean invoke(InvokePlan &plan, CallState &state, GIArgument *result, GError **error)
{
    if (!plan.invoker_ready) {
        g_propagate_error(error, g_error_copy(plan.invoker_error));
        return FALSE;
    }
    size_t n = plan.params.size() + (plan.is_method ? 1 : 0) + (plan.throws ? 1 : 0);
    CallArray<void *, INLINE_SLOTS + 2> values;
    values.assign(n, nullptr);
    size_t next = 0;
    if (plan.is_method)
        values[next++] = &state.in[0];
    for (const auto &p : plan.params)
        values[next++] =
            p.direction == GI_DIRECTION_OUT ? &state.out_args[p.out_slot] : &state.in[p.in_slot];
    GError *local_error = nullptr;
    GError **error_location = &local_error;
    if (plan.throws)
        values[next++] = &error_location;
    GIFFIReturnValue returned{};
    if (plan.direct) {
        guint64 r[DIRECT_ARGS] = {};
        for (size_t i = 0; i < n; i++)
            r[i] = register_value(values[i], plan.widen[i]);
        // Unused registers are ignored by the callee.
        using DirectFunction = guint64 (*)(guint64, guint64, guint64, guint64, guint64, guint64);
        auto function = reinterpret_cast<DirectFunction>(plan.invoker.native_address);
        guint64 raw = function(r[0], r[1], r[2], r[3], r[4], r[5]);
        // A narrow result leaves the rest of the register undefined: widen
        // it as libffi does before it is read.
        if (plan.invoker.cif.rtype->type != FFI_TYPE_VOID)
            returned.v_uint64 = register_value(&raw, plan.invoker.cif.rtype->type);
    } else {
        ffi_call(&plan.invoker.cif, FFI_FN(plan.invoker.native_address), &returned, values.data());
    }
    gi_type_tag_extract_ffi_return_value(plan.return_tag, plan.return_interface_kind, &returned,
                                         result);
    if (local_error) {
        g_propagate_error(error, local_error);
        return FALSE;
    }
    return TRUE;
}

InvokePlan *plan_of(HSQUIRRELVM vm, SQInteger index)
{
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sq_getuserdata(vm, index, &data, nullptr)) || !data)
        return nullptr;
    auto *function = static_cast<FunctionData *>(data);
    if (!function->plan) {
        auto *plan = new InvokePlan();
        plan->info = function->info;
        build_plan(*plan);
        function->plan = plan;
    }
    return function->plan;
}

} // namespace

void tazu_gi_wrap_function(HSQUIRRELVM vm, GIFunctionInfo *info)
{
    auto *data = static_cast<FunctionData *>(sq_newuserdata(vm, sizeof(FunctionData)));
    data->info = g_base_info_ref(info);
    data->plan = nullptr;
    sq_setreleasehook(vm, -1, release_plan);
    sq_newclosure(vm, gi_function_call, 1);
    const char *name = g_base_info_get_name(info);
    sq_setnativeclosurename(vm, -1, name ? name : "gi_function");
}

SQInteger gi_function_call(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    InvokePlan *plan = plan_of(vm, top);
    if (!plan)
        return sq_throwerror(vm, "tazu: function closure without introspection data");
    SQInteger given = top - 2;
    CallState state;
    state.in.assign(plan->n_in, GIArgument{});
    state.out_storage.assign(plan->n_out, GIArgument{});
    state.out_args.assign(plan->n_out, GIArgument{});
    state.caller_alloc.assign(plan->n_out, nullptr);
    state.copied_boxed.assign(plan->n_out, 0);
    auto fail = [&]() -> SQInteger {
        state.destroy_callbacks(false);
        state.free_caller_allocations(*plan);
        state.allocs.release();
        return SQ_ERROR;
    };
    if (plan->refused)
        return raise_format(vm, "tazu: argument '%s': %s", plan->refused->name,
                            plan->refused->refusal);
    if (!map_arguments(vm, *plan, state, given))
        return SQ_ERROR;
    if (plan->is_method && !fill_instance(vm, *plan, state))
        return fail();
    prepare_out_slots(*plan, state);
    state.array_count.assign(plan->params.size(), 0);
    for (size_t i = 0; i < plan->params.size(); i++)
        if (plan->params[i].in_slot >= 0 && !fill_in_parameter(vm, *plan, state, i))
            return fail();
    fill_lengths(*plan, state);
    if (!allocate_sized_arrays(vm, *plan, state))
        return fail();
    if (plan->guard.kind != TazuCallGuard::Kind::NONE) {
        int guarded = plan->guard.argument;
        const char *argument =
            guarded >= 0 ? state.in[plan->params[guarded].in_slot].v_string : nullptr;
        gpointer instance = plan->is_method ? state.in[0].v_pointer : nullptr;
        if (SQ_FAILED(tazu_call_guard_check(vm, plan->guard, plan->info, instance, argument)))
            return fail();
    }
    fill_callback_companions(vm, *plan, state);

    GIArgument result{};
    GError *error = nullptr;
    gboolean ok = invoke(*plan, state, &result, &error);
    // What the callee takes is its own once it ran, even when it reports
    // an error; an invocation error means it never ran.
    if (ok || !error || error->domain != G_INVOKE_ERROR)
        state.allocs.taken();
    if (!ok) {
        fail();
        return tazu_gerror_throw(vm, error, "unknown GI invocation error");
    }
    settle_caller_allocations(*plan, state);
    SQRESULT packed = push_return_value(vm, *plan, state, &result);
    if (SQ_SUCCEEDED(packed))
        packed = pack_result(vm, *plan, state);
    state.destroy_callbacks(true);
    state.free_caller_allocations(*plan);
    state.allocs.release();
    return SQ_FAILED(packed) ? SQ_ERROR : 1;
}
