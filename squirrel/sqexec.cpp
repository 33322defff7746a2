// The bytecode interpreter: SQVM::Execute. One invocation runs script frames
// on this VM's stack until the frame it was entered for returns, a generator
// yields out of it, the VM suspends, or an exception escapes. Script-to-script
// calls push call records on the same loop; natives, metamethods and host
// calls nest Execute, at most SQ_MAX_NATIVE_CALLS levels per VM.
//
// Dispatch goes through a table of label addresses (one indirect jump per
// opcode). The running frame's instruction pointer, register base, literals,
// closure and prototype are kept in locals; ci->_ip is written back (SYNC_IP)
// before anything that may call out, raise or read it, and the locals are
// refreshed (RELOAD) after anything that may change frames or move the
// stack. A computed goto does not run destructors, so a handler never
// dispatches from inside a block that holds an SQObjectPtr: such locals live
// in inner blocks that close first. Integer and float arithmetic, comparisons, moves, local increments,
// array indexing and cached member loads run inline; everything longer calls
// the named routines of sqarith.cpp, sqmember.cpp, sqcall.cpp and
// sqcreate.cpp.
#include <cstring>

#include "../jit/sqjit.h"
#include "../jit/sqjit_proto.h"
#include "sqarray.h"
#include "sqclass.h"
#include "sqgenerator.h"
#include "sqmembercache.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

namespace {

// Scalar stores into a register. A register that holds a counted value
// takes the out-of-line path, which writes the new value before releasing
// the old one, since releasing may run release hooks; the common case is a
// type test and two stores.
__attribute__((noinline)) void store_scalar_releasing(SQObjectPtr &o, SQObjectType t,
                                                      SQUnsignedInteger raw)
{
    SQObjectType old = o._type;
    SQObjectValue oldval = o._unVal;
    o._type = t;
    o._unVal.raw = raw;
    __Release(old, oldval);
}

inline __attribute__((always_inline)) void store_scalar(SQObjectPtr &o, SQObjectType t,
                                                        SQUnsignedInteger raw)
{
    if (ISREFCOUNTED(o._type)) {
        store_scalar_releasing(o, t, raw);
        return;
    }
    o._type = t;
    o._unVal.raw = raw;
}

inline void store_int(SQObjectPtr &o, SQInteger v)
{
    store_scalar(o, SQT_INTEGER, (SQUnsignedInteger)v);
}

// A float's payload: its bits in the low half, the rest zero.
inline SQUnsignedInteger float_payload(SQFloat f)
{
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(f), "single-precision floats");
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

inline void store_float(SQObjectPtr &o, SQFloat f)
{
    store_scalar(o, SQT_FLOAT, float_payload(f));
}

inline void store_bool(SQObjectPtr &o, bool b)
{
    store_scalar(o, SQT_BOOL, b ? 1 : 0);
}

// A counted copy into a register (what SQObjectPtr assignment does), always
// inlined in the handlers.
inline __attribute__((always_inline)) void store_value(SQObjectPtr &o, const SQObject &v)
{
    SQObjectType old = o._type;
    SQObjectValue oldval = o._unVal;
    o._type = v._type;
    o._unVal = v._unVal;
    if (ISREFCOUNTED(v._type))
        v._unVal.pRefCounted->_uiRef++;
    __Release(old, oldval);
}

inline SQInteger wrap_add(SQInteger a, SQInteger b)
{
    return (SQInteger)((SQUnsignedInteger)a + (SQUnsignedInteger)b);
}
inline SQInteger wrap_sub(SQInteger a, SQInteger b)
{
    return (SQInteger)((SQUnsignedInteger)a - (SQUnsignedInteger)b);
}
inline SQInteger wrap_mul(SQInteger a, SQInteger b)
{
    return (SQInteger)((SQUnsignedInteger)a * (SQUnsignedInteger)b);
}

// Both operands integers: the OR of the tags is the integer tag.
inline bool both_int(const SQObject &a, const SQObject &b)
{
    return (a._type | b._type) == SQT_INTEGER;
}
// Both operands floats: no other tag has its bits within the float tag's,
// so the OR of the tags is the float tag only then.
inline bool both_float(const SQObject &a, const SQObject &b)
{
    return (a._type | b._type) == SQT_FLOAT;
}
// Both numeric and at least one a float: the OR with the integer bit cleared
// is the float tag.
inline bool some_float(const SQObject &a, const SQObject &b)
{
    return ((a._type | b._type) & ~(SQUnsignedInteger32)_RT_INTEGER) == SQT_FLOAT;
}

// Whether an ordering result satisfies a compare sub-code (for the
// three-way comparison: whether the integer result tests true).
inline bool cmp_holds(unsigned op, SQInteger r)
{
    switch (op) {
    case SQCMP_GREATER:
        return r > 0;
    case SQCMP_GREATER_EQUAL:
        return r >= 0;
    case SQCMP_LESS:
        return r < 0;
    case SQCMP_LESS_EQUAL:
        return r <= 0;
    default:
        return r != 0;
    }
}

// cmp_holds of the ordering of two integers, without forming it first.
inline bool int_cmp_holds(unsigned op, SQInteger a, SQInteger b)
{
    switch (op) {
    case SQCMP_GREATER:
        return a > b;
    case SQCMP_GREATER_EQUAL:
        return a >= b;
    case SQCMP_LESS:
        return a < b;
    case SQCMP_LESS_EQUAL:
        return a <= b;
    default:
        return a != b;
    }
}

inline bool known_cmp(unsigned op)
{
    return op == SQCMP_GREATER || op == SQCMP_GREATER_EQUAL || op == SQCMP_LESS ||
           op == SQCMP_LESS_EQUAL || op == SQCMP_THREE_WAY;
}

// cmp_holds of sq_numeric_cmp of two floats, without forming the ordering:
// identical payloads or equal values order as equal, a NaN (not identical
// to the other side) as greater.
inline bool float_cmp_holds(unsigned op, const SQObject &l, const SQObject &r)
{
    SQFloat a = _float(l), b = _float(r);
    switch (op) {
    case SQCMP_GREATER:
        return !(a <= b) && _rawval(l) != _rawval(r);
    case SQCMP_GREATER_EQUAL:
        return !(a < b);
    case SQCMP_LESS:
        return a < b;
    case SQCMP_LESS_EQUAL:
        return a <= b || _rawval(l) == _rawval(r);
    default:
        return !(a == b) && _rawval(l) != _rawval(r);
    }
}

inline SQFloat float_bits(SQInt32 bits)
{
    SQFloat f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// The member cache of the instruction before ip; the prototype's cache
// array is created, all entries empty, on the first cached load.
__attribute__((noinline)) void allocate_member_caches(SQFunctionProto *func)
{
    func->member_caches.resize((SQUnsignedInteger)func->instruction_count);
}

inline __attribute__((always_inline)) SQMemberCache *member_cache(SQFunctionProto *func,
                                                                   const SQInstruction *ip)
{
    if (func->member_caches.size() != (SQUnsignedInteger)func->instruction_count)
        allocate_member_caches(func);
    return &func->member_caches[(SQUnsignedInteger)(ip - 1 - func->instructions)];
}

// Whether the function of a native closure is the shared default `len`, or
// the array `append`/`push` implementation, as registered at start-up.
inline bool native_is(const SQObjectPtr &registered, const SQNativeClosure *nc)
{
    return type(registered) == SQT_NATIVECLOSURE &&
           _nativeclosure(registered)->_function == nc->_function;
}

// Pushes the frame of a script call in the common case: the exact argument
// count, no variable arguments, no bound environment, not a generator, no
// debug hook, and room on the stack and in the call records. It does what
// StartCall does for such a call; false means that StartCall must do it.
inline __attribute__((always_inline)) bool push_plain_frame(SQVM *v, SQClosure *callee,
                                                            SQInteger target, SQInteger nargs,
                                                            SQInteger newbase)
{
    SQFunctionProto *f = callee->_function;
    SQInteger newtop = newbase + f->stack_size;
    if (f->parameter_count != nargs || f->has_varargs || f->is_generator || callee->_env ||
        v->_debughook || newtop + SQ_STACK_MARGIN > (SQInteger)v->_stack.size() ||
        v->_callsstacksize == v->_alloccallsstacksize)
        return false;
    SQCallFrame *nci = &v->_callsstack[v->_callsstacksize++];
    // A record that is not in use holds a null closure (LeaveFrame moves it
    // out), so the closure is counted and stored without a release. The
    // fields are written in their order in the record.
    callee->_uiRef++;
    nci->_ip = f->instructions;
    nci->_literals = f->literals;
    nci->_closure._type = SQT_CLOSURE;
    nci->_closure._unVal.pClosure = callee;
    nci->_generator = nullptr;
    nci->_prevstkbase = (SQInt32)(newbase - v->_stackbase);
    nci->_prevtop = (SQInt32)(v->_top - v->_stackbase);
    nci->_target = (SQInt32)target;
    nci->_etraps = 0;
    nci->_ncalls = 1;
    nci->_root = false;
    nci->_keepargs = false;
    v->ci = nci;
    v->_stackbase = newbase;
    v->_top = newtop;
    return true;
}

// Pops the record of a script frame that returns into a calling script
// frame, in the case the interpreter meets on nearly every return: no open
// outers, no generator, not a root frame, no arguments kept for the caller.
// It does what LeaveFrame does for such a frame: the caller's base and top
// come back, and then the whole left frame (its arguments in the caller's
// temporary registers included) is cleared, so nothing the callee left there
// outlives the call. Slots at and beyond the left frame's top never hold a
// counted value, so the clearing stops below it. The VM state is restored
// before anything is released, since a release may run a release hook that
// calls back into the VM.
inline __attribute__((always_inline)) void leave_plain_frame(SQVM *v)
{
    SQCallFrame *f = v->ci;
    SQInteger base = v->_stackbase, top = v->_top;
    SQObjectType ctype = f->_closure._type;
    SQObjectValue cval = f->_closure._unVal;
    f->_closure._type = SQT_NULL;
    f->_closure._unVal.raw = 0;
    v->_callsstacksize--;
    v->_stackbase = base - f->_prevstkbase;
    v->_top = v->_stackbase + f->_prevtop;
    v->ci = f - 1;
    SQInteger lo = v->_top < base ? v->_top : base;
    SQObjectPtr *stk = v->_stack._vals;
    if (lo == base) {
        // Most frames hold a counted value only in their `this` slot: the
        // tags of the other slots are tested together, four at a time. The
        // last group may read up to three slots beyond the top, which lie
        // in the frame's free margin and never hold a counted value.
        SQUnsignedInteger32 tags = 0;
        for (const SQObjectPtr *p = stk + base + 1, *end = stk + top; p < end; p += 4)
            tags |= p[0]._type | p[1]._type | p[2]._type | p[3]._type;
        if (!(tags & SQT_REFCOUNTED)) {
            SQObjectPtr &self = stk[base];
            if (ISREFCOUNTED(self._type)) {
                SQRefCounted *r = self._unVal.pRefCounted;
                self._type = SQT_NULL;
                self._unVal.raw = 0;
                if (--r->_uiRef == 0)
                    r->Release();
            }
            __Release(ctype, cval);
            return;
        }
    }
    static_assert(SQ_STACK_MARGIN >= 3, "the tag scan reads up to three slots past the top");
    for (SQInteger i = top - 1; i >= lo; i--) {
        SQObjectPtr &slot = stk[i];
        if (!ISREFCOUNTED(slot._type))
            continue;
        SQRefCounted *r = slot._unVal.pRefCounted;
        slot._type = SQT_NULL;
        slot._unVal.raw = 0;
        if (--r->_uiRef == 0) {
            // An object dies in a small share of returns: free it, and let
            // the shared routine clear the rest, re-reading the stack after
            // every free.
            r->Release();
            sq_release_slots(v, lo, i - 1);
            break;
        }
    }
    __Release(ctype, cval);
}

// The value slot of an instance field named by a string key, or null when
// the object is not an instance or the key names no field of its class
// (methods, missing keys and other types go through Set). A field found is
// remembered in the instruction's member cache, which answers the next
// store with the same class and key without a lookup.
inline SQObjectPtr *instance_field(SQFunctionProto *func, const SQInstruction *ip,
                                   const SQObject &obj, const SQObject &key)
{
    if (type(obj) != SQT_INSTANCE || type(key) != SQT_STRING)
        return nullptr;
    SQMemberCache *mc = member_cache(func, ip);
    if (SQObjectPtr *field = sq_vm_instance_cache_field(mc, obj, key))
        return field;
    SQInstance *inst = _instance(obj);
    const SQTable::_HashNode *n = inst->_class->_members->FindString(_string(key));
    if (!n || type(n->val) != SQT_INTEGER || !_isfield(n->val))
        return nullptr;
    sq_vm_instance_cache_fill(mc, inst, _string(key), n->val);
    return &inst->_values[_member_idx(n->val)];
}

// Counts one nested Execute level on the VM and on the OS thread.
struct ExecuteDepth {
    explicit ExecuteDepth(SQVM *vm) : v(vm)
    {
        v->_nnativecalls++;
        sq_nested_calls++;
    }
    ~ExecuteDepth()
    {
        v->_nnativecalls--;
        sq_nested_calls--;
    }
    SQVM *v;
};

}  // namespace

// The current instruction is kept as one 64-bit word (little-endian layout:
// B in bytes 0-3, then op, A, C, D) and its operands are extracted where a
// handler needs them. Keeping the fetch down to a load, a shift and an
// indirect jump lets the compiler give every handler its own copy of it.
#define ARG_OP ((unsigned)(iw >> 32) & 0xFF)
#define ARG_A ((SQInteger)((iw >> 40) & 0xFF))
#define ARG_B ((SQInteger)(SQInt32)(uint32_t)iw)
#define ARG_C ((SQInteger)((iw >> 48) & 0xFF))
#define ARG_D ((SQInteger)(iw >> 56))
#define STK(r) sb[(r)]
// Fetch the next instruction (advancing ip first) and jump to its handler.
// The opcode byte is loaded from memory on its own rather than extracted
// from the loaded word: one load instead of a copy, a shift and a zero
// extension.
#define DISPATCH()                                                        \
    do {                                                                  \
        unsigned next_op = ip->op;                                        \
        std::memcpy(&iw, ip++, sizeof(iw));                               \
        goto *dispatch_table[next_op];                                    \
    } while (0)
#define SYNC_IP() (ci->_ip = ip)
#define RELOAD()                                        \
    do {                                                \
        ip = ci->_ip;                                   \
        lits = ci->_literals;                           \
        fn = _closure(ci->_closure)->_function;         \
        sb = _stack._vals + _stackbase;                 \
    } while (0)
#define RAISE() goto exception_trap
// The running closure, read through the call record where a handler needs
// it; the running prototype, kept in a local (member caches need it on every
// cached access).
#define CL (_closure(ci->_closure))
#define FUNC fn

#define REP4(x) x, x, x, x
#define REP16(x) REP4(x), REP4(x), REP4(x), REP4(x)
#define REP64(x) REP16(x), REP16(x), REP16(x), REP16(x)

bool SQVM::Execute(const SQObjectPtr &closure, SQInteger nargs, SQInteger stackbase,
                   SQObjectPtr &outres, SQBool raiseerror, ExecutionType et)
{
    static const void *const dispatch_table[256] = {
        &&op_LINE, &&op_LOAD_LITERAL, &&op_LOAD_INT, &&op_LOAD_FLOAT, &&op_LOAD_LITERAL2,
        &&op_TAIL_CALL, &&op_CALL, &&op_PREPARE_CALL, &&op_PREPARE_CALL_LITERAL,
        &&op_GET_LITERAL, &&op_MOVE, &&op_NEW_SLOT, &&op_DELETE_SLOT, &&op_SET, &&op_GET,
        &&op_EQUAL, &&op_NOT_EQUAL, &&op_ADD, &&op_SUB, &&op_MUL, &&op_DIV, &&op_MOD,
        &&op_BITWISE, &&op_RETURN, &&op_LOAD_NULLS, &&op_LOAD_ROOT, &&op_LOAD_BOOL, &&op_MOVE2,
        &&op_JUMP, &&op_COMPARE_JUMP, &&op_JUMP_IF_FALSE, &&op_SET_OUTER, &&op_GET_OUTER,
        &&op_NEW_OBJECT, &&op_APPEND_ARRAY, &&op_COMPOUND_ARITH, &&op_INCREMENT,
        &&op_INCREMENT_LOCAL, &&op_POST_INCREMENT, &&op_POST_INCREMENT_LOCAL, &&op_COMPARE,
        &&op_EXISTS, &&op_INSTANCEOF, &&op_AND, &&op_OR, &&op_NEGATE, &&op_NOT,
        &&op_BITWISE_NOT, &&op_CLOSURE, &&op_YIELD, &&op_RESUME, &&op_FOREACH,
        &&op_POST_FOREACH, &&op_CLONE, &&op_TYPEOF, &&op_PUSH_TRAP, &&op_POP_TRAP, &&op_THROW,
        &&op_NEW_SLOT_ATTRIBUTES, &&op_GET_BASE, &&op_CLOSE_OUTERS,
        // 61 to 255: not opcodes; skipped without effect.
        &&op_SKIP, &&op_SKIP, &&op_SKIP, REP64(&&op_SKIP), REP64(&&op_SKIP), REP64(&&op_SKIP),
    };
    static_assert(sizeof(dispatch_table) / sizeof(dispatch_table[0]) == 256 &&
                      sizeof(SQInstruction) == sizeof(uint64_t),
                  "one handler per opcode byte");

    if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS ||
        sq_nested_calls >= SQ_MAX_NESTED_CALLS_PER_THREAD) {
        Raise_Error("Native stack overflow");
        return false;
    }
    ExecuteDepth depth_guard(this);

    // Traps pushed by the frames this invocation runs: an error escapes to
    // the error handler only when there is none.
    SQInteger traps = 0;
    uint64_t iw;
    SQInstruction *ip = nullptr;
    SQObjectPtr *sb = nullptr;
    SQObjectPtr *lits = nullptr;
    SQFunctionProto *fn = nullptr;
    const bool jit = sqjit_active();

    switch (et) {
    case SQEXEC_CALL: {
        SQInteger depth = _callsstacksize;
        if (!StartCall(_closure(closure), stackbase - _stackbase, nargs, stackbase, false)) {
            if (!ci && raiseerror)
                CallErrorHandler(_lasterror);
            return false;
        }
        if (_callsstacksize == depth) {
            // A generator function: the call produced the generator, which
            // StartCall left in the call's first slot.
            outres = _stack._vals[stackbase];
            return true;
        }
        ci->_root = SQTrue;
        if (jit && sqjit_frame_offer_wanted(_closure(ci->_closure)->_function)) {
            sqjit_on_function_enter(this, _closure(ci->_closure)->_function);
            switch (sqjit_try_execute_current(this, outres)) {
            case 2:
                return true;
            case 3:
                RAISE();
            case 1:
                return false;
            default:
                break;
            }
        }
        break;
    }
    case SQEXEC_RESUME_GENERATOR:
        if (type(closure) != SQT_GENERATOR) {
            Raise_Error("only generators can be resumed");
            return false;
        }
        if (!_generator(closure)->Resume(this, outres)) {
            if (!ci && raiseerror)
                CallErrorHandler(_lasterror);
            return false;
        }
        ci->_root = SQTrue;
        traps += ci->_etraps;
        break;
    case SQEXEC_RESUME_VM:
    case SQEXEC_RESUME_THROW_VM:
        traps = _suspended_traps;
        ci->_root = _suspended_root;
        _suspended = SQFalse;
        if (et == SQEXEC_RESUME_THROW_VM)
            RAISE();
        break;
    }

exception_restore:
    RELOAD();
    DISPATCH();

op_LINE:
    if (_debughook) {
        SYNC_IP();
        CallDebugHook('l', ARG_B);
        RELOAD();
    }
    DISPATCH();

op_LOAD_LITERAL:
    store_value(STK(ARG_A), lits[ARG_B]);
    DISPATCH();

op_LOAD_INT:
    store_int(STK(ARG_A), ARG_B);
    DISPATCH();

op_LOAD_FLOAT:
    store_float(STK(ARG_A), float_bits((SQInt32)(uint32_t)iw));
    DISPATCH();

op_LOAD_LITERAL2:
    STK(ARG_A) = lits[ARG_B];
    STK(ARG_C) = lits[ARG_D];
    DISPATCH();

op_TAIL_CALL: {
    const SQObjectPtr &clo = STK(ARG_B);
    // Replacing the frame would drop its traps' handlers, so a frame with
    // active traps makes an ordinary call.
    if (type(clo) != SQT_CLOSURE || _closure(clo)->_function->is_generator || ci->_etraps > 0)
        goto op_CALL;
    SYNC_IP();
    SQInteger last_top = _top;
    bool started;
    {
        SQObjectPtr callee(clo);  // its register may be overwritten below
        if (_openouters)
            CloseOuters(sb);
        for (SQInteger n = 0; n < ARG_D; n++)
            STK(n) = STK(ARG_C + n);
        started = StartCall(_closure(callee), ci->_target, ARG_D, _stackbase, true);
    }
    if (!started)
        RAISE();
    if (last_top >= _top)
        _top = last_top;
    RELOAD();
    DISPATCH();
}

op_CALL: {
    const SQObjectPtr &clo = STK(ARG_B);
    SQInteger target = ARG_A == SQ_NO_REGISTER ? -1 : ARG_A;
    SYNC_IP();
    switch (type(clo)) {
    case SQT_CLOSURE: {
        SQClosure *callee = _closure(clo);
        // A function the JIT found not eligible is called as without it.
        const bool offer = jit && sqjit_frame_offer_wanted(callee->_function);
        if (offer) {
            SQFunctionProto *cf = callee->_function;
            // Native code may use the callee's whole frame beyond the
            // arguments: offered only when the stack already has the room.
            if (cf->jit_state && cf->jit_state->native &&
                _stackbase + ARG_C + cf->stack_size + SQ_STACK_MARGIN <=
                    (SQInteger)_stack.size() &&
                sqjit_try_execute_closure(this, callee, &STK(ARG_C), ARG_D, temp_reg)) {
                sb = _stack._vals + _stackbase;
                if (target != -1)
                    STK(target) = std::move(temp_reg);
                else
                    temp_reg.Null();
                DISPATCH();
            }
        }
        SQInteger depth = _callsstacksize;
        if (push_plain_frame(this, callee, target, ARG_D, _stackbase + ARG_C)) {
            if (!offer) {
                // The new frame's state is known: no need to read it back.
                SQFunctionProto *cf = callee->_function;
                sb += ARG_C;
                ip = cf->instructions;
                lits = cf->literals;
                fn = cf;
                DISPATCH();
            }
        } else if (!StartCall(callee, target, ARG_D, _stackbase + ARG_C, false)) {
            RAISE();
        }
        // The frame just pushed is the callee's.
        if (offer && _callsstacksize != depth) {
            sqjit_on_function_enter(this, callee->_function);
            switch (sqjit_try_execute_current(this, outres)) {
            case 2:
                return true;
            case 3:
                RAISE();
            default:
                break;
            }
        }
        RELOAD();
        DISPATCH();
    }
    case SQT_NATIVECLOSURE: {
        SQNativeClosure *nc = _nativeclosure(clo);
        if (!nc->_env) {
            SQSharedState *ss = _ss(this);
            if (ARG_D == 1 && native_is(ss->_array_len_closure, nc)) {
                // len() without a native frame.
                const SQObjectPtr &self = STK(ARG_C);
                SQInteger n = -1;
                if (type(self) == SQT_ARRAY)
                    n = _array(self)->Size();
                else if (type(self) == SQT_TABLE)
                    n = _table(self)->CountUsed();
                else if (type(self) == SQT_STRING)
                    n = _string(self)->_len;
                if (n >= 0) {
                    if (target != -1)
                        store_int(STK(target), n);
                    DISPATCH();
                }
            } else if (ARG_D == 2 && type(STK(ARG_C)) == SQT_ARRAY &&
                       (native_is(ss->_array_append_closure, nc) ||
                        native_is(ss->_array_push_closure, nc))) {
                // append/push without a native frame or parameter checks.
                _array(STK(ARG_C))->Append(STK(ARG_C + 1));
                if (target != -1)
                    STK(target) = STK(ARG_C);
                DISPATCH();
            }
        }
        bool suspend, tailcall;
        if (!CallNative(nc, ARG_D, _stackbase + ARG_C, temp_reg, (SQInt32)target, suspend,
                        tailcall))
            RAISE();
        if (tailcall) {
            // sq_tailcall replaced the native frame by a script frame.
            RELOAD();
            DISPATCH();
        }
        if (suspend) {
            _suspended = SQTrue;
            _suspended_target = target;
            _suspended_root = ci->_root;
            _suspended_traps = traps;
            outres = std::move(temp_reg);
            return true;
        }
        RELOAD();
        if (target != -1)
            STK(target) = std::move(temp_reg);
        else
            temp_reg.Null();
        DISPATCH();
    }
    case SQT_CLASS: {
        bool suspend, newframe;
        if (!CallClass(_class(clo), target, _stackbase + ARG_C, ARG_D, suspend, newframe))
            RAISE();
        if (suspend) {
            _suspended = SQTrue;
            _suspended_target = -1;
            _suspended_root = ci->_root;
            _suspended_traps = traps;
            outres.Null();
            return true;
        }
        RELOAD();
        DISPATCH();
    }
    case SQT_TABLE:
    case SQT_USERDATA:
    case SQT_INSTANCE:
        if (!CallObject(clo, _stackbase + ARG_C, ARG_D, temp_reg))
            RAISE();
        RELOAD();
        if (target != -1)
            STK(target) = std::move(temp_reg);
        else
            temp_reg.Null();
        DISPATCH();
    default:
        Raise_Error("attempt to call '%s'", GetTypeName(clo));
        RAISE();
    }
}

op_PREPARE_CALL:
    SYNC_IP();
    if (!Get(STK(ARG_C), STK(ARG_B), temp_reg, 0, ARG_C))
        RAISE();
    RELOAD();
    STK(ARG_D) = STK(ARG_C);
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();

op_PREPARE_CALL_LITERAL: {
    // The object goes to its register first; the member is then read from
    // there, so that the member may overwrite the object's own register.
    store_value(STK(ARG_D), STK(ARG_C));
    const SQObjectPtr &obj = STK(ARG_D);
    SQMemberCache *mc = member_cache(FUNC, ip);
    // No cache entry answers an array, so arrays skip the hit test.
    if (type(obj) != SQT_ARRAY && sq_vm_member_cache_hit(mc, obj, STK(ARG_A)))
        DISPATCH();
    // The key literal is read only past the cache.
    const SQObjectPtr &key = lits[ARG_B];
    if (type(obj) == SQT_ARRAY && type(key) == SQT_STRING) {
        // len, append and push on arrays: the registered natives directly.
        SQSharedState *ss = _ss(this);
        const SQObjectPtr *fn = nullptr;
        if (_string(key) == _string(ss->_array_len_str))
            fn = &ss->_array_len_closure;
        else if (_string(key) == _string(ss->_array_append_str))
            fn = &ss->_array_append_closure;
        else if (_string(key) == _string(ss->_array_push_str))
            fn = &ss->_array_push_closure;
        if (fn && type(*fn) == SQT_NATIVECLOSURE) {
            STK(ARG_A) = *fn;
            DISPATCH();
        }
    }
    if (!sq_vm_member_cache_fill(mc, obj, key, temp_reg)) {
        SYNC_IP();
        if (!Get(STK(ARG_D), key, temp_reg, 0, ARG_C))
            RAISE();
        RELOAD();
    }
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();
}

op_GET_LITERAL: {
    const SQObjectPtr &obj = STK(ARG_C);
    SQMemberCache *mc = member_cache(FUNC, ip);
    if (sq_vm_member_cache_hit_fields_first(mc, obj, STK(ARG_A)))
        DISPATCH();
    if (!sq_vm_member_cache_fill(mc, obj, lits[ARG_B], temp_reg)) {
        SYNC_IP();
        if (!Get(obj, lits[ARG_B], temp_reg, 0, ARG_C))
            RAISE();
        RELOAD();
    }
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();
}

op_MOVE:
    store_value(STK(ARG_A), STK(ARG_B));
    DISPATCH();

op_NEW_SLOT:
    SYNC_IP();
    if (!NewSlot(STK(ARG_B), STK(ARG_C), STK(ARG_D), false))
        RAISE();
    RELOAD();
    if (ARG_A != SQ_NO_REGISTER)
        STK(ARG_A) = STK(ARG_D);
    DISPATCH();

op_DELETE_SLOT:
    SYNC_IP();
    if (!DeleteSlot(STK(ARG_B), STK(ARG_C), temp_reg))
        RAISE();
    RELOAD();
    if (ARG_A != SQ_NO_REGISTER)
        STK(ARG_A) = std::move(temp_reg);
    else
        temp_reg.Null();
    DISPATCH();

op_SET: {
    const SQObjectPtr &obj = STK(ARG_B);
    const SQObjectPtr &key = STK(ARG_C);
    SQObjectPtr *field;
    if (type(obj) == SQT_ARRAY && type(key) == SQT_INTEGER &&
        (SQUnsignedInteger)_integer(key) < _array(obj)->_values.size()) {
        _array(obj)->_values[(SQUnsignedInteger)_integer(key)] = STK(ARG_D);
    } else if ((field = instance_field(FUNC, ip, obj, key)) != nullptr) {
        *field = STK(ARG_D);
    } else {
        SYNC_IP();
        if (!Set(obj, key, STK(ARG_D), ARG_B))
            RAISE();
        RELOAD();
    }
    if (ARG_A != SQ_NO_REGISTER)
        STK(ARG_A) = STK(ARG_D);
    DISPATCH();
}

op_GET: {
    const SQObjectPtr &obj = STK(ARG_B);
    const SQObjectPtr &key = STK(ARG_C);
    if (type(obj) == SQT_ARRAY && type(key) == SQT_INTEGER &&
        (SQUnsignedInteger)_integer(key) < _array(obj)->_values.size()) {
        STK(ARG_A) = _realval(_array(obj)->_values[(SQUnsignedInteger)_integer(key)]);
        DISPATCH();
    }
    if (type(obj) == SQT_INSTANCE && type(key) == SQT_STRING) {
        // A class member by name, as the first step of Get finds it; a field
        // is remembered in the instruction's member cache.
        SQMemberCache *mc = member_cache(FUNC, ip);
        if (const SQObjectPtr *field = sq_vm_instance_cache_field(mc, obj, key)) {
            store_value(STK(ARG_A), _realval(*field));
            DISPATCH();
        }
        SQInstance *inst = _instance(obj);
        SQClass *cls = inst->_class;
        const SQTable::_HashNode *n = cls->_members->FindString(_string(key));
        if (n && type(n->val) == SQT_INTEGER) {
            SQUnsignedInteger idx = (SQUnsignedInteger)_member_idx(n->val);
            if (_isfield(n->val)) {
                sq_vm_instance_cache_fill(mc, inst, _string(key), n->val);
                store_value(STK(ARG_A), _realval(inst->_values[idx]));
            } else {
                store_value(STK(ARG_A), cls->_methods[idx].val);
            }
            DISPATCH();
        }
    }
    SYNC_IP();
    if (!Get(obj, key, temp_reg, 0, ARG_B))
        RAISE();
    RELOAD();
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();
}

op_EQUAL:
op_NOT_EQUAL: {
    const SQObjectPtr &x = ARG_D ? lits[ARG_B] : STK(ARG_B);
    bool eq = sq_isequal(STK(ARG_C), x);
    store_bool(STK(ARG_A), ARG_OP == SQOP_EQUAL ? eq : !eq);
    DISPATCH();
}

op_ADD: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r)) {
        store_int(STK(ARG_A), wrap_add(_integer(l), _integer(r)));
        DISPATCH();
    }
    if (both_float(l, r)) {
        store_float(STK(ARG_A), _float(l) + _float(r));
        DISPATCH();
    }
    if (some_float(l, r)) {
        store_float(STK(ARG_A), tofloat(l) + tofloat(r));
        DISPATCH();
    }
    SYNC_IP();
    if (!ARITH_OP('+', STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_SUB: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r)) {
        store_int(STK(ARG_A), wrap_sub(_integer(l), _integer(r)));
        DISPATCH();
    }
    if (both_float(l, r)) {
        store_float(STK(ARG_A), _float(l) - _float(r));
        DISPATCH();
    }
    if (some_float(l, r)) {
        store_float(STK(ARG_A), tofloat(l) - tofloat(r));
        DISPATCH();
    }
    SYNC_IP();
    if (!ARITH_OP('-', STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_MUL: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r)) {
        store_int(STK(ARG_A), wrap_mul(_integer(l), _integer(r)));
        DISPATCH();
    }
    if (both_float(l, r)) {
        store_float(STK(ARG_A), _float(l) * _float(r));
        DISPATCH();
    }
    if (some_float(l, r)) {
        store_float(STK(ARG_A), tofloat(l) * tofloat(r));
        DISPATCH();
    }
    SYNC_IP();
    if (!ARITH_OP('*', STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_DIV: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r)) {
        SQInteger divisor = _integer(r);
        if (divisor != 0 && !(divisor == -1 && _integer(l) == INT64_MIN)) {
            store_int(STK(ARG_A), _integer(l) / divisor);
            DISPATCH();
        }
    } else if (both_float(l, r)) {
        store_float(STK(ARG_A), _float(l) / _float(r));
        DISPATCH();
    } else if (some_float(l, r)) {
        store_float(STK(ARG_A), tofloat(l) / tofloat(r));
        DISPATCH();
    }
    // Everything else, including the integer errors, through ARITH_OP.
    SYNC_IP();
    if (!ARITH_OP('/', STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_MOD: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r) && _integer(r) > 0) {
        // The common case inline; zero and negative divisors (including the
        // -1 special case) go through ARITH_OP.
        store_int(STK(ARG_A), _integer(l) % _integer(r));
        DISPATCH();
    }
    SYNC_IP();
    if (!ARITH_OP('%', STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_BITWISE: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    if (both_int(l, r)) {
        SQInteger a = _integer(l), b = _integer(r);
        switch (ARG_D) {
        case SQBW_AND:
            store_int(STK(ARG_A), a & b);
            DISPATCH();
        case SQBW_OR:
            store_int(STK(ARG_A), a | b);
            DISPATCH();
        case SQBW_XOR:
            store_int(STK(ARG_A), a ^ b);
            DISPATCH();
        case SQBW_SHIFT_LEFT:
            store_int(STK(ARG_A), (SQInteger)((SQUnsignedInteger)a << (b & 63)));
            DISPATCH();
        case SQBW_SHIFT_RIGHT:
            store_int(STK(ARG_A), a >> (b & 63));
            DISPATCH();
        case SQBW_USHIFT_RIGHT:
            store_int(STK(ARG_A), (SQInteger)((SQUnsignedInteger)a >> (b & 63)));
            DISPATCH();
        default:
            break;
        }
    }
    SYNC_IP();
    if (!BW_OP(ARG_D, STK(ARG_A), l, r))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_RETURN:
    if (!ci->_root && !ci->_generator && !_debughook) {
        SQInteger target = ci->_target;
        if (!_openouters && !ci->_keepargs && target < ci->_prevstkbase) {
            // The most common return: the target register (when there is
            // one) lies in the caller's frame below the left one, so the
            // value moves straight into it before the frame is cleared. The
            // target's old value is released last, with the caller's frame
            // current again.
            SQObjectType old = SQT_NULL;
            SQObjectValue oldval;
            oldval.raw = 0;
            if (target != -1) {
                SQObjectPtr &dest = sb[target - ci->_prevstkbase];
                old = dest._type;
                oldval = dest._unVal;
                if (ARG_A == SQ_NO_REGISTER) {
                    dest._type = SQT_NULL;
                    dest._unVal.raw = 0;
                } else {
                    SQObjectPtr &src = STK(ARG_B);
                    dest._type = src._type;
                    dest._unVal = src._unVal;
                    src._type = SQT_NULL;
                    src._unVal.raw = 0;
                }
            }
            leave_plain_frame(this);
            __Release(old, oldval);
            RELOAD();
            DISPATCH();
        }
        // Otherwise the value waits in the temporary register while the
        // frame is cleared (the target may lie in the cleared range); it is
        // copied rather than moved while outers are open, since an outer may
        // still have to close over its register.
        if (target == -1 || ARG_A == SQ_NO_REGISTER)
            temp_reg.Null();
        else if (_openouters)
            store_value(temp_reg, STK(ARG_B));
        else
            std::swap(static_cast<SQObject &>(temp_reg), static_cast<SQObject &>(STK(ARG_B)));
        if (!_openouters && !ci->_keepargs)
            leave_plain_frame(this);
        else
            LeaveFrame();
        RELOAD();
        if (target != -1) {
            SQObjectPtr &dest = STK(target);
            SQObjectType old = dest._type;
            SQObjectValue oldval = dest._unVal;
            dest._type = temp_reg._type;
            dest._unVal = temp_reg._unVal;
            temp_reg._type = SQT_NULL;
            temp_reg._unVal.raw = 0;
            __Release(old, oldval);
        }
        DISPATCH();
    }
    SYNC_IP();
    if (ci->_generator)
        ci->_generator->Kill();
    if (Return(ARG_A, ARG_B, outres))
        return true;
    RELOAD();
    DISPATCH();

op_LOAD_NULLS:
    for (SQInteger n = 0; n < ARG_B; n++)
        STK(ARG_A + n).Null();
    DISPATCH();

op_LOAD_ROOT: {
    SQWeakRef *root = CL->_root;
    if (root && type(root->_obj) != SQT_NULL)
        STK(ARG_A) = root->_obj;
    else
        STK(ARG_A) = _roottable;
    DISPATCH();
}

op_LOAD_BOOL:
    store_bool(STK(ARG_A), ARG_B != 0);
    DISPATCH();

op_MOVE2:
    store_value(STK(ARG_A), STK(ARG_B));
    store_value(STK(ARG_C), STK(ARG_D));
    DISPATCH();

op_JUMP:
    ip += ARG_B;
    // A backward jump closes a loop, which the JIT counts or runs natively.
    if (ARG_B < 0 && sqjit_back_edge_wanted(ARG_D)) {
        SYNC_IP();
        sqjit_on_back_edge(this, ARG_B);
        RELOAD();
    }
    DISPATCH();

op_COMPARE_JUMP: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_A);
    unsigned op = ARG_D;
    if (both_int(l, r)) {
        // The sub-code is tested inside the comparison: an unknown one
        // (possible only in a loaded closure stream) goes to CMP_OP.
        SQInteger a = _integer(l), b = _integer(r);
        bool holds;
        if (op == SQCMP_LESS)
            holds = a < b;
        else if (op == SQCMP_GREATER)
            holds = a > b;
        else if (op == SQCMP_LESS_EQUAL)
            holds = a <= b;
        else if (op == SQCMP_GREATER_EQUAL)
            holds = a >= b;
        else if (op == SQCMP_THREE_WAY)
            holds = a != b;
        else
            goto compare_jump_general;
        if (!holds)
            ip += ARG_B;
        DISPATCH();
    }
    if (known_cmp(op)) {
        if (both_float(l, r)) {
            if (!float_cmp_holds(op, l, r))
                ip += ARG_B;
            DISPATCH();
        }
        if (some_float(l, r)) {
            if (!cmp_holds(op, sq_numeric_cmp(l, r)))
                ip += ARG_B;
            DISPATCH();
        }
    }
compare_jump_general:
    SYNC_IP();
    if (!CMP_OP(op, l, r, temp_reg))
        RAISE();
    RELOAD();
    bool holds = !sq_isfalse(temp_reg);
    temp_reg.Null();
    if (!holds)
        ip += ARG_B;
    DISPATCH();
}

op_JUMP_IF_FALSE:
    if (sq_isfalse(STK(ARG_A)))
        ip += ARG_B;
    DISPATCH();

op_SET_OUTER: {
    SQObjectPtr &slot = CL->_outervalues[ARG_B];
    // A closure loaded from a stream may hold plain values instead of outers.
    if (type(slot) == SQT_OUTER)
        *_outer(slot)->_valptr = STK(ARG_C);
    else
        slot = STK(ARG_C);
    if (ARG_A != SQ_NO_REGISTER)
        STK(ARG_A) = STK(ARG_C);
    DISPATCH();
}

op_GET_OUTER: {
    const SQObjectPtr &slot = CL->_outervalues[ARG_B];
    if (type(slot) == SQT_OUTER)
        store_value(STK(ARG_A), *_outer(slot)->_valptr);
    else
        store_value(STK(ARG_A), slot);
    DISPATCH();
}

op_NEW_OBJECT:
    switch (ARG_D) {
    case SQNEWOBJ_TABLE:
        STK(ARG_A) = SQObjectPtr(SQTable::Create(_ss(this), ARG_B));
        break;
    case SQNEWOBJ_ARRAY: {
        SQArray *a = SQArray::Create(_ss(this), 0);
        STK(ARG_A) = SQObjectPtr(a);
        if (ARG_B > 0)
            a->Reserve(ARG_B);
        break;
    }
    case SQNEWOBJ_CLASS:
        SYNC_IP();
        if (!CLASS_OP(STK(ARG_A), ARG_B, ARG_C))
            RAISE();
        RELOAD();
        break;
    default:
        break;
    }
    DISPATCH();

op_APPEND_ARRAY: {
    // The compiler appends only to the array it has just created; a loaded
    // closure stream can name any register here.
    if (type(STK(ARG_A)) != SQT_ARRAY) {
        SYNC_IP();
        Raise_Error("attempt to append to a %s", GetTypeName(STK(ARG_A)));
        RAISE();
    }
    SQArray *a = _array(STK(ARG_A));
    switch (ARG_C) {
    case SQAPPEND_STACK:
        a->Append(STK(ARG_B));
        break;
    case SQAPPEND_LITERAL:
        a->Append(lits[ARG_B]);
        break;
    case SQAPPEND_INT:
        a->Append(SQObjectPtr(ARG_B));
        break;
    case SQAPPEND_FLOAT:
        a->Append(SQObjectPtr(float_bits((SQInt32)(uint32_t)iw)));
        break;
    case SQAPPEND_BOOL:
        a->Append(SQObjectPtr(ARG_B != 0));
        break;
    default:
        break;
    }
    DISPATCH();
}

op_COMPOUND_ARITH: {
    SQInteger selfreg = ARG_B >> 16;
    SYNC_IP();
    if (!DerefInc(ARG_D, STK(ARG_A), STK(selfreg), STK(ARG_C), STK(ARG_B & 0xFFFF), false,
                  selfreg))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_INCREMENT:
op_POST_INCREMENT: {
    SYNC_IP();
    bool ok;
    {
        SQObjectPtr incr((SQInteger)(signed char)ARG_D);
        ok = DerefInc('+', STK(ARG_A), STK(ARG_B), STK(ARG_C), incr,
                      ARG_OP == SQOP_POST_INCREMENT, ARG_B);
    }
    if (!ok)
        RAISE();
    RELOAD();
    DISPATCH();
}

op_INCREMENT_LOCAL: {
    SQObjectPtr &a = STK(ARG_B);
    SQInteger incr = (signed char)ARG_D;
    if (type(a) == SQT_INTEGER) {
        a._unVal.nInteger = wrap_add(_integer(a), incr);
    } else if (type(a) == SQT_FLOAT) {
        a._unVal.fFloat = _float(a) + (SQFloat)incr;
    } else {
        SYNC_IP();
        bool ok;
        {
            SQObjectPtr o(incr);
            ok = ARITH_OP('+', a, a, o);
        }
        if (!ok)
            RAISE();
        RELOAD();
    }
    DISPATCH();
}

op_POST_INCREMENT_LOCAL: {
    SQInteger incr = (signed char)ARG_D;
    if (type(STK(ARG_B)) == SQT_INTEGER) {
        SQInteger old = _integer(STK(ARG_B));
        store_int(STK(ARG_A), old);
        // The local is still an integer unless a release hook run by the
        // store above wrote to it.
        if (type(STK(ARG_B)) == SQT_INTEGER)
            STK(ARG_B)._unVal.nInteger = wrap_add(old, incr);
        else
            store_int(STK(ARG_B), wrap_add(old, incr));
    } else {
        SYNC_IP();
        bool ok;
        {
            SQObjectPtr o(incr);
            ok = PLOCAL_INC('+', STK(ARG_A), STK(ARG_B), o);
        }
        if (!ok)
            RAISE();
        RELOAD();
    }
    DISPATCH();
}

op_COMPARE: {
    const SQObjectPtr &l = STK(ARG_C), &r = STK(ARG_B);
    unsigned op = ARG_D;
    if (known_cmp(op)) {
        // The ordering is formed only for the three-way comparison.
        if (both_int(l, r)) {
            SQInteger a = _integer(l), b = _integer(r);
            if (op == SQCMP_THREE_WAY)
                store_int(STK(ARG_A), a < b ? -1 : (a == b ? 0 : 1));
            else
                store_bool(STK(ARG_A), int_cmp_holds(op, a, b));
            DISPATCH();
        }
        if (both_float(l, r) && op != SQCMP_THREE_WAY) {
            store_bool(STK(ARG_A), float_cmp_holds(op, l, r));
            DISPATCH();
        }
        if (some_float(l, r)) {
            SQInteger res = sq_numeric_cmp(l, r);
            if (op == SQCMP_THREE_WAY)
                store_int(STK(ARG_A), res);
            else
                store_bool(STK(ARG_A), cmp_holds(op, res));
            DISPATCH();
        }
    }
    SYNC_IP();
    if (!CMP_OP(op, l, r, STK(ARG_A)))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_EXISTS: {
    bool exists;
    {
        SQObjectPtr found;
        exists = Get(STK(ARG_B), STK(ARG_C), found, SQ_GET_RAW | SQ_GET_NOERROR, SQ_SELF_NONE);
    }
    store_bool(STK(ARG_A), exists);
    DISPATCH();
}

op_INSTANCEOF: {
    const SQObjectPtr &cls = STK(ARG_B), &obj = STK(ARG_C);
    if (type(cls) != SQT_CLASS) {
        SYNC_IP();
        Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(cls),
                    GetTypeName(obj));
        RAISE();
    }
    bool is = type(obj) == SQT_INSTANCE && _instance(obj)->InstanceOf(_class(cls));
    store_bool(STK(ARG_A), is);
    DISPATCH();
}

op_AND:
    if (sq_isfalse(STK(ARG_C))) {
        STK(ARG_A) = STK(ARG_C);
        ip += ARG_B;
    }
    DISPATCH();

op_OR:
    if (!sq_isfalse(STK(ARG_C))) {
        STK(ARG_A) = STK(ARG_C);
        ip += ARG_B;
    }
    DISPATCH();

op_NEGATE: {
    const SQObjectPtr &o = STK(ARG_B);
    if (type(o) == SQT_INTEGER) {
        store_int(STK(ARG_A), wrap_sub(0, _integer(o)));
        DISPATCH();
    }
    if (type(o) == SQT_FLOAT) {
        store_float(STK(ARG_A), -_float(o));
        DISPATCH();
    }
    SYNC_IP();
    if (!NEG_OP(STK(ARG_A), o))
        RAISE();
    RELOAD();
    DISPATCH();
}

op_NOT: {
    bool f = sq_isfalse(STK(ARG_B));
    store_bool(STK(ARG_A), f);
    DISPATCH();
}

op_BITWISE_NOT:
    if (type(STK(ARG_B)) != SQT_INTEGER) {
        SYNC_IP();
        Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(ARG_B)));
        RAISE();
    }
    store_int(STK(ARG_A), ~_integer(STK(ARG_B)));
    DISPATCH();

op_CLOSURE:
    SYNC_IP();
    if (!CLOSURE_OP(STK(ARG_A), _funcproto(FUNC->functions[ARG_B]), ARG_C))
        RAISE();
    DISPATCH();

op_YIELD: {
    SYNC_IP();
    if (!ci->_generator) {
        // Possible only in a loaded closure stream.
        Raise_Error("trying to yield a '%s',only genenerator can be yielded", "generator");
        RAISE();
    }
    bool hasvalue = ARG_B != SQ_NO_REGISTER;
    bool yielded;
    {
        // The value is put aside while Yield empties the frame.
        SQObjectPtr value;
        if (hasvalue)
            value = STK(ARG_B);
        yielded = ci->_generator->Yield(this, ARG_C);
        if (yielded && hasvalue)
            STK(ARG_B) = std::move(value);
    }
    if (!yielded)
        RAISE();
    traps -= ci->_etraps;
    if (Return(ARG_A, ARG_B, outres))
        return true;
    RELOAD();
    DISPATCH();
}

op_RESUME: {
    SYNC_IP();
    if (type(STK(ARG_B)) != SQT_GENERATOR) {
        Raise_Error("trying to resume a '%s',only genenerator can be resumed",
                    GetTypeName(STK(ARG_B)));
        RAISE();
    }
    bool resumed;
    {
        SQObjectPtr gen(STK(ARG_B)), ignored;
        SQObjectPtr &dest = ARG_A == SQ_NO_REGISTER ? ignored : STK(ARG_A);
        resumed = _generator(gen)->Resume(this, dest);
    }
    if (!resumed)
        RAISE();
    traps += ci->_etraps;
    RELOAD();
    DISPATCH();
}

op_FOREACH: {
    SYNC_IP();
    int jump = 0;
    SQInteger depth = _callsstacksize;
    if (!FOREACH_OP(STK(ARG_A), STK(ARG_C), STK(ARG_C + 1), STK(ARG_C + 2), ARG_C, (int)ARG_B,
                    jump))
        RAISE();
    if (_callsstacksize != depth)
        traps += ci->_etraps;  // a generator was resumed: its frame runs now
    RELOAD();
    ip += jump;
    DISPATCH();
}

op_POST_FOREACH: {
    const SQObjectPtr &g = STK(ARG_A);
    if (type(g) == SQT_GENERATOR && _generator(g)->_state == SQGenerator::eDead)
        ip += ARG_B - 1;  // relative to this instruction
    DISPATCH();
}

op_CLONE:
    SYNC_IP();
    if (!Clone(STK(ARG_B), temp_reg))
        RAISE();
    RELOAD();
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();

op_TYPEOF:
    SYNC_IP();
    if (!TypeOf(STK(ARG_B), temp_reg))
        RAISE();
    RELOAD();
    STK(ARG_A) = std::move(temp_reg);
    DISPATCH();

op_PUSH_TRAP:
    _etraps.push_back(SQTrapRecord(_stackbase, _top, ip + ARG_B, ARG_A));
    traps++;
    ci->_etraps++;
    DISPATCH();

op_POP_TRAP:
    for (SQInteger n = 0; n < ARG_A; n++) {
        _etraps.pop_back();
        traps--;
        ci->_etraps--;
    }
    DISPATCH();

op_THROW:
    SYNC_IP();
    Raise_Error(STK(ARG_A));
    RAISE();

op_NEW_SLOT_ATTRIBUTES: {
    SYNC_IP();
    bool ok;
    {
        SQObjectPtr attrs;
        if (ARG_A & 1)
            attrs = STK(ARG_C - 1);
        ok = NewSlotA(STK(ARG_B), STK(ARG_C), STK(ARG_D), attrs, (ARG_A & 2) != 0, false);
    }
    if (!ok)
        RAISE();
    RELOAD();
    DISPATCH();
}

op_GET_BASE:
    if (CL->_base)
        STK(ARG_A) = SQObjectPtr(CL->_base);
    else
        STK(ARG_A).Null();
    DISPATCH();

op_CLOSE_OUTERS:
    if (_openouters)
        CloseOuters(&STK(ARG_B));
    DISPATCH();

op_SKIP:
    DISPATCH();

exception_trap: {
    // Unwinding: the nearest trap of a frame this invocation runs catches
    // the error; otherwise every frame up to the root is left.
    SQObjectPtr currerror = _lasterror;
    SQInteger last_top = _top;
    if (_ss(this)->_notifyallexceptions || (!traps && raiseerror))
        CallErrorHandler(currerror);
    while (ci) {
        if (ci->_etraps > 0) {
            SQTrapRecord &et = _etraps.top();
            ci->_ip = et._ip;
            _top = et._stacksize;
            _stackbase = et._stackbase;
            _stack._vals[_stackbase + et._extarget] = currerror;
            _etraps.pop_back();
            traps--;
            ci->_etraps--;
            while (last_top >= _top)
                _stack._vals[last_top--].Null();
            goto exception_restore;
        }
        if (_debughook) {
            for (SQInteger n = 0; n < ci->_ncalls; n++)
                CallDebugHook('r');
        }
        if (ci->_generator)
            ci->_generator->Kill();
        bool wasroot = ci->_root;
        LeaveFrame();
        if (wasroot)
            break;
    }
    _lasterror = currerror;
    return false;
}
}
