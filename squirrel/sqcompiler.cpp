// SQCompiler: the one-pass recursive-descent compiler. It reads tokens from
// the lexer and emits instructions through the function state as it parses;
// there is no syntax tree. Expressions leave their value in the top register
// of the function state's target stack; statements leave the target stack
// as they found it.
//
// Errors unwind to the compile entry by a C++ exception private to this file.
// Everything the compiler holds is owned by handles and by the function
// states, so unwinding releases every object created so far; constants that
// the failed source declared are withdrawn from the constant table again.
#include "sqcompiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sqfuncstate.h"
#include "sqlexer.h"
#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqvm.h"

namespace
{

// What the most recently parsed (sub-)expression is, before it is read.
enum SQExprKind : SQInteger {
    SQEXPR_VALUE = 1,  // a value in the top target register
    SQEXPR_OBJECT = 2, // member access: object and key are the two top targets, not yet read
    SQEXPR_BASE = 3,   // `base`, its register is the top target
    SQEXPR_LOCAL = 4,  // a named local, its register is the top target
    SQEXPR_OUTER = 5,  // a captured variable (pos = outer index), not yet read
};

// pos is the register of a value or local, or the outer index for SQEXPR_OUTER, and -1 when
// unused.
struct SQExpState {
    SQInteger kind = SQEXPR_VALUE;
    SQInteger pos = -1;
    bool donot_get = false; // leave the final member of a chain unread
};

// The innermost block: live captured locals and stack size when it opened.
struct SQScope {
    SQInteger outers = 0;
    SQInteger stacksize = 0;
};

// Messages longer than this are cut by vsnprintf to 255 characters plus the terminator.
constexpr SQInteger max_error_length = 256;

// Thrown by the error routine; caught only by the compile entry.
struct CompileAbort {
};

// A constant-table entry replaced by this compilation, restored on failure.
struct ConstUndo {
    SQObjectPtr key;
    // previous has meaning only when existed is true; otherwise undo removes the key.
    bool existed = false;
    SQObjectPtr previous;
};

class SQCompiler
{
  public:
    SQCompiler(SQVM *v, const SQLexSource &source, const SQChar *sourcename, bool raiseerror,
               bool lineinfo)
        : _vm(v), _source(source), _lineinfo(lineinfo), _raiseerror(raiseerror)
    {
        // Without a source name, `_sourcename` stays null, and error reports show "unknown".
        if (sourcename)
            _sourcename = SQString::Create(_ss(v), sourcename);
        _compilererror[0] = '\0';
    }

    bool Compile(SQObjectPtr &out);

  private:
    // Counts one level of recursion; refuses sources nested deeper than the
    // C stack can take.
    struct NestingGuard {
        explicit NestingGuard(SQCompiler *c) : compiler(c)
        {
            // Error throws from inside the constructor, so this guard's destructor does not run;
            // the whole compiler is discarded on abort anyway.
            if (++compiler->_depth > SQ_MAX_COMPILER_NESTING)
                compiler->Error("too many nested expressions or statements");
        }
        ~NestingGuard() { --compiler->_depth; }
        SQCompiler *compiler;
    };

    [[noreturn]] void Error(const SQChar *format, ...) __attribute__((format(printf, 2, 3)));
    // The lexer and the function states report through this callback, so their errors unwind to
    // Compile in the same way as the parser's own errors.
    static void ThrowError(void *target, const SQChar *message)
    {
        static_cast<SQCompiler *>(target)->Error("%s", message);
    }

    void Lex() { _token = _lex.Lex(); }
    SQObject Expect(SQInteger token);
    SQObject ExpectMemberName();
    bool IsEndOfStatement()
    {
        return _lex._prevtoken == '\n' || _token == 0 || _token == '}' || _token == ';';
    }
    void OptionalSemicolon();
    void MoveIfCurrentTargetIsLocal();
    void DeclareConstant(const SQObject &name, const SQObject &value);
    void UndoConstants();

    // Scopes and loops.
    SQScope BeginScope();
    void EndScope(const SQScope &saved, bool closeframe);
    struct LoopMark {
        SQInteger breaks;
        SQInteger continues;
    };
    LoopMark BeginLoop();
    void EndLoop(const LoopMark &mark, SQInteger continue_target);
    void CloseOutersForJump(SQInteger stack_base);
    void EmitJumpTo(SQInteger target);
    void PatchJumpToHere(SQInteger jump_pos);

    // Statements.
    void Statement(bool closeframe = true);
    void Statements();
    void BlockStatement(bool closeframe);
    void IfBlock();
    void IfStatement();
    void WhileStatement();
    void DoWhileStatement();
    void ForStatement();
    void ForEachStatement();
    void SwitchStatement();
    void ReturnStatement();
    void BreakStatement(bool is_continue);
    void LocalDeclStatement();
    void FunctionStatement(bool async);
    void ClassStatement();
    void EnumStatement();
    void ConstStatement();
    void TryCatchStatement();
    SQObject ExpectScalar();

    // Expressions.
    void CommaExpr();
    void Expression();
    template <typename F> void InvokeExp(F f);
    template <typename F> void BinaryExp(SQOpcode op, F f, SQInteger subcode = 0);
    void LogicalOrExp();
    void LogicalAndExp();
    void BitwiseOrExp();
    void BitwiseXorExp();
    void BitwiseAndExp();
    void EqExp();
    void CompExp();
    void ShiftExp();
    void PlusExp();
    void MultExp();
    void PrefixedExpr();
    void Factor();
    void IdentifierFactor();
    void AfterMemberKey();
    bool NeedGet();
    void ReadPending();
    void UnaryOp(SQOpcode op);
    void DeleteExpr();
    void PrefixIncDec(SQInteger token);
    void PostfixIncDec();
    void AwaitExpr();
    void Emit2ArgsOP(SQOpcode op, SQInteger p3 = 0);
    void EmitDerefOp(SQOpcode op);
    void EmitCompoundArith(SQInteger token, SQInteger kind, SQInteger pos);
    void EmitLoadConstInt(SQInteger value, SQInteger target);
    void EmitLoadConstFloat(SQFloat value, SQInteger target);
    void EmitLoadConstant(const SQObject &value, SQInteger target);
    void EmitAsyncWrap();
    void FunctionCallArgs(bool rawcall);
    void ParseTableOrClass(SQInteger separator, SQInteger terminator);
    void MemberFunction(const SQObject &name, bool async);
    SQInteger ParseBindEnv();
    void ClassExp();
    void FunctionExp(bool lambda, bool async);
    void CreateFunction(const SQObject &name, SQInteger boundtarget, bool lambda, bool async);

    SQVM *_vm;
    SQLexSource _source;
    SQLexer _lex;
    SQInteger _token = 0;
    SQFuncState *_fs = nullptr;
    SQObjectPtr _sourcename;
    bool _lineinfo;
    bool _raiseerror;
    bool _async = false; // compiling the body of an `async function`
    SQExpState _es;
    SQScope _scope;
    SQInteger _depth = 0;
    sqvector<ConstUndo> _constundo;
    SQChar _compilererror[max_error_length];
};

// ---- errors and tokens ----

void SQCompiler::Error(const SQChar *format, ...)
{
    va_list vl;
    va_start(vl, format);
    std::vsnprintf(_compilererror, max_error_length, format, vl);
    va_end(vl);
    throw CompileAbort{};
}

SQObject SQCompiler::Expect(SQInteger token)
{
    // The `constructor` keyword is accepted wherever an identifier is expected.
    if (_token != token && !(_token == SQTOK_CONSTRUCTOR && token == SQTOK_IDENTIFIER)) {
        // Tokens above 255 are multi-character tokens and are shown by name; smaller ones are
        // single characters and are printed as such.
        if (token > 255) {
            const SQChar *what;
            switch (token) {
            case SQTOK_IDENTIFIER: what = "IDENTIFIER"; break;
            case SQTOK_STRING: what = "STRING_LITERAL"; break;
            case SQTOK_INTEGER: what = "INTEGER"; break;
            case SQTOK_FLOAT: what = "FLOAT"; break;
            default: what = _lex.Tok2Str(token); break;
            }
            Error("expected '%s'", what ? what : "token");
        }
        Error("expected '%c'", (int)token);
    }
    // Tokens that carry no value return a null object.
    SQObject ret;
    ret._type = SQT_NULL;
    ret._unVal.raw = 0;
    switch (token) {
    case SQTOK_IDENTIFIER: ret = _fs->KeepString(_lex._idstring); break;
    case SQTOK_STRING:
        ret = _fs->CreateString(_lex._svalue, (SQInteger)_lex._longstr.size() - 1);
        break;
    case SQTOK_INTEGER: ret = SQObjectPtr(_lex._nvalue); break;
    case SQTOK_FLOAT: ret = SQObjectPtr(_lex._fvalue); break;
    default: break;
    }
    // The value is taken before Lex, because reading the next token overwrites the lexer's
    // identifier and literal buffers.
    Lex();
    return ret;
}

// A member name after `.`: an identifier or any keyword.
SQObject SQCompiler::ExpectMemberName()
{
    if (_token == SQTOK_IDENTIFIER || _token == SQTOK_CONSTRUCTOR)
        return Expect(SQTOK_IDENTIFIER);
    // Any keyword can be used as a member name; `a.class`, for example, reads the member named by
    // the keyword's text.
    const SQChar *keyword = _token > 255 ? _lex.Tok2Str(_token) : nullptr;
    if (!keyword)
        Error("expected '%s'", "IDENTIFIER");
    SQObject name = _fs->CreateString(keyword);
    Lex();
    return name;
}

void SQCompiler::OptionalSemicolon()
{
    if (_token == ';') {
        Lex();
        return;
    }
    // A statement may also end at a newline before the current token, at `}`, or at the end of the
    // source.
    if (!IsEndOfStatement())
        Error("end of statement expected (; or lf)");
}

void SQCompiler::MoveIfCurrentTargetIsLocal()
{
    // A named local's register is its variable. Copying it to a fresh register lets the value sit
    // where consecutive registers are needed, for example as a call argument, and keeps later
    // writes away from the variable.
    SQInteger trg = _fs->TopTarget();
    if (_fs->IsLocal((SQUnsignedInteger)trg)) {
        trg = _fs->PopTarget();
        _fs->AddInstruction(SQOP_MOVE, _fs->PushTarget(), trg);
    }
}

void SQCompiler::DeclareConstant(const SQObject &name, const SQObject &value)
{
    SQTable *consts = _table(_ss(_vm)->_consts);
    ConstUndo undo;
    undo.key = name;
    // The previous value is recorded before it is overwritten. If one source declares the same
    // name twice, there are two entries, and undoing them in reverse order restores the oldest
    // value last.
    undo.existed = consts->Get(name, undo.previous);
    _constundo.push_back(undo);
    consts->NewSlot(name, value);
}

void SQCompiler::UndoConstants()
{
    // Without a constant table there is nothing to restore.
    if (type(_ss(_vm)->_consts) != SQT_TABLE)
        return;
    SQTable *consts = _table(_ss(_vm)->_consts);
    while (!_constundo.empty()) {
        ConstUndo &u = _constundo.back();
        if (u.existed)
            consts->NewSlot(u.key, u.previous);
        else
            consts->Remove(u.key);
        _constundo.pop_back();
    }
}

// ---- compile entry ----

bool SQCompiler::Compile(SQObjectPtr &out)
{
    try {
        _lex.Init(_ss(_vm), _source, ThrowError, this);
        SQFuncState funcstate(_ss(_vm), nullptr, ThrowError, this);
        funcstate.name = SQString::Create(_ss(_vm), "main");
        _fs = &funcstate;
        // The main function takes `this` and `vargv`, like a variadic function.
        _fs->AddParameter(_fs->CreateString("this"));
        _fs->AddParameter(_fs->CreateString("vargv"));
        _fs->has_varargs = true;
        _fs->source_name = _sourcename;
        // The stack size after the parameters is restored before the final return, which drops
        // every top-level local.
        SQInteger stacksize = _fs->GetStackSize();
        Lex();
        while (_token != 0) {
            Statement();
            // A statement that ends in `}` or `;` needs no further separator.
            if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
                OptionalSemicolon();
        }
        _fs->SetStackSize(stacksize);
        _fs->AddLineInfos(_lex._currentline, _lineinfo, true);
        _fs->AddInstruction(SQOP_RETURN, SQ_NO_REGISTER);
        _fs->SetStackSize(0);
        out = _fs->BuildProto();
        _fs = nullptr;
        // On success the declared constants stay, so the undo records are dropped.
        _constundo.resize(0);
        return true;
    } catch (const CompileAbort &) {
        // The function states are gone; every object they held is released.
        _fs = nullptr;
        UndoConstants();
        SQSharedState *ss = _ss(_vm);
        if (_raiseerror && ss->_compilererrorhandler) {
            ss->_compilererrorhandler(_vm, _compilererror,
                                      type(_sourcename) == SQT_STRING ? _stringval(_sourcename)
                                                                      : "unknown",
                                      _lex._currentline, _lex._currentcolumn);
        }
        // The message always becomes the VM's last error, whether or not a handler was called.
        _vm->_lasterror = SQString::Create(ss, _compilererror, -1);
        return false;
    }
}

// ---- scopes and loops ----

SQScope SQCompiler::BeginScope()
{
    // The caller keeps the enclosing scope; the new one starts from the current count of captured
    // locals and the current stack size.
    SQScope saved = _scope;
    _scope.outers = _fs->_outers;
    _scope.stacksize = _fs->GetStackSize();
    return saved;
}

void SQCompiler::EndScope(const SQScope &saved, bool closeframe)
{
    SQInteger outers_before = _fs->_outers;
    // Locals declared in the scope are dropped. CLOSE_OUTERS is emitted only when dropping them
    // lowered the count of captured locals and closeframe is set; a function's body block is
    // compiled with closeframe false.
    if (_fs->GetStackSize() != _scope.stacksize) {
        _fs->SetStackSize(_scope.stacksize);
        if (closeframe && outers_before != _fs->_outers)
            _fs->AddInstruction(SQOP_CLOSE_OUTERS, 0, _scope.stacksize);
    }
    _scope = saved;
}

SQCompiler::LoopMark SQCompiler::BeginLoop()
{
    SQJumpTarget t;
    // break and continue targets remember the stack size at loop entry, so a jump out can close
    // captured locals above it.
    t.stack_base = _fs->GetStackSize();
    _fs->_breaktargets.push_back(t);
    _fs->_continuetargets.push_back(t);
    // The sizes of the pending-jump lists are returned, so that EndLoop patches only jumps added
    // inside this loop; inner loops have already patched their own.
    return LoopMark{(SQInteger)_fs->_unresolvedbreaks.size(),
                    (SQInteger)_fs->_unresolvedcontinues.size()};
}

// Resolves the loop's pending jumps: `continue` to continue_target, `break`
// to the instruction after the loop.
void SQCompiler::EndLoop(const LoopMark &mark, SQInteger continue_target)
{
    while ((SQInteger)_fs->_unresolvedcontinues.size() > mark.continues) {
        SQInteger pos = _fs->_unresolvedcontinues.back();
        _fs->_unresolvedcontinues.pop_back();
        // Offsets are relative to the instruction after the jump. A jump at 10 aiming at 4 gets
        // -7.
        _fs->SetInstructionParams(pos, 0, continue_target - pos - 1, 0);
    }
    while ((SQInteger)_fs->_unresolvedbreaks.size() > mark.breaks) {
        SQInteger pos = _fs->_unresolvedbreaks.back();
        _fs->_unresolvedbreaks.pop_back();
        _fs->SetInstructionParams(pos, 0, _fs->InstructionCount() - pos - 1, 0);
    }
    _fs->_breaktargets.pop_back();
    _fs->_continuetargets.pop_back();
    // The instruction after the loop is a jump target, so it must not merge with the loop's last
    // instruction.
    _fs->SnoozeOpt();
}

// A `break` or `continue` leaves every block of the loop body, so the
// captured locals of all of them are closed, not only those of the
// innermost block.
void SQCompiler::CloseOutersForJump(SQInteger stack_base)
{
    if (_fs->GetStackSize() != stack_base && _fs->CountOuters(stack_base) > 0)
        _fs->AddInstruction(SQOP_CLOSE_OUTERS, 0, stack_base);
}

void SQCompiler::EmitJumpTo(SQInteger target)
{
    SQInteger pos = _fs->InstructionCount();
    // Example: when the jump is emitted at position 30 aiming at 12, its offset is 12 - 30 - 1 =
    // -19.
    _fs->AddInstruction(SQOP_JUMP, 0, target - pos - 1);
}

// Makes the jump at jump_pos land on the next instruction emitted, which
// therefore must not merge with the one before it.
void SQCompiler::PatchJumpToHere(SQInteger jump_pos)
{
    _fs->SetInstructionParam(jump_pos, 1, _fs->InstructionCount() - jump_pos - 1);
    _fs->SnoozeOpt();
}

// ---- statements ----

void SQCompiler::Statement(bool closeframe)
{
    NestingGuard guard(this);
    // Line information is recorded before each statement emits any code.
    _fs->AddLineInfos(_lex._currentline, _lineinfo);
    switch (_token) {
    case ';': Lex(); break;
    case SQTOK_IF: IfStatement(); break;
    case SQTOK_WHILE: WhileStatement(); break;
    case SQTOK_DO: DoWhileStatement(); break;
    case SQTOK_FOR: ForStatement(); break;
    case SQTOK_FOREACH: ForEachStatement(); break;
    case SQTOK_SWITCH: SwitchStatement(); break;
    case SQTOK_LOCAL: LocalDeclStatement(); break;
    case SQTOK_RETURN:
    case SQTOK_YIELD: ReturnStatement(); break;
    case SQTOK_BREAK: BreakStatement(false); break;
    case SQTOK_CONTINUE: BreakStatement(true); break;
    case SQTOK_FUNCTION: FunctionStatement(false); break;
    case SQTOK_ASYNC:
        Lex();
        if (_token != SQTOK_FUNCTION)
            Error("expected 'function' after 'async'");
        FunctionStatement(true);
        break;
    case SQTOK_CLASS: ClassStatement(); break;
    case SQTOK_ENUM: EnumStatement(); break;
    case '{': BlockStatement(closeframe); break;
    case SQTOK_TRY: TryCatchStatement(); break;
    case SQTOK_THROW:
        Lex();
        CommaExpr();
        _fs->AddInstruction(SQOP_THROW, _fs->PopTarget());
        break;
    case SQTOK_CONST: ConstStatement(); break;
    default:
        CommaExpr();
        // An expression statement's value is not used, so its register is freed.
        _fs->DiscardTarget();
        break;
    }
    // No instruction merges across a statement boundary.
    _fs->SnoozeOpt();
}

void SQCompiler::Statements()
{
    // `case` and `default` also end a run of statements, which is how switch bodies are separated.
    while (_token != '}' && _token != SQTOK_DEFAULT && _token != SQTOK_CASE && _token != 0) {
        Statement();
        if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
            OptionalSemicolon();
    }
}

void SQCompiler::BlockStatement(bool closeframe)
{
    SQScope saved = BeginScope();
    Lex();
    Statements();
    Expect('}');
    EndScope(saved, closeframe);
}

void SQCompiler::IfBlock()
{
    // A braced block gets its own scope, so captured locals declared in it are closed when the
    // block ends.
    if (_token == '{') {
        SQScope saved = BeginScope();
        Lex();
        Statements();
        Expect('}');
        EndScope(saved, true);
    } else {
        Statement();
        if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
            OptionalSemicolon();
    }
}

// An `else if` chain is compiled by this loop instead of by recursion, so
// that a long chain does not count as nesting. The code is the same as for
// the nested form: each `else if` is the statement of the `else` before it.
void SQCompiler::IfStatement()
{
    sqvector<SQInteger> endjumps;
    for (;;) {
        Lex();
        Expect('(');
        CommaExpr();
        Expect(')');
        // The exit offset is left open until the block's end is known.
        _fs->AddInstruction(SQOP_JUMP_IF_FALSE, _fs->PopTarget());
        SQInteger jzpos = _fs->GetCurrentPos();
        IfBlock();
        if (_token != SQTOK_ELSE) {
            // Without `else`, the false jump lands right after the block.
            PatchJumpToHere(jzpos);
            break;
        }
        // A true condition runs its block and then jumps over every later branch; the jump is
        // patched at the end.
        _fs->AddInstruction(SQOP_JUMP);
        endjumps.push_back(_fs->GetCurrentPos());
        PatchJumpToHere(jzpos);
        Lex();
        // `else` followed by anything other than `if` is the final branch.
        if (_token != SQTOK_IF) {
            IfBlock();
            break;
        }
        // The nested `if` statement's own line information.
        _fs->AddLineInfos(_lex._currentline, _lineinfo);
    }
    // Every collected end jump lands after the final branch. For `if(a) A else if(b) B else C`,
    // the jumps after A and B both reach the code following C.
    for (SQUnsignedInteger k = endjumps.size(); k > 0; k--)
        PatchJumpToHere(endjumps[k - 1]);
}

void SQCompiler::WhileStatement()
{
    Lex();
    // The condition is the back-jump's target, so it must not merge with the instruction before
    // it.
    _fs->SnoozeOpt();
    SQInteger condition = _fs->InstructionCount();
    Expect('(');
    CommaExpr();
    Expect(')');
    _fs->AddInstruction(SQOP_JUMP_IF_FALSE, _fs->PopTarget());
    SQInteger jzpos = _fs->GetCurrentPos();
    LoopMark loop = BeginLoop();
    SQScope saved = BeginScope();
    // Layout: condition, jump out if false, body, jump back to the condition. `continue` also goes
    // to the condition.
    Statement();
    EndScope(saved, true);
    EmitJumpTo(condition);
    PatchJumpToHere(jzpos);
    EndLoop(loop, condition);
}

void SQCompiler::DoWhileStatement()
{
    Lex();
    _fs->SnoozeOpt();
    SQInteger body = _fs->InstructionCount();
    LoopMark loop = BeginLoop();
    SQScope saved = BeginScope();
    Statement();
    EndScope(saved, true);
    Expect(SQTOK_WHILE);
    _fs->SnoozeOpt();
    SQInteger condition = _fs->InstructionCount();
    Expect('(');
    CommaExpr();
    Expect(')');
    // An offset of 1 skips exactly the backward jump that follows, so a false condition leaves the
    // loop.
    _fs->AddInstruction(SQOP_JUMP_IF_FALSE, _fs->PopTarget(), 1);
    EmitJumpTo(body);
    // `continue` goes to the condition, not to the start of the body.
    EndLoop(loop, condition);
}

void SQCompiler::ForStatement()
{
    Lex();
    // The scope opens before the init part, so a `local` declared there lives through the whole
    // loop.
    SQScope saved = BeginScope();
    Expect('(');
    if (_token == SQTOK_LOCAL) {
        LocalDeclStatement();
    } else if (_token != ';') {
        CommaExpr();
        _fs->PopTarget();
    }
    Expect(';');
    _fs->SnoozeOpt();
    SQInteger condition = _fs->InstructionCount();
    // Without a condition no exit jump is emitted, and only `break` ends the loop.
    SQInteger jzpos = -1;
    if (_token != ';') {
        CommaExpr();
        _fs->AddInstruction(SQOP_JUMP_IF_FALSE, _fs->PopTarget());
        jzpos = _fs->GetCurrentPos();
    }
    Expect(';');
    _fs->SnoozeOpt();
    SQInteger stepstart = _fs->InstructionCount();
    if (_token != ')') {
        CommaExpr();
        _fs->PopTarget();
    }
    Expect(')');
    _fs->SnoozeOpt();
    // The step runs after the body: cut its code out and emit it again there.
    SQInteger stepsize = _fs->InstructionCount() - stepstart;
    sqvector<SQInstruction> step;
    for (SQInteger i = 0; i < stepsize; i++)
        step.push_back(_fs->GetInstruction(stepstart + i));
    // The step's instructions are removed here and emitted again after the body, giving the layout
    // init, condition, body, step, jump back.
    _fs->PopInstructions(stepsize);

    LoopMark loop = BeginLoop();
    Statement();
    // `continue` runs the step before the condition is tested again.
    SQInteger continue_target = _fs->InstructionCount();
    // Re-emitted exactly as compiled: the step's own jumps and join points
    // were laid out for this sequence, so it must not be merged again.
    for (SQUnsignedInteger i = 0; i < step.size(); i++) {
        _fs->SnoozeOpt();
        _fs->AddInstruction(step[i]);
    }
    EmitJumpTo(condition);
    if (jzpos >= 0)
        PatchJumpToHere(jzpos);
    // Breaks are patched before EndScope adds its closing instructions, so they land in front of
    // any CLOSE_OUTERS for locals declared in the init part.
    EndLoop(loop, continue_target);
    EndScope(saved, true);
}

void SQCompiler::ForEachStatement()
{
    Lex();
    Expect('(');
    SQObject valname = Expect(SQTOK_IDENTIFIER);
    SQObject idxname;
    if (_token == ',') {
        idxname = valname;
        Lex();
        valname = Expect(SQTOK_IDENTIFIER);
    } else {
        // With only one name, the index still needs a local; its name cannot be written as an
        // identifier, so no user variable collides with it.
        idxname = _fs->CreateString("@INDEX@");
    }
    Expect(SQTOK_IN);
    SQScope saved = BeginScope();
    Expression();
    Expect(')');
    SQInteger container = _fs->TopTarget();
    SQInteger indexpos = _fs->PushLocalVariable(idxname);
    _fs->AddInstruction(SQOP_LOAD_NULLS, indexpos, 1);
    SQInteger valuepos = _fs->PushLocalVariable(valname);
    _fs->AddInstruction(SQOP_LOAD_NULLS, valuepos, 1);
    // The hidden locals are declared in the order index, value, iterator, and only the index
    // register is passed to the loop instructions.
    SQInteger itrpos = _fs->PushLocalVariable(_fs->CreateString("@ITERATOR@"));
    _fs->AddInstruction(SQOP_LOAD_NULLS, itrpos, 1);
    SQInteger foreachpos = _fs->InstructionCount();
    _fs->AddInstruction(SQOP_FOREACH, container, 0, indexpos);
    _fs->AddInstruction(SQOP_POST_FOREACH, container, 0, indexpos);
    LoopMark loop = BeginLoop();
    Statement();
    EmitJumpTo(foreachpos);
    SQInteger end = _fs->InstructionCount();
    // The offsets are measured from each instruction to the end. With foreachpos 20 and end 31,
    // FOREACH gets 10 and POST_FOREACH gets 11.
    _fs->SetInstructionParam(foreachpos, 1, end - foreachpos - 1);
    _fs->SetInstructionParam(foreachpos + 1, 1, end - (foreachpos + 1));
    // `continue` returns to FOREACH, which moves on to the next element.
    EndLoop(loop, foreachpos);
    // The container's register lies below the loop variables; the scope's
    // end releases it together with them.
    _fs->PopTarget();
    EndScope(saved, true);
}

void SQCompiler::SwitchStatement()
{
    Lex();
    Expect('(');
    CommaExpr();
    Expect(')');
    Expect('{');
    SQInteger expr = _fs->TopTarget();
    bool first = true;
    SQInteger tonextcondjmp = -1;
    SQInteger skipcondjmp = -1;
    // Only a break target is pushed, so `continue` inside a switch refers to the enclosing loop.
    SQInteger nbreaks = (SQInteger)_fs->_unresolvedbreaks.size();
    SQJumpTarget target;
    target.stack_base = _fs->GetStackSize();
    _fs->_breaktargets.push_back(target);
    while (_token == SQTOK_CASE) {
        if (!first) {
            // The previous body falls through into the next body, past the
            // next condition.
            _fs->AddInstruction(SQOP_JUMP, 0, 0);
            skipcondjmp = _fs->GetCurrentPos();
            PatchJumpToHere(tonextcondjmp);
        }
        Lex();
        Expression();
        Expect(':');
        SQInteger trg = _fs->PopTarget();
        SQInteger eqtarget = trg;
        bool local = _fs->IsLocal((SQUnsignedInteger)trg);
        // A local case value cannot take the comparison result, so a temporary register holds it.
        if (local)
            eqtarget = _fs->PushTarget();
        _fs->AddInstruction(SQOP_EQUAL, eqtarget, trg, expr);
        _fs->AddInstruction(SQOP_JUMP_IF_FALSE, eqtarget, 0);
        if (local)
            _fs->PopTarget();
        if (skipcondjmp != -1)
            PatchJumpToHere(skipcondjmp);
        tonextcondjmp = _fs->GetCurrentPos();
        SQScope saved = BeginScope();
        Statements();
        EndScope(saved, true);
        first = false;
    }
    // The last failing comparison lands at `default` or, when there is none, after the switch.
    if (tonextcondjmp != -1)
        PatchJumpToHere(tonextcondjmp);
    if (_token == SQTOK_DEFAULT) {
        Lex();
        Expect(':');
        SQScope saved = BeginScope();
        Statements();
        EndScope(saved, true);
    }
    Expect('}');
    // This frees the register holding the switch value.
    _fs->PopTarget();
    // This resolves the switch's own breaks the way EndLoop resolves a loop's.
    while ((SQInteger)_fs->_unresolvedbreaks.size() > nbreaks) {
        SQInteger pos = _fs->_unresolvedbreaks.back();
        _fs->_unresolvedbreaks.pop_back();
        _fs->SetInstructionParams(pos, 0, _fs->InstructionCount() - pos - 1, 0);
    }
    _fs->_breaktargets.pop_back();
}

void SQCompiler::ReturnStatement()
{
    SQOpcode op = SQOP_RETURN;
    if (_token == SQTOK_YIELD) {
        op = SQOP_YIELD;
        // Any `yield` makes the function a generator.
        _fs->is_generator = true;
    }
    Lex();
    if (!IsEndOfStatement()) {
        SQInteger retexp = _fs->InstructionCount();
        CommaExpr();
        // Returning from inside `try` blocks pops every open trap first; `yield` leaves them in
        // place.
        if (op == SQOP_RETURN && _fs->_traps > 0)
            _fs->AddInstruction(SQOP_POP_TRAP, _fs->_traps, 0);
        _fs->_returnexp = retexp;
        SQInteger live = _fs->GetStackSize();
        SQInteger value = _fs->PopTarget();
        // 1 marks a returned value; SQ_NO_REGISTER marks none. The third argument is the live
        // stack size.
        _fs->AddInstruction(op, 1, value, live);
    } else {
        if (op == SQOP_RETURN && _fs->_traps > 0)
            _fs->AddInstruction(SQOP_POP_TRAP, _fs->_traps, 0);
        _fs->_returnexp = -1;
        _fs->AddInstruction(op, SQ_NO_REGISTER, 0, _fs->GetStackSize());
    }
}

void SQCompiler::BreakStatement(bool is_continue)
{
    sqvector<SQJumpTarget> &targets = is_continue ? _fs->_continuetargets : _fs->_breaktargets;
    // A switch provides a break target but no continue target, so `continue` there needs an
    // enclosing loop.
    if (targets.empty()) {
        if (is_continue)
            Error("'continue' has to be in a loop block");
        Error("'break' has to be in a loop block");
    }
    SQJumpTarget t = targets.back();
    // Only the traps opened since the loop began are popped, since TryCatchStatement counts each
    // try in the innermost loop's targets.
    if (t.traps > 0)
        _fs->AddInstruction(SQOP_POP_TRAP, t.traps, 0);
    CloseOutersForJump(t.stack_base);
    // The offset is a placeholder, overwritten when the loop or switch ends.
    _fs->AddInstruction(SQOP_JUMP, 0, -1234);
    if (is_continue)
        _fs->_unresolvedcontinues.push_back(_fs->GetCurrentPos());
    else
        _fs->_unresolvedbreaks.push_back(_fs->GetCurrentPos());
    Lex();
}

void SQCompiler::LocalDeclStatement()
{
    Lex();
    if (_token == SQTOK_FUNCTION) {
        Lex();
        SQObject varname = Expect(SQTOK_IDENTIFIER);
        SQInteger boundtarget = SQ_NO_REGISTER;
        if (_token == '[')
            boundtarget = ParseBindEnv();
        Expect('(');
        CreateFunction(varname, boundtarget, false, false);
        _fs->AddInstruction(SQOP_CLOSURE, _fs->PushTarget(), (SQInteger)_fs->_functions.size() - 1,
                            boundtarget);
        _fs->PopTarget();
        _fs->PushLocalVariable(varname);
        return;
    }
    for (;;) {
        SQObject varname = Expect(SQTOK_IDENTIFIER);
        if (_token == '=') {
            Lex();
            Expression();
            SQInteger src = _fs->PopTarget();
            SQInteger dest = _fs->PushTarget();
            // The value may sit in another register, for example that of a named local in `local b
            // = a`, and is then copied.
            if (dest != src)
                _fs->AddInstruction(SQOP_MOVE, dest, src);
        } else {
            _fs->AddInstruction(SQOP_LOAD_NULLS, _fs->PushTarget(), 1);
        }
        _fs->PopTarget();
        _fs->PushLocalVariable(varname);
        if (_token != ',')
            break;
        // In `local a = 1, b`, a takes one register and b, loaded with null, takes the next.
        Lex();
    }
}

void SQCompiler::FunctionStatement(bool async)
{
    Lex();
    SQObject id = Expect(SQTOK_IDENTIFIER);
    // Register 0, `this`, is the object the first name is created in.
    _fs->PushTarget(0);
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
    // Every name before the last is read. `function a::b::f()` gets this.a, then its member b, and
    // creates slot f in that.
    if (_token == SQTOK_DOUBLE_COLON)
        Emit2ArgsOP(SQOP_GET);
    while (_token == SQTOK_DOUBLE_COLON) {
        Lex();
        id = Expect(SQTOK_IDENTIFIER);
        _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
        if (_token == SQTOK_DOUBLE_COLON)
            Emit2ArgsOP(SQOP_GET);
    }
    SQInteger boundtarget = SQ_NO_REGISTER;
    if (_token == '[')
        boundtarget = ParseBindEnv();
    Expect('(');
    CreateFunction(id, boundtarget, false, async);
    _fs->AddInstruction(SQOP_CLOSURE, _fs->PushTarget(), (SQInteger)_fs->_functions.size() - 1,
                        boundtarget);
    if (async)
        EmitAsyncWrap();
    // NEW_SLOT pops object, key and closure; the result register is freed just after.
    EmitDerefOp(SQOP_NEW_SLOT);
    _fs->PopTarget();
}

void SQCompiler::ClassStatement()
{
    Lex();
    SQExpState es = _es;
    _es = SQExpState();
    // The final member is left unread, so the class name remains as an object and key pair for
    // NEW_SLOT; `class a.b {}` creates slot b in a.
    _es.donot_get = true;
    PrefixedExpr();
    if (_es.kind == SQEXPR_VALUE || _es.kind == SQEXPR_BASE)
        Error("invalid class name");
    if (_es.kind != SQEXPR_OBJECT)
        Error("cannot create a class in a local with the syntax(class <local>)");
    ClassExp();
    EmitDerefOp(SQOP_NEW_SLOT);
    _fs->PopTarget();
    _es = es;
}

SQObject SQCompiler::ExpectScalar()
{
    SQObjectPtr val;
    switch (_token) {
    case SQTOK_INTEGER: val = SQObjectPtr(_lex._nvalue); break;
    case SQTOK_FLOAT: val = SQObjectPtr(_lex._fvalue); break;
    case SQTOK_STRING:
        val = _fs->CreateString(_lex._svalue, (SQInteger)_lex._longstr.size() - 1);
        break;
    case SQTOK_TRUE:
    case SQTOK_FALSE: val = SQObjectPtr(_token == SQTOK_TRUE); break;
    case '-':
        Lex();
        switch (_token) {
        case SQTOK_INTEGER:
            // Negation is done in unsigned arithmetic, so it wraps instead of overflowing a signed
            // value.
            val = SQObjectPtr((SQInteger)(0 - (SQUnsignedInteger)_lex._nvalue));
            break;
        case SQTOK_FLOAT: val = SQObjectPtr(-_lex._fvalue); break;
        default: Error("scalar expected : integer, float");
        }
        break;
    default: Error("scalar expected : integer, float, or string");
    }
    Lex();
    // Strings are kept alive by the function state's string table.
    return val;
}

void SQCompiler::EnumStatement()
{
    Lex();
    SQObject id = Expect(SQTOK_IDENTIFIER);
    Expect('{');
    // Enums are resolved at compile time: the table becomes a constant, and member reads are
    // replaced by their values.
    SQObject table = _fs->CreateTable();
    SQInteger next_value = 0;
    while (_token != '}') {
        SQObject key = Expect(SQTOK_IDENTIFIER);
        SQObjectPtr val;
        if (_token == '=') {
            Lex();
            val = ExpectScalar();
        } else {
            // The counter is not reset by explicit values. `enum E { a, b = 10, c }` gives a = 0,
            // b = 10, c = 1.
            val = SQObjectPtr(next_value++);
        }
        _table(table)->NewSlot(key, val);
        if (_token == ',')
            Lex();
    }
    DeclareConstant(id, table);
    // This reads past the closing `}`; a trailing comma before it is allowed.
    Lex();
}

void SQCompiler::ConstStatement()
{
    Lex();
    SQObject id = Expect(SQTOK_IDENTIFIER);
    Expect('=');
    // A constant must be a literal scalar, so its value is known at compile time.
    SQObjectPtr val = ExpectScalar();
    OptionalSemicolon();
    DeclareConstant(id, val);
}

void SQCompiler::TryCatchStatement()
{
    Lex();
    // Arguments 0 and 1 of PUSH_TRAP, the exception register and the handler offset, are patched
    // below. Layout: PUSH_TRAP, body, POP_TRAP, jump over the handler, handler.
    _fs->AddInstruction(SQOP_PUSH_TRAP, 0, 0);
    _fs->_traps++;
    // The enclosing loop's targets count this trap, so break or continue out of the try body pops
    // it.
    if (!_fs->_breaktargets.empty())
        _fs->_breaktargets.back().traps++;
    if (!_fs->_continuetargets.empty())
        _fs->_continuetargets.back().traps++;
    SQInteger trappos = _fs->GetCurrentPos();
    {
        SQScope saved = BeginScope();
        Statement();
        EndScope(saved, true);
    }
    _fs->_traps--;
    // The normal exit from the body pops its one trap.
    _fs->AddInstruction(SQOP_POP_TRAP, 1, 0);
    if (!_fs->_breaktargets.empty())
        _fs->_breaktargets.back().traps--;
    if (!_fs->_continuetargets.empty())
        _fs->_continuetargets.back().traps--;
    _fs->AddInstruction(SQOP_JUMP, 0, 0);
    SQInteger jmppos = _fs->GetCurrentPos();
    // The handler starts right after the jump over it.
    _fs->SetInstructionParam(trappos, 1, jmppos - trappos);
    Expect(SQTOK_CATCH);
    Expect('(');
    SQObject exid = Expect(SQTOK_IDENTIFIER);
    Expect(')');
    {
        SQScope saved = BeginScope();
        SQInteger ex_target = _fs->PushLocalVariable(exid);
        // The exception is delivered into the catch variable's register.
        _fs->SetInstructionParam(trappos, 0, ex_target);
        Statement();
        // The jump over the handler lands after the handler statement.
        PatchJumpToHere(jmppos);
        EndScope(saved, true);
    }
}

// ---- expressions ----

void SQCompiler::CommaExpr()
{
    Expression();
    while (_token == ',') {
        // Each earlier value is dropped; only the last one stays in a register.
        _fs->PopTarget();
        Lex();
        Expression();
    }
}

void SQCompiler::Expression()
{
    NestingGuard guard(this);
    // The caller's expression state is saved, so a nested expression does not disturb a member
    // chain in progress.
    SQExpState es = _es;
    _es = SQExpState();
    LogicalOrExp();
    switch (_token) {
    case '=':
    case SQTOK_NEWSLOT:
    case SQTOK_MINUSEQ:
    case SQTOK_PLUSEQ:
    case SQTOK_MULEQ:
    case SQTOK_DIVEQ:
    case SQTOK_MODEQ: {
        SQInteger op = _token;
        SQInteger kind = _es.kind;
        SQInteger pos = _es.pos;
        // Only locals, outers and unread member accesses can be assigned.
        if (kind == SQEXPR_VALUE)
            Error("can't assign expression");
        if (kind == SQEXPR_BASE)
            Error("'base' cannot be modified");
        Lex();
        Expression();
        switch (op) {
        case SQTOK_NEWSLOT:
            // `<-` creates a slot, which only an object can have.
            if (kind != SQEXPR_OBJECT)
                Error("can't 'create' a local slot");
            EmitDerefOp(SQOP_NEW_SLOT);
            break;
        case '=':
            switch (kind) {
            case SQEXPR_LOCAL: {
                SQInteger src = _fs->PopTarget();
                SQInteger dst = _fs->TopTarget();
                // The value is copied into the local's register, which stays the top target as the
                // expression's result.
                _fs->AddInstruction(SQOP_MOVE, dst, src);
                break;
            }
            case SQEXPR_OBJECT: EmitDerefOp(SQOP_SET); break;
            case SQEXPR_OUTER: {
                SQInteger src = _fs->PopTarget();
                SQInteger dst = _fs->PushTarget();
                // SET_OUTER stores the value into the outer and also writes a result register.
                _fs->AddInstruction(SQOP_SET_OUTER, dst, pos, src);
                break;
            }
            default: break;
            }
            break;
        default: EmitCompoundArith(op, kind, pos); break;
        }
        _es.kind = SQEXPR_VALUE;
        break;
    }
    case '?': {
        Lex();
        // Layout: jump if false, first branch into trg, jump to end, second branch into trg; both
        // branches leave the value in trg.
        _fs->AddInstruction(SQOP_JUMP_IF_FALSE, _fs->PopTarget());
        SQInteger jzpos = _fs->GetCurrentPos();
        SQInteger trg = _fs->PushTarget();
        Expression();
        SQInteger first_exp = _fs->PopTarget();
        if (trg != first_exp)
            _fs->AddInstruction(SQOP_MOVE, trg, first_exp);
        SQInteger endfirstexp = _fs->GetCurrentPos();
        _fs->AddInstruction(SQOP_JUMP, 0, 0);
        Expect(':');
        SQInteger jmppos = _fs->GetCurrentPos();
        Expression();
        SQInteger second_exp = _fs->PopTarget();
        if (trg != second_exp)
            _fs->AddInstruction(SQOP_MOVE, trg, second_exp);
        _fs->SetInstructionParam(jmppos, 1, _fs->GetCurrentPos() - jmppos);
        // GetCurrentPos is the last emitted position. With jzpos 5, a first branch at 6 to 7 and
        // its jump at 8, the offset is 7 - 5 + 1 = 3, which lands at 9, the second branch.
        _fs->SetInstructionParam(jzpos, 1, endfirstexp - jzpos + 1);
        _fs->SnoozeOpt();
        _es.kind = SQEXPR_VALUE;
        break;
    }
    default: break;
    }
    _es = es;
}

// Compiles a sub-expression in a fresh expression state and leaves its
// value, read, in the top target.
template <typename F> void SQCompiler::InvokeExp(F f)
{
    NestingGuard guard(this);
    SQExpState es = _es;
    _es = SQExpState();
    (this->*f)();
    // The operand is always read, so operators never see a pending member or outer.
    ReadPending();
    _es = es;
}

template <typename F> void SQCompiler::BinaryExp(SQOpcode op, F f, SQInteger subcode)
{
    Lex();
    InvokeExp(f);
    SQInteger right = _fs->PopTarget();
    SQInteger left = _fs->PopTarget();
    // The right operand goes in the first argument and the left in the second; the compound
    // assignments use the same order.
    _fs->AddInstruction(op, _fs->PushTarget(), right, left, subcode);
    _es.kind = SQEXPR_VALUE;
}

void SQCompiler::LogicalOrExp()
{
    LogicalAndExp();
    if (_token != SQTOK_OR)
        return;
    SQInteger first_exp = _fs->PopTarget();
    SQInteger trg = _fs->PushTarget();
    // The OR's jump offset is patched to land after the second operand's move into trg, so a jump
    // skips the right side.
    _fs->AddInstruction(SQOP_OR, trg, 0, first_exp, 0);
    SQInteger jpos = _fs->GetCurrentPos();
    if (trg != first_exp)
        _fs->AddInstruction(SQOP_MOVE, trg, first_exp);
    Lex();
    // The right side is compiled by recursion, so `a || b || c` nests to the right.
    InvokeExp(&SQCompiler::LogicalOrExp);
    _fs->SnoozeOpt();
    SQInteger second_exp = _fs->PopTarget();
    if (trg != second_exp)
        _fs->AddInstruction(SQOP_MOVE, trg, second_exp);
    _fs->SnoozeOpt();
    _fs->SetInstructionParam(jpos, 1, _fs->GetCurrentPos() - jpos);
    _es.kind = SQEXPR_VALUE;
}

void SQCompiler::LogicalAndExp()
{
    BitwiseOrExp();
    if (_token != SQTOK_AND)
        return;
    SQInteger first_exp = _fs->PopTarget();
    SQInteger trg = _fs->PushTarget();
    // This has the same layout as `||` above, with AND as the jump instruction.
    _fs->AddInstruction(SQOP_AND, trg, 0, first_exp, 0);
    SQInteger jpos = _fs->GetCurrentPos();
    if (trg != first_exp)
        _fs->AddInstruction(SQOP_MOVE, trg, first_exp);
    Lex();
    InvokeExp(&SQCompiler::LogicalAndExp);
    _fs->SnoozeOpt();
    SQInteger second_exp = _fs->PopTarget();
    if (trg != second_exp)
        _fs->AddInstruction(SQOP_MOVE, trg, second_exp);
    _fs->SnoozeOpt();
    _fs->SetInstructionParam(jpos, 1, _fs->GetCurrentPos() - jpos);
    _es.kind = SQEXPR_VALUE;
}

void SQCompiler::BitwiseOrExp()
{
    BitwiseXorExp();
    // Each level takes its operands from the next tighter level and loops for left associativity,
    // so `a | b | c` emits (a | b) | c.
    while (_token == '|')
        BinaryExp(SQOP_BITWISE, &SQCompiler::BitwiseXorExp, SQBW_OR);
}

void SQCompiler::BitwiseXorExp()
{
    BitwiseAndExp();
    while (_token == '^')
        BinaryExp(SQOP_BITWISE, &SQCompiler::BitwiseAndExp, SQBW_XOR);
}

void SQCompiler::BitwiseAndExp()
{
    EqExp();
    while (_token == '&')
        BinaryExp(SQOP_BITWISE, &SQCompiler::EqExp, SQBW_AND);
}

void SQCompiler::EqExp()
{
    CompExp();
    for (;;) {
        switch (_token) {
        case SQTOK_EQ: BinaryExp(SQOP_EQUAL, &SQCompiler::CompExp); break;
        case SQTOK_NE: BinaryExp(SQOP_NOT_EQUAL, &SQCompiler::CompExp); break;
        case SQTOK_3WAYSCMP: BinaryExp(SQOP_COMPARE, &SQCompiler::CompExp, SQCMP_THREE_WAY); break;
        default: return;
        }
    }
}

void SQCompiler::CompExp()
{
    ShiftExp();
    for (;;) {
        switch (_token) {
        case '>': BinaryExp(SQOP_COMPARE, &SQCompiler::ShiftExp, SQCMP_GREATER); break;
        case '<': BinaryExp(SQOP_COMPARE, &SQCompiler::ShiftExp, SQCMP_LESS); break;
        case SQTOK_GE: BinaryExp(SQOP_COMPARE, &SQCompiler::ShiftExp, SQCMP_GREATER_EQUAL); break;
        case SQTOK_LE: BinaryExp(SQOP_COMPARE, &SQCompiler::ShiftExp, SQCMP_LESS_EQUAL); break;
        // `in` and `instanceof` bind as tightly as the comparisons.
        case SQTOK_IN: BinaryExp(SQOP_EXISTS, &SQCompiler::ShiftExp); break;
        case SQTOK_INSTANCEOF: BinaryExp(SQOP_INSTANCEOF, &SQCompiler::ShiftExp); break;
        default: return;
        }
    }
}

void SQCompiler::ShiftExp()
{
    PlusExp();
    for (;;) {
        switch (_token) {
        case SQTOK_USHIFTR: BinaryExp(SQOP_BITWISE, &SQCompiler::PlusExp, SQBW_USHIFT_RIGHT); break;
        case SQTOK_SHIFTL: BinaryExp(SQOP_BITWISE, &SQCompiler::PlusExp, SQBW_SHIFT_LEFT); break;
        case SQTOK_SHIFTR: BinaryExp(SQOP_BITWISE, &SQCompiler::PlusExp, SQBW_SHIFT_RIGHT); break;
        default: return;
        }
    }
}

void SQCompiler::PlusExp()
{
    MultExp();
    for (;;) {
        switch (_token) {
        case '+': BinaryExp(SQOP_ADD, &SQCompiler::MultExp); break;
        case '-': BinaryExp(SQOP_SUB, &SQCompiler::MultExp); break;
        default: return;
        }
    }
}

void SQCompiler::MultExp()
{
    PrefixedExpr();
    for (;;) {
        switch (_token) {
        case '*': BinaryExp(SQOP_MUL, &SQCompiler::PrefixedExpr); break;
        case '/': BinaryExp(SQOP_DIV, &SQCompiler::PrefixedExpr); break;
        case '%': BinaryExp(SQOP_MOD, &SQCompiler::PrefixedExpr); break;
        default: return;
        }
    }
}

// Whether the member or outer just parsed is read now: not when it is about
// to be assigned, created, incremented or called, nor (under the do-not-read
// flag) when it ends the chain.
bool SQCompiler::NeedGet()
{
    switch (_token) {
    case '=':
    case '(':
    case SQTOK_NEWSLOT:
    case SQTOK_MODEQ:
    case SQTOK_MULEQ:
    case SQTOK_DIVEQ:
    case SQTOK_MINUSEQ:
    case SQTOK_PLUSEQ: return false;
    case SQTOK_PLUSPLUS:
    case SQTOK_MINUSMINUS:
        // A `++` or `--` on a new line starts another statement, so the value is read.
        if (_lex._prevtoken != '\n')
            return false;
        break;
    default: break;
    }
    // Under donot_get, `.` and `[` still force a read, because the chain continues past this
    // member.
    return !_es.donot_get || _token == '.' || _token == '[';
}

// Reads a member access or outer that was left unread.
void SQCompiler::ReadPending()
{
    if (_es.kind == SQEXPR_OBJECT) {
        // GET replaces object and key with the value in one register.
        Emit2ArgsOP(SQOP_GET);
        _es.kind = SQEXPR_VALUE;
    } else if (_es.kind == SQEXPR_OUTER) {
        _fs->AddInstruction(SQOP_GET_OUTER, _fs->PushTarget(), _es.pos);
        _es.kind = SQEXPR_VALUE;
    }
}

void SQCompiler::AfterMemberKey()
{
    if (_es.kind == SQEXPR_BASE) {
        // A member of `base` is always read at once; its register is kept in pos.
        Emit2ArgsOP(SQOP_GET);
        _es.kind = SQEXPR_VALUE;
        _es.pos = _fs->TopTarget();
    } else if (NeedGet()) {
        Emit2ArgsOP(SQOP_GET);
        _es.kind = SQEXPR_VALUE;
    } else {
        _es.kind = SQEXPR_OBJECT;
    }
}

void SQCompiler::PrefixedExpr()
{
    NestingGuard guard(this);
    Factor();
    for (;;) {
        switch (_token) {
        case '.': {
            Lex();
            SQObject key = ExpectMemberName();
            _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(key));
            AfterMemberKey();
            break;
        }
        case '[':
            // `[` at the start of a line is an error, not an index.
            if (_lex._prevtoken == '\n')
                Error("cannot break deref/or comma needed after [exp]=exp slot declaration");
            Lex();
            Expression();
            Expect(']');
            AfterMemberKey();
            break;
        case SQTOK_MINUSMINUS:
        case SQTOK_PLUSPLUS:
            if (_lex._prevtoken == '\n')
                return; // a `++` on the next line starts a new statement
            PostfixIncDec();
            return;
        case '(': {
            switch (_es.kind) {
            case SQEXPR_OBJECT: {
                // The callee takes the object's register and `this` the key's; PREPARE_CALL fills
                // both from object and key.
                SQInteger key = _fs->PopTarget();
                SQInteger table = _fs->PopTarget();
                SQInteger closure = _fs->PushTarget();
                SQInteger ttarget = _fs->PushTarget();
                _fs->AddInstruction(SQOP_PREPARE_CALL, closure, key, table, ttarget);
                break;
            }
            case SQEXPR_OUTER:
                _fs->AddInstruction(SQOP_GET_OUTER, _fs->PushTarget(), _es.pos);
                // A callee that is not a member gets the caller's `this`, register 0.
                _fs->AddInstruction(SQOP_MOVE, _fs->PushTarget(), 0);
                break;
            default: _fs->AddInstruction(SQOP_MOVE, _fs->PushTarget(), 0); break;
            }
            _es.kind = SQEXPR_VALUE;
            Lex();
            FunctionCallArgs(false);
            break;
        }
        default: return;
        }
    }
}

void SQCompiler::PostfixIncDec()
{
    SQInteger diff = _token == SQTOK_MINUSMINUS ? -1 : 1;
    Lex();
    switch (_es.kind) {
    case SQEXPR_OBJECT:
        // Under donot_get, an unread member ends a prefix expression, which cannot take a postfix
        // operator.
        if (_es.donot_get)
            Error("can't '++' or '--' an expression");
        Emit2ArgsOP(SQOP_POST_INCREMENT, diff);
        break;
    case SQEXPR_LOCAL: {
        SQInteger src = _fs->PopTarget();
        // The result is the old value, in a new register; the local itself is incremented.
        _fs->AddInstruction(SQOP_POST_INCREMENT_LOCAL, _fs->PushTarget(), src, 0, diff);
        break;
    }
    case SQEXPR_OUTER: {
        SQInteger result = _fs->PushTarget();
        SQInteger tmp = _fs->PushTarget();
        _fs->AddInstruction(SQOP_GET_OUTER, tmp, _es.pos);
        // The outer is read into tmp, the old value goes to result, the incremented tmp is written
        // back, and then tmp is freed.
        _fs->AddInstruction(SQOP_POST_INCREMENT_LOCAL, result, tmp, 0, diff);
        _fs->AddInstruction(SQOP_SET_OUTER, tmp, _es.pos, tmp);
        _fs->PopTarget();
        break;
    }
    default: Error("can't '++' or '--' an expression");
    }
    _es.kind = SQEXPR_VALUE;
}

void SQCompiler::IdentifierFactor()
{
    SQObject id;
    switch (_token) {
    case SQTOK_THIS: id = _fs->CreateString("this", 4); break;
    case SQTOK_CONSTRUCTOR: id = _fs->CreateString("constructor", 11); break;
    default: id = _fs->KeepString(_lex._idstring); break;
    }
    Lex();
    SQInteger pos;
    SQObject constant;
    // Names resolve in the order local, outer, constant, and finally a member of `this`.
    if ((pos = _fs->GetLocalVariable(id)) != -1) {
        // A local is used in place, without a copy; this is why call arguments and similar places
        // move it to a fresh register.
        _fs->PushTarget(pos);
        _es.kind = SQEXPR_LOCAL;
        _es.pos = pos;
    } else if ((pos = _fs->GetOuterVariable(id)) != -1) {
        if (NeedGet()) {
            _es.pos = _fs->PushTarget();
            _fs->AddInstruction(SQOP_GET_OUTER, _es.pos, pos);
            _es.kind = SQEXPR_VALUE;
        } else {
            _es.kind = SQEXPR_OUTER;
            _es.pos = pos;
        }
    } else if (_fs->IsConstant(id, constant)) {
        SQObjectPtr value;
        // An enum constant must be followed by `.member` and is resolved now: with `enum E { a, b
        // = 10 }`, `E.b` loads 10. An unknown member is an error.
        if (type(constant) == SQT_TABLE) {
            Expect('.');
            SQObject member = Expect(SQTOK_IDENTIFIER);
            if (!_table(constant)->Get(member, value))
                Error("invalid constant [%s.%s]", _stringval(id), _stringval(member));
        } else {
            value = constant;
        }
        _es.pos = _fs->PushTarget();
        EmitLoadConstant(value, _es.pos);
        _es.kind = SQEXPR_VALUE;
    } else {
        // A member of `this`: register 0 is the object, the name the key.
        _fs->PushTarget(0);
        _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(id));
        if (NeedGet()) {
            Emit2ArgsOP(SQOP_GET);
            _es.kind = SQEXPR_VALUE;
        } else {
            _es.kind = SQEXPR_OBJECT;
        }
    }
}

void SQCompiler::Factor()
{
    switch (_token) {
    case SQTOK_STRING:
        _fs->AddInstruction(
            SQOP_LOAD_LITERAL, _fs->PushTarget(),
            _fs->GetConstant(_fs->CreateString(_lex._svalue, (SQInteger)_lex._longstr.size() - 1)));
        Lex();
        break;
    case SQTOK_BASE:
        Lex();
        _fs->AddInstruction(SQOP_GET_BASE, _fs->PushTarget());
        _es.kind = SQEXPR_BASE;
        _es.pos = _fs->TopTarget();
        return;
    case SQTOK_IDENTIFIER:
    case SQTOK_CONSTRUCTOR:
    case SQTOK_THIS: IdentifierFactor(); return;
    case SQTOK_DOUBLE_COLON:
        // `::name` is `name` of the root table: the postfix chain goes on
        // as if the token were a dot.
        _fs->AddInstruction(SQOP_LOAD_ROOT, _fs->PushTarget());
        _es.kind = SQEXPR_VALUE;
        _es.pos = -1;
        // Rewriting the token makes PrefixedExpr's loop read the following name as a member of the
        // root table.
        _token = '.';
        return;
    case SQTOK_NULL:
        _fs->AddInstruction(SQOP_LOAD_NULLS, _fs->PushTarget(), 1);
        Lex();
        break;
    case SQTOK_INTEGER:
        EmitLoadConstInt(_lex._nvalue, -1);
        Lex();
        break;
    case SQTOK_FLOAT:
        EmitLoadConstFloat(_lex._fvalue, -1);
        Lex();
        break;
    case SQTOK_TRUE:
    case SQTOK_FALSE:
        _fs->AddInstruction(SQOP_LOAD_BOOL, _fs->PushTarget(), _token == SQTOK_TRUE ? 1 : 0);
        Lex();
        break;
    case '[': {
        // Argument 1, patched at the end, receives the element count.
        _fs->AddInstruction(SQOP_NEW_OBJECT, _fs->PushTarget(), 0, 0, SQNEWOBJ_ARRAY);
        SQInteger apos = _fs->GetCurrentPos();
        SQInteger count = 0;
        Lex();
        while (_token != ']') {
            Expression();
            // The comma between elements is optional.
            if (_token == ',')
                Lex();
            SQInteger val = _fs->PopTarget();
            SQInteger array = _fs->TopTarget();
            _fs->AddInstruction(SQOP_APPEND_ARRAY, array, val, SQAPPEND_STACK);
            count++;
        }
        _fs->SetInstructionParam(apos, 1, count);
        Lex();
        break;
    }
    case '{':
        _fs->AddInstruction(SQOP_NEW_OBJECT, _fs->PushTarget(), 0, 0, SQNEWOBJ_TABLE);
        Lex();
        ParseTableOrClass(',', '}');
        break;
    case SQTOK_FUNCTION: FunctionExp(false, false); break;
    case '@': FunctionExp(true, false); break;
    case SQTOK_ASYNC:
        Lex();
        if (_token != SQTOK_FUNCTION)
            Error("expected 'function' after 'async'");
        FunctionExp(false, true);
        break;
    case SQTOK_AWAIT: AwaitExpr(); break;
    case SQTOK_CLASS:
        Lex();
        ClassExp();
        break;
    case '-':
        Lex();
        switch (_token) {
        case SQTOK_INTEGER:
            // A minus directly before a literal is folded into a negative constant.
            EmitLoadConstInt((SQInteger)(0 - (SQUnsignedInteger)_lex._nvalue), -1);
            Lex();
            break;
        case SQTOK_FLOAT:
            EmitLoadConstFloat(-_lex._fvalue, -1);
            Lex();
            break;
        default: UnaryOp(SQOP_NEGATE); break;
        }
        break;
    case '!':
        Lex();
        UnaryOp(SQOP_NOT);
        break;
    case '~':
        Lex();
        if (_token == SQTOK_INTEGER) {
            // `~` on an integer literal is also folded into a constant.
            EmitLoadConstInt(~_lex._nvalue, -1);
            Lex();
            break;
        }
        UnaryOp(SQOP_BITWISE_NOT);
        break;
    case SQTOK_TYPEOF:
        Lex();
        UnaryOp(SQOP_TYPEOF);
        break;
    case SQTOK_RESUME:
        Lex();
        UnaryOp(SQOP_RESUME);
        break;
    case SQTOK_CLONE:
        Lex();
        UnaryOp(SQOP_CLONE);
        break;
    case SQTOK_RAWCALL:
        Lex();
        Expect('(');
        FunctionCallArgs(true);
        break;
    case SQTOK_MINUSMINUS:
    case SQTOK_PLUSPLUS: PrefixIncDec(_token); break;
    case SQTOK_DELETE: DeleteExpr(); break;
    case '(':
        Lex();
        CommaExpr();
        Expect(')');
        break;
    case SQTOK_LINE:
        // `__LINE__` becomes the current line number.
        EmitLoadConstInt(_lex._currentline, -1);
        Lex();
        break;
    case SQTOK_FILE:
        EmitLoadConstant(_sourcename, _fs->PushTarget());
        Lex();
        break;
    default: Error("expression expected");
    }
    // Every case that falls through to this point has produced a plain value.
    _es.kind = SQEXPR_VALUE;
    _es.pos = -1;
}

// A prefix operator: its operand is one prefixed expression, fully read.
void SQCompiler::UnaryOp(SQOpcode op)
{
    SQExpState es = _es;
    _es = SQExpState();
    PrefixedExpr();
    // The operand is read, then replaced by the operation's result.
    ReadPending();
    SQInteger src = _fs->PopTarget();
    _fs->AddInstruction(op, _fs->PushTarget(), src);
    _es = es;
}

void SQCompiler::DeleteExpr()
{
    Lex();
    SQExpState es = _es;
    _es = SQExpState();
    _es.donot_get = true;
    PrefixedExpr();
    // Only a member access names a slot that can be deleted.
    if (_es.kind == SQEXPR_VALUE || _es.kind == SQEXPR_BASE)
        Error("can't delete an expression");
    if (_es.kind != SQEXPR_OBJECT)
        Error("cannot delete an (outer) local");
    Emit2ArgsOP(SQOP_DELETE_SLOT);
    _es = es;
}

void SQCompiler::PrefixIncDec(SQInteger token)
{
    SQInteger diff = token == SQTOK_MINUSMINUS ? -1 : 1;
    Lex();
    SQExpState es = _es;
    _es = SQExpState();
    _es.donot_get = true;
    PrefixedExpr();
    switch (_es.kind) {
    case SQEXPR_OBJECT: Emit2ArgsOP(SQOP_INCREMENT, diff); break;
    case SQEXPR_LOCAL: {
        SQInteger src = _fs->TopTarget();
        // The result is the new value; a local is incremented in its own register.
        _fs->AddInstruction(SQOP_INCREMENT_LOCAL, src, src, 0, diff);
        break;
    }
    case SQEXPR_OUTER: {
        SQInteger tmp = _fs->PushTarget();
        // The outer is read, incremented and written back; tmp stays as the result.
        _fs->AddInstruction(SQOP_GET_OUTER, tmp, _es.pos);
        _fs->AddInstruction(SQOP_INCREMENT_LOCAL, tmp, tmp, 0, diff);
        _fs->AddInstruction(SQOP_SET_OUTER, tmp, _es.pos, tmp);
        break;
    }
    default: Error("can't '++' or '--' an expression");
    }
    _es = es;
}

// `await e` becomes `::tazu.__await(e)`; the runtime suspends the caller.
void SQCompiler::AwaitExpr()
{
    if (!_async)
        Error("'await' can only be used inside async functions");
    Lex();
    // Layout: w holds the function, thisreg a null `this`, and the operand goes into the next
    // register. The call with 2 arguments writes its result to w.
    SQInteger w = _fs->PushTarget();
    _fs->AddInstruction(SQOP_LOAD_ROOT, w);
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                        _fs->GetConstant(_fs->CreateString("tazu")));
    Emit2ArgsOP(SQOP_GET);
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                        _fs->GetConstant(_fs->CreateString("__await")));
    Emit2ArgsOP(SQOP_GET);
    w = _fs->TopTarget();
    SQInteger thisreg = _fs->PushTarget();
    _fs->AddInstruction(SQOP_LOAD_NULLS, thisreg, 1);
    SQExpState es = _es;
    _es = SQExpState();
    PrefixedExpr();
    ReadPending();
    // The operand must sit right after thisreg, so a named local is copied there.
    MoveIfCurrentTargetIsLocal();
    _es = es;
    if (_fs->TopTarget() != thisreg + 1)
        Error("internal compiler error: misplaced await operand");
    _fs->PopTarget();
    _fs->PopTarget();
    // After the two pops, w is the top target and holds the call's result.
    _fs->AddInstruction(SQOP_CALL, w, w, thisreg, 2);
}

// Replaces the closure in the top target by `::tazu.__make_async(closure)`.
void SQCompiler::EmitAsyncWrap()
{
    SQInteger closure = _fs->TopTarget();
    // Layout: closure, wrapper, null `this`, copy of the closure. The call writes over the
    // closure's register, and the three extra registers are freed.
    SQInteger root = _fs->PushTarget();
    _fs->AddInstruction(SQOP_LOAD_ROOT, root);
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                        _fs->GetConstant(_fs->CreateString("tazu")));
    Emit2ArgsOP(SQOP_GET);
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                        _fs->GetConstant(_fs->CreateString("__make_async")));
    Emit2ArgsOP(SQOP_GET);
    SQInteger wrapper = _fs->TopTarget();
    SQInteger thisreg = _fs->PushTarget();
    _fs->AddInstruction(SQOP_LOAD_NULLS, thisreg, 1);
    SQInteger arg = _fs->PushTarget();
    _fs->AddInstruction(SQOP_MOVE, arg, closure);
    _fs->AddInstruction(SQOP_CALL, closure, wrapper, thisreg, 2);
    _fs->PopTarget();
    _fs->PopTarget();
    _fs->PopTarget();
}

void SQCompiler::Emit2ArgsOP(SQOpcode op, SQInteger p3)
{
    SQInteger p2 = _fs->PopTarget();
    SQInteger p1 = _fs->PopTarget();
    // The result usually takes the first operand's register, since popping two and pushing one
    // reuses it.
    _fs->AddInstruction(op, _fs->PushTarget(), p1, p2, p3);
}

void SQCompiler::EmitDerefOp(SQOpcode op)
{
    SQInteger val = _fs->PopTarget();
    SQInteger key = _fs->PopTarget();
    SQInteger src = _fs->PopTarget();
    // The result takes the object's register.
    _fs->AddInstruction(op, _fs->PushTarget(), src, key, val);
}

void SQCompiler::EmitCompoundArith(SQInteger token, SQInteger kind, SQInteger pos)
{
    SQOpcode op;
    SQInteger opchar;
    switch (token) {
    case SQTOK_MINUSEQ:
        op = SQOP_SUB;
        opchar = '-';
        break;
    case SQTOK_MULEQ:
        op = SQOP_MUL;
        opchar = '*';
        break;
    case SQTOK_DIVEQ:
        op = SQOP_DIV;
        opchar = '/';
        break;
    case SQTOK_MODEQ:
        op = SQOP_MOD;
        opchar = '%';
        break;
    default:
        op = SQOP_ADD;
        opchar = '+';
        break;
    }
    switch (kind) {
    case SQEXPR_LOCAL: {
        SQInteger value = _fs->PopTarget();
        SQInteger local = _fs->PopTarget();
        _fs->PushTarget(local);
        // The local is computed in place and pushed again as the result.
        _fs->AddInstruction(op, local, value, local, 0);
        _fs->SnoozeOpt();
        break;
    }
    case SQEXPR_OBJECT: {
        SQInteger value = _fs->PopTarget();
        SQInteger key = _fs->PopTarget();
        SQInteger src = _fs->PopTarget();
        // The object and value registers share one argument as (src << 16) | value. For example,
        // object 3 and value 5 give 0x30005.
        _fs->AddInstruction(SQOP_COMPOUND_ARITH, _fs->PushTarget(), (src << 16) | value, key,
                            opchar);
        break;
    }
    case SQEXPR_OUTER: {
        SQInteger value = _fs->TopTarget();
        SQInteger tmp = _fs->PushTarget();
        _fs->AddInstruction(SQOP_GET_OUTER, tmp, pos);
        // The outer is read, combined with the value, and written back, and the result lands in a
        // register.
        _fs->AddInstruction(op, tmp, value, tmp, 0);
        _fs->PopTarget();
        _fs->PopTarget();
        _fs->AddInstruction(SQOP_SET_OUTER, _fs->PushTarget(), pos, tmp);
        break;
    }
    default: break;
    }
}

void SQCompiler::EmitLoadConstInt(SQInteger value, SQInteger target)
{
    if (target < 0)
        target = _fs->PushTarget();
    // Values in this range are stored in the instruction itself; larger ones go to the constant
    // table.
    if (value >= -2147483647 && value <= 2147483647)
        _fs->AddInstruction(SQOP_LOAD_INT, target, value);
    else
        _fs->AddInstruction(SQOP_LOAD_LITERAL, target, _fs->GetNumericConstant(value));
}

void SQCompiler::EmitLoadConstFloat(SQFloat value, SQInteger target)
{
    if (target < 0)
        target = _fs->PushTarget();
    SQInt32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // The float's bit pattern is stored in the instruction argument, so no constant-table entry is
    // needed.
    _fs->AddInstruction(SQOP_LOAD_FLOAT, target, bits);
}

void SQCompiler::EmitLoadConstant(const SQObject &value, SQInteger target)
{
    switch (type(value)) {
    case SQT_INTEGER: EmitLoadConstInt(_integer(value), target); break;
    case SQT_FLOAT: EmitLoadConstFloat(_float(value), target); break;
    // Booleans, null and numbers load without the constant table; everything else goes through it.
    case SQT_BOOL: _fs->AddInstruction(SQOP_LOAD_BOOL, target, _integer(value) ? 1 : 0); break;
    case SQT_NULL: _fs->AddInstruction(SQOP_LOAD_NULLS, target, 1); break;
    default: _fs->AddInstruction(SQOP_LOAD_LITERAL, target, _fs->GetConstant(value)); break;
    }
}

void SQCompiler::FunctionCallArgs(bool rawcall)
{
    // The count includes the `this` register that the caller prepared.
    SQInteger nargs = 1; // this
    while (_token != ')') {
        Expression();
        MoveIfCurrentTargetIsLocal();
        nargs++;
        if (_token == ',') {
            Lex();
            if (_token == ')')
                Error("expression expected, found ')'");
        }
    }
    Lex();
    if (rawcall) {
        if (nargs < 3)
            Error("rawcall requires at least 2 parameters (callee and this)");
        // `rawcall(f, t, a)` starts at nargs 4 and ends at 2: `this` (t) and a. f is the callee.
        nargs -= 2; // the callee and `this` are not counted
    }
    // The arguments are popped; what remains below them is the `this` register and then the
    // callee.
    for (SQInteger i = 0; i < nargs - 1; i++)
        _fs->PopTarget();
    SQInteger stackbase = _fs->PopTarget();
    SQInteger closure = _fs->PopTarget();
    SQInteger target = _fs->PushTarget();
    // The result lands in the callee's register.
    _fs->AddInstruction(SQOP_CALL, target, closure, stackbase, nargs);
    if (_token == '{') {
        // Initializer block: members set on the call's result.
        SQInteger retval = _fs->TopTarget();
        Lex();
        while (_token != '}') {
            if (_token == '[') {
                Lex();
                CommaExpr();
                Expect(']');
            } else {
                _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                                    _fs->GetConstant(Expect(SQTOK_IDENTIFIER)));
            }
            Expect('=');
            Expression();
            SQInteger val = _fs->PopTarget();
            SQInteger key = _fs->PopTarget();
            _fs->AddInstruction(SQOP_SET, SQ_NO_REGISTER, retval, key, val);
            if (_token == ',')
                Lex();
        }
        Lex();
    }
}

SQInteger SQCompiler::ParseBindEnv()
{
    Lex();
    Expression();
    // The environment stays pushed while the parameters are compiled; CreateFunction frees its
    // register.
    SQInteger target = _fs->TopTarget();
    Expect(']');
    return target;
}

// `function name[env](params) body` inside a table or class body; the key
// is loaded before the environment so that the environment's register is
// the one the closure replaces.
void SQCompiler::MemberFunction(const SQObject &name, bool async)
{
    _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(), _fs->GetConstant(name));
    SQInteger boundtarget = SQ_NO_REGISTER;
    if (_token == '[')
        boundtarget = ParseBindEnv();
    Expect('(');
    CreateFunction(name, boundtarget, false, async);
    _fs->AddInstruction(SQOP_CLOSURE, _fs->PushTarget(), (SQInteger)_fs->_functions.size() - 1,
                        boundtarget);
    if (async)
        EmitAsyncWrap();
}

void SQCompiler::ParseTableOrClass(SQInteger separator, SQInteger terminator)
{
    NestingGuard guard(this);
    // tpos is the NEW_OBJECT the caller emitted just before; for tables its argument 1 receives
    // the key count.
    SQInteger tpos = _fs->GetCurrentPos();
    SQInteger nkeys = 0;
    while (_token != terminator) {
        bool hasattrs = false;
        bool isstatic = false;
        if (separator == ';') {
            if (_token == SQTOK_ATTR_OPEN) {
                // Attributes are built into a table below the key.
                _fs->AddInstruction(SQOP_NEW_OBJECT, _fs->PushTarget(), 0, 0, SQNEWOBJ_TABLE);
                Lex();
                ParseTableOrClass(',', SQTOK_ATTR_CLOSE);
                hasattrs = true;
            }
            if (_token == SQTOK_STATIC) {
                isstatic = true;
                Lex();
            }
        }
        switch (_token) {
        case SQTOK_FUNCTION:
        case SQTOK_CONSTRUCTOR: {
            SQInteger tk = _token;
            Lex();
            SQObject id =
                tk == SQTOK_FUNCTION ? Expect(SQTOK_IDENTIFIER) : _fs->CreateString("constructor");
            MemberFunction(id, false);
            break;
        }
        case SQTOK_ASYNC: {
            Lex();
            if (_token != SQTOK_FUNCTION)
                Error("expected 'function' after 'async'");
            Lex();
            SQObject id = Expect(SQTOK_IDENTIFIER);
            MemberFunction(id, true);
            break;
        }
        case '[':
            Lex();
            CommaExpr();
            // Member attributes are read from the register below the key.
            if (hasattrs)
                MoveIfCurrentTargetIsLocal();
            Expect(']');
            Expect('=');
            Expression();
            break;
        case SQTOK_STRING:
            // `"key": value` is allowed only in tables, not in class bodies.
            if (separator == ',') {
                _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                                    _fs->GetConstant(Expect(SQTOK_STRING)));
                Expect(':');
                Expression();
                break;
            }
            [[fallthrough]];
        default:
            _fs->AddInstruction(SQOP_LOAD_LITERAL, _fs->PushTarget(),
                                _fs->GetConstant(Expect(SQTOK_IDENTIFIER)));
            Expect('=');
            Expression();
            break;
        }
        // The separator is optional.
        if (_token == separator)
            Lex();
        nkeys++;
        SQInteger val = _fs->PopTarget();
        SQInteger key = _fs->PopTarget();
        // The attribute table sits below the key and is freed as well.
        if (hasattrs)
            _fs->PopTarget();
        SQInteger table = _fs->TopTarget();
        if (separator == ',') {
            _fs->AddInstruction(SQOP_NEW_SLOT, SQ_NO_REGISTER, table, key, val);
        } else {
            // Bit 0 marks attributes and bit 1 marks `static`; a static member with attributes
            // gets 3.
            SQInteger flags = (hasattrs ? 1 : 0) | (isstatic ? 2 : 0);
            _fs->AddInstruction(SQOP_NEW_SLOT_ATTRIBUTES, flags, table, key, val);
        }
    }
    if (separator == ',')
        _fs->SetInstructionParam(tpos, 1, nkeys);
    Lex();
}

void SQCompiler::ClassExp()
{
    SQInteger base = -1;
    SQInteger attrs = -1;
    if (_token == SQTOK_EXTENDS) {
        Lex();
        Expression();
        base = _fs->TopTarget();
    }
    if (_token == SQTOK_ATTR_OPEN) {
        Lex();
        _fs->AddInstruction(SQOP_NEW_OBJECT, _fs->PushTarget(), 0, 0, SQNEWOBJ_TABLE);
        ParseTableOrClass(',', SQTOK_ATTR_CLOSE);
        attrs = _fs->TopTarget();
    }
    Expect('{');
    // Base and attribute registers are freed before NEW_OBJECT, which reads them while its result
    // reuses the lowest of them.
    if (attrs != -1)
        _fs->PopTarget();
    if (base != -1)
        _fs->PopTarget();
    _fs->AddInstruction(SQOP_NEW_OBJECT, _fs->PushTarget(), base,
                        attrs != -1 ? attrs : SQ_NO_REGISTER, SQNEWOBJ_CLASS);
    // The class body uses `;` as its separator and allows attributes and `static`.
    ParseTableOrClass(';', '}');
}

void SQCompiler::FunctionExp(bool lambda, bool async)
{
    Lex();
    SQInteger boundtarget = SQ_NO_REGISTER;
    // Lambdas, written `@`, come here as well.
    if (_token == '[')
        boundtarget = ParseBindEnv();
    Expect('(');
    SQObjectPtr unnamed;
    CreateFunction(unnamed, boundtarget, lambda, async);
    _fs->AddInstruction(SQOP_CLOSURE, _fs->PushTarget(), (SQInteger)_fs->_functions.size() - 1,
                        boundtarget);
    if (async)
        EmitAsyncWrap();
}

void SQCompiler::CreateFunction(const SQObject &name, SQInteger boundtarget, bool lambda,
                                bool async)
{
    SQFuncState *funcstate = _fs->PushChildState(_ss(_vm));
    funcstate->name = name;
    funcstate->AddParameter(_fs->CreateString("this"));
    funcstate->source_name = _sourcename;
    SQInteger defparams = 0;
    while (_token != ')') {
        // `...` must be the last parameter and cannot follow parameters with defaults.
        if (_token == SQTOK_VARPARAMS) {
            if (defparams > 0)
                Error("function with default parameters cannot have variable number of "
                      "parameters");
            funcstate->AddParameter(_fs->CreateString("vargv"));
            funcstate->has_varargs = true;
            Lex();
            if (_token != ')')
                Error("expected ')'");
            break;
        }
        SQObject paramname = Expect(SQTOK_IDENTIFIER);
        funcstate->AddParameter(paramname);
        if (_token == '=') {
            // The default is computed in the enclosing function; the
            // closure copies it from this register when it is created.
            Lex();
            Expression();
            // The default is computed in the parent function; its register index is recorded in
            // the child state.
            funcstate->AddDefaultParam(_fs->TopTarget());
            defparams++;
        } else if (defparams > 0) {
            Error("expected '='");
        }
        if (_token == ',')
            Lex();
        else if (_token != ')')
            Error("expected ')' or ','");
    }
    Expect(')');
    // These registers are freed without being cleared; the CLOSURE instruction that the caller
    // emits next still reads them.
    for (SQInteger n = 0; n < defparams; n++)
        _fs->PopTarget();
    if (boundtarget != SQ_NO_REGISTER)
        _fs->PopTarget();

    SQFuncState *parent = _fs;
    bool parent_async = _async;
    SQExpState parent_es = _es;
    SQScope parent_scope = _scope;
    // The child becomes the current state with a fresh expression state and scope; the parent's
    // are restored after the body.
    _fs = funcstate;
    _async = async;
    _es = SQExpState();
    _scope = SQScope();
    _scope.stacksize = funcstate->GetStackSize();
    if (lambda) {
        Expression();
        // A lambda's body is one expression, whose value is returned.
        _fs->AddInstruction(SQOP_RETURN, 1, _fs->PopTarget());
    } else {
        Statement(false);
    }
    // If the body ended at a newline, the line of the last token is used.
    funcstate->AddLineInfos(_lex._prevtoken == '\n' ? _lex._lasttokenline : _lex._currentline,
                            _lineinfo, true);
    funcstate->AddInstruction(SQOP_RETURN, SQ_NO_REGISTER);
    funcstate->SetStackSize(0);
    SQObjectPtr proto(funcstate->BuildProto());
    _fs = parent;
    _async = parent_async;
    _es = parent_es;
    _scope = parent_scope;
    // The caller's CLOSURE refers to this prototype as `_functions.size() - 1`.
    _fs->_functions.push_back(proto);
    _fs->PopChildState();
}

} // namespace

bool Compile(SQVM *vm, const SQLexSource &source, const SQChar *sourcename, SQObjectPtr &out,
             bool raiseerror, bool lineinfo)
{
    // A fresh compiler is used for each source; the result goes to out only on success.
    SQCompiler compiler(vm, source, sourcename, raiseerror, lineinfo);
    return compiler.Compile(out);
}
