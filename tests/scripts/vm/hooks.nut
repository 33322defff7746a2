// The debug hook sees calls, returns and lines; the error handler sees an
// uncaught error before any frame is left.
enabledebuginfo(true);
local code = compilestring("function add(a, b) {\n  local s = a + b;\n  return s;\n}\nreturn add(1, 2);\n", "hooked");
enabledebuginfo(false);
local events = [];
setdebughook(function(event, src, line, name) {
    events.append(event.tochar() + " " + src + ":" + line + " " + name);
});
local r = code();
setdebughook(null);
foreach (e in events) print(e + "\n");
print("result " + r + "\n");

// The hook is not called for its own calls, and an error inside it does not
// stop the program.
local count = 0;
setdebughook(function(event, src, line, name) { count++; if (count == 1) throw "hook failed"; });
local r2 = code();
setdebughook(null);
print("hook ran " + (count > 1) + ", result " + r2 + "\n");

// The error handler runs before the frames are left: it sees the function
// that raised the error on the call stack.
function raiser(x) { local inside = "raiser's local"; throw "raised with " + x; }
seterrorhandler(function(e) {
    local info = getstackinfos(2);
    print("handler: " + e + " in " + info.func + ", locals: " + info.locals.inside + "\n");
});
// Called through a native, so that no trap of this script is active in the
// interpreter invocation that raises.
try { raiser.acall([this, 7]); } catch (e) print("caught after the handler: " + e + "\n");
// With a trap active in the same invocation, the handler is not called.
try { raiser(8); } catch (e) print("caught without the handler: " + e + "\n");
// An error inside the handler itself is not raised further.
seterrorhandler(function(e) { throw "handler failed"; });
try { raiser.acall([this, 9]); } catch (e) print("caught: " + e + "\n");
seterrorhandler(null);
