// Runtime helpers called by generated code, and the store log that lets a
// failed native run undo its stores. Generated code keeps numbers unboxed and
// never touches tables, arrays, outers or reference counts itself: every such
// operation is one of these calls (Windows x64 convention through
// SQJIT_ABI). Each helper checks the types it needs and returns non-zero when
// it did its work, 0 when a check failed; generated code treats 0 as a guard
// failure, leaves through its failure exit, rolls the log back, and the
// interpreter redoes the call with the language's own rules and errors.
// "Raw" means on the object itself, without delegates or metamethods.
#pragma once

#include <cstdint>

#include "../squirrel/sqobject.h"
#include "sqjit.h"

struct SQClosure;

// One logged store: the container written to, the table key (null for
// arrays), the array index (0 for tables) and the value the slot held
// before, exactly as stored (a weak reference stays a weak reference).
struct SQJitWriteLogEntry {
    int32_t kind = 0; // 1 = table slot, 0 = array element
    SQObjectPtr container;
    SQObjectPtr key;
    SQObjectPtr old_value;
    int64_t index = 0;
    SQJitWriteLogEntry() = default;
    SQJitWriteLogEntry(int32_t k, const SQObject &c, const SQObject &key_value, const SQObject &old,
                       int64_t i)
        : kind(k), container(c), key(key_value), old_value(old), index(i)
    {
    }
    ~SQJitWriteLogEntry()
    {
        old_value.Null();
        key.Null();
        container.Null();
    }
};

// The log of one native run, created by its first logged store. Generated
// code holds its address in a frame cell (the head), 0 while there is none.
struct SQJitWriteLog {
    SQJitWriteLogEntry *entries = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
};

using SQJitLogHead = SQJitWriteLog *;

// Recording (creates or grows the log); 0 when memory runs out.
int64_t sqjit_write_log_record_table(SQJitLogHead *head, SQTable *table, const SQObject &key,
                                     const SQObject &old_value);
int64_t sqjit_write_log_record_array(SQJitLogHead *head, SQArray *array, int64_t index,
                                     const SQObject &old_value);

extern "C" {
// Reads into native slots.
int64_t SQJIT_ABI sqjit_helper_table_get_integer(SQObjectPtr *base, int64_t idx,
                                                 const SQObjectPtr *key, int64_t *out);
int64_t SQJIT_ABI sqjit_helper_table_get_float(SQObjectPtr *base, int64_t idx,
                                               const SQObjectPtr *key, float *out);
int64_t SQJIT_ABI sqjit_helper_array_get_integer(SQObjectPtr *base, int64_t idx, int64_t element,
                                                 int64_t *out);
int64_t SQJIT_ABI sqjit_helper_array_get_float(SQObjectPtr *base, int64_t idx, int64_t element,
                                               float *out);
// Bools travel as 0 or 1.
int64_t SQJIT_ABI sqjit_helper_array_get_bool(SQObjectPtr *base, int64_t idx, int64_t element,
                                              int64_t *out);
int64_t SQJIT_ABI sqjit_helper_array_get_array_ptr(SQObjectPtr *base, int64_t idx, int64_t element,
                                                   SQArray **out);
int64_t SQJIT_ABI sqjit_helper_array_ptr_get_integer(SQArray *array, int64_t element, int64_t *out);
int64_t SQJIT_ABI sqjit_helper_array_ptr_get_array_ptr(SQArray *array, int64_t element,
                                                       SQArray **out);
int64_t SQJIT_ABI sqjit_helper_outer_get_integer(SQClosure *closure, int64_t outer, int64_t *out);
int64_t SQJIT_ABI sqjit_helper_outer_get_float(SQClosure *closure, int64_t outer, float *out);
int64_t SQJIT_ABI sqjit_helper_return_stack_object(SQObjectPtr *base, int64_t idx,
                                                   SQObjectPtr *result);

// Logged stores into existing table slots and array elements. With a null
// head the store is made without being recorded: loop code with side exits
// never rolls back, it has the interpreter resume where a guard failed.
int64_t SQJIT_ABI sqjit_helper_table_set_integer_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                        int64_t idx, const SQObjectPtr *key,
                                                        int64_t value);
int64_t SQJIT_ABI sqjit_helper_table_set_float_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                      int64_t idx, const SQObjectPtr *key,
                                                      const float *value);
int64_t SQJIT_ABI sqjit_helper_array_set_integer_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                        int64_t idx, int64_t element,
                                                        int64_t value);
int64_t SQJIT_ABI sqjit_helper_array_set_float_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                      int64_t idx, int64_t element,
                                                      const float *value);
int64_t SQJIT_ABI sqjit_helper_array_set_bool_logged(SQJitLogHead *head, SQObjectPtr *base,
                                                     int64_t idx, int64_t element, int64_t value);
int64_t SQJIT_ABI sqjit_helper_array_ptr_set_integer_logged(SQJitLogHead *head, SQArray *array,
                                                            int64_t element, int64_t value);
int64_t SQJIT_ABI sqjit_helper_array_ptr_set_float_logged(SQJitLogHead *head, SQArray *array,
                                                          int64_t element, const float *value);

// Write-back of a number into VM stack value idx at a loop exit, releasing
// what the value held.
int64_t SQJIT_ABI sqjit_helper_store_stack_integer(SQObjectPtr *base, int64_t idx, int64_t value);
int64_t SQJIT_ABI sqjit_helper_store_stack_float(SQObjectPtr *base, int64_t idx,
                                                 const float *value);
int64_t SQJIT_ABI sqjit_helper_store_stack_bool(SQObjectPtr *base, int64_t idx, int64_t value);

// Completion of the log: commit keeps the stores, rollback undoes them in
// reverse order; both free the log and clear the head.
int64_t SQJIT_ABI sqjit_helper_write_log_commit(SQJitLogHead *head);
int64_t SQJIT_ABI sqjit_helper_write_log_rollback(SQJitLogHead *head);
// A commit in the middle of a loop run (a checkpoint): drops the entries
// but keeps the log and its room for the stores that follow.
int64_t SQJIT_ABI sqjit_helper_write_log_checkpoint(SQJitLogHead *head);

// Unlogged operations on arrays that the running function created itself.
int64_t SQJIT_ABI sqjit_helper_new_array(SQObjectPtr *base, SQClosure *closure, int64_t idx,
                                         int64_t capacity);
int64_t SQJIT_ABI sqjit_helper_array_append_integer_local(SQObjectPtr *base, int64_t idx,
                                                          int64_t value);
int64_t SQJIT_ABI sqjit_helper_array_append_float_local(SQObjectPtr *base, int64_t idx,
                                                        const float *value);
}

// Compile-time observers (called by the compilers, not by generated code).
SQObjectType sqjit_observed_table_value_type(SQObjectPtr *base, int64_t idx, const SQObject &key);
SQObjectType sqjit_observed_array_value_type(SQObjectPtr *base, int64_t idx, int64_t element);
SQObjectPtr *sqjit_outer_value_ptr(SQClosure *closure, int64_t outer);
