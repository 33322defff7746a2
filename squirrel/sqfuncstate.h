// SQFuncState: the per-function workbench of the compiler. The expression and
// statement compilers ask it for registers, locals, literals and outers and
// hand it every instruction; AddInstruction merges an instruction with the
// previous one where a fixed set of peephole rules allows. BuildProto runs a
// last pass over the code (jump threading, trailing-return removal) and
// produces the immutable SQFunctionProto. Nested functions get child states
// that see their parent when resolving captured variables.
#pragma once

#include "sqfuncproto.h"
#include "sqlexer.h"
#include "sqobject.h"

// Register numbers run from 0 to 254; 255 means "none".
constexpr SQInteger SQ_MAX_FUNC_REGISTERS = 255;
constexpr SQInteger SQ_MAX_LITERALS = 2147483647;

// A loop or switch that `break` (and, for loops, `continue`) can leave:
// the exception traps opened inside it so far, and the stack size when it
// was opened (locals at or above it die when a jump leaves the body).
struct SQJumpTarget {
    SQInteger traps = 0;
    SQInteger stack_base = 0;
};

struct SQFuncState {
    SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilerErrorFunc efunc, void *etarget);
    ~SQFuncState();
    SQFuncState(const SQFuncState &) = delete;
    SQFuncState &operator=(const SQFuncState &) = delete;

    [[noreturn]] void Error(const SQChar *message);

    // Nested functions.
    SQFuncState *PushChildState(SQSharedState *ss);
    void PopChildState();

    // Code emission.
    void AddInstruction(SQOpcode op, SQInteger a = 0, SQInteger b = 0, SQInteger c = 0,
                        SQInteger d = 0)
    {
        SQInstruction i(op, a, b, c, d);
        AddInstruction(i);
    }
    void AddInstruction(SQInstruction &i);
    void SetInstructionParams(SQInteger pos, SQInteger a, SQInteger b, SQInteger c = 0,
                              SQInteger d = 0);
    // which: 0 A, 1 B, 2 C, 3 D, 4 B as well.
    void SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value);
    SQInstruction &GetInstruction(SQInteger pos) { return _instructions[(SQUnsignedInteger)pos]; }
    void PopInstructions(SQInteger count);
    // Index of the last emitted instruction (-1 when there is none).
    SQInteger GetCurrentPos() const { return (SQInteger)_instructions.size() - 1; }
    SQInteger InstructionCount() const { return (SQInteger)_instructions.size(); }
    // The next instruction may be a jump target: it must not merge.
    void SnoozeOpt() { _optimization = false; }
    void AddLineInfos(SQInteger line, bool emit_line_op, bool force = false);

    // Literals and strings.
    SQInteger GetConstant(const SQObject &value);
    SQInteger GetNumericConstant(SQInteger value);
    SQInteger GetNumericConstant(SQFloat value);
    SQObject CreateString(const SQChar *text, SQInteger len = -1);
    // Records a string that is already interned, as CreateString does.
    SQObject KeepString(const SQObjectPtr &str);
    SQObject CreateTable();
    bool IsConstant(const SQObject &name, SQObject &value);

    // Registers and locals.
    SQInteger AllocStackPos();
    SQInteger PushTarget(SQInteger reg = -1);
    SQInteger PopTarget();
    SQInteger TopTarget();
    SQInteger GetUpTarget(SQInteger n);
    void DiscardTarget();
    SQInteger GetStackSize() const { return (SQInteger)_vlocals.size(); }
    void SetStackSize(SQInteger n);
    SQInteger CountOuters(SQInteger stack_size);
    SQInteger PushLocalVariable(const SQObject &name);
    SQInteger GetLocalVariable(const SQObject &name);
    bool IsLocal(SQUnsignedInteger reg);
    void MarkLocalAsOuter(SQInteger reg);
    void AddParameter(const SQObject &name);
    SQInteger GetOuterVariable(const SQObject &name);
    void AddDefaultParam(SQInteger reg) { _defaultparams.push_back(reg); }

    SQFunctionProto *BuildProto();

    SQObjectPtr source_name;
    SQObjectPtr name;
    SQInteger stack_size = 0; // highest number of live registers seen
    bool has_varargs = false;
    bool is_generator = false;

    SQInteger _returnexp = 0; // instruction index where the current `return` value began
    SQInteger _traps = 0;     // open exception traps
    SQInteger _outers = 0;    // live captured locals
    sqvector<SQObjectPtr> _functions;
    sqvector<SQJumpTarget> _breaktargets;
    sqvector<SQJumpTarget> _continuetargets;
    sqvector<SQInteger> _unresolvedbreaks;
    sqvector<SQInteger> _unresolvedcontinues;
    SQFuncState *_parent;

  private:
    void ClearForReuse();
    void OptimizeBytecode();
    bool IsJumpTarget(SQInteger index) const;

    SQSharedState *_sharedstate;
    SQCompilerErrorFunc _errfunc;
    void *_errtarget;

    SQObjectPtr _literals; // table: literal value -> index
    SQInteger _nliterals = 0;
    // Table keeping every string and table made here alive; one table,
    // the outermost state's, serves all the states of a compilation.
    SQObjectPtr _strings;
    SQObjectPtr _pendingstring; // the string kept last, until it becomes a literal or is entered
    // Strings known to be kept (in either table), indexed by address bits.
    static constexpr SQUnsignedInteger kept_cache_size = 16;
    static SQUnsignedInteger KeptCacheSlot(const SQString *s)
    {
        return ((SQUnsignedInteger)(uintptr_t)s >> 4) & (kept_cache_size - 1);
    }
    SQString *_keptcache[kept_cache_size] = {};
    sqvector<SQInstruction> _instructions;
    sqvector<SQLocalVarInfo> _localvarinfos; // finished locals
    sqvector<SQLineMark> _lineinfos;
    SQInteger _lastline = 0;
    sqvector<SQLocalVarInfo> _vlocals; // one entry per live register
    sqvector<SQInteger> _targetstack;
    sqvector<SQObjectPtr> _parameters;
    sqvector<SQOuterVar> _outervalues;
    sqvector<SQInteger> _defaultparams;
    sqvector<SQFuncState *> _childstates;
    sqvector<SQFuncState *> _spares; // popped children, kept for reuse (owned)
    bool _optimization = true;
};
