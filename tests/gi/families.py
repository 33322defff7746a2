#!/usr/bin/env python3
"""Classifies every callable of the GIMarshallingTests and Regress GIRs by
what the bridge does with it, and prints the family table of README.md.

    tests/gi/families.py build/release/conformance

Per function (namespace functions, constructors, methods and static
functions of classes, records, unions and interfaces; vfuncs and signals
are not calls), by the rules the bridge implements (gi/gi_value.cpp,
gi/gi_invoke.cpp, gi/gi_callback.cpp):

- refused: an in or in-out parameter of a type the bridge does not take
  from scripts ("tazu: unsupported argument type": GType, GList, GSList,
  GHashTable, GError, gunichar), a callback parameter whose callback takes
  a record by value ("tazu: failed to prepare FFI closure for callback
  (unsupported parameter type)"), a record passed by value or a
  caller-allocated array of unknown size (both refused by name: the
  introspection library cannot make such a call safely; an array whose
  length is an in parameter is sized by the count the script passes);
- mended: callable, and relying on one of the mends (the first found is
  named);
- supported: callable as the conversion and invocation rules state.

Functions the library declares but does not define are counted where they
fall; calling one raises the invocation GError.
"""
import sys
import xml.etree.ElementTree as ET
from collections import OrderedDict

NS = {"c": "http://www.gtk.org/introspection/core/1.0",
      "glib": "http://www.gtk.org/introspection/glib/1.0",
      "cc": "http://www.gtk.org/introspection/c/1.0"}
CORE = "{%s}" % NS["c"]
GLIB = "{%s}" % NS["glib"]

NUMERIC = {"gboolean", "gint8", "guint8", "gint16", "guint16", "gint32", "guint32", "gint64",
           "guint64", "gchar", "guchar", "gshort", "gushort", "gint", "guint", "glong", "gulong",
           "gssize", "gsize", "gfloat", "gdouble", "time_t", "off_t", "gintptr", "guintptr",
           "GType"}
REFUSED_IN = {"GType": "GType", "GLib.List": "GList", "GLib.SList": "GSList",
              "GLib.HashTable": "GHashTable", "GLib.Error": "GError", "gunichar": "gunichar"}
FUNDAMENTALS = {"GObject.ParamSpec", "Regress.TestFundamentalObject",
                "Regress.TestFundamentalSubObject"}


class Kinds:
    """What each type name of the loaded GIRs is (class, record, enum ...)."""

    def __init__(self):
        self.kind = {}
        self.callbacks = {}

    def load(self, path):
        root = ET.parse(path).getroot()
        for ns in root.findall(CORE + "namespace"):
            name = ns.get("name")
            for child in ns:
                tag = child.tag.replace(CORE, "").replace(GLIB, "glib:")
                if child.get("name"):
                    full = name + "." + child.get("name")
                    self.kind[full] = tag
                    if tag == "callback":
                        self.callbacks[full] = child
                    if tag == "class" and child.get(GLIB + "fundamental") == "1" \
                            and child.get("parent") is None and name != "GObject":
                        FUNDAMENTALS.add(full)
                    if tag == "class" and child.get("parent") in FUNDAMENTALS:
                        FUNDAMENTALS.add(full)
        return root

    def resolve(self, name, namespace):
        if name is None:
            return None
        if "." in name or name in NUMERIC or name in ("utf8", "filename", "gpointer",
                                                       "gconstpointer", "none", "gunichar",
                                                       "va_list"):
            return name
        return namespace + "." + name


def type_of(node):
    """The <type> or <array> child of a parameter or return value."""
    for child in node:
        if child.tag in (CORE + "type", CORE + "array", CORE + "varargs"):
            return child
    return None


class Callable:
    def __init__(self, node, namespace, kinds, owner):
        self.node = node
        self.ns = namespace
        self.kinds = kinds
        self.name = node.get("name")
        self.owner = owner

    def params(self):
        ps = self.node.find(CORE + "parameters")
        return [] if ps is None else [p for p in ps if p.tag == CORE + "parameter"]

    def full(self, t):
        return self.kinds.resolve(t.get("name"), self.ns)

    def kind(self, t):
        return self.kinds.kind.get(self.full(t))

    def element(self, array):
        return type_of(array)

    def by_value_record(self, t):
        ctype = t.get(CORE.replace("core", "c") + "type") or t.get("{%s}type" % NS["cc"]) or ""
        return self.kind(t) in ("record", "union") and t.tag == CORE + "type" \
            and ctype and not ctype.endswith("*") and self.full(t) != "GLib.Error"

    def classify(self):
        """('refused', message) | ('mended', which) | ('supported', None)."""
        mends = []
        symbol = self.node.get("{%s}identifier" % NS["cc"]) or ""
        inst = self.node.find(CORE + "parameters/" + CORE + "instance-parameter")
        if inst is not None and inst.get("transfer-ownership", "none") == "none" \
                and (symbol.endswith("_unref") or symbol.endswith("_free")):
            return ("refused", "tazu: ... would release or corrupt memory the runtime manages, "
                               "so scripts cannot call it")
        ret = self.node.find(CORE + "return-value")
        rtype = type_of(ret) if ret is not None else None
        for p in self.params():
            t = type_of(p)
            if t is None or t.tag == CORE + "varargs":
                return ("refused", "variadic (not invocable)")
            direction = p.get("direction", "in")
            transfer = p.get("transfer-ownership", "none")
            caller_allocates = p.get("caller-allocates") == "1"
            full = self.full(t) if t.tag == CORE + "type" else None
            if direction != "out":
                if full in REFUSED_IN:
                    return ("refused", "tazu: unsupported argument type (%s)" % REFUSED_IN[full])
                if self.by_value_record(t):
                    return ("refused", "tazu: argument '...': records passed by value are not "
                                       "supported")
                if self.kind(t) == "callback" and not self.callback_supported(self.full(t)):
                    return ("refused", "tazu: failed to prepare FFI closure for callback "
                                       "(unsupported parameter type)")
            if caller_allocates and t.tag == CORE + "array" and t.get("name") is None \
                    and not t.get("fixed-size"):
                params = self.params()
                length = t.get("length")
                if length is None or int(length) >= len(params) \
                        or params[int(length)].get("direction", "in") != "in":
                    return ("refused",
                            "tazu: argument '...': caller-allocated array of unknown size")
                mends.append("caller-allocated array sized by the count the script passes")
            mends += self.mends_of(t, direction, transfer, caller_allocates)
        if rtype is not None:
            mends += self.mends_of(rtype, "return", ret.get("transfer-ownership", "none"), False)
        inst = self.node.find(CORE + "parameters/" + CORE + "instance-parameter")
        if inst is not None and self.kinds.resolve(type_of(inst).get("name"), self.ns) \
                in FUNDAMENTALS:
            mends.append("fundamental instance")
        if mends:
            return ("mended", mends[0])
        return ("supported", None)

    def callback_supported(self, name):
        cb = self.kinds.callbacks.get(name)
        if cb is None:
            return True
        c = Callable(cb, name.split(".")[0], self.kinds, None)
        for p in c.params():
            t = type_of(p)
            if t is not None and c.by_value_record(t):
                return False
        return True

    def callback_mended(self, name):
        cb = self.kinds.callbacks.get(name)
        if cb is None:
            return False
        c = Callable(cb, name.split(".")[0], self.kinds, None)
        ret = type_of(cb.find(CORE + "return-value"))
        rname = c.full(ret) if ret is not None and ret.tag == CORE + "type" else None
        if ret is not None and (ret.tag == CORE + "array" or rname not in
                                NUMERIC | {"none", None} or rname in ("gfloat", "gdouble")):
            return True
        if ret is not None and c.kind(ret) in ("enumeration", "bitfield"):
            return True
        return any(p.get("direction", "in") != "in" for p in c.params())

    def mends_of(self, t, direction, transfer, caller_allocates):
        found = []
        inward = direction in ("in", "inout")
        outward = direction in ("out", "inout", "return")
        if t.tag == CORE + "array":
            name = t.get("name")
            element = self.element(t)
            ename = self.full(element) if element is not None and \
                element.tag == CORE + "type" else None
            ekind = self.kind(element) if element is not None and \
                element.tag == CORE + "type" else None
            if name in ("GLib.Array", "GLib.PtrArray", "GLib.ByteArray"):
                if inward:
                    found.append("GArray/GPtrArray/GByteArray built for real")
                if outward and name in ("GLib.Array", "GLib.ByteArray"):
                    found.append("GArray/GByteArray result converted for real")
                if caller_allocates:
                    found.append("caller-allocated out array")
            else:
                if inward and (ename in NUMERIC or ekind in ("enumeration", "bitfield")) \
                        and ename not in ("guint8", "gint8", "gchar", "guchar"):
                    found.append("numeric C array built for real")
                if inward and transfer in ("full", "container") and \
                        (ename in ("utf8", "filename") or ekind in ("class", "interface",
                                                                    "record")):
                    found.append("vector handed over as fresh copies")
                if t.get("fixed-size") and outward:
                    found.append("fixed-size array read at its size")
                if t.get("fixed-size") and inward:
                    found.append("fixed-size array built for real")
                if caller_allocates:
                    found.append("caller-allocated out array")
            if ekind in ("enumeration", "bitfield") or (
                    element is not None and self.by_value_record(element)):
                found.append("element size of enum/flags/struct arrays")
            if outward and ename == "gunichar":
                found.append("unichar result converted for real")
            return found
        full = self.full(t)
        if full in ("utf8", "filename") and inward and transfer == "full":
            found.append("transfer-full string copy")
        if full == "GObject.Closure" and inward:
            found.append("GClosure from a script function")
        if full in FUNDAMENTALS:
            found.append("fundamental instance")
        if full == "gunichar" and outward:
            found.append("unichar result converted for real")
        if self.kind(t) == "callback" and inward and self.callback_mended(full):
            found.append("callback result/out values converted")
        return found


FAMILIES = [
    # (family, predicate on "<Owner.>name")
    ("booleans", ["boolean"]),
    ("integers (8 to 64 bits, short/int/long/size, time_t)",
     ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "short", "ushort",
      "int_", "uint_", "long", "ulong", "ssize", "size", "time_t", "int_in", "int_out",
      "int_return", "int_inout", "uint_in", "uint_out", "uint_return", "uint_inout",
      "test_int", "test_uint", "test_long", "test_ulong", "test_short", "test_ushort",
      "test_size", "test_ssize", "test_timet", "test_offt", "test_int_value_arg",
      "int_three", "int_one", "int_two"]),
    ("floats and doubles", ["float", "double", "test_float", "test_double"]),
    ("GType values", ["gtype", "test_gtype"]),
    ("strings (utf8, filename)", ["utf8", "filename", "test_utf8", "test_filename",
                                  "test_unichar"]),
    ("C arrays (length, zero-terminated, fixed size)", ["array", "test_array", "test_strv",
                                                         "gstrv", "multi_array"]),
    ("GArray / GPtrArray / GByteArray / GBytes", ["garray", "gptrarray", "bytearray", "gbytes",
                                                 "test_garray", "test_gptrarray",
                                                 "test_bytes", "test_gbytes"]),
    ("GList / GSList", ["glist", "gslist", "test_glist", "test_gslist"]),
    ("GHashTable", ["ghashtable", "test_ghash"]),
    ("GValue", ["gvalue", "return_gvalue", "test_value", "test_int_value", "test_gvalue"]),
    ("GVariant", ["gvariant", "test_gvariant", "variant"]),
    ("GClosure", ["gclosure", "test_closure"]),
    ("GError", ["gerror", "test_gerror", "test_owned_gerror", "test_null_gerror",
                "test_abc_error", "test_unconventional_error", "test_def_error"]),
    ("enums and flags", ["enum", "genum", "flags", "no_type_flags", "test_enum", "test_flags",
                         "test_unsigned_enum", "global_get_flags"]),
    ("records, boxed values and unions", ["boxed_struct", "simple_struct", "pointer_struct",
                                          "union", "test_struct", "test_boxed", "test_simple",
                                          "test_box", "overrides_struct"]),
    ("callbacks (call, async, notified scopes)", ["callback", "test_callback", "test_simple_callback",
                                                  "test_noptr_callback", "test_multi_callback",
                                                  "test_array_callback",
                                                  "test_array_inout_callback",
                                                  "test_async_ready", "test_skip_unannotated",
                                                  "test_obj_instance_method_callback"]),
    # GIMarshallingTests names its three functions on property descriptions
    # param_*; no other function of either library starts so.
    ("fundamental instances and property descriptions", ["test_fundamental", "param_",
                                              "test_value_set_fundamental",
                                              "test_value_get_fundamental",
                                              "test_create_fundamental"]),
]


def family_of(owner, name):
    if owner:
        kind, oname = owner
        if kind in ("record", "union"):
            return "records, boxed values and unions"
        if oname.startswith("TestFundamental") or oname.startswith("ParamSpec"):
            return "fundamental instances and property descriptions"
        return "objects and interfaces (functions, constructors, methods)"
    for family, prefixes in FAMILIES:
        for prefix in prefixes:
            if name == prefix or name.startswith(prefix + "_") or name.startswith(prefix):
                return family
    if name.startswith("object") or name.startswith("interface") or \
            name.startswith("sub_object") or name.startswith("test_obj") or \
            name.startswith("func_obj") or name.startswith("test_sub_obj") or \
            name.startswith("test_interface") or name.startswith("overrides_object") or \
            name.startswith("test_wi_"):
        return "objects and interfaces (functions, constructors, methods)"
    return "other (annotations, constants helpers, misc.)"


def callables(root, kinds):
    for ns in root.findall(CORE + "namespace"):
        nsname = ns.get("name")
        for child in ns:
            tag = child.tag.replace(CORE, "")
            if tag == "function":
                yield nsname, None, child
            elif tag in ("class", "record", "union", "interface"):
                for member in child:
                    mtag = member.tag.replace(CORE, "")
                    if mtag in ("method", "constructor", "function"):
                        yield nsname, (tag, child.get("name")), member


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/release/conformance"
    kinds = Kinds()
    for dep in ("GLib-2.0", "GObject-2.0", "Gio-2.0", "cairo-1.0"):
        kinds.load("/usr/share/gir-1.0/%s.gir" % dep)
    totals = {}
    refusals = {}
    for namespace in ("GIMarshallingTests", "Regress"):
        root = kinds.load("%s/%s-1.0.gir" % (folder, namespace))
        table = OrderedDict()
        for nsname, owner, node in callables(root, kinds):
            if node.get("introspectable") == "0" or node.get("moved-to"):
                continue
            c = Callable(node, nsname, kinds, owner)
            verdict, why = c.classify()
            fam = family_of(owner, node.get("name"))
            row = table.setdefault(fam, {"supported": 0, "mended": {}, "refused": {}})
            if verdict == "supported":
                row["supported"] += 1
            else:
                row[verdict][why] = row[verdict].get(why, 0) + 1
        totals[namespace] = table
    for namespace, table in totals.items():
        print("### %s\n" % namespace)
        print("| family | functions | supported | mended (which mend) | refused (message) |")
        print("|---|---|---|---|---|")
        sums = [0, 0, 0, 0]
        for fam in sorted(table):
            row = table[fam]
            mended = sum(row["mended"].values())
            refused = sum(row["refused"].values())
            total = row["supported"] + mended + refused
            sums = [sums[0] + total, sums[1] + row["supported"], sums[2] + mended,
                    sums[3] + refused]
            mtext = "; ".join("%d %s" % (n, w) for w, n in sorted(row["mended"].items()))
            rtext = "; ".join("%d %s" % (n, w) for w, n in sorted(row["refused"].items()))
            print("| %s | %d | %d | %d%s | %d%s |" % (fam, total, row["supported"], mended,
                                                      " (" + mtext + ")" if mtext else "",
                                                      refused,
                                                      " (" + rtext + ")" if rtext else ""))
        print("| **all** | **%d** | **%d** | **%d** | **%d** |\n" % tuple(sums))


if __name__ == "__main__":
    main()
