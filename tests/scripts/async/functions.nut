// Async functions that finish without waiting: their task is settled when
// the call returns, and nothing needs the main loop.
function say(...) {
    local s = "";
    foreach (i, a in vargv)
        s += (i ? " " : "") + a;
    print(s + "\n");
}

async function double(x) {
    return x * 2;
}
local t = double(21);
say("resolved at once", t.__done, t.__has_error, t.__result);

// An error before any await rejects the task; the call itself does not raise.
async function fails() {
    throw "boom";
}
local f = fails();
say("rejected at once", f.__done, f.__has_error, f.__error);

// Awaiting plain values and settled tasks does not suspend.
local plain = { x = 1 };
async function plain_values() {
    local s = await "text";
    local p = await plain;
    local fake = await { __tazu_task = 1 };
    local n = await null;
    local r = await tazu.Task().resolve("settled");
    return [s, p == plain, fake.__tazu_task, n, r];
}
local v = plain_values().__result;
say(v[0], v[1], v[2], v[3], v[4]);

async function awaits_rejected() {
    local failed = tazu.Task().reject("was rejected");
    try {
        await failed;
    } catch (e) {
        return "caught " + e + " " + failed.__rejection_handled;
    }
}
say(awaits_rejected().__result);

// Arguments, defaults, varargs, `this` of methods, nested async calls.
async function defaults(a, b = 10) {
    return a + b;
}
async function variadic(...) {
    return vargv.len();
}
say(defaults(1).__result, defaults(1, 2).__result, variadic(3, 4).__result);
class Counter {
    n = 5;
    async function add(k) {
        return this.n + k;
    }
}
say(Counter().add(3).__result);
async function outer() {
    return (await double(2)) + (await double(3));
}
say(outer().__result);
local lambda = async function() { return "expression"; };
say(lambda().__result);

// A wrong number of arguments is an error of the function, so it rejects.
local wrong = double();
say(wrong.__has_error, wrong.__error);

// The wrapper of an async function.
say(typeof double, typeof tazu.__make_async(print), typeof tazu.__make_async(@() 1)().__tazu_task);
foreach (bad in [1, "f", null]) {
    try {
        tazu.__make_async(bad);
    } catch (e) {
        say(e);
    }
}
