// JIT statistics (TAZU_JIT_TRACE=stats): global counters of every tiering
// event, per-prototype and per-loop tables, rejected compilations by reason
// and by bytecode site, and the report printed at process exit. Nothing
// here runs while statistics are off; the tiering code tests
// sqjit_trace_stats_enabled before it counts anything.
#pragma once

#include <cstdint>

struct SQFunctionProto;

enum SQJitRejectCategory : int32_t {
    SQJIT_REJECT_UNKNOWN = 0,
    SQJIT_REJECT_INVALID_BYTECODE = 1,
    SQJIT_REJECT_OPCODE = 2,
    SQJIT_REJECT_LOOP = 3,
    SQJIT_REJECT_ARRAY = 4,
    SQJIT_REJECT_ARRAY_APPEND = 5,
    SQJIT_REJECT_MEMBER = 6,
    SQJIT_REJECT_CALL = 7,
    SQJIT_REJECT_CONSTRUCTOR = 8,
    SQJIT_REJECT_GUARD = 9,
    SQJIT_REJECT_WRITE = 10,
    SQJIT_REJECT_OTHER = 11,
};
constexpr int SQJIT_REJECT_CATEGORY_COUNT = 12;

struct SQJitDiagStats {
    int64_t proto_enters, proto_hot, proto_compile, proto_success, proto_fail;
    int64_t exec_attempts, exec_success, exec_guard_fail;
    int64_t direct_attempts, direct_success, direct_miss, direct_guard_fail;
    int64_t loop_try, loop_find_fail, loop_compile, loop_success, loop_fail, loop_exec,
        loop_exec_success, loop_guard_fail;
    int64_t backoff_proto, backoff_proto_skips, backoff_loop, backoff_loop_skips;
    int64_t rejects;
    int64_t categories[SQJIT_REJECT_CATEGORY_COUNT];
    int64_t unique_reasons;
};

struct SQJitDiagProto {
    const SQFunctionProto *proto;
    char name[96];
    char source[160];
    int64_t enters, hot, compile, compile_success, compile_fail, exec, exec_success,
        exec_guard_fail, direct, direct_success, direct_miss, direct_guard_fail, backoffs, skips,
        rejects;
    int64_t last_reject_ip;
    const char *last_reason;
};

struct SQJitDiagLoop {
    const SQFunctionProto *proto;
    int64_t ip;
    char name[96];
    char source[160];
    int64_t line;
    int64_t tries, find_fail, compile, compile_success, compile_fail, exec, exec_success,
        guard_fail, backoffs, skips;
};

constexpr int SQJIT_DIAG_TABLE_SIZE = 256;
constexpr int SQJIT_DIAG_REASON_COUNT = 96;

extern SQJitDiagStats sqjit_diag_stats;
extern bool sqjit_last_reject_transient;

bool sqjit_diag_trace_enabled();
const char *sqjit_diag_reject_category_name(SQJitRejectCategory c);
// Records one rejection of proto (null: none) at instruction ip; the reason
// is a static text (null means "unknown").
void sqjit_diag_record_reject(SQFunctionProto *proto, int64_t ip, const char *reason);
void sqjit_diag_mark_transient_reject();
void sqjit_diag_clear_transient_reject();
bool sqjit_diag_consume_transient_reject();
// The entry of a prototype or loop, created on first use; null when the
// table is full.
SQJitDiagProto *sqjit_diag_get_proto(const SQFunctionProto *proto);
SQJitDiagLoop *sqjit_diag_get_loop(const SQFunctionProto *proto, int64_t ip);
// Prints the report when statistics are on (registered with atexit).
void sqjit_diag_dump_stats();
// Forgets every counter and table entry (tests).
void sqjit_diag_reset();
