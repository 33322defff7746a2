// Many coroutines at once: 10,000 async functions (1,000 under the
// sanitizers, which make each far slower) each sleep 0 to 5 ms and then wait
// for one shared task. Every result must arrive exactly once, nothing may be
// left queued or running, and a second run must not leave more memory in use
// than the first did (the sanitizer build checks leaks itself). The time and
// memory figures are printed, not checked.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "proc_status.h"
#include "async_fixture.h"

namespace
{

// TAZU_STRESS_WORKERS, when set, replaces the count (for measuring).
#if defined(__SANITIZE_ADDRESS__)
constexpr int WORKERS = 1000;
constexpr bool HEAP_IS_MEASURABLE = false; // the sanitizer's allocator
#else
constexpr int WORKERS = 10000;
constexpr bool HEAP_IS_MEASURABLE = true;
#endif

size_t heap_in_use()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

const char STRESS_SCRIPT[] = "local shared = tazu.Task();\n"
                             "local seen = array(N, 0);\n"
                             "async function worker(i) {\n"
                             "    local slept = await tazu.sleep(i % 6);\n"
                             "    local s = await shared;\n"
                             "    seen[i]++;\n"
                             "    return i + s + (slept >= 0 ? 0 : 1000000);\n"
                             "}\n"
                             "local tasks = array(N);\n"
                             "for (local i = 0; i < N; i++)\n"
                             "    tasks[i] = worker(i);\n"
                             "tazu.sleep(3).then(function(ms) { shared.resolve(1) });\n"
                             "tazu.all(tasks).then(function(results) {\n"
                             "    local ok = results.len() == N;\n"
                             "    foreach (i, r in results)\n"
                             "        if (r != i + 1 || seen[i] != 1)\n"
                             "            ok = false;\n"
                             "    say(\"ok\", ok, results.len());\n"
                             "    ::done <- true;\n"
                             "});\n";

int worker_count()
{
    const char *text = std::getenv("TAZU_STRESS_WORKERS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : WORKERS;
}

// One stress run with its figures printed and its outcome checked; returns
// the heap in use after it.
size_t stress_run(int workers, const char *label)
{
    size_t heap_before = heap_in_use();
    long rss_before = status_kib("VmRSS:");
    std::clock_t cpu_start = std::clock();
    auto start = std::chrono::steady_clock::now();
    std::string src = "local N = " + std::to_string(workers) + ";\n" + STRESS_SCRIPT;
    AsyncOutcome o = run_with_loop(src, 300000);
    double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;

    size_t heap_after = heap_in_use();
    std::printf("[stress] %s: %d coroutines in %.0f ms (CPU %.0f ms); peak RSS %ld KiB; "
                "RSS before %ld KiB, after %ld KiB",
                label, workers, wall_ms, cpu_ms, status_kib("VmHWM:"), rss_before,
                status_kib("VmRSS:"));
    if (HEAP_IS_MEASURABLE)
        std::printf("; heap in use before %zu bytes, after %zu bytes", heap_before, heap_after);
    std::printf("\n");

    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.out, "ok true " + std::to_string(workers) + "\n");
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.stderr_text, "");
    EXPECT_EQ(o.sources_left, 0);
    EXPECT_EQ(o.coroutines_left, 0);
    return heap_after;
}

TEST(AsyncStress, ManyConcurrentCoroutines)
{
    const int workers = worker_count();
    size_t after_first = stress_run(workers, "first run");
    if (!HEAP_IS_MEASURABLE)
        return;
    // GLib keeps what its main context grew to (the dispatch array, freed
    // list nodes in its slice cache) after the first run, so the second run
    // is the one that shows a leak: anything left per coroutine would add
    // up to megabytes.
    size_t after_second = stress_run(workers, "second run");
    EXPECT_LT(after_second, after_first + 256 * 1024);
}

} // namespace
