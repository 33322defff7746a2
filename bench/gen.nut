// gen: a two-stage generator pipeline (producer -> filter -> sum).
function producer(n) {
    for (local i = 0; i < n; i++) yield i;
}

function filter(src) {
    foreach (v in src)
        if (v % 3 != 0) yield v;
}

local sum = 0;
foreach (v in filter(producer(3000000))) sum += v % 1000;
print("" + sum + "\n");
