// setdebughook and enabledebuginfo: the hook receives call, return and line
// events; line events appear only in code compiled while debug information
// is on; null removes the hook.
events <- [];
function hook(kind, src, line, name) {
    events.push(kind.tochar() + ":" + line + ":" + name);
}
function traced() { return 1; }

local plain = compilestring("local a = 1\nreturn a\n", "plain");
enabledebuginfo(true);
local lines = compilestring("local a = 1\nreturn traced()\n", "lines");
enabledebuginfo(false);

setdebughook(hook);
plain();
local first = events;
events = [];
lines();
setdebughook(null);
local second = events;
events = [];
lines();

print("without line information:\n");
foreach (e in first) print("  " + e + "\n");
print("with line information:\n");
foreach (e in second) print("  " + e + "\n");
print("after removing the hook: " + events.len() + " events\n");
try {
    setdebughook();
} catch (e) {
    print("setdebughook(): " + e + "\n");
}
try {
    setdebughook(1);
} catch (e) {
    print("setdebughook(1): " + e + "\n");
}
