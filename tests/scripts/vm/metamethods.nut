// Every metamethod, on a table through its delegate and on class instances:
// when it runs, what it receives, and what its result or error does.
local log = [];
local note = @(text) log.append(text);
local source = null;
local root = getroottable();
local meta = {
    function _get(k) {
        note("_get " + k);
        if (k == "absent") throw null;  // "not found": the lookup goes on
        if (k == "broken") throw "_get failed on " + k;
        return "got " + k;
    }
    function _set(k, v) {
        note("_set " + k + " = " + v);
        if (k == "refused") throw null;
        if (k == "broken") throw "_set failed on " + k;
    }
    function _newslot(k, v) { note("_newslot " + k + " = " + v); }
    function _delslot(k) { note("_delslot " + k); return "removed " + k; }
    function _cloned(src) { note("_cloned from source " + (src == source) + ", this is copy " + (this != source)); }
    function _call(self, a, b) { note("_call this is root " + (self == root) + ", args " + a + " " + b); return a + b; }
    function _add(o) { return "add " + o; }
    function _sub(o) { return "sub " + o; }
    function _mul(o) { return "mul " + o; }
    function _div(o) { return "div " + o; }
    function _modulo(o) { return "mod " + o; }
    function _unm() { return "unm"; }
    function _cmp(o) { return o.rank <=> rank; }
    function _tostring() { return "<t " + rank + ">"; }
    function _typeof() { return "ranked"; }
};
local t = {rank = 1, own = "own value"}.setdelegate(meta);
source = t;
local u = {rank = 2}.setdelegate(meta);

print("own slot: " + t.own + "\n");
print("missing: " + t.foo + "\n");
print("found through the delegate's default delegate, before _get: " + t.len() + "\n");
::absent <- "the root table's absent";
print("not found by _get, found in the root table: " + (function() { return absent; }).call(t) + "\n");
try { t.absent; } catch (e) print("not found anywhere: " + e + "\n");
try { t.broken; } catch (e) print("broken: " + e + "\n");
t.own = "assigned";         // existing slot: no _set
t.fresh = 1;                // missing slot: _set, nothing created
print("fresh created: " + ("fresh" in t) + "\n");
try { t.refused = 2; } catch (e) print("refused: " + e + "\n");
try { t.broken = 3; } catch (e) print("broken set: " + e + "\n");
t.added <- 4;               // new key: _newslot, nothing created
t.own <- "replaced";        // existing key: replaced without _newslot
print("added created: " + ("added" in t) + ", own: " + t.own + "\n");
print("delete: " + delete t.own + ", still there: " + ("own" in t) + "\n");
local copy = clone t;
print("clone keeps the delegate: " + (copy.getdelegate() == meta) + "\n");
print("call: " + t(1, 2) + "\n");
print("arith: " + (t + 1) + ", " + (t - 1) + ", " + (t * 1) + ", " + (t / 1) + ", " + (t % 1) + ", " + (-t) + "\n");
print("compound: " + (function() { local x = t; x += 5; return x; })() + "\n");
print("cmp: " + (t < u) + " " + (t > u) + " " + (t <=> u) + " " + (u <=> t) + "\n");
print("tostring: " + t + " " + t.tostring() + "\n");
print("typeof: " + typeof t + ", type(): " + type(t) + "\n");
foreach (line in log) print("  " + line + "\n");
log.clear();

// A _get that is absent from a table without a delegate.
try { ({}).nothing; } catch (e) print("no delegate: " + e + "\n");
// A right operand's metamethods are not consulted.
try { local r = 1 + t; } catch (e) print("right operand: " + e + "\n");

// Instances: the class provides the metamethods.
class Bag {
    items = null;
    constructor() { items = {a = 1, b = 2}; }
    function _get(k) { note("Bag._get " + k); if (k in items) return items[k]; throw null; }
    function _set(k, v) { note("Bag._set " + k); if (!(k in items)) throw null; items[k] = v; }
    function _newslot(k, v) { note("Bag._newslot " + k); items[k] <- v; }
    function _delslot(k) { note("Bag._delslot " + k); local v = items[k]; delete items[k]; return v; }
    function _nexti(prev) {
        local keys = ["a", "b", "c"];
        local i = prev == null ? 0 : keys.find(prev) + 1;
        while (i < keys.len() && !(keys[i] in items)) i++;
        return i < keys.len() ? keys[i] : null;
    }
    function _call(self, x) { return "Bag called with " + x; }
    function _cloned(src) { items = clone src.items; note("Bag._cloned"); }
}
local bag = Bag();
bag.a = 10;
bag.c <- 30;
local bagcopy = clone bag;
bagcopy.a = 99;
print("bag: " + bag.a + " " + bag.b + " " + bag.c + ", copy: " + bagcopy.a + "\n");
print("bag delete: " + delete bag.b + "\n");
local pairs = "";
foreach (k, v in bag) pairs += " " + k + "=" + v;
print("bag foreach:" + pairs + "\n");
print("bag call: " + bag("x") + "\n");
print("not found by _get, found in the default delegate: " + (bag.getclass() == Bag) + "\n");
try { bag.zzz = 1; } catch (e) print("bag set missing: " + e + "\n");
try { bag.zzz; } catch (e) print("bag get missing: " + e + "\n");
foreach (line in log) print("  " + line + "\n");

// _nexti returning a key its instance cannot give, and missing _nexti.
class BadIter { function _nexti(prev) { return prev == null ? "ghost" : null; } }
try { foreach (k, v in BadIter()) print(k); } catch (e) print("bad _nexti: " + e + "\n");
class NoIter {}
try { foreach (k, v in NoIter()) print(k); } catch (e) print("no _nexti: " + e + "\n");

// Instances without the member metamethods.
class Plain { x = 1; }
local plain = Plain();
try { plain.y <- 2; } catch (e) print("plain <-: " + e + "\n");
try { delete plain.x; } catch (e) print("plain delete: " + e + "\n");
try { plain.y = 2; } catch (e) print("plain set: " + e + "\n");
try { plain(); } catch (e) print("plain call: " + e + "\n");

// _newmember and _inherited run when class bodies are built.
class Base {
    function _newmember(k, v, attrs, isstatic) {
        print("_newmember " + k + " attrs " + (attrs == null ? "none" : attrs.tag) + " static " + isstatic + "\n");
        this.rawset(k, v);
    }
    function _inherited(attrs) { print("_inherited with " + (attrs == null ? "none" : attrs.tag) + "\n"); }
}
class Derived extends Base </ tag = "class" /> {
    </ tag = "member" /> x = 1;
    static s = 2;
    function m() { return x; }
}
print("Derived: " + Derived().m() + " " + Derived.s + "\n");
