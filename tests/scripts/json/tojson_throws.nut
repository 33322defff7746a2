// A _tojson that raises: stringify fails with its own message, and the
// script's error goes to the error handler (standard error).
class Broken {
    function _tojson() { throw "broken on purpose"; }
}
try {
    tazu.json.stringify({ list = [1, Broken()] });
} catch (e) {
    print(e + "\n");
}
print("after\n");
