// A child process driven through Gio.Subprocess's task-returning wrappers:
// input, standard output and standard error through communicate_utf8_async,
// the exit status, a failing wait_check_async, and a long child cancelled.
local Gio = import("Gio");
local run = import("lib/main_loop.nut");
local F = Gio.SubprocessFlags;

local function shell(script, flags) {
    return Gio.Subprocess.new(["/bin/sh", "-c", script, "sh"], flags);
}

async function main() {
    local child = shell("read line; echo \"out: $line\"; echo \"err: $line\" >&2; exit 3",
                        F.stdin_pipe | F.stdout_pipe | F.stderr_pipe);
    local output = await child.communicate_utf8_async("hello\n", null);
    print("stdout: " + output[0]);
    print("stderr: " + output[1]);
    print("exited: " + child.get_if_exited() + ", status " + child.get_exit_status() + "\n");

    // wait_check rejects for a nonzero status, with the spawn-exit GError.
    try {
        await shell("exit 4", F.none).wait_check_async(null);
        print("wait_check passed\n");
    } catch (e) {
        print("wait_check: " + (e instanceof tazu.GError) + " " + e.domain + " " + e.code + "\n");
    }
    print("success: " + (await shell("exit 0", F.none).wait_check_async()) + "\n");

    // Output without input, stderr merged into stdout. A null in last place
    // stands for the cancellable, so the null input is followed by one.
    local merged = await shell("echo a; echo b >&2", F.stdout_pipe | F.stderr_merge)
                             .communicate_utf8_async(null, null);
    print("merged: " + merged[0].len() + " chars, stderr " + merged[1] + "\n");

    // Cancelling the wait of a child that would run for a minute rejects the
    // task with the cancellation table at once; the child is then stopped.
    local sleeper = shell("exec sleep 60", F.none);
    local waiting = sleeper.wait_async();
    local cancelled = tazu.timeout_add(20, @() waiting.cancel("enough"));
    try {
        await waiting;
    } catch (e) {
        print("wait cancelled: " + e.__cancelled + " " + e.reason + ", operation cancelled "
              + waiting.__cancellable.is_cancelled() + "\n");
    }
    sleeper.force_exit();
    await sleeper.wait_async(null);
    print("stopped: signalled " + sleeper.get_if_signaled() + "\n");
}

run(main());
