// A call stack deeper than 40 levels lists its innermost 20 and outermost
// 10 levels with one line between them saying how many were left out; the
// locals still cover the innermost ten levels.
function down(n) {
    if (n == 0)
        throw "bottom"
    return 1 + down(n - 1)
}

function middle() {
    return 1 + down(97)
}

middle()
