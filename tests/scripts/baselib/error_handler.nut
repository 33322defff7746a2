// seterrorhandler: the handler sees errors that escape a nested call made
// with error reporting (closure call, acall, a thread's call), not errors the
// script catches in its own frames, nor those of pcall and pacall. An
// uncaught error reaches it last, before the script fails.
seterrorhandler(function(e) { print("handler saw: " + e + "\n"); });

try {
    throw "caught by the script";
} catch (e) {
    print("caught: " + e + "\n");
}
function fails() { throw "inside " + this.how; }
foreach (how in ["call", "pcall", "acall", "pacall"]) {
    local self = {how = how};
    try {
        if (how == "call" || how == "pcall")
            fails[how](self);
        else
            fails[how]([self]);
    } catch (e) {
        print(how + " raised: " + e + "\n");
    }
}
foreach (arg in [1, "text", {}]) {
    try {
        seterrorhandler(arg);
    } catch (e) {
        print("seterrorhandler(" + type(arg) + "): " + e + "\n");
    }
}
try {
    seterrorhandler();
} catch (e) {
    print("seterrorhandler(): " + e + "\n");
}
throw "escapes to the host";
