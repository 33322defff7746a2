// Cancelling GIO operations started through the task-returning wrappers:
// reads from a `cat` child's standard output, which stay pending until
// something is written to its input.
local Gio = import("Gio");
local GLib = import("GLib");
local run = import("lib/main_loop.nut");
local P = GLib.PRIORITY_DEFAULT;

local child = Gio.Subprocess.new(["cat"], Gio.SubprocessFlags.stdin_pipe | Gio.SubprocessFlags.stdout_pipe);
local input = child.get_stdin_pipe();
local output = child.get_stdout_pipe();

local function describe(e) {
    if (e instanceof tazu.GError)
        return "GError cancelled " + (e.code == Gio.IOErrorEnum.cancelled);
    if (typeof e == "table" && "__cancelled" in e)
        return "cancellation table, reason " + e.reason;
    return "other error " + e;
}

// Waits until the stream has finished its cancelled operation: GIO still
// calls the ready callback, and a stream takes one operation at a time.
async function settle_stream() {
    while (output.has_pending())
        await 1;
}

async function main() {
    // cancel() on the task: rejected at once with the cancellation table,
    // and the operation's cancellable cancelled; the GError that GIO then
    // hands the finisher is ignored.
    local read = output.read_bytes_async(16, P);
    print("pending: " + !read.__done + ", operation cancellable " + !read.__cancellable.is_cancelled() + "\n");
    read.cancel("no longer needed");
    print("cancel(): done " + read.__done + ", " + describe(read.__error) + ", operation cancelled "
          + read.__cancellable.is_cancelled() + "\n");
    try {
        await read;
    } catch (e) {
        print("await: " + describe(e) + "\n");
    }
    await settle_stream();

    // The stream still works: a line written to cat comes back.
    local echoed = output.read_bytes_async(16, P);
    await input.write_bytes_async(GLib.Bytes.new("ping"), P);
    print("echoed: " + (await echoed).get_data() + "\n");

    // Cancelling the operation's own cancellable ends the operation, and the
    // finisher rejects the task with GIO's cancellation error.
    read = output.read_bytes_async(16, P, null);
    read.__cancellable.cancel();
    try {
        await read;
    } catch (e) {
        print("operation's cancellable: " + describe(e) + "\n");
    }
    await settle_stream();

    // A cancellable of the script's own, in last place, is linked to the
    // task: cancelling it cancels the task and through it the operation.
    local mine = Gio.Cancellable.new();
    read = output.read_bytes_async(16, P, mine);
    print("own cancellable passed to GIO: " + (read.__cancellable != mine) + "\n");
    GLib.timeout_add(P, 10, function() {
        mine.cancel();
        return false;
    });
    try {
        await read;
    } catch (e) {
        print("own cancellable: " + describe(e) + ", operation cancelled " + read.__cancellable.is_cancelled()
              + "\n");
    }
    await settle_stream();

    // One cancelled already: the task is rejected before the call returns.
    read = output.read_bytes_async(16, P, mine);
    print("already cancelled: done " + read.__done + ", " + describe(read.__error) + "\n");
    read.catch(@() null);
    await settle_stream();

    // The callback form with the script's cancellable is the raw method:
    // the callback finishes the operation and meets GIO's error itself.
    local other = Gio.Cancellable.new();
    local heard = tazu.Task();
    output.read_bytes_async(16, P, other, function(stream, result) {
        try {
            stream.read_bytes_finish(result);
            heard.resolve("finished");
        } catch (e) {
            heard.resolve(describe(e));
        }
    });
    other.cancel();
    print("callback form: " + (await heard) + "\n");
    await settle_stream();

    // Cancelling a settled task changes nothing.
    echoed = output.read_bytes_async(16, P);
    await input.write_bytes_async(GLib.Bytes.new("pong"), P);
    local value = await echoed;
    echoed.cancel("too late");
    print("settled: " + value.get_data() + ", still resolved " + !echoed.__has_error + "\n");

    input.close(null);
    await child.wait_async();
    print("cat exited " + child.get_exit_status() + "\n");
}

run(main());
