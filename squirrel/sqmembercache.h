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

// The hit test of an entry of kind SQMC_INSTANCE_FIELD.
inline __attribute__((always_inline)) bool
sq_vm_member_cache_field_hit(const SQMemberCache *cache, const SQObject &obj, SQObjectPtr &out)
{
    if (type(obj) == SQT_INSTANCE && _instance(obj)->_class == _class(cache->owner)) {
        out = _realval(_instance(obj)->_values[(SQUnsignedInteger)cache->index]);
        return true;
    }
    return false;
}

// Reads a member through a filled entry. out is written last, so it may
// alias obj. Always inlined: it is the interpreter's member-load fast path.
//
// The checks rest on two invariants. A table's version changes with every
// write that completes (a rehash keeps it, but every caller advances it
// afterwards), so the same live table at the same version still holds the
// key at the remembered node. A class is locked once it has an instance, and
// from then on the position of every member it has stays what it was, so
// an entry filled through an instance stays valid for every instance of the
// same class.
inline __attribute__((always_inline)) bool
sq_vm_member_cache_hit(const SQMemberCache *cache, const SQObject &obj, SQObjectPtr &out)
{
    // Tested one kind after the other, the most frequent first: a chain of
    // compares costs less than the indirect jump of a switch.
    SQUnsignedInteger index = (SQUnsignedInteger)cache->index;
    SQUnsignedInteger kind = cache->kind;
    if (kind == SQMC_INSTANCE_METHOD) {
        if (type(obj) == SQT_INSTANCE && _instance(obj)->_class == _class(cache->owner)) {
            out = _class(cache->owner)->_methods[index].val;
            return true;
        }
        return false;
    }
    if (kind == SQMC_TABLE_SLOT) {
        // The owner is the table's weak reference: a dead table reads as a
        // null pointer, which no live table equals.
        if (type(obj) != SQT_TABLE || _weakref(cache->owner)->_obj._unVal.pTable != _table(obj) ||
            cache->version != _table(obj)->_version)
            return false;
        out = _realval(_table(obj)->_nodes[index].val);
        return true;
    }
    if (kind == SQMC_INSTANCE_FIELD)
        return sq_vm_member_cache_field_hit(cache, obj, out);
    if (kind == SQMC_CLASS_FIELD) {
        if (type(obj) == SQT_CLASS && _class(obj) == _class(cache->owner) &&
            index < _class(obj)->_defaultvalues.size()) {
            out = _realval(_class(obj)->_defaultvalues[index].val);
            return true;
        }
        return false;
    }
    if (kind == SQMC_CLASS_METHOD) {
        if (type(obj) == SQT_CLASS && _class(obj) == _class(cache->owner) &&
            index < _class(obj)->_methods.size() &&
            cache->version == _class(obj)->_members->_version) {
            out = _class(obj)->_methods[index].val;
            return true;
        }
    }
    return false;
}

// sq_vm_member_cache_hit for loads that are mostly instance fields (a
// literal-key load that is not a call): that kind is tested first.
inline __attribute__((always_inline)) bool
sq_vm_member_cache_hit_fields_first(const SQMemberCache *cache, const SQObject &obj,
                                    SQObjectPtr &out)
{
    if (cache->kind == SQMC_INSTANCE_FIELD)
        return sq_vm_member_cache_field_hit(cache, obj, out);
    return sq_vm_member_cache_hit(cache, obj, out);
}

// The value slot of an instance field that an entry filled by
// sq_vm_instance_cache_fill remembers for this object and key, or null.
inline __attribute__((always_inline)) SQObjectPtr *
sq_vm_instance_cache_field(const SQMemberCache *cache, const SQObject &obj, const SQObject &key)
{
    if (cache->kind == SQMC_INSTANCE_FIELD && type(obj) == SQT_INSTANCE &&
        _instance(obj)->_class == _class(cache->owner) && type(key) == SQT_STRING &&
        _string(key) == _string(cache->key))
        return &_instance(obj)->_values[(SQUnsignedInteger)cache->index];
    return nullptr;
}

// Remembers in an entry of a register-key instruction that key names the
// member at idx (a member index value of the class) of the instance's class.
void sq_vm_instance_cache_fill(SQMemberCache *cache, SQInstance *inst, SQString *key,
                               const SQObject &idx);
