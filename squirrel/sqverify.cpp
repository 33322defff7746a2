// Verification of function prototypes before they run. Three layers of
// checks, each per prototype of the tree:
//   - the header: stack size, parameters, names, default-parameter registers
//     and outer descriptions against the enclosing function, local-variable
//     slots, nested prototypes;
//   - every instruction's operands against the operand kinds of its opcode
//     (register, register or 255, literal, nested function, outer, sub-code);
//   - control flow: every successor of every instruction lies inside the
//     code, and along every path exception traps are pushed and popped in
//     balance (a function must not return with traps of its own still on the
//     VM's trap list, nor pop traps it never pushed).
#include "sqverify.h"

#include <cstdarg>
#include <cstdio>

#include "sqfuncproto.h"
#include "sqobject.h"
#include "sqstring.h"

namespace
{

constexpr SQInteger kMaxStackSize = 255;

bool is_string_or_null(const SQObject &o)
{
    return type(o) == SQT_STRING || type(o) == SQT_NULL;
}

// Successors of one instruction. `delta` is the change of the number of
// exception traps the frame holds when control moves along that edge.
struct Successors {
    struct Edge {
        SQInteger target;
        SQInteger delta;
        bool fallthrough;
    };
    Edge edge[3];
    int count = 0;
    void Add(SQInteger target, SQInteger delta, bool fallthrough)
    {
        edge[count++] = {target, delta, fallthrough};
    }
};

// The interpreter advances the instruction pointer before executing, so jump
// offsets count from the next instruction; only SQOP_POST_FOREACH counts
// from itself.
Successors successors_of(const SQInstruction &ins, SQInteger pc)
{
    Successors s;
    const SQInteger next = pc + 1;
    const SQInteger b = ins._arg1;
    switch (ins.op) {
    case SQOP_RETURN:
    case SQOP_THROW: break;
    case SQOP_JUMP: s.Add(next + b, 0, false); break;
    case SQOP_JUMP_IF_FALSE:
    case SQOP_COMPARE_JUMP:
    case SQOP_AND:
    case SQOP_OR:
        s.Add(next, 0, true);
        s.Add(next + b, 0, false);
        break;
    case SQOP_FOREACH:
        // 0 further after resuming a generator, 1 further (over the
        // SQOP_POST_FOREACH) for an element, B further when exhausted.
        s.Add(next, 0, true);
        s.Add(next + 1, 0, true);
        s.Add(next + b, 0, false);
        break;
    case SQOP_POST_FOREACH:
        s.Add(next, 0, true);
        s.Add(pc + b, 0, false);
        break;
    case SQOP_PUSH_TRAP:
        // The handler runs once the trap has been taken off again.
        s.Add(next, 1, true);
        s.Add(next + b, 0, false);
        break;
    case SQOP_POP_TRAP: s.Add(next, -(SQInteger)ins._arg0, true); break;
    default: s.Add(next, 0, true); break;
    }
    return s;
}

class ProtoVerifier
{
  public:
    ProtoVerifier(SQChar *why, size_t whysize) : _why(why), _whysize(whysize) {}

    bool Verify(const SQFunctionProto *f, const SQFunctionProto *parent, int depth)
    {
        _f = f;
        _pc = -1;
        _depth = depth;
        if (depth > SQ_MAX_FUNCTION_NESTING)
            return Fail("functions nested more than %d levels deep", SQ_MAX_FUNCTION_NESTING);
        if (!CheckHeader(f, parent))
            return false;
        for (SQInteger pc = 0; pc < f->instruction_count; pc++) {
            _pc = pc;
            if (!CheckInstruction(f->instructions[pc]))
                return false;
        }
        _pc = -1;
        if (!CheckFlow(f))
            return false;
        for (SQInteger i = 0; i < f->function_count; i++) {
            if (!Verify(_funcproto(f->functions[i]), f, depth + 1))
                return false;
            _f = f;
            _depth = depth;
        }
        return true;
    }

  private:
    bool Fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!_why || _whysize == 0)
            return false;
        const SQChar *fname = type(_f->name) == SQT_STRING ? _stringval(_f->name) : "(anonymous)";
        int n;
        if (_pc >= 0)
            n = snprintf(_why, _whysize, "function '%s' (level %d), instruction %lld (%s): ", fname,
                         _depth, (long long)_pc,
                         _f->instructions[_pc].op <= SQOP_LAST
                             ? sq_opcode_names[_f->instructions[_pc].op]
                             : "unknown opcode");
        else
            n = snprintf(_why, _whysize, "function '%s' (level %d): ", fname, _depth);
        if (n >= 0 && (size_t)n < _whysize) {
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(_why + n, _whysize - (size_t)n, fmt, ap);
            va_end(ap);
        }
        return false;
    }

    bool CheckHeader(const SQFunctionProto *f, const SQFunctionProto *parent)
    {
        if (f->stack_size < 0 || f->stack_size > kMaxStackSize)
            return Fail("stack size %lld outside 0..%lld", (long long)f->stack_size,
                        (long long)kMaxStackSize);
        if (f->instruction_count < 1)
            return Fail("no instructions");
        if (!is_string_or_null(f->name) || !is_string_or_null(f->source_name))
            return Fail("function or source name is neither a string nor null");

        // Parameters occupy the first registers; `this` is always one.
        if (f->parameter_count < (f->has_varargs ? 2 : 1))
            return Fail("%lld parameters", (long long)f->parameter_count);
        if (f->parameter_count > f->stack_size)
            return Fail("%lld parameters but a stack size of %lld", (long long)f->parameter_count,
                        (long long)f->stack_size);
        for (SQInteger i = 0; i < f->parameter_count; i++) {
            if (type(f->parameters[i]) != SQT_STRING)
                return Fail("parameter %lld has no name", (long long)i);
        }

        // Default values are copied from registers of the enclosing frame when
        // SQOP_CLOSURE runs; `this` never has one.
        if (f->default_param_count > f->parameter_count - 1)
            return Fail("%lld default parameters for %lld parameters",
                        (long long)f->default_param_count, (long long)f->parameter_count);
        const SQInteger enclosing_stack = parent ? parent->stack_size : f->stack_size;
        for (SQInteger i = 0; i < f->default_param_count; i++) {
            SQInteger r = f->default_params[i];
            if (r < 0 || r >= enclosing_stack)
                return Fail("default parameter %lld in register %lld, enclosing stack size %lld",
                            (long long)i, (long long)r, (long long)enclosing_stack);
        }

        // Outers are captured from the enclosing function's registers or outers;
        // a function without one has nothing to capture from.
        if (!parent && f->outer_count > 0)
            return Fail("%lld outers without an enclosing function", (long long)f->outer_count);
        for (SQInteger i = 0; i < f->outer_count; i++) {
            const SQOuterVar &o = f->outers[i];
            if (type(o.name) != SQT_STRING || type(o.source) != SQT_INTEGER)
                return Fail("outer %lld: malformed description", (long long)i);
            SQInteger src = _integer(o.source);
            SQInteger limit;
            if (o.kind == SQOUTER_LOCAL)
                limit = parent->stack_size;
            else if (o.kind == SQOUTER_OUTER)
                limit = parent->outer_count;
            else
                return Fail("outer %lld: unknown kind %d", (long long)i, (int)o.kind);
            if (src < 0 || src >= limit)
                return Fail("outer %lld: source %lld outside 0..%lld", (long long)i, (long long)src,
                            (long long)limit - 1);
        }

        for (SQInteger i = 0; i < f->local_var_count; i++) {
            const SQLocalVarInfo &lv = f->local_vars[i];
            if (type(lv.name) != SQT_STRING)
                return Fail("local variable %lld has no name", (long long)i);
            if (lv.slot >= (SQUnsignedInteger)f->stack_size)
                return Fail("local variable %lld in register %llu", (long long)i,
                            (unsigned long long)lv.slot);
        }

        for (SQInteger i = 0; i < f->function_count; i++) {
            if (type(f->functions[i]) != SQT_FUNCPROTO)
                return Fail("nested function %lld is a %s", (long long)i,
                            GetTypeName(f->functions[i]));
        }
        return true;
    }

    // Operand checks. Each returns true when the operand is sound.
    bool Reg(SQInteger r, char which)
    {
        if (r >= 0 && r < _f->stack_size)
            return true;
        return Fail("register %c = %lld, stack size %lld", which, (long long)r,
                    (long long)_f->stack_size);
    }
    bool RegOrNone(SQInteger r, char which) { return r == SQ_NO_REGISTER || Reg(r, which); }
    bool Literal(SQInteger n, char which)
    {
        if (n >= 0 && n < _f->literal_count)
            return true;
        return Fail("literal %c = %lld, %lld literals", which, (long long)n,
                    (long long)_f->literal_count);
    }
    bool Function(SQInteger n)
    {
        if (n >= 0 && n < _f->function_count)
            return true;
        return Fail("nested function %lld, %lld functions", (long long)n,
                    (long long)_f->function_count);
    }
    bool Outer(SQInteger n)
    {
        if (n >= 0 && n < _f->outer_count)
            return true;
        return Fail("outer %lld, %lld outers", (long long)n, (long long)_f->outer_count);
    }
    // A run of `count` registers starting at `first`.
    bool Run(SQInteger first, SQInteger count, const char *what)
    {
        if (first >= 0 && count >= 0 && first + count <= _f->stack_size)
            return true;
        return Fail("%s: %lld registers from %lld, stack size %lld", what, (long long)count,
                    (long long)first, (long long)_f->stack_size);
    }
    bool SubCode(bool ok, SQInteger code)
    {
        return ok || Fail("invalid sub-code %lld", (long long)code);
    }

    bool CheckInstruction(const SQInstruction &ins)
    {
        const SQInteger a = ins._arg0, b = ins._arg1, c = ins._arg2, d = ins._arg3;
        switch (ins.op) {
        case SQOP_LINE:
        case SQOP_JUMP: return true; // jump targets are checked with the control flow
        case SQOP_LOAD_LITERAL: return Reg(a, 'A') && Literal(b, 'B');
        case SQOP_LOAD_INT:
        case SQOP_LOAD_FLOAT:
        case SQOP_LOAD_BOOL:
        case SQOP_LOAD_ROOT:
        case SQOP_GET_BASE:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_POST_FOREACH:
        case SQOP_PUSH_TRAP:
        case SQOP_THROW: return Reg(a, 'A');
        case SQOP_LOAD_LITERAL2:
            return Reg(a, 'A') && Literal(b, 'B') && Reg(c, 'C') && Literal(d, 'D');
        case SQOP_CALL:
        case SQOP_TAIL_CALL:
            // The D arguments (`this` first) are registers C .. C + D - 1.
            if (d < 1)
                return Fail("call without a 'this' argument");
            return RegOrNone(a, 'A') && Reg(b, 'B') && Reg(c, 'C') && Run(c, d, "arguments");
        case SQOP_PREPARE_CALL:
        case SQOP_MOVE2: return Reg(a, 'A') && Reg(b, 'B') && Reg(c, 'C') && Reg(d, 'D');
        case SQOP_PREPARE_CALL_LITERAL:
            return Reg(a, 'A') && Literal(b, 'B') && Reg(c, 'C') && Reg(d, 'D');
        case SQOP_GET_LITERAL: return Reg(a, 'A') && Literal(b, 'B') && Reg(c, 'C');
        case SQOP_MOVE:
        case SQOP_INCREMENT_LOCAL:
        case SQOP_POST_INCREMENT_LOCAL:
        case SQOP_NEGATE:
        case SQOP_NOT:
        case SQOP_BITWISE_NOT:
        case SQOP_CLONE:
        case SQOP_TYPEOF:
        case SQOP_RESUME: return Reg(a, 'A') && Reg(b, 'B');
        case SQOP_NEW_SLOT:
        case SQOP_SET: return RegOrNone(a, 'A') && Reg(b, 'B') && Reg(c, 'C') && Reg(d, 'D');
        case SQOP_DELETE_SLOT:
        case SQOP_GET:
        case SQOP_ADD:
        case SQOP_SUB:
        case SQOP_MUL:
        case SQOP_DIV:
        case SQOP_MOD:
        case SQOP_EXISTS:
        case SQOP_INSTANCEOF:
        case SQOP_INCREMENT:
        case SQOP_POST_INCREMENT: return Reg(a, 'A') && Reg(b, 'B') && Reg(c, 'C');
        case SQOP_EQUAL:
        case SQOP_NOT_EQUAL:
            return Reg(a, 'A') && Reg(c, 'C') && (d != 0 ? Literal(b, 'B') : Reg(b, 'B'));
        case SQOP_BITWISE:
            return Reg(a, 'A') && Reg(b, 'B') && Reg(c, 'C') &&
                   SubCode(d == SQBW_AND || (d >= SQBW_OR && d <= SQBW_USHIFT_RIGHT), d);
        case SQOP_COMPARE:
            return Reg(a, 'A') && Reg(b, 'B') && Reg(c, 'C') &&
                   SubCode(d == SQCMP_GREATER || (d >= SQCMP_GREATER_EQUAL && d <= SQCMP_THREE_WAY),
                           d);
        case SQOP_COMPARE_JUMP:
            return Reg(a, 'A') && Reg(c, 'C') &&
                   SubCode(d == SQCMP_GREATER || (d >= SQCMP_GREATER_EQUAL && d <= SQCMP_THREE_WAY),
                           d);
        case SQOP_RETURN: return a == SQ_NO_REGISTER || Reg(b, 'B');
        case SQOP_YIELD:
            // The yielded value is read whenever B is not 255; C live registers
            // of the frame are saved in the generator.
            if (!(a == SQ_NO_REGISTER ? RegOrNone(b, 'B') : Reg(b, 'B')))
                return false;
            return Run(0, c, "live registers");
        case SQOP_LOAD_NULLS: return Reg(a, 'A') && Run(a, b, "nulls");
        case SQOP_AND:
        case SQOP_OR: return Reg(a, 'A') && Reg(c, 'C');
        case SQOP_SET_OUTER: return RegOrNone(a, 'A') && Outer(b) && Reg(c, 'C');
        case SQOP_GET_OUTER: return Reg(a, 'A') && Outer(b);
        case SQOP_NEW_OBJECT:
            if (!Reg(a, 'A'))
                return false;
            switch (d) {
            case SQNEWOBJ_TABLE:
            case SQNEWOBJ_ARRAY:
                // B presizes the container for its entries, each of which
                // needs an instruction of its own; a larger count could only
                // make the VM allocate without bound.
                if (b < 0 || b > _f->instruction_count)
                    return Fail("presized for %lld entries", (long long)b);
                return true;
            case SQNEWOBJ_CLASS: return (b == -1 || Reg(b, 'B')) && RegOrNone(c, 'C');
            default: return SubCode(false, d);
            }
        case SQOP_APPEND_ARRAY:
            if (!Reg(a, 'A'))
                return false;
            switch (c) {
            case SQAPPEND_STACK: return Reg(b, 'B');
            case SQAPPEND_LITERAL: return Literal(b, 'B');
            case SQAPPEND_INT:
            case SQAPPEND_FLOAT:
            case SQAPPEND_BOOL: return true;
            default: return SubCode(false, c);
            }
        case SQOP_COMPOUND_ARITH:
            // B packs the object register (high 16 bits) and the value
            // register (low 16 bits).
            if (b < 0)
                return Fail("negative register pair %lld", (long long)b);
            return Reg(a, 'A') && Reg(b >> 16, 'B') && Reg(b & 0xFFFF, 'B') && Reg(c, 'C') &&
                   SubCode(d == '+' || d == '-' || d == '*' || d == '/' || d == '%', d);
        case SQOP_CLOSURE: return Reg(a, 'A') && Function(b) && RegOrNone(c, 'C');
        case SQOP_FOREACH:
            // Key, value and iterator state live in C, C + 1 and C + 2.
            return Reg(a, 'A') && Run(c, 3, "iteration registers");
        case SQOP_POP_TRAP: return true; // balanced against the pushes with the control flow
        case SQOP_NEW_SLOT_ATTRIBUTES:
            // A: bit 0 attributes in register C - 1, bit 1 static member.
            if ((a & ~3) != 0)
                return SubCode(false, a);
            if (!(Reg(b, 'B') && Reg(c, 'C') && Reg(d, 'D')))
                return false;
            return !(a & 1) || Reg(c - 1, 'C');
        case SQOP_CLOSE_OUTERS:
            // A stack position: the slots at or above it are closed.
            return Run(b, 0, "close position");
        default: return Fail("unknown opcode %d", (int)ins.op);
        }
    }

    bool CheckFlow(const SQFunctionProto *f)
    {
        const SQInteger n = f->instruction_count;
        for (SQInteger pc = 0; pc < n; pc++) {
            Successors s = successors_of(f->instructions[pc], pc);
            for (int k = 0; k < s.count; k++) {
                SQInteger t = s.edge[k].target;
                if (t >= 0 && t < n)
                    continue;
                _pc = pc;
                if (s.edge[k].fallthrough)
                    return Fail("execution runs past the end of the code");
                return Fail("jump to %lld, outside the code of %lld instructions", (long long)t,
                            (long long)n);
            }
        }

        // Trap depth along every path from the entry, by a worklist over the
        // reachable instructions. Every instruction must be reached with one
        // depth only, so the depth at each point is fixed and bounded.
        sqvector<SQInt32> depth;
        depth.resize((SQUnsignedInteger)n, -1);
        sqvector<SQInt32> work;
        depth[0] = 0;
        work.push_back(0);
        while (!work.empty()) {
            const SQInteger pc = work.back();
            work.pop_back();
            const SQInstruction &ins = f->instructions[pc];
            const SQInteger here = depth[(SQUnsignedInteger)pc];
            _pc = pc;
            if (ins.op == SQOP_POP_TRAP && ins._arg0 > here)
                return Fail("pops %d exception traps, %lld pushed", (int)ins._arg0,
                            (long long)here);
            if ((ins.op == SQOP_RETURN || ins.op == SQOP_TAIL_CALL) && here != 0)
                return Fail("leaves the function with %lld exception traps pushed",
                            (long long)here);
            Successors s = successors_of(ins, pc);
            for (int k = 0; k < s.count; k++) {
                const SQUnsignedInteger t = (SQUnsignedInteger)s.edge[k].target;
                const SQInteger there = here + s.edge[k].delta;
                if (depth[t] < 0) {
                    depth[t] = (SQInt32)there;
                    work.push_back((SQInt32)t);
                } else if (depth[t] != there) {
                    return Fail("instruction %llu reached with %lld and with %d exception traps",
                                (unsigned long long)t, (long long)there, (int)depth[t]);
                }
            }
        }
        _pc = -1;
        return true;
    }

    SQChar *_why;
    size_t _whysize;
    const SQFunctionProto *_f = nullptr;
    SQInteger _pc = -1;
    int _depth = 0;
};

} // namespace

bool sq_verify_proto(const SQFunctionProto *proto, SQChar *why, size_t whysize)
{
    if (why && whysize)
        why[0] = '\0';
    ProtoVerifier verifier(why, whysize);
    return verifier.Verify(proto, nullptr, 0);
}
