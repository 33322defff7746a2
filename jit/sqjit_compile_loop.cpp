// The loop compiler's entry: finding a loop's region from its head, the
// register analyses that decide what the compiled loop reads at entry and
// writes back at its exit, and one pass of the code generator
// (sqjit_compiler.h) over the region.
//
// A compiled loop works like a transaction: it unboxes the numbers it reads,
// never writes the VM stack while it runs, logs its stores, and only at the
// exit writes back the registers the rest of the function may read. Which
// registers those are is a backward liveness analysis over the whole
// function that follows every jump; an instruction it does not classify is
// taken to read every register, so a register is left stale only when every
// path from the exit provably overwrites it before any read. Registers that
// a nested function captures, and every register of a function with an
// exception trap (a handler may read anything), count as read after the
// loop.
#include <cstdio>
#include <memory>

#include "sqjit_compiler.h"
#include "sqjit_diag.h"

using sqjit_codegen::Compiler;
using sqjit_codegen::instruction_registers;
using sqjit_codegen::RegSet;

namespace
{

constexpr SQInteger kMaxRegion = 512;

// The registers that code from instruction `from` on may read before
// overwriting them.
RegSet registers_read_after(const SQFunctionProto *proto, SQInteger from)
{
    SQInteger n = proto->instruction_count;
    int nregs = (int)proto->stack_size;
    RegSet all;
    for (int r = 0; r < nregs && r < 255; r++)
        all.set((size_t)r);
    if (from >= n)
        return RegSet();
    for (SQInteger i = 0; i < n; i++)
        if (proto->instructions[i].op == SQOP_PUSH_TRAP)
            return all;

    std::vector<RegSet> reads((size_t)n), writes((size_t)n), live((size_t)n);
    for (SQInteger i = 0; i < n; i++)
        if (!instruction_registers(proto->instructions[i], nregs, reads[i], writes[i]))
            reads[i] = all;
    bool changed = true;
    while (changed) {
        changed = false;
        for (SQInteger i = n - 1; i >= 0; i--) {
            const SQInstruction &ins = proto->instructions[i];
            RegSet out;
            auto follow = [&](SQInteger t) {
                if (t >= 0 && t < n)
                    out |= live[t];
            };
            switch (ins.op) {
            case SQOP_RETURN: break;
            case SQOP_JUMP: follow(i + 1 + ins._arg1); break;
            case SQOP_COMPARE_JUMP:
            case SQOP_JUMP_IF_FALSE:
                follow(i + 1 + ins._arg1);
                follow(i + 1);
                break;
            default: follow(i + 1); break;
            }
            RegSet in = reads[i] | (out & ~writes[i]);
            if (in != live[i]) {
                live[i] = in;
                changed = true;
            }
        }
    }
    RegSet result = live[from];
    // Locals captured by nested functions are read through their outers.
    for (SQInteger f = 0; f < proto->function_count; f++) {
        if (type(proto->functions[f]) != SQT_FUNCPROTO)
            return all;
        const SQFunctionProto *inner = _funcproto(proto->functions[f]);
        for (SQInteger o = 0; o < inner->outer_count; o++) {
            const SQOuterVar &ov = inner->outers[o];
            if (ov.kind != SQOUTER_LOCAL || type(ov.source) != SQT_INTEGER)
                continue;
            SQInteger reg = _integer(ov.source);
            if (reg >= 0 && reg < 255)
                result.set((size_t)reg);
        }
    }
    return result;
}

// The loop is offered at its head, after the interpreter has run the
// region's instructions before the head (the condition's set-up); the
// compiled code starts at the region start and runs them again. That is
// sound only when running them twice gives what running them once gave:
// straight-line code without stores that writes no register it reads
// before writing it.
bool reentry_safe(const SQFunctionProto *proto, int64_t start, int64_t head)
{
    RegSet read_first, written;
    for (int64_t i = start; i < head; i++) {
        const SQInstruction &ins = proto->instructions[i];
        switch (ins.op) {
        case SQOP_JUMP:
        case SQOP_COMPARE_JUMP:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_SET: return false;
        default: break;
        }
        RegSet r, w;
        Compiler::uses(ins, r, w);
        read_first |= r & ~written;
        written |= w;
    }
    if ((read_first & written).any()) {
        sqjit_diag_record_reject(const_cast<SQFunctionProto *>(proto), start,
                                 "loop condition set-up not repeatable");
        return false;
    }
    return true;
}

// Whether a function made by this one captures one of its locals: such a
// closure, called from the loop, can change the local's stack slot through
// its outer while the loop holds the value in a machine register.
bool captures_locals(const SQFunctionProto *proto)
{
    for (SQInteger f = 0; f < proto->function_count; f++) {
        if (type(proto->functions[f]) != SQT_FUNCPROTO)
            continue;
        const SQFunctionProto *child = _funcproto(proto->functions[f]);
        for (SQInteger o = 0; o < child->outer_count; o++)
            if (child->outers[o].kind == SQOUTER_LOCAL)
                return true;
    }
    return false;
}

} // namespace

bool sqjit_backend_loop_find_region(const SQFunctionProto *proto, int64_t ip, int64_t *start,
                                    int64_t *back_edge, int64_t *exit)
{
    if (!proto || ip < 0 || ip >= proto->instruction_count)
        return false;
    const SQInstruction &head = proto->instructions[ip];
    if (head.op != SQOP_COMPARE_JUMP && head.op != SQOP_JUMP_IF_FALSE)
        return false;
    int64_t out = ip + 1 + head._arg1;
    if (out <= ip || out > proto->instruction_count || out - ip > kMaxRegion)
        return false;
    for (int64_t i = ip + 1; i < out; i++) {
        const SQInstruction &ins = proto->instructions[i];
        if (ins.op != SQOP_JUMP)
            continue;
        int64_t t = i + 1 + ins._arg1;
        if (t >= 0 && t <= ip) {
            *start = t;
            *back_edge = i;
            *exit = out;
            return true;
        }
    }
    return false;
}

bool sqjit_backend_compile_loop(SQFunctionProto *proto, SQObjectPtr *base, SQClosure *closure,
                                int64_t start, int64_t head, int64_t back_edge, int64_t exit,
                                SQJitLoop *loop)
{
    if (!proto || !base || !loop || start < 0 || start > head || head > back_edge || exit <= head ||
        exit > proto->instruction_count || proto->stack_size < 1 || proto->stack_size > 255 ||
        back_edge - start > kMaxRegion)
        return false;
    // The exit must lie after the region, so that no jump inside it is both
    // an internal jump and the exit.
    if (exit <= back_edge)
        return false;
    if (!reentry_safe(proto, start, head))
        return false;
    if (sqjit_trace_enabled) {
        std::printf("[sqjit] compiling loop region '%s' ip %d..%d branch %d exit %d\n",
                    sqjit_proto_name(proto), (int)start, (int)back_edge, (int)head, (int)exit);
        std::fflush(stdout);
    }
    // Registers read before written in the region's textual order (the
    // entry loads) and registers written in it.
    // The object operands of element and member accesses are not reads
    // here: objects stay in the VM stack.
    RegSet live_in, written;
    for (int64_t i = start; i <= back_edge; i++) {
        const SQInstruction &ins = proto->instructions[i];
        RegSet r, w;
        Compiler::uses(ins, r, w);
        SQInteger object = -1;
        if (ins.op == SQOP_GET && ins._arg1 != ins._arg2)
            object = ins._arg1;
        else if (ins.op == SQOP_GET_LITERAL)
            object = ins._arg2;
        else if (ins.op == SQOP_SET && ins._arg1 != ins._arg2 && ins._arg1 != ins._arg3)
            object = ins._arg1;
        if (object >= 0 && object < 255)
            r.reset((size_t)object);
        live_in |= r & ~written;
        written |= w;
    }
    bool stores = false, calls = false;
    for (int64_t i = start; i <= back_edge; i++) {
        stores = stores || proto->instructions[i].op == SQOP_SET ||
                 proto->instructions[i].op == SQOP_SET_OUTER;
        calls = calls || proto->instructions[i].op == SQOP_CALL;
    }
    if (calls && captures_locals(proto)) {
        sqjit_diag_record_reject(proto, head, "call in a loop whose locals a closure captures");
        return false;
    }
    try {
        // A region with stores is first compiled with side exits (no store
        // log); when some guard cannot write its registers back, with the
        // log. A region with calls only with side exits. Each form is tried
        // first with its back edges rotated and the arrays its loops index
        // checked before them, then (when that makes some back edge's state
        // differ from its target's) without.
        for (int attempt = 0; attempt < 4; attempt++) {
            bool side_exits = attempt < 2, rotate = attempt % 2 == 0;
            if (side_exits && !stores && !calls)
                continue;
            auto c = std::make_unique<Compiler>(proto, base, closure);
            c->loop_mode = true;
            c->rotate = rotate;
            c->hoist_arrays = rotate;
            c->side_exits = side_exits;
            c->lo = start;
            c->hi = back_edge;
            c->loop_exit = exit;
            c->exit_live = registers_read_after(proto, exit);
            if (c->compile_loop(live_in, written, loop))
                return true;
            // Calls need side exits: the last of those attempts' reason
            // stands.
            bool last = !rotate && (!side_exits || calls);
            if (last)
                sqjit_diag_record_reject(proto, c->reject_ip < 0 ? head : c->reject_ip,
                                         c->reject_reason ? c->reject_reason
                                                          : "loop code generation");
            if (last && calls)
                break;
        }
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
