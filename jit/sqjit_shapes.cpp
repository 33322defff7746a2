// Function shapes: tiny hot functions (member and element getters, setters,
// abs/min/max/clamp) recognised from their bytecode and run by two fixed
// routines driven by a descriptor in the SQJitNative record, without
// generated code; and the cheap per-kind check run before any native entry.
//
// The routines only ever do what the interpreter would do for the same call
// in the cases they accept (raw member reads and writes, in-range array
// elements, numbers); anything else returns 0 and the interpreter runs the
// call with the language's own rules (delegates, metamethods, errors).
#include <cstring>
#include <vector>

#include "../squirrel/sqarray.h"
#include "../squirrel/sqclass.h"
#include "../squirrel/sqclosure.h"
#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqopcodes.h"
#include "../squirrel/sqstring.h"
#include "../squirrel/sqtable.h"
#include "sqjit_backend.h"
#include "sqjit_proto.h"
#include "sqjit_shapes.h"

namespace
{

// Instruction-count limit for the numeric, accessor and guarded-setter matchers;
// sqjit_compile_shape tries the numeric and accessor kinds only at or below it.
constexpr SQInteger kMaxShapeInstructions = 16;
// Separate, looser limit for the straight-line setter walker in sqjit_compile_setter_proto, which
// reads every instruction once.
constexpr SQInteger kMaxSetterInstructions = 32;

// The index of the first instruction at or after i that is not a LINE.
SQInteger skip_lines(const SQFunctionProto *p, SQInteger i)
{
    // Returns instruction_count when only LINEs remain, so callers go through `at` or test the
    // range before they read the instruction.
    while (i < p->instruction_count && p->instructions[i].op == SQOP_LINE)
        i++;
    return i;
}

const SQInstruction *at(const SQFunctionProto *p, SQInteger i)
{
    // Null for any index outside the code, so each matcher can test one pointer instead of
    // repeating the range test.
    return i >= 0 && i < p->instruction_count ? &p->instructions[i] : nullptr;
}

bool is_string_literal(const SQFunctionProto *p, SQInteger lit, const char *text = nullptr)
{
    // With no `text`, any string literal passes; with `text`, the literal's contents must equal it
    // exactly (strcmp).
    if (lit < 0 || lit >= p->literal_count || type(p->literals[lit]) != SQT_STRING)
        return false;
    return !text || std::strcmp(_stringval(p->literals[lit]), text) == 0;
}

bool is_value_return(const SQInstruction *ins, SQInteger reg)
{
    // A RETURN carries a value only when _arg0 is a register; _arg1 is then the register returned,
    // and it must be `reg`.
    return ins && ins->op == SQOP_RETURN && ins->_arg0 != SQ_NO_REGISTER && ins->_arg1 == reg;
}

SQInteger target_of(const SQInstruction &ins, SQInteger i)
{
    // Jump offsets count from the next instruction: a jump at 4 with _arg1 = 2 lands on 7.
    return i + 1 + ins._arg1;
}

bool common_conditions(const SQFunctionProto *p)
{
    // The fixed routines read arguments from fixed registers of the frame, which varargs, default
    // parameters or a generator would change.
    return !p->has_varargs && p->default_param_count == 0 && !p->is_generator;
}

} // namespace

// From instruction i, skipping LINEs: every instruction is a value-less
// return (true when there is none).
bool sqjit_tail_is_only_null_returns(const SQFunctionProto *p, SQInteger i)
{
    // Re-skipping from i + 1 lets LINEs sit anywhere in the tail; a tail of only LINEs, or none at
    // all, counts as true.
    for (i = skip_lines(p, i); i < p->instruction_count; i = skip_lines(p, i + 1)) {
        const SQInstruction &ins = p->instructions[i];
        if (ins.op != SQOP_RETURN || ins._arg0 != SQ_NO_REGISTER)
            return false;
    }
    return true;
}

// From instruction i: LOAD_NULLS, THROW, then only value-less returns.
bool sqjit_tail_is_throw_null(const SQFunctionProto *p, SQInteger i)
{
    // The three parts must come in order, with only LINEs between them; anything after the THROW
    // may only be value-less returns.
    i = skip_lines(p, i);
    const SQInstruction *n = at(p, i);
    if (!n || n->op != SQOP_LOAD_NULLS)
        return false;
    i = skip_lines(p, i + 1);
    const SQInstruction *t = at(p, i);
    if (!t || t->op != SQOP_THROW)
        return false;
    return sqjit_tail_is_only_null_returns(p, i + 1);
}

namespace
{

// --- Numeric shapes ---

// A move of `from` into some register at i; the register, or -1.
SQInteger move_from(const SQInstruction *ins, SQInteger from)
{
    // Gives the destination register, so a caller can check that two branches write the same
    // register.
    return ins && ins->op == SQOP_MOVE && ins->_arg1 == from ? ins->_arg0 : -1;
}

bool compare_jump(const SQInstruction *ins, SQInteger a, SQInteger c, unsigned op)
{
    // Checks the registers compared (_arg0 and _arg2) and the comparison kind in _arg3; the jump
    // offset is checked separately through target_of.
    return ins && ins->op == SQOP_COMPARE_JUMP && ins->_arg0 == a && ins->_arg2 == c &&
           ins->_arg3 == op;
}

// The indices of the first n instructions that are not LINEs; false when
// there are fewer.
bool listed(const SQFunctionProto *p, SQInteger *idx, int n)
{
    // Collects the positions of non-LINE instructions from the start, so x[k] is the k-th real
    // instruction even when LINEs are interleaved.
    SQInteger i = skip_lines(p, 0);
    for (int k = 0; k < n; k++) {
        if (i >= p->instruction_count)
            return false;
        idx[k] = i;
        i = skip_lines(p, i + 1);
    }
    return true;
}

// The value return must be followed only by value-less returns, so the matched code has no other
// way out.
bool returns_then_nothing(const SQFunctionProto *p, SQInteger i, SQInteger reg)
{
    return is_value_return(at(p, i), reg) && sqjit_tail_is_only_null_returns(p, i + 1);
}

// Returns 6 (abs), 7 (min), 8 (max), 9 (clamp) or 0; parameter_count counts `this` in register 0,
// so 2 means one argument in register 1.
int32_t numeric_shape(const SQFunctionProto *p)
{
    SQInteger x[9];
    const SQInstruction *I[9];
    auto load = [&](int n) {
        if (!listed(p, x, n))
            return false;
        for (int k = 0; k < n; k++)
            I[k] = &p->instructions[x[k]];
        return true;
    };
    switch (p->parameter_count) {
    case 2: { // x < 0 ? -x : x
        // Expected: LOAD_INT z 0; COMPARE_JUMP z,1 to x[4]; NEGATE w from 1; JUMP to x[5]; MOVE w
        // from 1; RETURN w. Both branches write w, which is then returned.
        if (!load(6))
            return 0;
        SQInteger z = I[0]->op == SQOP_LOAD_INT && I[0]->_arg1 == 0 ? I[0]->_arg0 : -1;
        if (z < 0 || !compare_jump(I[1], z, 1, SQCMP_LESS) || target_of(*I[1], x[1]) != x[4])
            return 0;
        SQInteger w = I[2]->op == SQOP_NEGATE && I[2]->_arg1 == 1 ? I[2]->_arg0 : -1;
        if (w < 0 || I[3]->op != SQOP_JUMP || target_of(*I[3], x[3]) != x[5] ||
            move_from(I[4], 1) != w || !returns_then_nothing(p, x[5], w))
            return 0;
        return 6;
    }
    case 3: { // a < b ? a : b and a > b ? a : b
        if (!load(5))
            return 0;
        // The kind comes only from the comparison of register 2 with register 1; both branches
        // then have to move a parameter into the same register w.
        int32_t kind = compare_jump(I[0], 2, 1, SQCMP_LESS)      ? 7
                       : compare_jump(I[0], 2, 1, SQCMP_GREATER) ? 8
                                                                 : 0;
        SQInteger w = move_from(I[1], 1);
        if (!kind || target_of(*I[0], x[0]) != x[3] || w < 0 || I[2]->op != SQOP_JUMP ||
            target_of(*I[2], x[2]) != x[4] || move_from(I[3], 2) != w ||
            !returns_then_nothing(p, x[4], w))
            return 0;
        return kind;
    }
    case 4: { // x < lo ? lo : (x > hi ? hi : x)
        // Nine instructions: two compare-jumps, both against register 1; the inner branch sets t
        // to hi or x, and both outer paths end with the value in w, returned at x[8].
        if (!load(9))
            return 0;
        SQInteger w = move_from(I[1], 2);
        SQInteger t = move_from(I[4], 3);
        if (!compare_jump(I[0], 2, 1, SQCMP_LESS) || target_of(*I[0], x[0]) != x[3] || w < 0 ||
            I[2]->op != SQOP_JUMP || target_of(*I[2], x[2]) != x[8] ||
            !compare_jump(I[3], 3, 1, SQCMP_GREATER) || target_of(*I[3], x[3]) != x[6] || t < 0 ||
            I[5]->op != SQOP_JUMP || target_of(*I[5], x[5]) != x[7] || move_from(I[6], 1) != t ||
            move_from(I[7], t) != w || !returns_then_nothing(p, x[8], w))
            return 0;
        return 9;
    }
    default: return 0;
    }
}

// --- Accessor shapes ---

// GET_LITERAL d <- register g (a parameter) with a string key, at i.
bool member_load(const SQFunctionProto *p, SQInteger i, SQInteger &d, SQInteger &g,
                 SQInteger &member)
{
    // The object register must be a parameter and the key a string literal; a member of any other
    // register, or a computed key, does not match.
    const SQInstruction *ins = at(p, i);
    if (!ins || ins->op != SQOP_GET_LITERAL || ins->_arg2 >= p->parameter_count ||
        !is_string_literal(p, ins->_arg1))
        return false;
    d = ins->_arg0;
    g = ins->_arg2;
    member = ins->_arg1;
    return true;
}

bool accessor_shape(const SQFunctionProto *p, SQJitNative *n)
{
    // Writes object_register and member_literal before it knows the shape matches;
    // sqjit_compile_shape restores the descriptor when no kind is chosen.
    SQInteger i = skip_lines(p, 0), d, g, m;
    if (!member_load(p, i, d, g, m))
        return false;
    n->object_register = g;
    n->member_literal = m;
    i = skip_lines(p, i + 1);
    const SQInstruction *ins = at(p, i);
    if (!ins)
        return false;
    // Kind 1: return p.m, returning the loaded member directly.
    if (returns_then_nothing(p, i, d)) {
        n->kind = 1;
        return true;
    }
    // Element at an integer literal: GET_LITERAL with the integer, or the
    // integer loaded into a register and GET.
    if (ins->op == SQOP_GET_LITERAL && ins->_arg2 == d && ins->_arg1 >= 0 &&
        ins->_arg1 < p->literal_count && type(p->literals[ins->_arg1]) == SQT_INTEGER &&
        returns_then_nothing(p, skip_lines(p, i + 1), ins->_arg0)) {
        n->kind = 2;
        n->constant_index = _integer(p->literals[ins->_arg1]);
        return true;
    }
    // The integer must go into another register, so d still holds the member when the GET reads it
    // with the integer as key.
    if (ins->op == SQOP_LOAD_INT && ins->_arg0 != d) {
        SQInteger k = ins->_arg0, value = ins->_arg1;
        SQInteger j = skip_lines(p, i + 1);
        const SQInstruction *get = at(p, j);
        if (get && get->op == SQOP_GET && get->_arg1 == d && get->_arg2 == k &&
            returns_then_nothing(p, skip_lines(p, j + 1), get->_arg0)) {
            n->kind = 2;
            n->constant_index = value;
            return true;
        }
        return false;
    }
    // Kind 3: the index is a parameter register, read and type-checked when the routine runs.
    if (ins->op == SQOP_GET && ins->_arg1 == d && ins->_arg2 < p->parameter_count &&
        returns_then_nothing(p, skip_lines(p, i + 1), ins->_arg0)) {
        n->kind = 3;
        n->index_register = ins->_arg2;
        return true;
    }
    // return p.m.len()
    if (ins->op == SQOP_PREPARE_CALL_LITERAL && ins->_arg0 == d && ins->_arg2 == d &&
        is_string_literal(p, ins->_arg1, "len")) {
        // The call must use d as both callee and member and pass exactly one argument (_arg3 == 1,
        // the `this` value), so it is m.len() with no arguments.
        SQInteger this_reg = ins->_arg3;
        SQInteger j = skip_lines(p, i + 1);
        const SQInstruction *call = at(p, j);
        if (call && (call->op == SQOP_CALL || call->op == SQOP_TAIL_CALL) && call->_arg1 == d &&
            call->_arg2 == this_reg && call->_arg3 == 1 &&
            returns_then_nothing(p, skip_lines(p, j + 1), call->_arg0)) {
            // Whether the member is an array is left to the run: sqjit_accessor_entry returns 0
            // for anything else.
            n->kind = 4;
            return true;
        }
    }
    return false;
}

} // namespace

// if (typeof a == "integer") <body at b> ... <else at e>
bool sqjit_typeof_integer_guard_matches(const SQFunctionProto *p, SQInteger *param, SQInteger *body,
                                        SQInteger *else_target)
{
    // Matches TYPEOF of a parameter, EQUAL with the literal "integer", then JUMP_IF_FALSE on that
    // result; the body starts right after the jump.
    SQInteger i = skip_lines(p, 0);
    const SQInstruction *t = at(p, i);
    if (!t || t->op != SQOP_TYPEOF || t->_arg1 >= p->parameter_count || t->_arg1 < 0)
        return false;
    SQInteger j = skip_lines(p, i + 1);
    const SQInstruction *eq = at(p, j);
    if (!eq || eq->op != SQOP_EQUAL || eq->_arg2 != t->_arg0 || eq->_arg3 == 0 ||
        !is_string_literal(p, eq->_arg1, "integer"))
        return false;
    SQInteger k = skip_lines(p, j + 1);
    const SQInstruction *jf = at(p, k);
    if (!jf || jf->op != SQOP_JUMP_IF_FALSE || jf->_arg0 != eq->_arg0)
        return false;
    SQInteger b = k + 1, e = target_of(*jf, k);
    // The else target must come after the body start and inside the code, so body and else part
    // are non-empty ranges in order.
    if (!(b < e && e < p->instruction_count))
        return false;
    *param = t->_arg1;
    *body = b;
    *else_target = e;
    return true;
}

namespace
{

bool guarded_element_shape(const SQFunctionProto *p, SQJitNative *n)
{
    SQInteger a, b, e, d, g, m;
    // Kind 3 reached through the typeof guard: the else part must throw, and the routine returns 0
    // for a non-integer index, which leaves the throw to the interpreter.
    if (p->parameter_count < 2 || !sqjit_typeof_integer_guard_matches(p, &a, &b, &e))
        return false;
    SQInteger i = skip_lines(p, b);
    if (!member_load(p, i, d, g, m))
        return false;
    SQInteger j = skip_lines(p, i + 1);
    const SQInstruction *get = at(p, j);
    if (!get || get->op != SQOP_GET || get->_arg1 != d || get->_arg2 != a ||
        !is_value_return(at(p, skip_lines(p, j + 1)), get->_arg0) ||
        !sqjit_tail_is_throw_null(p, e))
        return false;
    n->kind = 3;
    n->object_register = g;
    n->member_literal = m;
    n->index_register = a;
    return true;
}

void add_store(SQJitNative *n, SQInteger obj, SQInteger member, SQInteger constant, SQInteger index,
               SQInteger value)
{
    // Callers keep store_count below SQJIT_MAX_SHAPE_STORES: the walker tests it before each SET,
    // and the guarded setter resets it to 0 and adds one.
    int64_t k = n->store_count++;
    n->store_object_register[k] = obj;
    n->store_member_literal[k] = member;
    n->store_constant_index[k] = constant;
    n->store_index_register[k] = index;
    n->store_value_register[k] = value;
}

void setter_header(SQJitNative *n)
{
    // object_register and member_literal are set to 0, but sqjit_accessor_entry dispatches kind 5
    // to run_setter before it reads them.
    n->kind = 5;
    n->object_register = 0;
    n->member_literal = 0;
    n->constant_index = -1;
    n->index_register = -1;
    n->code_size = 0;
}

bool guarded_setter_shape(const SQFunctionProto *p, SQJitNative *n)
{
    SQInteger a, b, e, d, g, m;
    if (p->parameter_count < 3 || p->instruction_count > kMaxShapeInstructions ||
        !sqjit_typeof_integer_guard_matches(p, &a, &b, &e))
        return false;
    SQInteger i = skip_lines(p, b);
    if (!member_load(p, i, d, g, m))
        return false;
    SQInteger j = skip_lines(p, i + 1);
    const SQInstruction *set = at(p, j);
    // SET with d as container, the typeof-tested parameter as key, and a parameter value that is
    // not the container register.
    if (!set || set->op != SQOP_SET || set->_arg1 != d || set->_arg2 != a ||
        set->_arg3 >= p->parameter_count || set->_arg3 == d)
        return false;
    SQInteger v = set->_arg3;
    // The return gives v, directly or through the store's own target.
    const SQInstruction *ret = at(p, skip_lines(p, j + 1));
    // Some bytecode returns the SET's own target register instead of v; this accepts either form.
    bool returns_v = is_value_return(ret, v) ||
                     (set->_arg0 != SQ_NO_REGISTER && is_value_return(ret, set->_arg0));
    if (!returns_v || !sqjit_tail_is_throw_null(p, e))
        return false;
    n->store_count = 0;
    add_store(n, g, m, -1, a, v);
    n->return_register = v;
    setter_header(n);
    return true;
}

} // namespace

bool sqjit_compile_setter_proto(SQFunctionProto *p, SQJitNative *n)
{
    // Walks a branch-free setter once and tracks what each register holds; any instruction outside
    // the cases below rejects the function.
    if (!p || !n || p->parameter_count < 1 || p->instruction_count < 1 ||
        p->instruction_count > kMaxSetterInstructions || !common_conditions(p))
        return false;
    // What each register holds while the instructions are read in order.
    struct Reg {
        // literal: literal index loaded; param: the parameter it still holds; member_of/member:
        // loaded as member `member` of that parameter; has_const/value: a known integer.
        SQInteger literal = -1, param = -1, member_of = -1, member = -1;
        bool has_const = false;
        SQInteger value = 0;
    };
    // The register table is sized by the frame; a size of 0 or above 255 rejects the function.
    SQInteger nregs = p->stack_size;
    if (nregs < 1 || nregs > 255)
        return false;
    std::vector<Reg> regs((size_t)nregs);
    // At entry each parameter register holds its own parameter; other registers hold nothing
    // known.
    for (SQInteger r = 0; r < p->parameter_count && r < nregs; r++)
        regs[r].param = r;
    auto reg_ok = [&](SQInteger r) { return r >= 0 && r < nregs; };
    auto clear = [&](SQInteger r) {
        if (reg_ok(r))
            regs[r] = Reg();
    };
    n->store_count = 0;
    for (SQInteger i = 0; i < p->instruction_count; i++) {
        const SQInstruction &ins = p->instructions[i];
        SQInteger a = ins._arg0, b = ins._arg1, c = ins._arg2, d = ins._arg3;
        switch (ins.op) {
        case SQOP_LINE: break;
        case SQOP_LOAD_LITERAL:
            if (!reg_ok(a) || b < 0 || b >= p->literal_count)
                return false;
            // An integer literal also counts as a constant, so it can serve as an element index
            // later.
            clear(a);
            regs[a].literal = b;
            if (type(p->literals[b]) == SQT_INTEGER) {
                regs[a].has_const = true;
                regs[a].value = _integer(p->literals[b]);
            }
            break;
        case SQOP_LOAD_LITERAL2:
            if (!reg_ok(a) || !reg_ok(c) || b < 0 || b >= p->literal_count || d >= p->literal_count)
                return false;
            clear(a);
            regs[a].literal = b;
            clear(c);
            regs[c].literal = d;
            break;
        case SQOP_LOAD_INT:
            if (!reg_ok(a))
                return false;
            clear(a);
            regs[a].has_const = true;
            regs[a].value = b;
            break;
        case SQOP_MOVE:
            if (!reg_ok(a) || !reg_ok(b))
                return false;
            // A move copies the whole description, so a parameter copied to another register is
            // still known as that parameter.
            regs[a] = regs[b];
            break;
        case SQOP_GET_LITERAL:
        case SQOP_GET: {
            // GET takes the object in b and the key from register c, which must hold a literal;
            // GET_LITERAL takes the object in c and the literal index in b.
            SQInteger obj = ins.op == SQOP_GET ? b : c;
            SQInteger key = ins.op == SQOP_GET ? (reg_ok(c) ? regs[c].literal : -1) : b;
            if (!reg_ok(a) || !reg_ok(obj) || regs[obj].param < 0 || !is_string_literal(p, key))
                return false;
            SQInteger param = regs[obj].param;
            clear(a);
            regs[a].member_of = param;
            regs[a].member = key;
            break;
        }
        case SQOP_SET: {
            if (n->store_count >= SQJIT_MAX_SHAPE_STORES || !reg_ok(b) || !reg_ok(c) ||
                !reg_ok(d) || regs[d].param < 0)
                return false;
            // The stored value must still be an unchanged parameter, so the routine can read it
            // from the frame at run time.
            SQInteger v = regs[d].param;
            // Plain store p.k = v when the container is a parameter; element store p.m[i] = v when
            // it is a member of one, with i a known integer or an index parameter.
            if (regs[b].param >= 0) {
                if (!is_string_literal(p, regs[c].literal))
                    return false;
                add_store(n, regs[b].param, regs[c].literal, -1, -1, v);
            } else if (regs[b].member_of >= 0) {
                if (regs[c].has_const && regs[c].param < 0)
                    add_store(n, regs[b].member_of, regs[b].member, regs[c].value, -1, v);
                else if (regs[c].param >= 0)
                    add_store(n, regs[b].member_of, regs[b].member, -1, regs[c].param, v);
                else
                    return false;
            } else {
                return false;
            }
            // The SET's own target register now holds an unknown value.
            if (a != SQ_NO_REGISTER)
                clear(a);
            break;
        }
        case SQOP_RETURN:
            // A function that returns before any store is not a setter; it is rejected here.
            if (n->store_count < 1)
                return false;
            if (a != SQ_NO_REGISTER) {
                if (!reg_ok(b) || regs[b].param < 0)
                    return false;
                n->return_register = regs[b].param;
            } else {
                n->return_register = -1;
            }
            if (!sqjit_tail_is_only_null_returns(p, i + 1))
                return false;
            setter_header(n);
            return true;
        default: return false;
        }
    }
    // Reaching the end with no RETURN rejects the function.
    return false;
}

bool sqjit_compile_shape(SQFunctionProto *p, SQJitNative *n)
{
    if (!p || !n || !common_conditions(p))
        return false;
    // Each matcher may write descriptor fields before it fails; the copy puts them back before the
    // next matcher runs and when nothing matches.
    SQJitNative saved = *n;
    auto use = [&](SQJitNativeEntry entry) {
        n->entry = entry;
        // code_size 0 marks a fixed routine, so freeing the record releases no executable memory
        // for it.
        n->code_size = 0;
        return true;
    };
    if (p->instruction_count <= kMaxShapeInstructions) {
        if (int32_t kind = numeric_shape(p)) {
            n->kind = kind;
            return use(sqjit_numeric_entry);
        }
        if (accessor_shape(p, n) || guarded_element_shape(p, n))
            return use(sqjit_accessor_entry);
        *n = saved;
    }
    // The walker is tried first; the comma expression restores the descriptor before the
    // guarded-setter matcher runs.
    if (sqjit_compile_setter_proto(p, n) || (*n = saved, guarded_setter_shape(p, n)))
        return use(sqjit_accessor_entry);
    *n = saved;
    return false;
}

// --- Routines ---

bool sqjit_member_get_value(const SQObjectPtr &object, const SQObjectPtr *key, SQObjectPtr &out)
{
    // Reads only the table's or instance's own slots through Get; any other type reports not
    // found, so delegates and metamethods stay with the interpreter.
    if (!key)
        return false;
    switch (type(object)) {
    case SQT_TABLE: return _table(object)->Get(*key, out);
    case SQT_INSTANCE: return _instance(object)->Get(*key, out);
    default: return false;
    }
}

namespace
{

const SQJitNative *descriptor(SQClosure *closure)
{
    // The descriptor is the record's native entry, reached through the closure's prototype.
    if (!closure || !closure->_function || !closure->_function->jit_state)
        return nullptr;
    return closure->_function->jit_state->native;
}

bool member_key(const SQFunctionProto *p, int64_t lit, const SQObjectPtr *&key)
{
    if (lit < 0 || lit >= p->literal_count)
        return false;
    key = &p->literals[lit];
    return true;
}

// The element of an array at index, read through a weak reference.
bool element_at(const SQObjectPtr &container, int64_t index, SQObjectPtr &out)
{
    // The unsigned cast is reached only after the range test, so a negative or too large index
    // never reaches _values.
    if (type(container) != SQT_ARRAY)
        return false;
    SQArray *a = _array(container);
    if (index < 0 || index >= a->Size())
        return false;
    out = _realval(a->_values[(SQUnsignedInteger)index]);
    return true;
}

// Where a store of the setter goes, checked before any store is made, so
// that a store the routine cannot make leaves the object untouched (the
// interpreter then runs the whole call once).
struct StoreTarget {
    // Keeps counted references to the container and key between the check phase and the write
    // phase.
    SQObjectPtr object; // table or instance (plain store) or array (element)
    SQObjectPtr key;    // member key, or the integer index
};

bool resolve_store(const SQFunctionProto *p, const SQJitNative *n, int k, SQObjectPtr *base,
                   StoreTarget &t)
{
    int64_t obj = n->store_object_register[k], lit = n->store_member_literal[k];
    int64_t val = n->store_value_register[k];
    const SQObjectPtr *key;
    // Registers must be 0..254; any other value rejects the store.
    if (obj < 0 || obj > 254 || val < 0 || val > 254 || !member_key(p, lit, key))
        return false;
    const SQObjectPtr &o = base[obj];
    int64_t ci = n->store_constant_index[k], ir = n->store_index_register[k];
    // A plain store must replace an existing table slot or class field, so it never creates a
    // slot, which the interpreter's own rules would handle.
    if (ci < 0 && ir < 0) {
        SQObjectPtr unused;
        if (type(o) == SQT_TABLE) {
            if (!_table(o)->Get(*key, unused))
                return false;
        } else if (type(o) == SQT_INSTANCE) {
            SQObjectPtr idx;
            // For an instance, the key must name a field of its class (not a method), checked
            // through the class's member table.
            if (!_instance(o)->_class->_members->Get(*key, idx) || !_isfield(idx))
                return false;
        } else {
            return false;
        }
        t.object = o;
        t.key = *key;
        return true;
    }
    SQObjectPtr member;
    if (!sqjit_member_get_value(o, key, member) || type(member) != SQT_ARRAY)
        return false;
    // An element store goes through the member's array; the index comes from the constant or from
    // an integer register, and must lie in range.
    int64_t index = ci;
    if (ir >= 0) {
        if (ir > 254 || type(base[ir]) != SQT_INTEGER)
            return false;
        index = _integer(base[ir]);
    }
    if (index < 0 || index >= _array(member)->Size())
        return false;
    t.object = member;
    t.key = SQObjectPtr((SQInteger)index);
    return true;
}

int64_t run_setter(const SQFunctionProto *p, const SQJitNative *n, SQObjectPtr *base,
                   SQObjectPtr *result)
{
    // The count bounds the fixed targets array; any other value means the descriptor is not a
    // setter.
    if (n->store_count < 1 || n->store_count > SQJIT_MAX_SHAPE_STORES)
        return 0;
    StoreTarget targets[SQJIT_MAX_SHAPE_STORES];
    // All targets are resolved before anything is written, so a rejected store leaves every object
    // unchanged.
    for (int k = 0; k < n->store_count; k++)
        if (!resolve_store(p, n, k, base, targets[k]))
            return 0;
    // A store could replace a member that a later store was resolved
    // through (or an element a later store resolved as its container):
    // then only the interpreter knows the outcome.
    for (int k = 0; k < n->store_count; k++)
        for (int l = k + 1; l < n->store_count; l++)
            if (n->store_constant_index[k] < 0 && n->store_index_register[k] < 0 &&
                (n->store_constant_index[l] >= 0 || n->store_index_register[l] >= 0) &&
                n->store_member_literal[k] == n->store_member_literal[l])
                return 0;
    for (int k = 0; k < n->store_count; k++) {
        const SQObjectPtr &v = base[n->store_value_register[k]];
        StoreTarget &t = targets[k];
        switch (type(t.object)) {
        case SQT_TABLE: _table(t.object)->Set(t.key, v); break;
        case SQT_INSTANCE: _instance(t.object)->Set(t.key, v); break;
        // The index was range-checked in resolve_store, and nothing in this loop changes that
        // array's size.
        case SQT_ARRAY: _array(t.object)->_values[(SQUnsignedInteger)_integer(t.key)] = v; break;
        default: return 0;
        }
    }
    // The return register must be 0..254; -1 means the setter returns null.
    if (n->return_register >= 0) {
        if (n->return_register > 254)
            return 0;
        *result = base[n->return_register];
    } else {
        result->Null();
    }
    return 1;
}

bool numeric(const SQObjectPtr &v)
{
    // SQT_NUMERIC is a mask of type bits, so the test holds for both integers and floats.
    return (type(v) & SQT_NUMERIC) != 0;
}

float as_float(const SQObjectPtr &v)
{
    // Lets mixed integer and float operands be compared on one scale.
    return type(v) == SQT_INTEGER ? (float)_integer(v) : _float(v);
}

} // namespace

int64_t SQJIT_ABI sqjit_accessor_entry(SQObjectPtr *base, SQObjectPtr *result, SQClosure *closure)
{
    const SQJitNative *n = descriptor(closure);
    if (!n || !base || !result)
        return 0;
    const SQFunctionProto *p = closure->_function;
    // Kind 5 goes to run_setter before object_register and member_literal are read, since
    // setter_header sets both to 0.
    if (n->kind == 5)
        return run_setter(p, n, base, result);
    const SQObjectPtr *key;
    if (n->object_register < 0 || n->object_register > 254 ||
        !member_key(p, n->member_literal, key))
        return 0;
    SQObjectPtr member;
    // A member that is absent, or an object that is neither table nor instance, returns 0 and
    // leaves the call to the interpreter.
    if (!sqjit_member_get_value(base[n->object_register], key, member))
        return 0;
    switch (n->kind) {
    case 1: *result = member; return 1;
    case 2: return element_at(member, n->constant_index, *result) ? 1 : 0;
    case 3: {
        int64_t ir = n->index_register;
        if (ir < 0 || ir > 254 || type(base[ir]) != SQT_INTEGER)
            return 0;
        return element_at(member, _integer(base[ir]), *result) ? 1 : 0;
    }
    case 4:
        // Kind 4 is matched without knowing the member's type; a member that is not an array
        // returns 0, and the interpreter then runs the real len call.
        if (type(member) != SQT_ARRAY)
            return 0;
        *result = SQObjectPtr((SQInteger)_array(member)->Size());
        return 1;
    default: return 0;
    }
}

int64_t SQJIT_ABI sqjit_numeric_entry(SQObjectPtr *base, SQObjectPtr *result, SQClosure *closure)
{
    const SQJitNative *n = descriptor(closure);
    if (!n || !base || !result)
        return 0;
    // Register 0 holds `this`, so the first argument is base[1].
    const SQObjectPtr &a = base[1];
    switch (n->kind) {
    case 6:
        if (!numeric(a))
            return 0;
        // The integer is negated through uint64_t, so the operation wraps instead of being a
        // signed overflow; -5 gives 5.
        if (type(a) == SQT_INTEGER)
            *result = SQObjectPtr((
                SQInteger)(_integer(a) < 0 ? (SQInteger)(0 - (uint64_t)_integer(a)) : _integer(a)));
        else
            *result = _float(a) < 0 ? SQObjectPtr(-_float(a)) : a;
        return 1;
    case 7:
    case 8: {
        const SQObjectPtr &b = base[2];
        if (!numeric(a) || !numeric(b))
            return 0;
        bool first;
        // Two integers compare exactly; otherwise both become floats. Example: kind 7 with 3 and
        // 2.5: 2.5 > 3 is false, so the result is b = 2.5.
        if (type(a) == SQT_INTEGER && type(b) == SQT_INTEGER)
            first = n->kind == 7 ? _integer(a) < _integer(b) : _integer(b) < _integer(a);
        else
            first = n->kind == 7 ? as_float(b) > as_float(a) : as_float(b) < as_float(a);
        *result = first ? a : b;
        return 1;
    }
    case 9: {
        const SQObjectPtr &lo = base[2], &hi = base[3];
        if (!numeric(a) || !numeric(lo))
            return 0;
        // hi is type-checked only when the value is not below lo, as in the matched bytecode,
        // where x < lo returns lo without reading hi. Example: 5 in [0, 3] is not below and is
        // above, so the result is 3.
        bool below = type(a) == SQT_INTEGER && type(lo) == SQT_INTEGER ? _integer(a) < _integer(lo)
                                                                       : as_float(a) < as_float(lo);
        if (below) {
            *result = lo;
            return 1;
        }
        if (!numeric(hi))
            return 0;
        bool above = type(a) == SQT_INTEGER && type(hi) == SQT_INTEGER ? _integer(a) > _integer(hi)
                                                                       : as_float(a) > as_float(hi);
        *result = above ? hi : a;
        return 1;
    }
    default: return 0;
    }
}

// A cheap type check on frame registers, made before any native entry, that touches no object;
// kinds 1, 2, 4 and generated code (kind 0) fall to the default and pass.
bool sqjit_native_precheck(const SQJitNative *n, const SQObjectPtr *base)
{
    if (!n || !base)
        return false;
    auto int_reg = [&](int64_t r) { return r >= 0 && r <= 254 && type(base[r]) == SQT_INTEGER; };
    switch (n->kind) {
    case 3: return int_reg(n->index_register);
    case 5:
        if (n->store_count < 1 || n->store_count > SQJIT_MAX_SHAPE_STORES)
            return false;
        for (int k = 0; k < n->store_count; k++)
            if (n->store_index_register[k] >= 0 && !int_reg(n->store_index_register[k]))
                return false;
        return true;
    // Kind 9 requires all three clamp operands to be numbers here, even though the routine itself
    // may return lo without reading hi.
    case 6: return numeric(base[1]);
    case 7:
    case 8: return numeric(base[1]) && numeric(base[2]);
    case 9: return numeric(base[1]) && numeric(base[2]) && numeric(base[3]);
    default: return true;
    }
}
