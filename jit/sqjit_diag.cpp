// JIT statistics and the report printed at exit (see sqjit_diag.h). All
// tables are fixed arrays that live for the whole process: entries keep
// prototype addresses only as identities and copy the names they print, so
// a report never touches a prototype that may have been freed.
#include "sqjit_diag.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "../squirrel/sqfuncproto.h"
#include "../squirrel/sqstring.h"
#include "sqjit.h"

// Process-wide counters; sqjit_diag_reset replaces the whole struct with a value-initialised one,
// which zeroes every field, including the categories array and unique_reasons.
SQJitDiagStats sqjit_diag_stats;
// Set by sqjit_diag_mark_transient_reject. sqjit_diag_consume_transient_reject reads it and clears
// it, so each mark is seen by only one consume.
bool sqjit_last_reject_transient = false;

namespace
{

// Indexed by SQJitRejectCategory values 0..11, so the order here must follow the enum exactly.
const char *const category_names[SQJIT_REJECT_CATEGORY_COUNT] = {
    "unknown", "invalid-bytecode", "opcode", "loop",  "array", "array-append", "member",
    "call",    "constructor",      "guard",  "write", "other",
};

// Only the pointer to the reason text is stored, not a copy. Reasons are matched by content with
// strcmp, so the first pointer seen for a text is the one kept.
struct Reason {
    const char *text;
    int64_t count;
};

// One entry per distinct (prototype, ip, reason) triple. Name and source are copied when the entry
// is created, and the line is computed then.
struct RejectSite {
    const SQFunctionProto *proto;
    int64_t ip;
    char name[96];
    char source[160];
    int64_t line;
    const char *reason;
    int64_t count;
};

// Each table is filled from the front, and its count is the number of used entries. Once a table
// holds SQJIT_DIAG_TABLE_SIZE entries, new keys get no entry.
SQJitDiagProto protos[SQJIT_DIAG_TABLE_SIZE];
int proto_count = 0;
SQJitDiagLoop loops[SQJIT_DIAG_TABLE_SIZE];
int loop_count = 0;
RejectSite sites[SQJIT_DIAG_TABLE_SIZE];
int site_count = 0;
// Only the first sqjit_diag_stats.unique_reasons entries are meaningful.
Reason reasons[SQJIT_DIAG_REASON_COUNT];

void copy_name(char *dst, size_t size, const SQObjectPtr &name, const char *fallback)
{
    // snprintf truncates and always terminates. For example, a 120-character name copied into the
    // 96-byte field keeps 95 characters.
    const char *text = type(name) == SQT_STRING ? _stringval(name) : fallback;
    std::snprintf(dst, size, "%s", text);
}

int64_t line_of(const SQFunctionProto *proto, int64_t ip)
{
    // An ip outside the instruction range gives -1, which the report prints as line=-1.
    if (ip < 0 || ip >= proto->instruction_count)
        return -1;
    return proto->GetLine(&proto->instructions[ip]);
}

// The first rule whose needle occurs in the text wins, so order matters. For example, "unsupported
// opcode SET" hits "unsupported opcode" before "SET" and is counted as OPCODE. strstr is
// case-sensitive, which is why both "CALL" and "call" are listed.
SQJitRejectCategory categorise(const char *reason)
{
    struct Rule {
        const char *needle;
        SQJitRejectCategory category;
    } rules[] = {
        {"invalid", SQJIT_REJECT_INVALID_BYTECODE},
        {"operand", SQJIT_REJECT_INVALID_BYTECODE},
        {"append", SQJIT_REJECT_ARRAY_APPEND},
        {"push", SQJIT_REJECT_ARRAY_APPEND},
        {"loop", SQJIT_REJECT_LOOP},
        {"array", SQJIT_REJECT_ARRAY},
        {"member", SQJIT_REJECT_MEMBER},
        {"field", SQJIT_REJECT_MEMBER},
        {"unsupported opcode", SQJIT_REJECT_OPCODE},
        {"CALL", SQJIT_REJECT_CALL},
        {"call", SQJIT_REJECT_CALL},
        {"closure", SQJIT_REJECT_CALL},
        {"native", SQJIT_REJECT_CALL},
        {"class", SQJIT_REJECT_CONSTRUCTOR},
        {"constructor", SQJIT_REJECT_CONSTRUCTOR},
        {"guard", SQJIT_REJECT_GUARD},
        {"SET", SQJIT_REJECT_WRITE},
        {"write", SQJIT_REJECT_WRITE},
    };
    for (const Rule &r : rules)
        if (std::strstr(reason, r.needle))
            return r.category;
    // The "unknown" text used for a null reason matches no needle, so it lands here and not in
    // SQJIT_REJECT_UNKNOWN.
    return SQJIT_REJECT_OTHER;
}

// Picks, among entries not yet printed, the one with the largest key
// (the first on ties); -1 when none is left or the largest is <= 0.
template <typename Key> int next_ranked(int count, std::vector<bool> &done, Key key)
{
    int best = -1;
    int64_t best_key = 0;
    for (int i = 0; i < count; i++) {
        if (done[(size_t)i])
            continue;
        int64_t k = key(i);
        if (k > best_key) {
            best_key = k;
            best = i;
        }
    }
    // Marking the winner makes successive calls return entries in descending key order. Each call
    // scans the whole table.
    if (best >= 0)
        done[(size_t)best] = true;
    return best;
}

} // namespace

bool sqjit_diag_trace_enabled()
{
    // The trace flag is read only after sqjit_read_env_once has run.
    sqjit_read_env_once();
    return sqjit_trace_enabled;
}

const char *sqjit_diag_reject_category_name(SQJitRejectCategory c)
{
    // Out-of-range values such as -1 or 12 fall back to the name at index 0.
    if (c < 0 || c >= SQJIT_REJECT_CATEGORY_COUNT)
        return category_names[0];
    return category_names[c];
}

void sqjit_diag_mark_transient_reject()
{
    sqjit_last_reject_transient = true;
}

void sqjit_diag_clear_transient_reject()
{
    sqjit_last_reject_transient = false;
}

bool sqjit_diag_consume_transient_reject()
{
    bool was = sqjit_last_reject_transient;
    sqjit_last_reject_transient = false;
    return was;
}

SQJitDiagProto *sqjit_diag_get_proto(const SQFunctionProto *proto)
{
    // Existing entries are searched before the null and capacity checks, so a full table still
    // returns prototypes it already holds. A null prototype never matches, because no entry is
    // created for null.
    for (int i = 0; i < proto_count; i++)
        if (protos[i].proto == proto)
            return &protos[i];
    if (!proto || proto_count >= SQJIT_DIAG_TABLE_SIZE)
        return nullptr;
    SQJitDiagProto *e = &protos[proto_count++];
    // Zeroing leaves last_reason null, which the report prints as "none". It also clears any data
    // left by a use before sqjit_diag_reset.
    std::memset(e, 0, sizeof(*e));
    e->proto = proto;
    copy_name(e->name, sizeof(e->name), proto->name, "<anonymous>");
    copy_name(e->source, sizeof(e->source), proto->source_name, "<unknown>");
    // -1 marks "no rejection yet" until sqjit_diag_record_reject sets it.
    e->last_reject_ip = -1;
    return e;
}

SQJitDiagLoop *sqjit_diag_get_loop(const SQFunctionProto *proto, int64_t ip)
{
    // The key is the (prototype, ip) pair, so two loops in the same prototype get separate
    // entries.
    for (int i = 0; i < loop_count; i++)
        if (loops[i].proto == proto && loops[i].ip == ip)
            return &loops[i];
    if (!proto || loop_count >= SQJIT_DIAG_TABLE_SIZE)
        return nullptr;
    SQJitDiagLoop *e = &loops[loop_count++];
    std::memset(e, 0, sizeof(*e));
    e->proto = proto;
    e->ip = ip;
    copy_name(e->name, sizeof(e->name), proto->name, "<anonymous>");
    copy_name(e->source, sizeof(e->source), proto->source_name, "<unknown>");
    e->line = line_of(proto, ip);
    return e;
}

void sqjit_diag_record_reject(SQFunctionProto *proto, int64_t ip, const char *reason)
{
    // With statistics off, nothing is counted, not even the global totals.
    if (!sqjit_trace_stats_enabled)
        return;
    if (!reason)
        reason = "unknown";
    // The global and category totals count every rejection, including those with a null prototype
    // or a full table.
    sqjit_diag_stats.rejects++;
    sqjit_diag_stats.categories[categorise(reason)]++;
    bool listed = false;
    for (int64_t i = 0; i < sqjit_diag_stats.unique_reasons; i++) {
        if (std::strcmp(reasons[i].text, reason) == 0) {
            reasons[i].count++;
            listed = true;
            break;
        }
    }
    // After SQJIT_DIAG_REASON_COUNT distinct texts, a new text still counts in rejects and
    // categories but gets no reason line.
    if (!listed && sqjit_diag_stats.unique_reasons < SQJIT_DIAG_REASON_COUNT)
        reasons[sqjit_diag_stats.unique_reasons++] = {reason, 1};
    if (!proto)
        return;
    // When the prototype table is full, the per-prototype counters are skipped, but the site is
    // still recorded below.
    if (SQJitDiagProto *p = sqjit_diag_get_proto(proto)) {
        p->rejects++;
        p->last_reject_ip = ip;
        p->last_reason = reason;
    }
    // A site matches only when the prototype, the ip and the reason text all agree.
    for (int i = 0; i < site_count; i++) {
        RejectSite &s = sites[i];
        if (s.proto == proto && s.ip == ip && std::strcmp(s.reason, reason) == 0) {
            s.count++;
            return;
        }
    }
    // When the site table is full, the rejection stays counted in the totals and in the prototype
    // entry only.
    if (site_count >= SQJIT_DIAG_TABLE_SIZE)
        return;
    RejectSite &s = sites[site_count++];
    s.proto = proto;
    s.ip = ip;
    copy_name(s.name, sizeof(s.name), proto->name, "<anonymous>");
    copy_name(s.source, sizeof(s.source), proto->source_name, "<unknown>");
    s.line = line_of(proto, ip);
    s.reason = reason;
    s.count = 1;
}

void sqjit_diag_reset()
{
    // The tables are not wiped; resetting their counts is enough, because sqjit_diag_get_proto and
    // sqjit_diag_get_loop zero an entry on reuse and sqjit_diag_record_reject assigns every field
    // of a site.
    sqjit_diag_stats = SQJitDiagStats();
    proto_count = loop_count = site_count = 0;
    sqjit_last_reject_transient = false;
}

void sqjit_diag_dump_stats()
{
    if (!sqjit_trace_stats_enabled)
        return;
    const SQJitDiagStats &s = sqjit_diag_stats;
    // Every 64-bit counter is narrowed to int to match the %d formats.
    auto d = [](int64_t v) { return (int)v; };
    std::printf("[sqjit:stats] proto enters=%d hot=%d compile=%d success=%d fail=%d\n",
                d(s.proto_enters), d(s.proto_hot), d(s.proto_compile), d(s.proto_success),
                d(s.proto_fail));
    std::printf("[sqjit:stats] proto exec attempts=%d success=%d guard_fail=%d\n",
                d(s.exec_attempts), d(s.exec_success), d(s.exec_guard_fail));
    std::printf("[sqjit:stats] direct calls attempts=%d success=%d miss=%d guard_fail=%d\n",
                d(s.direct_attempts), d(s.direct_success), d(s.direct_miss),
                d(s.direct_guard_fail));
    std::printf("[sqjit:stats] loops try=%d find_fail=%d compile=%d success=%d fail=%d exec=%d "
                "exec_success=%d guard_fail=%d\n",
                d(s.loop_try), d(s.loop_find_fail), d(s.loop_compile), d(s.loop_success),
                d(s.loop_fail), d(s.loop_exec), d(s.loop_exec_success), d(s.loop_guard_fail));
    std::printf("[sqjit:stats] rejects=%d unique_reasons=%d\n", d(s.rejects), d(s.unique_reasons));
    std::printf("[sqjit:stats] backoff proto=%d proto_skips=%d loop=%d loop_skips=%d\n",
                d(s.backoff_proto), d(s.backoff_proto_skips), d(s.backoff_loop),
                d(s.backoff_loop_skips));
    // Categories with a zero count are left out of the report.
    for (int c = 0; c < SQJIT_REJECT_CATEGORY_COUNT; c++)
        if (s.categories[c] > 0)
            std::printf("[sqjit:stats] reject category count=%d category=%s\n", d(s.categories[c]),
                        category_names[c]);
    for (int64_t i = 0; i < s.unique_reasons; i++)
        std::printf("[sqjit:stats] reject reason count=%d reason=%s\n", d(reasons[i].count),
                    reasons[i].text);

    // The done flags are sized anew for each table before it is ranked.
    std::vector<bool> done((size_t)proto_count, false);
    // The top 12 entries, ranked by the sum of exec and direct guard failures; for example, 3+4=7
    // ranks above an entry with 6. Entries with a sum of 0 are never printed.
    for (int rank = 1; rank <= 12; rank++) {
        int i = next_ranked(proto_count, done, [](int k) {
            return protos[k].exec_guard_fail + protos[k].direct_guard_fail;
        });
        if (i < 0)
            break;
        const SQJitDiagProto &p = protos[i];
        std::printf("[sqjit:stats] proto_guard rank=%d proto=%p name=%s source=%s guard_fail=%d "
                    "exec=%d exec_ok=%d direct=%d direct_ok=%d backoffs=%d skips=%d rejects=%d "
                    "last_reject_ip=%d reason=%s\n",
                    rank, (const void *)p.proto, p.name, p.source,
                    d(p.exec_guard_fail + p.direct_guard_fail), d(p.exec), d(p.exec_success),
                    d(p.direct), d(p.direct_success), d(p.backoffs), d(p.skips), d(p.rejects),
                    d(p.last_reject_ip), p.last_reason ? p.last_reason : "none");
    }
    done.assign((size_t)loop_count, false);
    for (int rank = 1; rank <= 12; rank++) {
        // Loops are ranked by guard_fail alone, and ties go to the earlier-created entry.
        int i = next_ranked(loop_count, done, [](int k) { return loops[k].guard_fail; });
        if (i < 0)
            break;
        const SQJitDiagLoop &l = loops[i];
        std::printf("[sqjit:stats] loop_guard rank=%d proto=%p name=%s source=%s line=%d ip=%d "
                    "guard_fail=%d exec=%d exec_ok=%d compile=%d compile_ok=%d backoffs=%d "
                    "skips=%d\n",
                    rank, (const void *)l.proto, l.name, l.source, d(l.line), d(l.ip),
                    d(l.guard_fail), d(l.exec), d(l.exec_success), d(l.compile),
                    d(l.compile_success), d(l.backoffs), d(l.skips));
    }
    done.assign((size_t)site_count, false);
    for (int rank = 1; rank <= 12; rank++) {
        // Every site has a count of at least 1, so up to 12 sites are always printed when any
        // exist.
        int i = next_ranked(site_count, done, [](int k) { return sites[k].count; });
        if (i < 0)
            break;
        const RejectSite &r = sites[i];
        std::printf("[sqjit:stats] reject_site rank=%d proto=%p name=%s source=%s line=%d ip=%d "
                    "count=%d reason=%s\n",
                    rank, (const void *)r.proto, r.name, r.source, d(r.line), d(r.ip), d(r.count),
                    r.reason ? r.reason : "unknown");
    }
    // The report is printed at exit, so stdout is flushed so that the buffered lines are written
    // out.
    std::fflush(stdout);
}
