// Prototype allocation, release, line lookup and local-variable lookup.
#include "sqfuncproto.h"

#include "../jit/sqjit.h"
#include "sqstate.h"
#include "sqvm.h"

namespace {

// Byte offsets of the trailing arrays of a prototype, in storage order.
struct ProtoLayout {
    // Byte offsets from the start of the block where each trailing array begins; total is the size
    // of the whole allocation.
    size_t literals, parameters, functions, outers, lines, localvars, defaultparams, total;

    // The offsets are handed out in storage order, each one rounded up to its element's alignment,
    // so the arrays sit back to back with only padding between them.
    ProtoLayout(SQInteger ninstructions, SQInteger nliterals, SQInteger nparameters,
                SQInteger nfunctions, SQInteger nouters, SQInteger nlines, SQInteger nlocals,
                SQInteger ndefaults)
    {
        // The header ends with room for one instruction.
        size_t at = sizeof(SQFunctionProto) +
                    sizeof(SQInstruction) * (size_t)(ninstructions > 1 ? ninstructions - 1 : 0);
        // Rounds the cursor up to a power-of-two alignment, then reserves the bytes. With at = 100
        // and align = 8: (100 + 7) & ~7 = 104, the array starts at 104 and the cursor moves past
        // it.
        auto place = [&at](size_t align, size_t bytes) {
            at = (at + align - 1) & ~(align - 1);
            size_t here = at;
            at += bytes;
            return here;
        };
        // An array of zero elements takes no bytes, but its offset still lands on an aligned
        // position.
        literals = place(alignof(SQObjectPtr), sizeof(SQObjectPtr) * (size_t)nliterals);
        parameters = place(alignof(SQObjectPtr), sizeof(SQObjectPtr) * (size_t)nparameters);
        functions = place(alignof(SQObjectPtr), sizeof(SQObjectPtr) * (size_t)nfunctions);
        outers = place(alignof(SQOuterVar), sizeof(SQOuterVar) * (size_t)nouters);
        lines = place(alignof(SQLineMark), sizeof(SQLineMark) * (size_t)nlines);
        localvars = place(alignof(SQLocalVarInfo), sizeof(SQLocalVarInfo) * (size_t)nlocals);
        defaultparams = place(alignof(SQInteger), sizeof(SQInteger) * (size_t)ndefaults);
        total = at;
    }
};

// Placement-constructs n default elements at base + offset and returns that address. With n = 0 no
// element is built and the pointer is never read.
template <typename T> T *construct_array(char *base, size_t offset, SQInteger n)
{
    T *p = reinterpret_cast<T *>(base + offset);
    for (SQInteger i = 0; i < n; i++)
        new (&p[i]) T();
    return p;
}

// Runs the destructors only. The memory belongs to the prototype's single block.
template <typename T> void destroy_array(T *p, SQInteger n)
{
    for (SQInteger i = 0; i < n; i++)
        p[i].~T();
}

}  // namespace

SQFunctionProto::SQFunctionProto(SQSharedState *ss)
{
    // Links the new prototype into the shared state's chain of collectable objects.
    sq_gc_add_to_chain(ss, this);
}

SQFunctionProto *SQFunctionProto::Create(SQSharedState *ss, SQInteger ninstructions,
                                         SQInteger nliterals, SQInteger nparameters,
                                         SQInteger nfunctions, SQInteger noutervalues,
                                         SQInteger nlineinfos, SQInteger nlocalvarinfos,
                                         SQInteger ndefaultparams)
{
    ProtoLayout layout(ninstructions, nliterals, nparameters, nfunctions, noutervalues,
                       nlineinfos, nlocalvarinfos, ndefaultparams);
    // One block holds the header, the instructions and every array. The header is constructed at
    // its start.
    char *block = static_cast<char *>(sq_vm_malloc(layout.total));
    auto *f = new (block) SQFunctionProto(ss);
    // Release frees exactly this many bytes.
    f->_allocsize = layout.total;
    f->instruction_count = ninstructions;
    // Instructions beyond the first lie in the bytes ProtoLayout reserved past the header. With
    // ninstructions = 0 the header's single slot is still present but stays unconstructed.
    for (SQInteger i = 0; i < ninstructions; i++)
        new (&f->instructions[i]) SQInstruction();
    f->literal_count = nliterals;
    f->literals = construct_array<SQObjectPtr>(block, layout.literals, nliterals);
    f->parameter_count = nparameters;
    f->parameters = construct_array<SQObjectPtr>(block, layout.parameters, nparameters);
    f->function_count = nfunctions;
    f->functions = construct_array<SQObjectPtr>(block, layout.functions, nfunctions);
    f->outer_count = noutervalues;
    f->outers = construct_array<SQOuterVar>(block, layout.outers, noutervalues);
    f->line_count = nlineinfos;
    f->lines = construct_array<SQLineMark>(block, layout.lines, nlineinfos);
    f->local_var_count = nlocalvarinfos;
    f->local_vars = construct_array<SQLocalVarInfo>(block, layout.localvars, nlocalvarinfos);
    f->default_param_count = ndefaultparams;
    f->default_params = construct_array<SQInteger>(block, layout.defaultparams, ndefaultparams);
    return f;
}

SQFunctionProto::~SQFunctionProto()
{
    // default_params is not destroyed: its SQInteger elements need no destructor.
    sq_gc_remove_from_chain(_sharedstate, this);
    destroy_array(literals, literal_count);
    destroy_array(parameters, parameter_count);
    destroy_array(functions, function_count);
    destroy_array(outers, outer_count);
    destroy_array(lines, line_count);
    destroy_array(local_vars, local_var_count);
}

void SQFunctionProto::Release()
{
    // The JIT record is released before the block is handed back with the size stored at creation.
    sqjit_release_proto(this);
    sq_delete_object(this, _allocsize);
}

// Drops the references held through the literals and the member caches. The prototype itself stays
// allocated.
void SQFunctionProto::Finalize()
{
    for (SQInteger i = 0; i < literal_count; i++)
        literals[i].Null();
    member_caches.resize(0);
}

void SQFunctionProto::Mark(SQCollectable **chain)
{
    // A prototype already marked in this pass is skipped, which stops cycles through nested
    // functions or caches.
    if (IsMarked())
        return;
    SetMarked();
    for (SQInteger i = 0; i < literal_count; i++)
        SQSharedState::MarkObject(literals[i], chain);
    for (SQInteger i = 0; i < function_count; i++)
        SQSharedState::MarkObject(functions[i], chain);
    for (SQUnsignedInteger i = 0; i < member_caches.size(); i++)
        SQSharedState::MarkObject(member_caches[i].owner, chain);
    SQSharedState::MoveToChain(this, chain);
}

SQInteger SQFunctionProto::GetLine(const SQInstruction *curr) const
{
    if (line_count == 0)
        return 0;  // only a stream can carry a prototype without line marks
    // Index of the instruction after the one being executed.
    SQInteger op = (SQInteger)(curr - instructions);
    SQInteger low = 0, high = line_count - 1, mid = 0;
    // Binary search over marks sorted by first_op. It stops at a mark equal to op, or at a mark
    // below op whose successor starts at or after op.
    while (low <= high) {
        mid = low + (high - low) / 2;
        SQInteger curop = lines[mid].first_op;
        if (curop > op) {
            high = mid - 1;
        } else if (curop < op) {
            if (mid < line_count - 1 && lines[mid + 1].first_op >= op)
                break;
            low = mid + 1;
        } else {
            break;
        }
    }
    // Steps back until the mark starts strictly before op. With marks at 0, 3 and 7 and op = 7
    // (instruction 6 running), the search stops on the mark at 3, and that line is returned. For
    // op = 0 this falls to mark 0.
    while (mid > 0 && lines[mid].first_op >= op)
        mid--;
    return lines[mid].line;
}

const SQChar *SQFunctionProto::GetLocal(SQVM *vm, SQUnsignedInteger stackbase,
                                        SQUnsignedInteger nseq, SQUnsignedInteger nop) const
{
    // Counts the locals whose live range covers nop, in the order of local_vars, until the nseq-th
    // one is reached.
    SQUnsignedInteger seen = 0;
    for (SQInteger i = 0; i < local_var_count; i++) {
        const SQLocalVarInfo &lv = local_vars[i];
        if (lv.first_op <= nop && lv.last_op >= nop) {
            if (seen == nseq) {
                vm->Push(vm->_stack[stackbase + lv.slot]);
                // The value is pushed even when the name is not a string, in which case null is
                // returned.
                return type(lv.name) == SQT_STRING ? _stringval(lv.name) : nullptr;
            }
            seen++;
        }
    }
    return nullptr;
}
