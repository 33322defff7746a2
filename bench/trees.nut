// trees: allocation-heavy binary trees (binarytrees style).
function bottom_up(depth) {
    if (depth == 0) return [];
    depth--;
    return [bottom_up(depth), bottom_up(depth)];
}

function check(t) {
    if (t.len() == 0) return 1;
    return 1 + check(t[0]) + check(t[1]);
}

local maxdepth = 15;
local total = check(bottom_up(maxdepth + 1));
local longlived = bottom_up(maxdepth);
for (local d = 4; d <= maxdepth; d += 2) {
    local iters = 1;
    for (local k = 1; k <= maxdepth - d + 4; k++) iters *= 2;
    local c = 0;
    for (local i = 1; i <= iters; i++) c += check(bottom_up(d));
    total += c;
}
total += check(longlived);
print("" + total + "\n");
