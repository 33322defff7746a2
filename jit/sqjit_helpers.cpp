// The runtime helpers of generated code and the store log (declared in
// sqjit_helpers.h). The log holds counted references to every container,
// key and previous value it records, so nothing it may restore can be freed
// while a native run is in progress; commit drops those references, rollback
// first writes the previous values back, newest entry first, so that a slot
// written several times gets its oldest recorded value.
#include "sqjit_helpers.h"

#include <cstring>
#include <new>

#include "../squirrel/sqarray.h"
#include "../squirrel/sqclosure.h"
#include "../squirrel/sqmem.h"
#include "../squirrel/sqtable.h"

namespace
{

// The node of a key in a table itself, or null (no delegates).
SQTable::_HashNode *raw_node(SQTable *t, const SQObject &key)
{
    // A null key is answered with no node before any hashing, so every caller treats it like a
    // missing slot and fails its check.
    if (type(key) == SQT_NULL)
        return nullptr;
    // The bucket is the hash masked by the node count less one, which relies on that count being a
    // power of two. For example, with 8 nodes a hash of 0x2B picks bucket 3, and _Get searches for
    // the key from there.
    return t->_Get(key, HashObj(key) & (SQHash)(t->_numofnodes - 1));
}

SQTable *table_at(SQObjectPtr *base, int64_t idx)
{
    // idx is not bounded above here, so callers must pass an index inside the frame. A null base,
    // a negative index or any type other than table yields null.
    if (!base || idx < 0 || type(base[idx]) != SQT_TABLE)
        return nullptr;
    return _table(base[idx]);
}

SQArray *array_at(SQObjectPtr *base, int64_t idx)
{
    if (!base || idx < 0 || type(base[idx]) != SQT_ARRAY)
        return nullptr;
    return _array(base[idx]);
}

// The element of an array read through a weak reference, or null when the
// index is outside the array.
const SQObject *element(SQArray *a, int64_t i)
{
    if (!a || i < 0 || i >= a->Size())
        return nullptr;
    const SQObjectPtr &v = a->_values[(SQUnsignedInteger)i];
    // A weak-reference element is read through to its referent, so the read_* checks see the
    // referent's type and not SQT_WEAKREF.
    return type(v) == SQT_WEAKREF ? &_weakref(v)->_obj : &v;
}

// Each read_* writes *out and returns 1 only when the value exists and has exactly the wanted
// type. Nothing is converted: an integer read as a float returns 0 and leaves *out unchanged.
int64_t read_integer(const SQObject *v, int64_t *out)
{
    if (!v || type(*v) != SQT_INTEGER || !out)
        return 0;
    *out = _integer(*v);
    return 1;
}

int64_t read_float(const SQObject *v, float *out)
{
    if (!v || type(*v) != SQT_FLOAT || !out)
        return 0;
    *out = _float(*v);
    return 1;
}

int64_t read_bool(const SQObject *v, int64_t *out)
{
    if (!v || type(*v) != SQT_BOOL || !out)
        return 0;
    *out = _integer(*v) ? 1 : 0;
    return 1;
}

int64_t read_array_ptr(const SQObject *v, SQArray **out)
{
    if (!v || type(*v) != SQT_ARRAY || !out)
        return 0;
    *out = _array(*v);
    return 1;
}

// The lookup is raw on base[idx], so a key that only a delegate would supply fails here rather
// than being resolved.
const SQObject *table_value(SQObjectPtr *base, int64_t idx, const SQObjectPtr *key)
{
    SQTable *t = table_at(base, idx);
    if (!t || !key)
        return nullptr;
    SQTable::_HashNode *n = raw_node(t, *key);
    if (!n)
        return nullptr;
    return type(n->val) == SQT_WEAKREF ? &_weakref(n->val)->_obj : &n->val;
}

// Room for the next entry when the log must be created or grown (the
// count already includes it); null when memory runs out. Entries are
// relocated bitwise: a counted reference does not point at itself.
void *log_slot_slow(SQJitLogHead *head)
{
    if (!head)
        return nullptr;
    SQJitWriteLog *log = *head;
    if (!log) {
        void *block = sq_vm_malloc(sizeof(SQJitWriteLog));
        if (!block)
            return nullptr;
        log = new (block) SQJitWriteLog();
        *head = log;
    }
    if (log->count == log->capacity) {
        // Capacity starts at 4 and doubles. For example, the fifth record finds count 5 and
        // capacity 4, and moves to 8 entries.
        uint64_t grown = log->capacity ? log->capacity * 2 : 4;
        auto *fresh =
            static_cast<SQJitWriteLogEntry *>(sq_vm_malloc(grown * sizeof(SQJitWriteLogEntry)));
        // When allocation fails, the old entries are untouched, but count has already been raised
        // by log_slot.
        if (!fresh)
            return nullptr;
        if (log->count)
            std::memcpy(static_cast<void *>(fresh), static_cast<const void *>(log->entries),
                        log->count * sizeof(SQJitWriteLogEntry));
        // The old block is freed without running destructors, because its references now live in
        // the copies; destroying them would drop counts those copies still hold.
        if (log->capacity)
            sq_vm_free(log->entries, log->capacity * sizeof(SQJitWriteLogEntry));
        log->entries = fresh;
        log->capacity = grown;
    }
    // The slot returned is raw memory counted in count, so the caller must construct an entry in
    // it at once.
    return &log->entries[log->count++];
}

// Room for the next entry: the common case inline.
inline void *log_slot(SQJitLogHead *head)
{
    SQJitWriteLog *log = head ? *head : nullptr;
    // The common case is room in an existing log; creation, growth and a null head all go to
    // log_slot_slow.
    if (log && log->count < log->capacity)
        return &log->entries[log->count++];
    return log_slot_slow(head);
}

void log_free(SQJitLogHead *head)
{
    SQJitWriteLog *log = *head;
    if (!log)
        return;
    *head = nullptr;
    // Destroying each entry releases its counted container, key and old value. The entries block
    // is then freed with the same size it was allocated with.
    for (uint64_t i = 0; i < log->count; i++)
        log->entries[i].~SQJitWriteLogEntry();
    if (log->capacity)
        sq_vm_free(log->entries, log->capacity * sizeof(SQJitWriteLogEntry));
    log->~SQJitWriteLog();
    sq_vm_free(log, sizeof(SQJitWriteLog));
}

// Logged store of a value into an existing table slot (a null head: the
// store is not recorded).
int64_t table_store(SQJitLogHead *head, SQObjectPtr *base, int64_t idx, const SQObjectPtr *key,
                    const SQObject &value)
{
    SQTable *t = table_at(base, idx);
    if (!t || !key)
        return 0;
    SQTable::_HashNode *n = raw_node(t, *key);
    // Only an existing slot is written, so a missing key fails instead of inserting. The old value
    // is recorded before Set, and if recording fails nothing is stored, so the table never holds
    // an unlogged change.
    if (!n || (head && !sqjit_write_log_record_table(head, t, *key, n->val)))
        return 0;
    return t->Set(*key, value) ? 1 : 0;
}

// Logged store of a value into an existing array element (a null head: the
// store is not recorded).
int64_t array_store(SQJitLogHead *head, SQArray *a, int64_t i, const SQObject &value)
{
    if (!a || i < 0 || i >= a->Size())
        return 0;
    SQObjectPtr &slot = a->_values[(SQUnsignedInteger)i];
    // The slot is recorded exactly as it is, a weak reference included, before it is overwritten.
    if (head && !sqjit_write_log_record_array(head, a, i, slot))
        return 0;
    slot = value;
    return 1;
}

SQObjectPtr float_value(const float *value)
{
    // Native floats arrive by pointer and are widened to SQFloat when boxed.
    return SQObjectPtr((SQFloat)*value);
}

} // namespace

int64_t sqjit_write_log_record_table(SQJitLogHead *head, SQTable *table, const SQObject &key,
                                     const SQObject &old_value)
{
    void *slot = log_slot(head);
    if (!slot)
        return 0;
    // Kind 1 marks a table entry, with index 0. SQObjectPtr(table) takes a counted reference, so
    // the table outlives the run even if the script drops it.
    new (slot) SQJitWriteLogEntry(1, SQObjectPtr(table), key, old_value, 0);
    return 1;
}

int64_t sqjit_write_log_record_array(SQJitLogHead *head, SQArray *array, int64_t index,
                                     const SQObject &old_value)
{
    void *slot = log_slot(head);
    if (!slot)
        return 0;
    // Kind 0 marks an array entry; its key stays null.
    new (slot) SQJitWriteLogEntry(0, SQObjectPtr(array), SQObjectPtr(), old_value, index);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_table_get_integer(SQObjectPtr *base, int64_t idx,
                                                 const SQObjectPtr *key, int64_t *out)
{
    // Table, raw lookup and type check are composed here; any failing step returns 0 with *out
    // untouched.
    return read_integer(table_value(base, idx, key), out);
}

int64_t SQJIT_ABI sqjit_helper_table_get_float(SQObjectPtr *base, int64_t idx,
                                               const SQObjectPtr *key, float *out)
{
    return read_float(table_value(base, idx, key), out);
}

int64_t SQJIT_ABI sqjit_helper_array_get_integer(SQObjectPtr *base, int64_t idx, int64_t i,
                                                 int64_t *out)
{
    // The array comes from base[idx] and the element from index i, with both bounds checked in
    // element.
    return read_integer(element(array_at(base, idx), i), out);
}

int64_t SQJIT_ABI sqjit_helper_array_get_float(SQObjectPtr *base, int64_t idx, int64_t i,
                                               float *out)
{
    return read_float(element(array_at(base, idx), i), out);
}

int64_t SQJIT_ABI sqjit_helper_array_get_bool(SQObjectPtr *base, int64_t idx, int64_t i,
                                              int64_t *out)
{
    return read_bool(element(array_at(base, idx), i), out);
}

int64_t SQJIT_ABI sqjit_helper_array_get_array_ptr(SQObjectPtr *base, int64_t idx, int64_t i,
                                                   SQArray **out)
{
    // The array pointer is handed out without taking a counted reference; the stack slot that
    // holds the outer array keeps it alive.
    return read_array_ptr(element(array_at(base, idx), i), out);
}

int64_t SQJIT_ABI sqjit_helper_array_ptr_get_integer(SQArray *array, int64_t i, int64_t *out)
{
    return read_integer(element(array, i), out);
}

int64_t SQJIT_ABI sqjit_helper_array_ptr_get_array_ptr(SQArray *array, int64_t i, SQArray **out)
{
    return read_array_ptr(element(array, i), out);
}

int64_t SQJIT_ABI sqjit_helper_outer_get_integer(SQClosure *closure, int64_t outer, int64_t *out)
{
    // A null from sqjit_outer_value_ptr (bad index or a slot that is not an outer) makes the read
    // fail.
    return read_integer(sqjit_outer_value_ptr(closure, outer), out);
}

int64_t SQJIT_ABI sqjit_helper_outer_get_float(SQClosure *closure, int64_t outer, float *out)
{
    return read_float(sqjit_outer_value_ptr(closure, outer), out);
}

int64_t SQJIT_ABI sqjit_helper_return_stack_object(SQObjectPtr *base, int64_t idx,
                                                   SQObjectPtr *result)
{
    if (!base || idx < 0 || !result)
        return 0;
    *result = base[idx];
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_table_set_integer_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                        int64_t idx, const SQObjectPtr *key,
                                                        int64_t value)
{
    return table_store(head, base, idx, key, SQObjectPtr((SQInteger)value));
}

int64_t SQJIT_ABI sqjit_helper_table_set_float_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                      int64_t idx, const SQObjectPtr *key,
                                                      const float *value)
{
    // A null float pointer fails before the table is looked at, so nothing is logged.
    if (!value)
        return 0;
    return table_store(head, base, idx, key, float_value(value));
}

int64_t SQJIT_ABI sqjit_helper_array_set_integer_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                        int64_t idx, int64_t i, int64_t value)
{
    return array_store(head, array_at(base, idx), i, SQObjectPtr((SQInteger)value));
}

int64_t SQJIT_ABI sqjit_helper_array_set_float_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                      int64_t idx, int64_t i, const float *value)
{
    if (!value)
        return 0;
    return array_store(head, array_at(base, idx), i, float_value(value));
}

int64_t SQJIT_ABI sqjit_helper_array_set_bool_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                     int64_t idx, int64_t i, int64_t value)
{
    // Any non-zero value is stored as true; for example, 2 becomes true.
    return array_store(head, array_at(base, idx), i, SQObjectPtr(value != 0));
}

int64_t SQJIT_ABI sqjit_helper_array_ptr_set_integer_logged(SQJitLogHead *head, SQArray *array,
                                                            int64_t i, int64_t value)
{
    if (!array)
        return 0;
    // hold gives the array a counted reference for the length of the store, since the caller
    // passes only a bare pointer.
    SQObjectPtr hold(array);
    return array_store(head, array, i, SQObjectPtr((SQInteger)value));
}

int64_t SQJIT_ABI sqjit_helper_array_ptr_set_float_logged(SQJitLogHead *head, SQArray *array,
                                                          int64_t i, const float *value)
{
    if (!array || !value)
        return 0;
    SQObjectPtr hold(array);
    return array_store(head, array, i, float_value(value));
}

int64_t SQJIT_ABI sqjit_helper_store_stack_integer(SQObjectPtr *base, int64_t idx, int64_t value)
{
    if (!base || idx < 0)
        return 0;
    base[idx] = SQObjectPtr((SQInteger)value);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_store_stack_float(SQObjectPtr *base, int64_t idx, const float *value)
{
    if (!base || idx < 0 || !value)
        return 0;
    base[idx] = float_value(value);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_store_stack_bool(SQObjectPtr *base, int64_t idx, int64_t value)
{
    if (!base || idx < 0)
        return 0;
    base[idx] = SQObjectPtr(value != 0);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_write_log_commit(SQJitLogHead *head)
{
    // Commit succeeds even with a null head or no log, since there is then nothing to keep.
    if (head)
        log_free(head);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_write_log_checkpoint(SQJitLogHead *head)
{
    SQJitWriteLog *log = head ? *head : nullptr;
    if (!log)
        return 1;
    // Entries are destroyed and count reset, but entries and capacity survive, so later records
    // reuse the block without allocating.
    for (uint64_t i = 0; i < log->count; i++)
        log->entries[i].~SQJitWriteLogEntry();
    log->count = 0;
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_write_log_rollback(SQJitLogHead *head)
{
    if (!head)
        return 1;
    SQJitWriteLog *log = *head;
    // This walks newest to oldest. For example, a slot that held 0 and was written 1, 2, 3 has
    // entries recording 0, 1, 2; undoing 2, then 1, then 0 leaves 0.
    for (uint64_t n = log ? log->count : 0; n > 0; n--) {
        SQJitWriteLogEntry &e = log->entries[n - 1];
        // The container type is checked again before writing, and entries whose kind and type
        // disagree are skipped.
        if (e.kind == 1 && type(e.container) == SQT_TABLE) {
            _table(e.container)->Set(e.key, e.old_value);
        } else if (e.kind == 0 && type(e.container) == SQT_ARRAY) {
            SQArray *a = _array(e.container);
            // The array may have shrunk after the store, so an index outside its current size is
            // skipped rather than written.
            if (e.index >= 0 && e.index < a->Size())
                a->_values[(SQUnsignedInteger)e.index] = e.old_value;
        }
    }
    // The log is freed only after every write-back, because the entries' references keep their
    // containers alive until then.
    log_free(head);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_new_array(SQObjectPtr *base, SQClosure *closure, int64_t idx,
                                         int64_t capacity)
{
    if (!base || !closure || idx < 0 || capacity < 0)
        return 0;
    // The array is created empty and stored in base[idx] before Reserve. Reserve then changes only
    // its room, never its size.
    SQArray *a = SQArray::Create(closure->_sharedstate, 0);
    base[idx] = SQObjectPtr(a);
    if (capacity > 0)
        a->Reserve(capacity);
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_array_append_integer_local(SQObjectPtr *base, int64_t idx,
                                                          int64_t value)
{
    SQArray *a = array_at(base, idx);
    if (!a)
        return 0;
    // Appends are not logged, because the array was created by this run.
    a->Append(SQObjectPtr((SQInteger)value));
    return 1;
}

int64_t SQJIT_ABI sqjit_helper_array_append_float_local(SQObjectPtr *base, int64_t idx,
                                                        const float *value)
{
    SQArray *a = array_at(base, idx);
    if (!a || !value)
        return 0;
    a->Append(float_value(value));
    return 1;
}

SQObjectType sqjit_observed_table_value_type(SQObjectPtr *base, int64_t idx, const SQObject &key)
{
    SQTable *t = table_at(base, idx);
    if (!t)
        return SQT_NULL;
    SQTable::_HashNode *n = raw_node(t, key);
    if (!n)
        return SQT_NULL;
    // _realval looks through a weak reference. A missing slot also reports SQT_NULL, the same as a
    // stored null.
    return type(_realval(n->val));
}

SQObjectType sqjit_observed_array_value_type(SQObjectPtr *base, int64_t idx, int64_t i)
{
    const SQObject *v = element(array_at(base, idx), i);
    // A missing array or an out-of-range index reports SQT_NULL.
    return v ? type(*v) : SQT_NULL;
}

SQObjectPtr *sqjit_outer_value_ptr(SQClosure *closure, int64_t outer)
{
    // The index is bounded by the prototype's outer_count, and the slot must hold an outer.
    if (!closure || outer < 0 || outer >= closure->_function->outer_count)
        return nullptr;
    SQObjectPtr &slot = closure->_outervalues[outer];
    if (type(slot) != SQT_OUTER)
        return nullptr;
    // The pointer returned is the outer's value pointer, so reads through it see the current
    // value.
    return _outer(slot)->_valptr;
}
