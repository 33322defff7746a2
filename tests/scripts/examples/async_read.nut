// Runs examples/async_read.nut in child processes, through
// Gio.Subprocess's task-returning wrappers: on a file it reads in time, on
// a missing file, and on a named pipe that nobody writes to, which loses
// the race against a short time limit.
local Gio = import("Gio");
local GLib = import("GLib");
local exe = getenv("TAZU_TEST_EXE");
local fifo = getenv("TAZU_TEST_TMPDIR") + "/pipe";

async function example(...) {
    local child = Gio.Subprocess.new([exe, "../../../examples/async_read.nut"].extend(vargv),
                                     Gio.SubprocessFlags.stdout_pipe | Gio.SubprocessFlags.stderr_pipe);
    local output = await child.communicate_utf8_async(null, null);
    return {out = output[0], err = output[1], status = child.get_exit_status()};
}

async function main() {
    local read = await example("data/three_lines.txt");
    print(read.out + "status " + read.status + ", stderr " + format("%d", read.err.len()) + "\n");

    local missing = await example("data/missing.txt");
    print("missing: " + (missing.out.find("cannot read missing.txt: Error opening file") == 0)
          + ", status " + missing.status + "\n");

    if (system("mkfifo '" + fifo + "'") != 0)
        throw "mkfifo failed";
    local slow = await example(fifo, "200");
    print(slow.out + "status " + slow.status + ", stderr " + format("%d", slow.err.len()) + "\n");
}

local loop = GLib.MainLoop.new(null, false);
main().then(@() loop.quit(), function(e) {
    print("failed: " + e + "\n");
    loop.quit();
});
GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 30, function() {
    print("watchdog: the test did not finish in 30 seconds\n");
    loop.quit();
    return false;
});
loop.run();
