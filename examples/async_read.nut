// Reading a file without blocking: an async function awaits
// Gio.File.load_contents_async, raced with tazu.race against a timer. The
// file is the one named on the command line, or this script itself; the
// time limit is the second argument, in milliseconds (two seconds when it
// is left out). The script runs the GLib main loop until the race is over,
// and exits with status 1 when the file could not be read in time.
//
//     tazu examples/async_read.nut [file [milliseconds]]

local GLib = import("GLib");
local Gio = import("Gio");

local path = vargv.len() > 0 ? vargv[0] : getstackinfos(1).src;
local limit = vargv.len() > 1 ? vargv[1].tointeger() : 2000;

// Resolves to a summary of the file once it has been read; a GError (no
// such file, no permission) rejects it.
async function summarize(file) {
    // Without a callback, load_contents_async returns a task: await gives
    // what load_contents_finish returns, the contents and the entity tag.
    local contents = (await file.load_contents_async(null))[0];
    local lines = 0;
    foreach (c in contents) {
        if (c == '\n')
            lines++;
    }
    return format("%s: %d lines, %d bytes", file.get_basename(), lines, contents.len());
}

async function main() {
    local file = Gio.File.new_for_path(path);
    local reading = summarize(file);
    // A sleep is a task that resolves after the time; the handler turns its
    // end into a rejection, so whichever comes first settles the race.
    local timer = tazu.sleep(limit);
    local timeout = timer.then(function() {
        throw format("no answer in %d ms", limit);
    });
    local status = 0;
    try {
        print(await tazu.race([reading, timeout]) + "\n");
    } catch (e) {
        print("cannot read " + file.get_basename() + ": "
              + (e instanceof tazu.GError ? e.message : e) + "\n");
        status = 1;
    }
    // The race is over: stop the timer if the read won. (A read that lost
    // is left to the end of the program.)
    timer.cancel();
    return status;
}

local loop = GLib.MainLoop.new(null, false);
local status = 0;
main().then(function(code) {
    status = code;
    loop.quit();
});
loop.run();
return status;
