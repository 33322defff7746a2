// Compiled function prototypes and their companion records. A prototype is a
// single allocation: the header, the instructions, then the literal,
// parameter, nested-function, outer, line-mark, local-variable and
// default-parameter arrays in that order. Counts are fixed at creation; only
// the JIT record and the member caches change afterwards.
#pragma once

#include "sqobject.h"
#include "sqopcodes.h"

struct SQJitProto;

struct SQOuterVar {
    SQOuterVar() = default;
    SQOuterVar(const SQObjectPtr &n, const SQObjectPtr &src, SQOuterType t)
        : kind(t), name(n), source(src)
    {
    }
    SQOuterType kind = SQOUTER_LOCAL;
    SQObjectPtr name;
    SQObjectPtr source;  // integer: register of the enclosing function, or outer index
};

struct SQLocalVarInfo {
    SQObjectPtr name;
    SQUnsignedInteger first_op = 0;
    SQUnsignedInteger last_op = 0;  // all ones marks a captured local while compiling
    SQUnsignedInteger slot = 0;
};

struct SQLineMark {
    SQInteger line = 0;
    SQInteger first_op = 0;
};

// Per-instruction inline cache of a literal-key member load. The owner is the
// class the entry belongs to (counted) or a weak reference to the table.
struct SQMemberCache {
    SQObjectPtr owner;
    SQUnsignedInteger kind = 0;  // see SQMemberCacheKind
    SQInteger index = -1;
    SQUnsignedInteger version = 0;
    // For loads and stores whose key comes from a register (SQOP_GET,
    // SQOP_SET on instances): the key string the entry answers, held so that
    // its address cannot be reused by another string.
    SQObjectPtr key;
    // Pads an entry to 64 bytes: the interpreter finds the entry of an
    // instruction with a shift of its index instead of a multiplication.
    SQUnsignedInteger unused = 0;
};
static_assert(sizeof(SQMemberCache) == 64, "member cache entries are 64 bytes");

enum SQMemberCacheKind : SQUnsignedInteger {
    SQMC_EMPTY = 0,
    SQMC_INSTANCE_FIELD = 1,
    SQMC_INSTANCE_METHOD = 2,
    SQMC_CLASS_FIELD = 3,
    SQMC_CLASS_METHOD = 4,
    SQMC_TABLE_SLOT = 5,
};

struct SQFunctionProto : SQCollectable {
private:
    SQFunctionProto(SQSharedState *ss);

public:
    ~SQFunctionProto() override;
    static SQFunctionProto *Create(SQSharedState *ss, SQInteger ninstructions,
                                   SQInteger nliterals, SQInteger nparameters,
                                   SQInteger nfunctions, SQInteger noutervalues,
                                   SQInteger nlineinfos, SQInteger nlocalvarinfos,
                                   SQInteger ndefaultparams);
    void Release() override;
    SQObjectType GetType() override { return SQT_FUNCPROTO; }
    void Mark(SQCollectable **chain) override;
    void Finalize() override;

    // Source line of the instruction before `instruction` (the VM passes the
    // already advanced instruction pointer).
    SQInteger GetLine(const SQInstruction *instruction) const;
    // Pushes the value of the nseq-th local live at instruction nop and
    // returns its name, or null when there is none.
    const SQChar *GetLocal(SQVM *v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
                           SQUnsignedInteger nop) const;

    bool Save(SQVM *v, SQUserPointer up, SQWRITEFUNC write);
    static bool Load(SQVM *v, SQUserPointer up, SQREADFUNC read, SQObjectPtr &ret);

    SQObjectPtr source_name;
    SQObjectPtr name;
    SQInteger stack_size = 0;
    bool is_generator = false;
    bool has_varargs = false;

    SQInteger local_var_count = 0;
    SQLocalVarInfo *local_vars = nullptr;
    SQInteger line_count = 0;
    SQLineMark *lines = nullptr;
    SQInteger literal_count = 0;
    SQObjectPtr *literals = nullptr;
    SQInteger parameter_count = 0;
    SQObjectPtr *parameters = nullptr;
    SQInteger function_count = 0;
    SQObjectPtr *functions = nullptr;
    SQInteger outer_count = 0;
    SQOuterVar *outers = nullptr;
    SQInteger default_param_count = 0;
    SQInteger *default_params = nullptr;

    SQJitProto *jit_state = nullptr;
    // Calls the interpreter lets pass before it offers one to the JIT
    // (owned by the JIT, see sqjit_frame_offer_wanted).
    SQInteger jit_enter_budget = 0;
    sqvector<SQMemberCache> member_caches;

    SQUnsignedInteger _allocsize = 0;  // bytes of the whole allocation

    SQInteger instruction_count = 0;
    SQInstruction instructions[1];  // instruction_count entries; must stay last
};
