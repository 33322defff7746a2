// Nothing could resume the main script once suspended: suspending it is an
// error raised at the call, and an uncaught one ends the run with status 1.
try {
    suspend("ignored");
} catch (e) {
    print("caught: " + e + "\n");
}
function deeper() {
    suspend();
    print("not reached\n");
}
deeper();
print("not reached either\n");
