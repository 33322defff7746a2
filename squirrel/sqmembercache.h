// Per-instruction member caches of literal-key loads (SQOP_GET_LITERAL,
// SQOP_PREPARE_CALL_LITERAL). An entry remembers where the ordinary lookup
// found a member: a table node (valid while the table's version is
// unchanged; the table is held through its weak reference so that caches in
// long-lived code keep no table alive) or a class member position (positions
// never change once assigned; the class is held counted; a method read
// through the class also checks the members table's version, since a field
// declared later under the same name hides the method). The hit test is
// inline here for the interpreter's fast path; filling is in sqmember.cpp.
#pragma once

#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqtable.h"

// Looks the key up as the ordinary Get would find it first (a table's own
// slot, a class member) and, when found and cache is not null, remembers
// where. The result is also the lookup result: false means that the caller
// must perform the ordinary lookup.
bool sq_vm_member_cache_fill(SQMemberCache *cache, const SQObjectPtr &obj,
                             const SQObjectPtr &key, SQObjectPtr &out);

// Reads a member through a filled entry. out is written last, so it may
// alias obj. Always inlined: it is the interpreter's member-load fast path.
inline __attribute__((always_inline)) bool sq_vm_member_cache_hit(const SQMemberCache *cache, const SQObject &obj,
                                   SQObjectPtr &out)
{
    if (!cache || cache->index < 0)
        return false;
    SQUnsignedInteger index = (SQUnsignedInteger)cache->index;
    switch (cache->kind) {
    case SQMC_TABLE_SLOT: {
        if (type(obj) != SQT_TABLE || type(cache->owner) != SQT_WEAKREF)
            return false;
        const SQObject &ref = _weakref(cache->owner)->_obj;
        if (type(ref) != SQT_TABLE || _table(ref) != _table(obj))
            return false;
        // SQTable::GetCachedSlot, spelled out so that it is surely inlined.
        const SQTable *t = _table(obj);
        if (cache->version != t->_version || cache->index >= t->_numofnodes)
            return false;
        const SQTable::_HashNode &n = t->_nodes[cache->index];
        if (type(n.key) == SQT_NULL)
            return false;
        out = _realval(n.val);
        return true;
    }
    case SQMC_INSTANCE_FIELD:
        if (type(obj) == SQT_INSTANCE && type(cache->owner) == SQT_CLASS &&
            _instance(obj)->_class == _class(cache->owner) &&
            index < _class(cache->owner)->_defaultvalues.size()) {
            out = _realval(_instance(obj)->_values[index]);
            return true;
        }
        return false;
    case SQMC_INSTANCE_METHOD:
        if (type(obj) == SQT_INSTANCE && type(cache->owner) == SQT_CLASS &&
            _instance(obj)->_class == _class(cache->owner) &&
            index < _class(cache->owner)->_methods.size()) {
            out = _class(cache->owner)->_methods[index].val;
            return true;
        }
        return false;
    case SQMC_CLASS_FIELD:
        if (type(obj) == SQT_CLASS && type(cache->owner) == SQT_CLASS &&
            _class(obj) == _class(cache->owner) && index < _class(obj)->_defaultvalues.size()) {
            out = _realval(_class(obj)->_defaultvalues[index].val);
            return true;
        }
        return false;
    case SQMC_CLASS_METHOD:
        if (type(obj) == SQT_CLASS && type(cache->owner) == SQT_CLASS &&
            _class(obj) == _class(cache->owner) && index < _class(obj)->_methods.size() &&
            cache->version == _class(obj)->_members->_version) {
            out = _class(obj)->_methods[index].val;
            return true;
        }
        return false;
    default:
        return false;
    }
}
