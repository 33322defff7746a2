// Shared state set-up and shutdown, the scratch buffer, metamethod names,
// parameter type masks and the default delegates of the built-in types.
#include "sqstate.h"

#include <cstring>

#include "sqarray.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqtable.h"
#include "sqvm.h"

namespace {

// Type names interned by Init into _systemstrings, in this order.
const SQChar *const system_string_names[] = {
    "null",  "table",    "array",     "closure", "string", "userdata", "integer", "float",
    "userpointer", "function", "generator", "thread", "class",  "instance", "bool",
};

// Indexed by metamethod number: Init stores each name in _metamethodsmap with its index i as the
// value, so the order here fixes the number each name resolves to.
const SQChar *const metamethod_names[MT_LAST] = {
    "_add",   "_sub",  "_mul",    "_div",    "_unm",     "_modulo",   "_set",
    "_get",   "_typeof", "_nexti", "_cmp",   "_call",    "_cloned",   "_newslot",
    "_delslot", "_tostring", "_newmember", "_inherited",
};

}  // namespace

SQSharedState::SQSharedState() = default;

// Compiles a parameter type string into one mask per parameter, appended to res. Letters joined by
// '|' are ORed into one mask, and a letter not followed by '|' ends its parameter. For example,
// "n|s" yields one entry holding the integer, float and string bits, while "is" yields two
// entries. Returns false on an unknown letter or a trailing '|', leaving in res any masks already
// pushed.
bool SQSharedState::CompileTypemask(sqvector<SQInteger> &res, const SQChar *typemask)
{
    SQInteger i = 0;
    SQInteger mask = 0;
    while (typemask[i] != 0) {
        switch (typemask[i]) {
        case 'o': mask |= _RT_NULL; break;
        case 'i': mask |= _RT_INTEGER; break;
        case 'f': mask |= _RT_FLOAT; break;
        case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
        case 's': mask |= _RT_STRING; break;
        case 't': mask |= _RT_TABLE; break;
        case 'a': mask |= _RT_ARRAY; break;
        case 'u': mask |= _RT_USERDATA; break;
        case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
        case 'b': mask |= _RT_BOOL; break;
        case 'g': mask |= _RT_GENERATOR; break;
        case 'p': mask |= _RT_USERPOINTER; break;
        case 'v': mask |= _RT_THREAD; break;
        case 'x': mask |= _RT_INSTANCE; break;
        case 'y': mask |= _RT_CLASS; break;
        case 'r': mask |= _RT_WEAKREF; break;
        // '.' accepts every type. It pushes an all-bits mask (-1) as a parameter of its own and
        // drops any alternatives gathered before it.
        case '.':
            mask = -1;
            res.push_back(mask);
            i++;
            mask = 0;
            continue;
        // Spaces separate nothing; they are skipped without ending a parameter.
        case ' ':
            i++;
            continue;
        default:
            return false;
        }
        i++;
        // After '|' the loop goes on with the same mask, so the next letter adds to it. A '|' at
        // the end of the string has nothing to join and is rejected.
        if (typemask[i] == '|') {
            i++;
            if (typemask[i] == 0)
                return false;
            continue;
        }
        res.push_back(mask);
        mask = 0;
    }
    return true;
}

// Builds a table that maps each registered name to a native closure, reading funcz up to its entry
// with a null name. Returns a null object if any type mask fails to compile; the partly filled
// table is then released along with result.
SQObjectPtr SQSharedState::CreateDefaultDelegate(SQSharedState *ss, const SQRegFunction *funcz)
{
    SQTable *t = SQTable::Create(ss, 0);
    SQObjectPtr result(t);
    for (SQInteger i = 0; funcz[i].name != nullptr; i++) {
        SQNativeClosure *nc = SQNativeClosure::Create(ss, funcz[i].f, 0);
        SQObjectPtr closure(nc);
        nc->_nparamscheck = funcz[i].nparamscheck;
        nc->_name = SQString::Create(ss, funcz[i].name);
        if (funcz[i].typemask && !CompileTypemask(nc->_typecheck, funcz[i].typemask))
            return SQObjectPtr();
        // The key and _name come from separate SQString::Create calls, which return the same
        // interned object.
        t->NewSlot(SQObjectPtr(SQString::Create(ss, funcz[i].name)), closure);
    }
    return result;
}

void SQSharedState::Init()
{
    _scratchpad = nullptr;
    _scratchpadsize = 0;
    _gc_chain = nullptr;
    // The string table lives in raw VM memory and is built by placement new; the destructor pairs
    // this with an explicit destructor call and sq_vm_free. It has to exist before any
    // SQString::Create below.
    _stringtable = static_cast<SQStringTable *>(sq_vm_malloc(sizeof(SQStringTable)));
    new (_stringtable) SQStringTable(this);
    _metamethodsmap = SQTable::Create(this, MT_LAST - 1);

    for (const SQChar *name : system_string_names)
        _systemstrings.push_back(SQObjectPtr(SQString::Create(this, name)));
    for (SQInteger i = 0; i < MT_LAST; i++) {
        SQObjectPtr name(SQString::Create(this, metamethod_names[i]));
        _metamethods.push_back(name);
        _table(_metamethodsmap)->NewSlot(name, SQObjectPtr(i));
    }

    _constructorstr = SQString::Create(this, "constructor");
    _registry = SQTable::Create(this, 0);
    _consts = SQTable::Create(this, 0);

    _table_default_delegate = CreateDefaultDelegate(this, sq_table_delegate_functions);
    _array_default_delegate = CreateDefaultDelegate(this, sq_array_delegate_functions);
    _array_len_str = SQString::Create(this, "len");
    _array_append_str = SQString::Create(this, "append");
    _array_push_str = SQString::Create(this, "push");
    // CreateDefaultDelegate returns null on a bad type mask, so the shortcut closures are fetched
    // only from a real table and otherwise stay null.
    if (type(_array_default_delegate) == SQT_TABLE) {
        SQTable *ad = _table(_array_default_delegate);
        ad->Get(_array_len_str, _array_len_closure);
        ad->Get(_array_append_str, _array_append_closure);
        ad->Get(_array_push_str, _array_push_closure);
    }
    _string_default_delegate = CreateDefaultDelegate(this, sq_string_delegate_functions);
    _number_default_delegate = CreateDefaultDelegate(this, sq_number_delegate_functions);
    _closure_default_delegate = CreateDefaultDelegate(this, sq_closure_delegate_functions);
    _generator_default_delegate = CreateDefaultDelegate(this, sq_generator_delegate_functions);
    _thread_default_delegate = CreateDefaultDelegate(this, sq_thread_delegate_functions);
    _class_default_delegate = CreateDefaultDelegate(this, sq_class_delegate_functions);
    _instance_default_delegate = CreateDefaultDelegate(this, sq_instance_delegate_functions);
    _weakref_default_delegate = CreateDefaultDelegate(this, sq_weakref_delegate_functions);
}

// The order matters. The registry, the constant table, the metamethod map and the root VM are
// emptied first, so their contents drop the references they hold. FinalizeChain then frees every
// object left, and only after that is the string table destroyed.
SQSharedState::~SQSharedState()
{
    // The hook is cleared before the call so this destructor cannot run it a second time.
    if (_releasehook) {
        SQRELEASEHOOK hook = _releasehook;
        _releasehook = nullptr;
        hook(_foreignptr, 0);
    }

    _constructorstr.Null();
    if (type(_registry) == SQT_TABLE)
        _table(_registry)->Finalize();
    if (type(_consts) == SQT_TABLE)
        _table(_consts)->Finalize();
    if (type(_metamethodsmap) == SQT_TABLE)
        _table(_metamethodsmap)->Finalize();
    _registry.Null();
    _consts.Null();
    _metamethodsmap.Null();
    while (!_systemstrings.empty())
        _systemstrings.pop_back();

    if (type(_root_vm) == SQT_THREAD)
        _thread(_root_vm)->Finalize();
    _root_vm.Null();

    _table_default_delegate.Null();
    _array_default_delegate.Null();
    _string_default_delegate.Null();
    _number_default_delegate.Null();
    _closure_default_delegate.Null();
    _generator_default_delegate.Null();
    _thread_default_delegate.Null();
    _class_default_delegate.Null();
    _instance_default_delegate.Null();
    _weakref_default_delegate.Null();
    _array_len_str.Null();
    _array_append_str.Null();
    _array_push_str.Null();
    _array_len_closure.Null();
    _array_append_closure.Null();
    _array_push_closure.Null();
    _refs_table.Finalize();

    // Finalize and free every object still alive.
    FinalizeChain(_gc_chain);

    _types.resize(0);
    _metamethods.resize(0);
    _systemstrings.resize(0);
    if (_scratchpad)
        sq_vm_free(_scratchpad, (SQUnsignedInteger)_scratchpadsize);
    _scratchpad = nullptr;
    // Destroyed last because objects finalized by FinalizeChain can hold strings, and
    // SQString::Release removes them through _stringtable.
    _stringtable->~SQStringTable();
    sq_vm_free(_stringtable, sizeof(SQStringTable));
    _stringtable = nullptr;
}

// Looks the name up in the map that Init filled. Returns the metamethod index, or -1 for a
// non-string or unknown name.
SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr &name)
{
    if (type(name) != SQT_STRING)
        return -1;
    SQObjectPtr ret;
    if (_table(_metamethodsmap)->Get(name, ret))
        return _integer(ret);
    return -1;
}

// Returns one shared buffer of at least size bytes, which any call may move or resize; a size of
// zero or less returns the current buffer as it is. Growth leaves 50% headroom: asking for 100
// bytes with nothing allocated gives 150. A buffer at least 32 times the request is halved: asking
// for 4 with 150 allocated gives 75, which later small requests keep halving.
SQChar *SQSharedState::GetScratchPad(SQInteger size)
{
    if (size > 0) {
        SQInteger newsize;
        if (_scratchpadsize < size) {
            newsize = size + (size >> 1);
            _scratchpad = static_cast<SQChar *>(sq_vm_realloc(
                _scratchpad, (SQUnsignedInteger)_scratchpadsize, (SQUnsignedInteger)newsize));
            _scratchpadsize = newsize;
        } else if (_scratchpadsize >= (size << 5)) {
            newsize = _scratchpadsize >> 1;
            _scratchpad = static_cast<SQChar *>(sq_vm_realloc(
                _scratchpad, (SQUnsignedInteger)_scratchpadsize, (SQUnsignedInteger)newsize));
            _scratchpadsize = newsize;
        }
    }
    return _scratchpad;
}
