// closures: calls through closures that read and write captured variables,
// and closure creation.
local function make_adder(k) {
    return function(x) { return x + k; };
}

local function make_counter() {
    local c = 0;
    return function() {
        c++;
        return c;
    };
}

local n = 9000000, m = 3000000, total = 0;
local adders = array(10);
for (local i = 0; i < 10; i++) adders[i] = make_adder(i);
local counter = make_counter();
for (local i = 0; i < n; i++) {
    local f = adders[i % 10];
    total += f(i) + counter();
}
for (local i = 0; i < m; i++) {
    local f = make_adder(i);
    total += f(i);
}
print("" + total + "\n");
