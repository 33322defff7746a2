// The members of `tazu` written in script (`all`, `race`, `gio_async` and
// the GIO adapter helpers) before and after their first use: a replacement
// or a deletion made before stays, a reference kept from before reaches the
// runtime's function, and an error raised inside one is an ordinary error
// where it was called, with that function's frame on the call stack.
local kept_all = tazu.all;
local kept_race = tazu.race;
tazu.race = function(tasks) {
    return "own race";
};
delete tazu.gio_async;
print(typeof kept_all + ", gio_async in tazu: " + ("gio_async" in tazu) + "\n");

// The first use.
local both = kept_all([1, tazu.Task().resolve(2), 3]);
print(tazu.race([1]) + ", gio_async in tazu: " + ("gio_async" in tazu) + "\n");
print("all is kept: " + (tazu.all == kept_all) + "\n");
local first = kept_race([tazu.Task(), "plain"]);

try {
    tazu.all(5);
} catch (e) {
    print("caught: " + e + "\n");
}

// The frames below a callback that the runtime's `all` calls.
local seen = null;
tazu.all(class {
    function len() {
        if (seen)
            return 0;
        seen = [];
        for (local level = 1; getstackinfos(level) != null; level++) {
            local info = getstackinfos(level);
            seen.push(info.func + "@" + info.src);
        }
        return 0;
    }
    function _nexti(i) {
        return null;
    }
}());
foreach (frame in seen)
    print("  " + frame + "\n");

local run = import("lib/main_loop.nut");
run(tazu.all([both, first]).then(function(v) {
    print("all: " + v[0][0] + " " + v[0][1] + " " + v[0][2] + ", race: " + v[1] + "\n");
}));
