// Member access: reads, writes, new slots, deletion and cloning with the
// lookup order own slots / class members, delegates, metamethods, the type's
// default delegate, and (for reads and writes on `this`) the root table; and
// filling the per-instruction member caches of literal-key loads.
//
// Metamethods (_get, _set, _newslot, _delslot, _cloned, _newmember) are
// called with the metamethod depth raised and their errors not sent to the
// error handler. A _get or _set that fails with a null error means "no such
// key": the lookup goes on as if the metamethod did not exist.
#include "sqarray.h"
#include "sqclass.h"
#include "sqmembercache.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

namespace {

// Counts one level of delegate-chain recursion. Beyond the bound the
// innermost level raises "delegate chain too deep" and marks the overflow;
// every level above then fails with that error instead of treating the
// failed delegate lookup as a plain miss.
struct DelegationDepth {
    // Each nested delegate lookup puts one of these on the stack, so the counter equals the number
    // of delegate levels currently being searched.
    explicit DelegationDepth(SQVM *vm) : v(vm) { v->_delegationdepth++; }
    ~DelegationDepth()
    {
        // Only the outermost level clears the overflow mark when it unwinds; inner levels leave it
        // set, so every enclosing level still sees it after its nested lookup returns.
        if (--v->_delegationdepth == 0)
            v->_delegationoverflow = false;
    }
    bool Exceeded()
    {
        // The counter has already been raised, so exactly SQ_MAX_DELEGATION_DEPTH levels pass.
        // With a bound of 3, the fourth nested level makes it 4 and fails.
        if (v->_delegationdepth <= SQ_MAX_DELEGATION_DEPTH)
            return false;
        v->Raise_Error("delegate chain too deep");
        v->_delegationoverflow = true;
        return true;
    }
    // Read after a nested lookup misses. Nested reads run with SQ_GET_NOERROR, so this flag is
    // what separates a plain miss from a chain that was too deep.
    bool Overflowed() const { return v->_delegationoverflow; }
    SQVM *v;
};

}  // namespace

// Looks the key up in this order: the object's own storage by type, then (unless SQ_GET_RAW) its
// delegates and _get, then its type's default delegate, then the root table for reads on `this`. A
// numeric key on an array or string returns here without any fallback. A non-numeric key on either
// goes on to the default delegate.
bool SQVM::Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest,
               SQUnsignedInteger getflags, SQInteger selfidx)
{
    switch (type(self)) {
    case SQT_TABLE:
        if (_table(self)->Get(key, dest))
            return true;
        break;
    case SQT_ARRAY:
        // SQT_NUMERIC covers integers and floats; tointeger truncates a float key to an integer
        // index.
        if (type(key) & SQT_NUMERIC) {
            if (_array(self)->Get(tointeger(key), dest))
                return true;
            if (!(getflags & SQ_GET_NOERROR))
                Raise_IdxError(key);
            return false;
        }
        break;
    case SQT_INSTANCE:
        if (_instance(self)->Get(key, dest))
            return true;
        break;
    case SQT_CLASS:
        if (_class(self)->Get(key, dest))
            return true;
        break;
    case SQT_STRING:
        if (type(key) & SQT_NUMERIC) {
            SQInteger n = tointeger(key);
            SQInteger len = _string(self)->_len;
            // Negative indices count from the end. For a 3-byte string, -1 becomes 2 and reads the
            // last byte, while -4 becomes -1 and is out of range.
            if (n < 0)
                n += len;
            if (n >= 0 && n < len) {
                // The byte goes through unsigned char, so bytes above 127 read as 128 to 255
                // rather than as negative numbers.
                dest = SQObjectPtr((SQInteger)(unsigned char)_stringval(self)[n]);
                return true;
            }
            if (!(getflags & SQ_GET_NOERROR))
                Raise_IdxError(key);
            return false;
        }
        break;
    default:
        break;
    }
    if (!(getflags & SQ_GET_RAW)) {
        // ERROR means the error is already raised, so the lookup stops. NO_MATCH goes on to the
        // default delegate.
        switch (FallBackGet(self, key, dest)) {
        case SQ_FALLBACK_OK:
            return true;
        case SQ_FALLBACK_ERROR:
            return false;
        default:
            break;
        }
        if (InvokeDefaultDelegate(self, key, dest))
            return true;
    }
    // Only a read through `this` inside a script closure reaches the root table of that closure.
    // The root is reached through a weak reference, and a dead root reads as null and is skipped.
    // The nested read passes SQ_SELF_NONE, so it cannot come back here.
    if (selfidx == SQ_SELF_THIS && ci && type(ci->_closure) == SQT_CLOSURE) {
        SQWeakRef *root = _closure(ci->_closure)->_root;
        if (root && type(root->_obj) != SQT_NULL) {
            SQObjectPtr roottable(root->_obj);
            if (Get(roottable, key, dest, 0, SQ_SELF_NONE))
                return true;
        }
    }
    // Nested delegate reads pass SQ_GET_NOERROR, so a miss in a delegate raises nothing; only the
    // outermost caller reports the missing key.
    if (!(getflags & SQ_GET_NOERROR))
        Raise_IdxError(key);
    return false;
}

// Tables and userdata first search their delegate chain, then fall through to _get. Instances go
// straight to _get.
SQInteger SQVM::FallBackGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest)
{
    switch (type(self)) {
    case SQT_TABLE:
    case SQT_USERDATA: {
        if (!_delegable(self)->_delegate)
            return SQ_FALLBACK_NO_MATCH;
        DelegationDepth depth(this);
        if (depth.Exceeded())
            return SQ_FALLBACK_ERROR;
        // Holding the delegate in a counted pointer keeps it alive for the nested lookup, even if
        // something run during that lookup replaces it.
        SQObjectPtr delegate(_delegable(self)->_delegate);
        // SQ_SELF_NONE keeps the nested read from consulting the root table; the root-table step
        // runs only once, in the outermost Get.
        if (Get(delegate, key, dest, SQ_GET_NOERROR, SQ_SELF_NONE))
            return SQ_FALLBACK_OK;
        if (depth.Overflowed())
            return SQ_FALLBACK_ERROR;
    }
        [[fallthrough]];
    case SQT_INSTANCE: {
        SQObjectPtr closure;
        // The key and the object are pushed as the two arguments of _get.
        if (_delegable(self)->GetMetaMethod(this, MT_GET, closure)) {
            Push(self);
            Push(key);
            if (CallMetaMethod(closure, MT_GET, 2, dest))
                return SQ_FALLBACK_OK;
            // Any error other than null propagates; a null error falls to NO_MATCH.
            if (type(_lasterror) != SQT_NULL)
                return SQ_FALLBACK_ERROR;
        }
        return SQ_FALLBACK_NO_MATCH;
    }
    default:
        return SQ_FALLBACK_NO_MATCH;
    }
}

// Each value type has one default delegate in the shared state. Integers, floats and bools share
// one; types not listed here (null, userdata, ...) have none. The default delegate table is
// searched with its own Get only, without any fallback of its own. A delegate that is not a table
// yields a miss.
bool SQVM::InvokeDefaultDelegate(const SQObjectPtr &self, const SQObjectPtr &key,
                                 SQObjectPtr &dest)
{
    SQSharedState *ss = _ss(this);
    const SQObjectPtr *ddel;
    switch (type(self)) {
    case SQT_TABLE:
        ddel = &ss->_table_default_delegate;
        break;
    case SQT_ARRAY:
        ddel = &ss->_array_default_delegate;
        break;
    case SQT_STRING:
        ddel = &ss->_string_default_delegate;
        break;
    case SQT_INTEGER:
    case SQT_FLOAT:
    case SQT_BOOL:
        ddel = &ss->_number_default_delegate;
        break;
    case SQT_GENERATOR:
        ddel = &ss->_generator_default_delegate;
        break;
    case SQT_CLOSURE:
    case SQT_NATIVECLOSURE:
        ddel = &ss->_closure_default_delegate;
        break;
    case SQT_THREAD:
        ddel = &ss->_thread_default_delegate;
        break;
    case SQT_CLASS:
        ddel = &ss->_class_default_delegate;
        break;
    case SQT_INSTANCE:
        ddel = &ss->_instance_default_delegate;
        break;
    case SQT_WEAKREF:
        ddel = &ss->_weakref_default_delegate;
        break;
    default:
        return false;
    }
    return type(*ddel) == SQT_TABLE && _table(*ddel)->Get(key, dest);
}

// Only tables, instances, arrays and userdata can be written; any other type raises at once. Array
// writes never use fallbacks. Userdata has no storage of its own and goes straight to the
// fallbacks.
bool SQVM::Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
               SQInteger selfidx)
{
    switch (type(self)) {
    case SQT_TABLE:
        if (_table(self)->Set(key, val))
            return true;
        break;
    case SQT_INSTANCE:
        if (_instance(self)->Set(key, val))
            return true;
        break;
    case SQT_ARRAY:
        if (!(type(key) & SQT_NUMERIC)) {
            Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
            return false;
        }
        if (!_array(self)->Set(tointeger(key), val)) {
            Raise_IdxError(key);
            return false;
        }
        return true;
    case SQT_USERDATA:
        break;
    default:
        Raise_Error("trying to set '%s'", GetTypeName(self));
        return false;
    }
    switch (FallBackSet(self, key, val)) {
    case SQ_FALLBACK_OK:
        return true;
    case SQ_FALLBACK_ERROR:
        return false;
    default:
        break;
    }
    // `=` on `this` may write an existing slot of the VM's root table.
    if (selfidx == SQ_SELF_THIS && type(_roottable) == SQT_TABLE &&
        _table(_roottable)->Set(key, val))
        return true;
    // Neither the object, its delegates, _set nor the root table accepted the key.
    Raise_IdxError(key);
    return false;
}

// Only tables search their delegate chain before _set; userdata and instances go directly to _set.
// Unlike FallBackGet, userdata delegates are not searched for the write itself.
SQInteger SQVM::FallBackSet(const SQObjectPtr &self, const SQObjectPtr &key,
                            const SQObjectPtr &val)
{
    switch (type(self)) {
    case SQT_TABLE:
        if (_table(self)->_delegate) {
            DelegationDepth depth(this);
            if (depth.Exceeded())
                return SQ_FALLBACK_ERROR;
            SQObjectPtr delegate(_table(self)->_delegate);
            if (Set(delegate, key, val, SQ_SELF_NONE))
                return SQ_FALLBACK_OK;
            if (depth.Overflowed())
                return SQ_FALLBACK_ERROR;
        }
        [[fallthrough]];
    case SQT_INSTANCE:
    case SQT_USERDATA: {
        SQObjectPtr closure;
        if (_delegable(self)->GetMetaMethod(this, MT_SET, closure)) {
            SQObjectPtr ignored;
            Push(self);
            Push(key);
            Push(val);
            if (CallMetaMethod(closure, MT_SET, 3, ignored))
                return SQ_FALLBACK_OK;
            if (type(_lasterror) != SQT_NULL)
                return SQ_FALLBACK_ERROR;
        }
        return SQ_FALLBACK_NO_MATCH;
    }
    default:
        return SQ_FALLBACK_NO_MATCH;
    }
}

bool SQVM::NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
                   bool bstatic)
{
    // Checked before the type switch, so a null key is refused for every type, including class
    // members.
    if (type(key) == SQT_NULL) {
        Raise_Error("null cannot be used as index");
        return false;
    }
    switch (type(self)) {
    case SQT_TABLE: {
        SQObjectPtr existing, closure;
        // _newslot is called only when the table has a delegate, the key is not yet an own slot,
        // and that delegate defines _newslot. Otherwise the table inserts or overwrites directly.
        // The metamethod's result becomes the result.
        if (_table(self)->_delegate && !_table(self)->Get(key, existing) &&
            _table(self)->GetMetaMethod(this, MT_NEWSLOT, closure)) {
            SQObjectPtr ignored;
            Push(self);
            Push(key);
            Push(val);
            return CallMetaMethod(closure, MT_NEWSLOT, 3, ignored);
        }
        _table(self)->NewSlot(key, val);
        return true;
    }
    case SQT_INSTANCE: {
        SQObjectPtr closure;
        if (_instance(self)->GetMetaMethod(this, MT_NEWSLOT, closure)) {
            SQObjectPtr ignored;
            Push(self);
            Push(key);
            Push(val);
            return CallMetaMethod(closure, MT_NEWSLOT, 3, ignored);
        }
        Raise_Error("class instances do not support the new slot operator");
        return false;
    }
    case SQT_CLASS:
        // The class refuses a new slot either when locked or when the key already exists; _locked
        // picks which message is raised.
        if (!_class(self)->NewSlot(_ss(this), key, val, bstatic)) {
            if (_class(self)->_locked) {
                Raise_Error("trying to modify a class that has already been instantiated");
            } else {
                // The key is turned into a string value for the message and held in text while it
                // is formatted.
                SQObjectPtr text = PrintObjVal(key);
                Raise_Error("the property '%s' already exists", _stringval(text));
            }
            return false;
        }
        return true;
    default:
        Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
    }
}

// Adds a class member together with its attributes. Unless raw is set, a _newmember on the class
// replaces the whole operation, receiving the class, key, value, attributes and the static flag.
bool SQVM::NewSlotA(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val,
                    const SQObjectPtr &attrs, bool bstatic, bool raw)
{
    if (type(self) != SQT_CLASS) {
        Raise_Error("object must be a class");
        return false;
    }
    // A counted copy of self keeps the class alive while metamethods or NewSlot run.
    SQObjectPtr cls(self);
    SQClass *c = _class(cls);
    if (!raw && type(c->_metamethods[MT_NEWMEMBER]) != SQT_NULL) {
        // The metamethod creates the member itself.
        SQObjectPtr closure(c->_metamethods[MT_NEWMEMBER]), ignored;
        Push(cls);
        Push(key);
        Push(val);
        Push(attrs);
        Push(SQObjectPtr(bstatic));
        return CallMetaMethod(closure, MT_NEWMEMBER, 5, ignored);
    }
    if (!NewSlot(cls, key, val, bstatic))
        return false;
    // Attributes are stored only once the slot exists; null attributes leave the member without
    // any.
    if (type(attrs) != SQT_NULL)
        c->SetAttributes(key, attrs);
    return true;
}

bool SQVM::DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res)
{
    switch (type(self)) {
    case SQT_TABLE:
    case SQT_INSTANCE:
    case SQT_USERDATA: {
        SQObjectPtr closure;
        // _delslot is looked up only when a delegate exists. Without one, instances and userdata
        // cannot delete, and tables delete directly.
        if (_delegable(self)->_delegate &&
            _delegable(self)->GetMetaMethod(this, MT_DELSLOT, closure)) {
            Push(self);
            Push(key);
            return CallMetaMethod(closure, MT_DELSLOT, 2, res);
        }
        if (type(self) != SQT_TABLE) {
            Raise_Error("cannot delete a slot from %s", GetTypeName(self));
            return false;
        }
        SQObjectPtr removed;
        // The value is read first so it can be returned, and so a missing key raises an index
        // error instead of being ignored.
        if (!_table(self)->Get(key, removed)) {
            Raise_IdxError(key);
            return false;
        }
        _table(self)->Remove(key);
        res = removed;
        return true;
    }
    default:
        Raise_Error("attempt to delete a slot from a %s", GetTypeName(self));
        return false;
    }
}

// Arrays are copied without any metamethod. A cloned table or instance gets _cloned called on the
// new object, with the source as its argument. If that call fails, false is returned and target is
// left untouched.
bool SQVM::Clone(const SQObjectPtr &self, SQObjectPtr &target)
{
    SQObjectPtr newobj;
    switch (type(self)) {
    case SQT_TABLE:
        newobj = SQObjectPtr(_table(self)->Clone());
        break;
    case SQT_INSTANCE:
        newobj = SQObjectPtr(_instance(self)->Clone(_ss(this)));
        break;
    case SQT_ARRAY:
        target = SQObjectPtr(_array(self)->Clone());
        return true;
    default:
        Raise_Error("cloning a %s", GetTypeName(self));
        return false;
    }
    SQObjectPtr closure;
    if (_delegable(newobj)->_delegate &&
        _delegable(newobj)->GetMetaMethod(this, MT_CLONED, closure)) {
        SQObjectPtr source(self), ignored;
        Push(newobj);
        Push(source);
        if (!CallMetaMethod(closure, MT_CLONED, 2, ignored))
            return false;
    }
    // target is written only after _cloned succeeds.
    target = newobj;
    return true;
}

// Instance entries check only the class, so version is 0. The key string is kept so register-key
// hits can compare it by pointer.
void sq_vm_instance_cache_fill(SQMemberCache *cache, SQInstance *inst, SQString *key,
                               const SQObject &idx)
{
    cache->owner = SQObjectPtr(inst->_class);
    // Any member index that is not a field is recorded as a method.
    cache->kind = _isfield(idx) ? SQMC_INSTANCE_FIELD : SQMC_INSTANCE_METHOD;
    cache->index = _member_idx(idx);
    cache->version = 0;
    cache->key = SQObjectPtr(key);
}

// Only the first lookup step is tried: a table's own slots, or class members. Delegates,
// metamethods and default delegates are never consulted, so false leaves the full lookup to the
// caller. With a null cache this is just that lookup.
bool sq_vm_member_cache_fill(SQMemberCache *cache, const SQObjectPtr &obj,
                             const SQObjectPtr &key, SQObjectPtr &out)
{
    switch (type(obj)) {
    case SQT_TABLE: {
        SQTable *t = _table(obj);
        SQInteger index;
        SQUnsignedInteger version;
        SQObjectPtr value;
        // GetCacheSlot gives the node index and the table's current version, which the hit test
        // compares later.
        if (!t->GetCacheSlot(key, index, version, value))
            return false;
        if (cache) {
            cache->owner = SQObjectPtr(t->GetWeakRef(SQT_TABLE));
            cache->kind = SQMC_TABLE_SLOT;
            cache->index = index;
            cache->version = version;
        }
        out = value;  // last: out may be the object's own register
        return true;
    }
    case SQT_INSTANCE:
    case SQT_CLASS: {
        bool isinstance = type(obj) == SQT_INSTANCE;
        SQClass *c = isinstance ? _instance(obj)->_class : _class(obj);
        SQObjectPtr idx;
        // Instances and classes are both resolved through the class's members table, which maps a
        // key to an integer encoding field-or-method plus position. A non-integer entry is not
        // cached.
        if (!c->_members->Get(key, idx) || type(idx) != SQT_INTEGER)
            return false;
        SQInteger pos = _member_idx(idx);
        SQObjectPtr value;
        SQUnsignedInteger kind;
        // Positions are bounds-checked against the class's arrays before use. An instance field
        // reads the instance's own value, while a class field reads the default value.
        if (_isfield(idx) && (SQUnsignedInteger)pos < c->_defaultvalues.size()) {
            value = isinstance ? _realval(_instance(obj)->_values[pos])
                               : _realval(c->_defaultvalues[(SQUnsignedInteger)pos].val);
            kind = isinstance ? SQMC_INSTANCE_FIELD : SQMC_CLASS_FIELD;
        } else if (_ismethod(idx) && (SQUnsignedInteger)pos < c->_methods.size()) {
            value = c->_methods[(SQUnsignedInteger)pos].val;
            kind = isinstance ? SQMC_INSTANCE_METHOD : SQMC_CLASS_METHOD;
        } else {
            return false;
        }
        if (cache) {
            cache->owner = SQObjectPtr(c);
            cache->kind = kind;
            cache->index = pos;
            // A method read through a class that has no instance yet can be
            // shadowed by a field of the same name (its position then no
            // longer answers the key): such an entry also checks the members
            // table's version.
            cache->version = kind == SQMC_CLASS_METHOD ? c->_members->_version : 0;
        }
        out = value;
        return true;
    }
    default:
        return false;
    }
}
