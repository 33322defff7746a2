// Many coroutines at once, from a script: N async functions (10,000; the
// sanitizer build sets TAZU_STRESS_WORKERS to fewer, and
// TAZU_STRESS_SANITIZED) each sleep 0 to 5 ms, then wait for one shared
// task. Every result must arrive exactly once, in two rounds; the second
// round must not raise the process's peak memory much above the first's,
// which it would if a round's coroutines, tasks or queued records stayed
// alive. With TAZU_STRESS_REPORT=1 the time and memory
// figures are printed as well (they are not checked).
local GLib = import("GLib");
local run = import("lib/main_loop.nut");
local N = (getenv("TAZU_STRESS_WORKERS") || "10000").tointeger();
local report = getenv("TAZU_STRESS_REPORT") == "1";
local sanitized = getenv("TAZU_STRESS_SANITIZED") == "1";

// A "Vm...:" figure of /proc/self/status, in KiB.
local function vm_kib(field) {
    local status = GLib.file_get_contents("/proc/self/status");
    local at = status.find(field + ":");
    local rest = status.slice(at + field.len() + 1);
    return rest.slice(0, rest.find("kB")).tointeger();
}

async function round(number) {
    local shared = tazu.Task();
    local seen = array(N, 0);
    async function worker(i) {
        local slept = await tazu.sleep(i % 6);
        local s = await shared;
        seen[i]++;
        return i + s + (slept >= 0 ? 0 : 1000000);
    }
    local start = GLib.get_monotonic_time(), cpu = clock();
    local tasks = array(N);
    for (local i = 0; i < N; i++)
        tasks[i] = worker(i);
    local pending = tasks.filter(@(i, t) !t.__done).len();
    tazu.sleep(3).then(@() shared.resolve(1));
    local results = await tazu.all(tasks);
    local figures = [(GLib.get_monotonic_time() - start) / 1000, ((clock() - cpu) * 1000).tointeger()];
    local wrong = 0;
    foreach (i, r in results) {
        if (r != i + 1 || seen[i] != 1)
            wrong++;
    }
    print(format("round %d: every result once %s, %d wrong, all waited %s\n", number,
                 (results.len() == N && wrong == 0).tostring(), wrong, (pending == N).tostring()));
    return figures;
}

async function main() {
    local before = vm_kib("VmRSS");
    local times = [];
    local peaks = [];
    for (local i = 1; i <= 2; i++) {
        times.push(await round(i));
        // Let the main loop drop the last records, then collect cycles.
        await 10;
        collectgarbage();
        peaks.push(vm_kib("VmHWM"));
    }
    local after = vm_kib("VmRSS");
    local growth = peaks[0] - before;
    // (The sanitizers' allocator holds freed memory back on purpose, and
    // checks leaks itself.)
    if (!sanitized && peaks[1] - peaks[0] > growth / 4 + 1024) {
        print(format("the second round raised the peak by %d KiB, the first by %d KiB\n",
                     peaks[1] - peaks[0], growth));
    }
    if (report) {
        print(format("[stress] %d coroutines: %d ms (CPU %d ms) and %d ms (CPU %d ms); RSS before %d KiB,"
                     + " peak %d KiB after round 1, %d KiB after round 2; RSS after %d KiB\n",
                     N, times[0][0], times[0][1], times[1][0], times[1][1], before, peaks[0], peaks[1],
                     after));
    }
}

run(main(), 300);
