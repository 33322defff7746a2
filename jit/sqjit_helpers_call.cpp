// Helpers behind calls made by generated code (see sqjit_helpers_call.h).
// The call helper is the one place where generated code enters other
// generated code: it re-checks on every call everything the caller's code
// assumed about the callee (a closure without a bound environment, generated
// code made for this very prototype, the argument count, room on both
// stacks), because the callee a register holds can change between calls.
#include "sqjit_helpers_call.h"

#include "../squirrel/sqarray.h"
#include "../squirrel/sqclass.h"
#include "../squirrel/sqclosure.h"
#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqopcodes.h"
#include "../squirrel/sqstring.h"
#include "../squirrel/sqtable.h"
#include "../squirrel/sqvm.h"
#include "sqjit_proto.h"

SQObjectPtr *sqjit_call_stack_end = nullptr;
uintptr_t sqjit_call_machine_floor = UINTPTR_MAX;
SQObjectPtr *sqjit_call_high_water = nullptr;

namespace
{

// Machine stack that nested native calls may use below the entry point's
// own frame; each generated frame takes a little over 2 KB.
constexpr uintptr_t kMachineStackBudget = 512 * 1024;

} // namespace

SQJitCallBounds::SQJitCallBounds(SQVM *vm, SQObjectPtr *clear_from)
    : saved_end(sqjit_call_stack_end), saved_floor(sqjit_call_machine_floor),
      saved_high_water(sqjit_call_high_water), clear_from(clear_from)
{
    sqjit_call_high_water = clear_from;
    sqjit_call_stack_end = vm->_stack._vals + vm->_stack.size() - SQ_STACK_MARGIN;
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    sqjit_call_machine_floor = here > kMachineStackBudget ? here - kMachineStackBudget : 0;
}

SQJitCallBounds::~SQJitCallBounds()
{
    // Values the frames of nested native calls left above the entry's own
    // frame: the interpreter would have cleared each frame as it returned.
    // (Within the entry's frame they are its temporaries, which the
    // interpreter leaves to be overwritten too.)
    for (SQObjectPtr *p = clear_from; p < sqjit_call_high_water; p++)
        if (ISREFCOUNTED(type(*p)))
            p->Null();
    sqjit_call_stack_end = saved_end;
    sqjit_call_machine_floor = saved_floor;
    sqjit_call_high_water = saved_high_water;
}

bool sqjit_proto_replayable(const SQFunctionProto *proto)
{
    for (SQInteger i = 0; i < proto->instruction_count; i++) {
        switch (proto->instructions[i].op) {
        case SQOP_LINE:
        case SQOP_LOAD_LITERAL:
        case SQOP_LOAD_INT:
        case SQOP_LOAD_FLOAT:
        case SQOP_LOAD_LITERAL2:
        case SQOP_CALL: // reaches only replayable functions from function code
        case SQOP_PREPARE_CALL:
        case SQOP_PREPARE_CALL_LITERAL:
        case SQOP_GET_LITERAL:
        case SQOP_MOVE:
        case SQOP_GET:
        case SQOP_EQUAL:
        case SQOP_NOT_EQUAL:
        case SQOP_ADD:
        case SQOP_SUB:
        case SQOP_MUL:
        case SQOP_DIV:
        case SQOP_MOD:
        case SQOP_BITWISE:
        case SQOP_RETURN:
        case SQOP_LOAD_NULLS:
        case SQOP_LOAD_ROOT:
        case SQOP_LOAD_BOOL:
        case SQOP_MOVE2:
        case SQOP_JUMP:
        case SQOP_COMPARE_JUMP:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_GET_OUTER:
        case SQOP_NEW_OBJECT:   // into the function's own frame
        case SQOP_APPEND_ARRAY: // generated code appends only to its own new arrays
        case SQOP_INCREMENT_LOCAL:
        case SQOP_POST_INCREMENT_LOCAL:
        case SQOP_COMPARE:
        case SQOP_NEGATE:
        case SQOP_NOT:
        case SQOP_BITWISE_NOT:
        case SQOP_TYPEOF: break;
        default: return false;
        }
    }
    return true;
}

namespace
{

// The fast paths below call nothing in the C convention, so that these
// helpers need not save the XMM registers that convention clobbers: what
// may run a destructor or a lookup out of line goes through these.
[[gnu::noinline]] void SQJIT_ABI release_slow(SQObject old)
{
    old._unVal.pRefCounted->Release();
}

// dst = src, counted.
[[gnu::always_inline]] inline void assign(SQObjectPtr &dst, const SQObject &src)
{
    SQObject old = dst;
    if (ISREFCOUNTED(type(src)))
        src._unVal.pRefCounted->_uiRef++;
    dst._type = src._type;
    dst._unVal = src._unVal;
    if (ISREFCOUNTED(type(old)) && --old._unVal.pRefCounted->_uiRef == 0)
        release_slow(old);
}

// dst = src where src's reference moves into dst.
[[gnu::always_inline]] inline void assign_moved(SQObjectPtr &dst, const SQObject &src)
{
    SQObject old = dst;
    dst._type = src._type;
    dst._unVal = src._unVal;
    if (ISREFCOUNTED(type(old)) && --old._unVal.pRefCounted->_uiRef == 0)
        release_slow(old);
}

// A class member entry (a field index or a method index) read as a value.
[[gnu::always_inline]] inline const SQObject *class_member(const SQClass *c, const SQObject *values,
                                                           const SQObject &entry)
{
    if (_isfield(entry)) {
        const SQObject &o = values ? values[_member_idx(entry)]
                                   : c->_defaultvalues[(SQUnsignedInteger)_member_idx(entry)].val;
        return type(o) == SQT_WEAKREF ? &_weakref(o)->_obj : &o;
    }
    return &c->_methods[(SQUnsignedInteger)_member_idx(entry)].val;
}

[[gnu::noinline]] bool SQJIT_ABI same_text_slow(const SQString *a, const SQString *b)
{
    return sq_string_equal(a, b);
}

[[gnu::noinline]] SQHash SQJIT_ABI hash_slow(SQString *key)
{
    return key->Hash();
}

// SQTable::FindString without out-of-line calls on its fast path.
[[gnu::always_inline]] inline const SQObject *find_string(const SQTable *t, SQString *key)
{
    SQHash h = key->_hashvalid ? key->_hash : hash_slow(key);
    const SQTable::_HashNode *n = &t->_nodes[h & (SQHash)(t->_numofnodes - 1)];
    do {
        if (type(n->key) == SQT_STRING) {
            const SQString *k = _string(n->key);
            if (k == key || (!(k->_interned && key->_interned) && same_text_slow(k, key)))
                return &n->val;
        }
    } while ((n = n->next));
    return nullptr;
}

// The member `key` of `self` as the first step of the interpreter's lookup
// finds it (no delegates, no metamethods, no fall-back to the root table),
// or null (also for a key that is not a string: the compiler's member
// names are).
[[gnu::always_inline]] inline const SQObject *own_member(const SQObject &self, const SQObject &key)
{
    if (type(key) != SQT_STRING)
        return nullptr;
    const SQTable *members;
    switch (type(self)) {
    case SQT_TABLE:
        if (const SQObject *v = find_string(_table(self), _string(key)))
            return type(*v) == SQT_WEAKREF ? &_weakref(*v)->_obj : v;
        return nullptr;
    case SQT_INSTANCE: members = _instance(self)->_class->_members; break;
    case SQT_CLASS: members = _class(self)->_members; break;
    default: return nullptr;
    }
    const SQObject *entry = find_string(members, _string(key));
    if (!entry)
        return nullptr;
    if (type(self) == SQT_INSTANCE)
        return class_member(_instance(self)->_class, _instance(self)->_values, *entry);
    return class_member(_class(self), nullptr, *entry);
}

} // namespace

extern "C" {

int64_t SQJIT_ABI sqjit_helper_prepare_call(SQObjectPtr *base, int64_t slots,
                                            const SQObjectPtr *key)
{
    int64_t object = slots & 0xFF, self = (slots >> 8) & 0xFF, callee = (slots >> 16) & 0xFF;
    if (!base || !key)
        return 0;
    // The object goes to the this register first, the member is read from
    // there: the callee register may be the object's own.
    if (self != object)
        assign(base[self], base[object]);
    const SQObject *found = own_member(base[self], *key);
    if (!found)
        return 0;
    assign(base[callee], *found);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_array_get_boxed(SQObjectPtr *base, int64_t array, int64_t index,
                                               int64_t target)
{
    const SQObjectPtr &a = base[array];
    if (type(a) != SQT_ARRAY || index < 0 || index >= (int64_t)_array(a)->Size())
        return 0;
    const SQObject &e = _array(a)->_values[(SQUnsignedInteger)index];
    assign(base[target], type(e) == SQT_WEAKREF ? _weakref(e)->_obj : e);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_copy_stack(SQObjectPtr *base, int64_t from, int64_t to)
{
    if (!base || from < 0 || to < 0)
        return 0;
    assign(base[to], base[from]);
    return 1;
}

} // extern "C"

namespace
{

// Runs `closure` natively on base[first], ... (slots as sqjit_helper_call).
[[gnu::always_inline]] inline int64_t run_native(SQObjectPtr *base, SQClosure *closure,
                                                 int64_t slots, int64_t flags)
{
    int64_t first = (slots >> 8) & 0xFF, nargs = (slots >> 16) & 0xFF,
            target = (slots >> 24) & 0xFF;
    SQJitProto *jp = closure->_function->jit_state;
    SQJitNative *native = jp ? jp->native : nullptr;
    if (!native || native->call_nargs != nargs || closure->_env ||
        ((flags & SQJIT_CALL_NEEDS_REPLAYABLE) && !native->replayable))
        return 0;
    SQObjectPtr *args = base + first;
    SQObjectPtr *frame_end = args + native->call_frame_size;
    if (frame_end > sqjit_call_high_water)
        sqjit_call_high_water = frame_end;
    if (frame_end > sqjit_call_stack_end ||
        reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < sqjit_call_machine_floor)
        return 0;
    SQObject result;
    result._type = SQT_NULL;
    result._unVal.raw = 0;
    // Held for the run: a release hook run by the callee's stores could
    // drop the last other reference, and with it the code being run.
    closure->_uiRef++;
    int64_t ran = native->entry(args, static_cast<SQObjectPtr *>(&result), closure);
    if (--closure->_uiRef == 0) {
        SQObject held;
        held._type = SQT_CLOSURE;
        held._unVal.pClosure = closure;
        release_slow(held);
    }
    if (ran != 1)
        return 0;
    if (flags & SQJIT_CALL_CLEAR_FRAME) {
        for (SQObjectPtr *p = args; p < frame_end; p++) {
            SQObject old = *p;
            p->_type = SQT_NULL;
            p->_unVal.raw = 0;
            if (ISREFCOUNTED(type(old)) && --old._unVal.pRefCounted->_uiRef == 0)
                release_slow(old);
        }
    }
    if (target != 0xFF)
        assign_moved(base[target], result);
    else if (ISREFCOUNTED(type(result)) && --result._unVal.pRefCounted->_uiRef == 0)
        release_slow(result);
    return 1;
}

} // namespace

extern "C" {

int64_t SQJIT_ABI sqjit_helper_call(SQObjectPtr *base, int64_t slots, int64_t flags)
{
    const SQObjectPtr &callee = base[slots & 0xFF];
    if (type(callee) != SQT_CLOSURE)
        return 0;
    return run_native(base, _closure(callee), slots, flags);
}

int64_t SQJIT_ABI sqjit_helper_call_member(SQObjectPtr *base, int64_t slots, const SQObjectPtr *key,
                                           int64_t object)
{
    const SQObject *found = own_member(base[object], *key);
    if (!found || type(*found) != SQT_CLOSURE)
        return 0;
    SQObjectPtr &self = base[(slots >> 8) & 0xFF];
    if (type(self) != type(base[object]) || _rawval(self) != _rawval(base[object]))
        assign(self, base[object]);
    return run_native(base, _closure(*found), slots, SQJIT_CALL_NEEDS_REPLAYABLE);
}

} // extern "C"
