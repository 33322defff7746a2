// Function state of the compiler: register and local bookkeeping, literal
// pool, captured variables, the peephole step of code emission, line
// information and the building of prototypes.
#include "sqfuncstate.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sqstate.h"
#include "sqstring.h"
#include "sqtable.h"

namespace
{

constexpr SQUnsignedInteger captured_mark = ~(SQUnsignedInteger)0;

// Instructions whose result register a following move may take over.
bool produces_into_a(unsigned char op)
{
    switch (op) {
    case SQOP_LOAD_LITERAL:
    case SQOP_LOAD_INT:
    case SQOP_LOAD_FLOAT:
    case SQOP_GET_LITERAL:
    case SQOP_GET:
    case SQOP_EQUAL:
    case SQOP_NOT_EQUAL:
    case SQOP_ADD:
    case SQOP_SUB:
    case SQOP_MUL:
    case SQOP_DIV:
    case SQOP_MOD:
    case SQOP_BITWISE:
    case SQOP_LOAD_ROOT:
    case SQOP_LOAD_BOOL:
    case SQOP_GET_OUTER:
    case SQOP_COMPARE:
    case SQOP_EXISTS:
    case SQOP_INSTANCEOF:
    case SQOP_NEGATE:
    case SQOP_NOT:
    case SQOP_BITWISE_NOT:
    case SQOP_TYPEOF:
    case SQOP_GET_BASE: return true;
    default: return false;
    }
}

bool is_string_named(const SQObject &o, const SQObject &name)
{
    if (type(o) != SQT_STRING || type(name) != SQT_STRING)
        return false;
    const SQString *a = _string(o), *b = _string(name);
    // Two interned strings are equal only when they are the same object;
    // the bytes need comparing only when one of them left the table.
    if (a == b)
        return true;
    return !(a->_interned && b->_interned) && sq_string_equal(a, b);
}

} // namespace

SQFuncState::SQFuncState(SQSharedState *ss, SQFuncState *parent, SQCompilerErrorFunc efunc,
                         void *etarget)
    : _parent(parent), _sharedstate(ss), _errfunc(efunc), _errtarget(etarget)
{
    _literals = SQTable::Create(ss, 0);
    if (!parent)
        _strings = SQTable::Create(ss, 0); // a child takes its parent's (PushChildState)
}

SQFuncState::~SQFuncState()
{
    while (!_childstates.empty())
        PopChildState();
    for (SQUnsignedInteger i = 0; i < _spares.size(); i++) {
        _spares[i]->~SQFuncState();
        sq_vm_free(_spares[i], sizeof(SQFuncState));
    }
}

// Brings a popped child back to the state of a new one, without its tables
// (PushChildState makes fresh ones) and without freeing what its vectors
// have allocated, which the next sibling function reuses.
void SQFuncState::ClearForReuse()
{
    source_name.Null();
    name.Null();
    stack_size = 0;
    has_varargs = false;
    is_generator = false;
    _returnexp = 0;
    _traps = 0;
    _outers = 0;
    _functions.resize(0);
    _breaktargets.resize(0);
    _continuetargets.resize(0);
    _unresolvedbreaks.resize(0);
    _unresolvedcontinues.resize(0);
    _literals.Null();
    _nliterals = 0;
    _strings.Null();
    _pendingstring.Null();
    for (SQString *&cached : _keptcache)
        cached = nullptr;
    _instructions.resize(0);
    _localvarinfos.resize(0);
    _lineinfos.resize(0);
    _lastline = 0;
    _vlocals.resize(0);
    _targetstack.resize(0);
    _parameters.resize(0);
    _outervalues.resize(0);
    _defaultparams.resize(0);
    _optimization = true;
}

void SQFuncState::Error(const SQChar *message)
{
    _errfunc(_errtarget, message);
    std::abort(); // the callback unwinds
}

SQFuncState *SQFuncState::PushChildState(SQSharedState *ss)
{
    SQFuncState *child;
    if (!_spares.empty() && _spares.back()->_sharedstate == ss) {
        child = _spares.back();
        _spares.pop_back();
        child->_literals = SQTable::Create(ss, 0);
    } else {
        child = static_cast<SQFuncState *>(sq_vm_malloc(sizeof(SQFuncState)));
        new (child) SQFuncState(ss, this, _errfunc, _errtarget);
    }
    // All the functions of one compilation keep their strings in the
    // outermost one's table, which lives until the compilation ends: a
    // source of many small functions then makes no table per function.
    child->_strings = _strings;
    _childstates.push_back(child);
    return child;
}

// A finished child is kept for the next function this one contains: a
// source of many small functions then compiles them all in the storage of
// the first few.
void SQFuncState::PopChildState()
{
    SQFuncState *child = _childstates.back();
    _childstates.pop_back();
    child->ClearForReuse();
    _spares.push_back(child);
}

// ---- literals and strings ----

SQInteger SQFuncState::GetConstant(const SQObject &value)
{
    if (type(value) == SQT_NULL)
        Error("internal compiler error: null literal"); // null is no table key
    SQObjectPtr index;
    if (!_table(_literals)->Get(value, index)) {
        if (_nliterals >= SQ_MAX_LITERALS)
            Error("internal compiler error: too many literals");
        index = _nliterals;
        _table(_literals)->NewSlot(value, index);
        _nliterals++;
    }
    // The literal table keeps the string from now on (see KeepString).
    if (type(value) == SQT_STRING) {
        _keptcache[KeptCacheSlot(_string(value))] = _string(value);
        if (type(_pendingstring) == SQT_STRING && _string(_pendingstring) == _string(value))
            _pendingstring.Null();
    }
    return _integer(index);
}

SQInteger SQFuncState::GetNumericConstant(SQInteger value)
{
    return GetConstant(SQObjectPtr(value));
}

SQInteger SQFuncState::GetNumericConstant(SQFloat value)
{
    return GetConstant(SQObjectPtr(value));
}

SQObject SQFuncState::CreateString(const SQChar *text, SQInteger len)
{
    return KeepString(SQObjectPtr(SQString::Create(_sharedstate, text, len)));
}

// Every string the compiler made for this function must stay alive until
// the function is built. Most names become literals right away (a function,
// member or global name), and the literal table then keeps them; so the
// string kept last waits in _pendingstring, and only enters the string
// table when another one takes its place without having become a literal.
// Names used over and over (parameters, locals) are found in a small cache
// of strings already kept, without a table lookup.
SQObject SQFuncState::KeepString(const SQObjectPtr &str)
{
    SQString *s = _string(str);
    if (type(_pendingstring) == SQT_STRING && _string(_pendingstring) == s)
        return str;
    SQString *&cached = _keptcache[KeptCacheSlot(s)];
    if (cached == s)
        return str;
    if (type(_pendingstring) == SQT_STRING) {
        _table(_strings)->NewSlot(_pendingstring, SQObjectPtr((SQInteger)1));
        _keptcache[KeptCacheSlot(_string(_pendingstring))] = _string(_pendingstring);
    }
    _pendingstring = str;
    return str;
}

SQObject SQFuncState::CreateTable()
{
    SQObjectPtr t(SQTable::Create(_sharedstate, 0));
    _table(_strings)->NewSlot(t, SQObjectPtr((SQInteger)1));
    return t;
}

bool SQFuncState::IsConstant(const SQObject &name, SQObject &value)
{
    SQObjectPtr v;
    if (type(_sharedstate->_consts) == SQT_TABLE && _table(_sharedstate->_consts)->Get(name, v)) {
        // The constant table keeps the value alive.
        value = v;
        return true;
    }
    return false;
}

// ---- registers and locals ----

SQInteger SQFuncState::AllocStackPos()
{
    SQInteger reg = (SQInteger)_vlocals.size();
    if (reg >= SQ_MAX_FUNC_REGISTERS)
        Error("internal compiler error: too many locals");
    _vlocals.push_back(SQLocalVarInfo());
    if ((SQInteger)_vlocals.size() > stack_size)
        stack_size = (SQInteger)_vlocals.size();
    return reg;
}

SQInteger SQFuncState::PushTarget(SQInteger reg)
{
    if (reg == -1)
        reg = AllocStackPos();
    _targetstack.push_back(reg);
    return reg;
}

SQInteger SQFuncState::PopTarget()
{
    if (_targetstack.empty())
        Error("internal compiler error: target stack underflow");
    SQUnsignedInteger reg = (SQUnsignedInteger)_targetstack.back();
    // A temporary is released when it is the topmost register. One below
    // the top (the container of a foreach lies under the loop variables)
    // stays reserved until the enclosing scope shrinks the stack.
    if (reg + 1 == _vlocals.size() && type(_vlocals[reg].name) == SQT_NULL)
        _vlocals.pop_back();
    _targetstack.pop_back();
    return (SQInteger)reg;
}

SQInteger SQFuncState::TopTarget()
{
    if (_targetstack.empty())
        Error("internal compiler error: target stack underflow");
    return _targetstack.back();
}

SQInteger SQFuncState::GetUpTarget(SQInteger n)
{
    SQInteger size = (SQInteger)_targetstack.size();
    if (n < 0 || n >= size)
        Error("internal compiler error: target stack underflow");
    return _targetstack[(SQUnsignedInteger)(size - 1 - n)];
}

void SQFuncState::DiscardTarget()
{
    SQInteger discarded = PopTarget();
    if (_instructions.empty() || !_optimization)
        return;
    SQInstruction &pi = _instructions.back();
    switch (pi.op) {
    case SQOP_SET:
    case SQOP_NEW_SLOT:
    case SQOP_SET_OUTER:
    case SQOP_CALL:
        if (pi._arg0 == discarded)
            pi._arg0 = SQ_NO_REGISTER;
        break;
    default: break;
    }
}

void SQFuncState::SetStackSize(SQInteger n)
{
    while ((SQInteger)_vlocals.size() > n) {
        SQLocalVarInfo lvi = _vlocals.back();
        if (type(lvi.name) != SQT_NULL) {
            if (lvi.last_op == captured_mark)
                _outers--;
            lvi.last_op = _instructions.empty() ? 0 : (SQUnsignedInteger)GetCurrentPos();
            _localvarinfos.push_back(lvi);
        }
        _vlocals.pop_back();
    }
}

SQInteger SQFuncState::CountOuters(SQInteger stack_size_from)
{
    SQInteger count = 0;
    for (SQInteger k = (SQInteger)_vlocals.size() - 1; k >= stack_size_from && k >= 0; k--) {
        if (_vlocals[(SQUnsignedInteger)k].last_op == captured_mark)
            count++;
    }
    return count;
}

SQInteger SQFuncState::PushLocalVariable(const SQObject &varname)
{
    SQInteger reg = (SQInteger)_vlocals.size();
    if (reg >= SQ_MAX_FUNC_REGISTERS)
        Error("internal compiler error: too many locals");
    SQLocalVarInfo lvi;
    lvi.name = varname;
    lvi.first_op = (SQUnsignedInteger)_instructions.size();
    lvi.last_op = 0;
    lvi.slot = (SQUnsignedInteger)reg;
    _vlocals.push_back(lvi);
    if ((SQInteger)_vlocals.size() > stack_size)
        stack_size = (SQInteger)_vlocals.size();
    return reg;
}

SQInteger SQFuncState::GetLocalVariable(const SQObject &varname)
{
    for (SQInteger k = (SQInteger)_vlocals.size() - 1; k >= 0; k--) {
        if (is_string_named(_vlocals[(SQUnsignedInteger)k].name, varname))
            return k;
    }
    return -1;
}

bool SQFuncState::IsLocal(SQUnsignedInteger reg)
{
    return reg < _vlocals.size() && type(_vlocals[reg].name) != SQT_NULL;
}

void SQFuncState::MarkLocalAsOuter(SQInteger reg)
{
    SQLocalVarInfo &lvi = _vlocals[(SQUnsignedInteger)reg];
    if (lvi.last_op != captured_mark) {
        lvi.last_op = captured_mark;
        _outers++;
    }
}

void SQFuncState::AddParameter(const SQObject &pname)
{
    PushLocalVariable(pname);
    _parameters.push_back(pname);
}

SQInteger SQFuncState::GetOuterVariable(const SQObject &varname)
{
    for (SQUnsignedInteger i = 0; i < _outervalues.size(); i++) {
        if (is_string_named(_outervalues[i].name, varname))
            return (SQInteger)i;
    }
    if (!_parent)
        return -1;
    SQInteger pos = _parent->GetLocalVariable(varname);
    if (pos != -1) {
        _parent->MarkLocalAsOuter(pos);
        _outervalues.push_back(SQOuterVar(varname, SQObjectPtr(pos), SQOUTER_LOCAL));
        return (SQInteger)_outervalues.size() - 1;
    }
    pos = _parent->GetOuterVariable(varname);
    if (pos != -1) {
        _outervalues.push_back(SQOuterVar(varname, SQObjectPtr(pos), SQOUTER_OUTER));
        return (SQInteger)_outervalues.size() - 1;
    }
    return -1;
}

// ---- code emission ----

void SQFuncState::AddLineInfos(SQInteger line, bool emit_line_op, bool force)
{
    if (_lastline == line && !force)
        return;
    SQLineMark mark;
    mark.line = line;
    mark.first_op = (SQInteger)_instructions.size();
    if (emit_line_op)
        AddInstruction(SQOP_LINE, 0, line);
    if (_lastline != line)
        _lineinfos.push_back(mark);
    _lastline = line;
}

/*
 * The peephole step. The new instruction is compared with the last one
 * emitted; where a rule allows, the two become one instruction. The
 * optimization switch is off when the next instruction may be a jump target
 * (the compiler turns it off after every statement and at every join point),
 * and after a move has been folded into its producer, so that a folded
 * register is never folded a second time.
 */
void SQFuncState::AddInstruction(SQInstruction &i)
{
    if (i.op == SQOP_MOVE && i._arg0 == i._arg1)
        return; // a move onto itself does nothing
    SQUnsignedInteger size = _instructions.size();
    if (size > 0 && _optimization) {
        SQInstruction &pi = _instructions[size - 1];
        // A register the previous instruction wrote that nobody can read
        // later under its own name: safe to redirect or consume.
        bool p_target_is_temporary = !IsLocal(pi._arg0);
        switch (i.op) {
        case SQOP_LINE:
            if (pi.op == SQOP_LINE) {
                _instructions.pop_back();
                // Drop the mark only when it belongs to the dropped line
                // instruction; a forced line instruction has none.
                if (!_lineinfos.empty() && _lineinfos.back().first_op >= (SQInteger)(size - 1)) {
                    _lineinfos.pop_back();
                    _lastline = _lineinfos.empty() ? 0 : _lineinfos.back().line;
                }
            }
            break;
        case SQOP_LOAD_LITERAL:
            if (pi.op == SQOP_LOAD_LITERAL && i._arg1 >= 0 && i._arg1 <= 255) {
                pi.op = SQOP_LOAD_LITERAL2;
                pi._arg2 = i._arg0;
                pi._arg3 = (unsigned char)i._arg1;
                return;
            }
            break;
        case SQOP_PREPARE_CALL:
            if (pi.op == SQOP_LOAD_LITERAL && pi._arg0 == i._arg1 && p_target_is_temporary) {
                pi.op = SQOP_PREPARE_CALL_LITERAL;
                pi._arg0 = i._arg0;
                pi._arg2 = i._arg2;
                pi._arg3 = i._arg3;
                return;
            }
            break;
        case SQOP_GET:
            if (pi.op == SQOP_LOAD_LITERAL && pi._arg0 == i._arg2 && p_target_is_temporary) {
                pi.op = SQOP_GET_LITERAL;
                pi._arg0 = i._arg0;
                pi._arg2 = (unsigned char)i._arg1;
                return;
            }
            break;
        case SQOP_EQUAL:
        case SQOP_NOT_EQUAL:
            if (pi.op == SQOP_LOAD_LITERAL && pi._arg0 == i._arg1 && p_target_is_temporary) {
                pi.op = i.op;
                pi._arg0 = i._arg0;
                pi._arg2 = i._arg2;
                pi._arg3 = SQ_NO_REGISTER; // B is a literal index
                return;
            }
            break;
        case SQOP_APPEND_ARRAY: {
            unsigned char kind = 0;
            switch (pi.op) {
            case SQOP_LOAD_LITERAL: kind = SQAPPEND_LITERAL; break;
            case SQOP_LOAD_INT: kind = SQAPPEND_INT; break;
            case SQOP_LOAD_FLOAT: kind = SQAPPEND_FLOAT; break;
            case SQOP_LOAD_BOOL: kind = SQAPPEND_BOOL; break;
            default: break;
            }
            if (kind != 0 && pi._arg0 == i._arg1 && p_target_is_temporary) {
                pi.op = SQOP_APPEND_ARRAY;
                pi._arg0 = i._arg0;
                pi._arg2 = kind;
                pi._arg3 = SQ_NO_REGISTER;
                return;
            }
            break;
        }
        case SQOP_MOVE:
            // The producer writes straight into the move's target. Not when
            // the produced register is a named local: its value is still
            // read under its name afterwards (`local a = 1, b = a`).
            if (produces_into_a(pi.op) && pi._arg0 == i._arg1 && p_target_is_temporary) {
                pi._arg0 = i._arg0;
                _optimization = false;
                return;
            }
            if (pi.op == SQOP_MOVE) {
                pi.op = SQOP_MOVE2;
                pi._arg2 = i._arg0;
                pi._arg3 = (unsigned char)i._arg1;
                return;
            }
            break;
        case SQOP_SET:
        case SQOP_NEW_SLOT:
            if (i._arg0 == i._arg3)
                i._arg0 = SQ_NO_REGISTER;
            break;
        case SQOP_SET_OUTER:
            if (i._arg0 == i._arg2)
                i._arg0 = SQ_NO_REGISTER;
            break;
        case SQOP_RETURN:
            // Only when the call's own result is returned: in `return (f(), x)`
            // the call belongs to the return expression but is not its value.
            if (_parent && i._arg0 != SQ_NO_REGISTER && pi.op == SQOP_CALL &&
                _returnexp < (SQInteger)size - 1 && pi._arg0 == i._arg1) {
                pi.op = SQOP_TAIL_CALL;
            } else if (pi.op == SQOP_CLOSE_OUTERS) {
                pi = i; // returning closes every outer anyway
                return;
            }
            break;
        case SQOP_LOAD_NULLS:
            if (pi.op == SQOP_LOAD_NULLS && pi._arg0 + pi._arg1 == i._arg0) {
                pi._arg1 += i._arg1;
                return;
            }
            break;
        case SQOP_JUMP_IF_FALSE:
            // Only when the jump tests the comparison's own result.
            if (pi.op == SQOP_COMPARE && pi._arg1 <= 254 && pi._arg0 == i._arg0) {
                pi.op = SQOP_COMPARE_JUMP;
                pi._arg0 = (unsigned char)pi._arg1;
                pi._arg1 = i._arg1;
                return;
            }
            break;
        default: break;
        }
    }
    _optimization = true;
    _instructions.push_back(i);
}

void SQFuncState::SetInstructionParams(SQInteger pos, SQInteger a, SQInteger b, SQInteger c,
                                       SQInteger d)
{
    SQInstruction &i = _instructions[(SQUnsignedInteger)pos];
    i._arg0 = (unsigned char)a;
    i._arg1 = (SQInt32)b;
    i._arg2 = (unsigned char)c;
    i._arg3 = (unsigned char)d;
}

void SQFuncState::SetInstructionParam(SQInteger pos, SQInteger which, SQInteger value)
{
    SQInstruction &i = _instructions[(SQUnsignedInteger)pos];
    switch (which) {
    case 0: i._arg0 = (unsigned char)value; break;
    case 1:
    case 4: i._arg1 = (SQInt32)value; break;
    case 2: i._arg2 = (unsigned char)value; break;
    case 3: i._arg3 = (unsigned char)value; break;
    default: break;
    }
}

void SQFuncState::PopInstructions(SQInteger count)
{
    for (SQInteger n = 0; n < count && !_instructions.empty(); n++)
        _instructions.pop_back();
}

// ---- building the prototype ----

namespace
{

bool is_threadable_jump(unsigned char op)
{
    return op == SQOP_JUMP || op == SQOP_COMPARE_JUMP || op == SQOP_JUMP_IF_FALSE;
}

constexpr int max_jump_hops = 16;

} // namespace

bool SQFuncState::IsJumpTarget(SQInteger index) const
{
    SQInteger n = (SQInteger)_instructions.size();
    for (SQInteger j = 0; j < n; j++) {
        const SQInstruction &ins = _instructions[(SQUnsignedInteger)j];
        switch (ins.op) {
        case SQOP_JUMP:
        case SQOP_COMPARE_JUMP:
        case SQOP_JUMP_IF_FALSE:
        case SQOP_AND:
        case SQOP_OR:
        case SQOP_FOREACH:
        case SQOP_PUSH_TRAP:
            if (j + 1 + (SQInteger)ins._arg1 == index)
                return true;
            break;
        case SQOP_POST_FOREACH:
            if (j + (SQInteger)ins._arg1 == index)
                return true;
            break;
        default: break;
        }
    }
    return false;
}

/*
 * Final pass over the code.
 * 1. Jump threading: a jump whose target is an unconditional jump is sent to
 *    that jump's target instead, following a chain for at most 16 hops and
 *    never into a jump to itself or back to the jump being threaded.
 * 2. Trailing-return removal: a `return null` that follows a return or throw
 *    is unreachable unless something jumps to it, a line starts at it, or a
 *    local's live range begins or ends there.
 */
void SQFuncState::OptimizeBytecode()
{
    SQInteger n = (SQInteger)_instructions.size();
    for (SQInteger j = 0; j < n; j++) {
        SQInstruction &ins = _instructions[(SQUnsignedInteger)j];
        if (!is_threadable_jump(ins.op))
            continue;
        SQInteger t = j + 1 + (SQInteger)ins._arg1;
        for (int hops = 0; hops < max_jump_hops; hops++) {
            if (t < 0 || t >= n || _instructions[(SQUnsignedInteger)t].op != SQOP_JUMP)
                break;
            SQInteger u = t + 1 + (SQInteger)_instructions[(SQUnsignedInteger)t]._arg1;
            if (u < 0 || u >= n || u == t || u == j)
                break;
            t = u;
        }
        SQInteger offset = t - j - 1;
        if (offset >= INT32_MIN && offset <= INT32_MAX)
            ins._arg1 = (SQInt32)offset;
    }

    while (_instructions.size() >= 2) {
        SQInteger last = (SQInteger)_instructions.size() - 1;
        const SQInstruction &tail = _instructions[(SQUnsignedInteger)last];
        const SQInstruction &before = _instructions[(SQUnsignedInteger)last - 1];
        if (tail.op != SQOP_RETURN || tail._arg0 != SQ_NO_REGISTER)
            break;
        if (before.op != SQOP_RETURN && before.op != SQOP_THROW)
            break;
        if (IsJumpTarget(last))
            break;
        bool pinned = false;
        for (SQUnsignedInteger k = 0; k < _lineinfos.size() && !pinned; k++)
            pinned = _lineinfos[k].first_op == last;
        for (SQUnsignedInteger k = 0; k < _localvarinfos.size() && !pinned; k++) {
            const SQLocalVarInfo &lv = _localvarinfos[k];
            pinned =
                lv.first_op == (SQUnsignedInteger)last || lv.last_op == (SQUnsignedInteger)last;
        }
        if (pinned)
            break;
        _instructions.pop_back();
    }
}

SQFunctionProto *SQFuncState::BuildProto()
{
    OptimizeBytecode();
    SQFunctionProto *f = SQFunctionProto::Create(
        _sharedstate, (SQInteger)_instructions.size(), _nliterals, (SQInteger)_parameters.size(),
        (SQInteger)_functions.size(), (SQInteger)_outervalues.size(), (SQInteger)_lineinfos.size(),
        (SQInteger)_localvarinfos.size(), (SQInteger)_defaultparams.size());
    f->source_name = source_name;
    f->name = name;
    f->stack_size = stack_size;
    f->is_generator = is_generator;
    f->has_varargs = has_varargs;

    SQObjectPtr refpos, key, val;
    SQInteger idx;
    while ((idx = _table(_literals)->Next(false, refpos, key, val)) != -1) {
        f->literals[_integer(val)] = key;
        refpos = idx;
    }
    for (SQUnsignedInteger k = 0; k < _functions.size(); k++)
        f->functions[k] = _functions[k];
    for (SQUnsignedInteger k = 0; k < _parameters.size(); k++)
        f->parameters[k] = _parameters[k];
    for (SQUnsignedInteger k = 0; k < _outervalues.size(); k++)
        f->outers[k] = _outervalues[k];
    for (SQUnsignedInteger k = 0; k < _localvarinfos.size(); k++)
        f->local_vars[k] = _localvarinfos[k];
    for (SQUnsignedInteger k = 0; k < _lineinfos.size(); k++)
        f->lines[k] = _lineinfos[k];
    for (SQUnsignedInteger k = 0; k < _defaultparams.size(); k++)
        f->default_params[k] = _defaultparams[k];
    if (!_instructions.empty())
        std::memcpy(f->instructions, &_instructions[0],
                    _instructions.size() * sizeof(SQInstruction));
    return f;
}
