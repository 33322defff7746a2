// Files through the task-returning wrappers of Gio.File's `_async` methods,
// in the test's own temporary folder: writing, reading, querying and
// deleting, GErrors caught across `await`, and the callback form.
local Gio = import("Gio");
local GLib = import("GLib");
local run = import("lib/main_loop.nut");
local dir = getenv("TAZU_TEST_TMPDIR");
local P = GLib.PRIORITY_DEFAULT;

local function quoted(text) {
    local out = "";
    foreach (c in text)
        out += c == '\n' ? "\\n" : c.tochar();
    return "\"" + out + "\"";
}

local function gerror(e) {
    return (e instanceof tazu.GError) ? format("GError %s %d", e.domain, e.code) : "not a GError: " + e;
}

async function main() {
    local file = Gio.File.new_for_path(dir + "/notes.txt");

    // Create, write, close: each step a task.
    local stream = await file.create_async(Gio.FileCreateFlags.none, P);
    print("created: " + (stream instanceof Gio.FileOutputStream) + "\n");
    local written = await stream.write_bytes_async(GLib.Bytes.new("first line\n"), P);
    print("written: " + written + "\n");
    print("closed: " + (await stream.close_async(P)) + "\n");

    // Creating it again fails with G_IO_ERROR_EXISTS, thrown at the await.
    try {
        await file.create_async(Gio.FileCreateFlags.none, P, null);
        print("created twice\n");
    } catch (e) {
        print("create again: " + gerror(e) + " exists=" + (e.code == Gio.IOErrorEnum.exists) + "\n");
    }

    local loaded = await file.load_contents_async();
    print("loaded: " + loaded.len() + " values, contents " + quoted(loaded[0]) + "\n");

    // Replace the contents, keeping no backup; the new etag comes back.
    local etag = await file.replace_contents_async("one\ntwo\nthree\n", null, false,
                                                   Gio.FileCreateFlags.none, null);
    // (Its value is made of the modification time, which a coarse clock may
    // leave unchanged.)
    print("etag: " + typeof etag + " " + (etag.len() > 0) + "\n");
    print("reloaded: " + quoted((await file.load_contents_async(null))[0]) + "\n");

    local info = await file.query_info_async("standard::size,standard::name",
                                             Gio.FileQueryInfoFlags.none, P, null);
    print("info: " + info.get_name() + " " + info.get_size() + " bytes\n");

    // Two reads at once, gathered by tazu.all in their order.
    local other = Gio.File.new_for_path(dir + "/other.txt");
    await other.replace_contents_async("other", null, false, Gio.FileCreateFlags.none, null);
    local both = await tazu.all([file.load_contents_async(), other.load_contents_async()]);
    print("both: " + both.map(@(r) r[0].len()).reduce(@(a, b) a + " " + b) + "\n");

    // The callback form is the raw method: it returns nothing, and the
    // callback finishes the operation itself.
    local heard = tazu.Task();
    local returned = other.load_contents_async(null, function(source, result) {
        heard.resolve(source.load_contents_finish(result)[0]);
    });
    print("callback form: returned " + returned + ", heard " + (await heard) + "\n");

    print("deleted: " + (await other.delete_async(P)) + "\n");
    await file.delete_async(P, null);
    try {
        await file.load_contents_async(null);
    } catch (e) {
        print("load deleted: " + gerror(e) + " not_found=" + (e.code == Gio.IOErrorEnum.not_found) + "\n");
    }
    try {
        await Gio.File.new_for_path(dir + "/no/such/dir").query_info_async("*",
                                                                          Gio.FileQueryInfoFlags.none, P);
    } catch (e) {
        print("query missing: " + gerror(e) + "\n");
    }
    // A bad argument is reported as such, not as the arity error of the
    // attempt without a cancellable that follows a refused call.
    try {
        file.query_info_async(123, Gio.FileQueryInfoFlags.none, P);
    } catch (e) {
        print("bad argument: " + e + "\n");
    }
    // An uncaught GError rejects the async function's task with it.
    local failing = (async function() {
        return await other.load_contents_async();
    })();
    try {
        await failing;
    } catch (e) {
        print("rejected task: " + gerror(e) + " " + failing.__has_error + "\n");
    }
    local left = [];
    local children = Gio.File.new_for_path(dir).enumerate_children("standard::name", Gio.FileQueryInfoFlags.none, null);
    for (local i = children.next_file(null); i != null; i = children.next_file(null))
        left.push(i.get_name());
    print("left in the folder: " + left.len() + "\n");
}

run(main());
