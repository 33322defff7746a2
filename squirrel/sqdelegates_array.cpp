// Array methods of the default delegate: growing and shrinking, slicing,
// searching, the in-place heap sort and the callback methods (map, apply,
// reduce, filter).
//
// Callbacks run script code that may change the array under the method's
// feet: every element access re-reads the array and checks the index, and
// the walks stop at the smaller of the length they started with and the
// current one (so a callback that appends cannot make them endless).
#include "sqarray.h"
#include "sqclosure.h"
#include "sqdelegates.h"
#include "sqdelegates_internal.h"
#include "sqstate.h"

namespace
{

SQArray *self_array(HSQUIRRELVM v)
{
    return _array(stack_get(v, 1));
}

SQInteger array_append(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    self_array(v)->Append(stack_get(v, 2));
    sq_settop(v, 1);
    return 1;
}

SQInteger array_extend(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQArray *a = self_array(v);
    SQArray *other = _array(stack_get(v, 2));
    if (other->Size() > SQ_MAX_ARRAY_SIZE - a->Size())
        return sq_throwerror(v, "array size too large");
    a->Extend(other);
    sq_settop(v, 1);
    return 1;
}

SQInteger array_pop(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger array_top(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQArray *a = self_array(v);
    if (a->Size() == 0)
        return sq_throwerror(v, "top() on a empty array");
    v->Push(SQObjectPtr(a->Top()));
    return 1;
}

SQInteger array_insert(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQInteger idx;
    if (!sq_aux_getint(v, 2, idx))
        return sq_throwerror(v, "wrong type");
    if (!self_array(v)->Insert(idx, stack_get(v, 3)))
        return sq_throwerror(v, "index out of range");
    sq_settop(v, 1);
    return 1;
}

SQInteger array_remove(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQInteger idx;
    if (!sq_aux_getint(v, 2, idx))
        return sq_throwerror(v, "wrong type");
    SQArray *a = self_array(v);
    SQObjectPtr val;
    if (!a->Get(idx, val))
        return sq_throwerror(v, "idx out of range");
    a->Remove(idx);
    v->Push(val);
    return 1;
}

SQInteger array_resize(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQInteger size;
    if (!sq_isnumeric(stack_get(v, 2)) || !sq_aux_getint(v, 2, size))
        return sq_throwerror(v, "size must be a number");
    if (size < 0)
        return sq_throwerror(v, "resizing to negative length");
    if (size > SQ_MAX_ARRAY_SIZE)
        return sq_throwerror(v, "array size too large");
    SQObjectPtr fill;
    if (sq_gettop(v) > 2)
        fill = stack_get(v, 3);
    self_array(v)->Resize(size, fill);
    sq_settop(v, 1);
    return 1;
}

SQInteger array_reverse(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    self_array(v)->Reverse();
    sq_settop(v, 1);
    return 1;
}

SQInteger array_slice(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQArray *a = self_array(v);
    SQInteger top = sq_gettop(v), len = a->Size();
    SQInteger startidx = 0, endidx = len, start, end;
    if (top > 1 && !sq_aux_getint(v, 2, startidx))
        return sq_throwerror(v, "wrong indexes");
    if (top > 2 && !sq_aux_getint(v, 3, endidx))
        return sq_throwerror(v, "wrong indexes");
    if (!sq_aux_slicebounds(v, len, startidx, endidx, start, end))
        return SQ_ERROR;
    SQObjectPtr out(SQArray::Create(_ss(v), end - start));
    SQObjectPtr val;
    for (SQInteger i = start; i < end; i++) {
        a->Get(i, val);
        _array(out)->Set(i - start, val);
    }
    v->Push(out);
    return 1;
}

SQInteger array_find(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQArray *a = self_array(v);
    const SQObjectPtr &wanted = stack_get(v, 2);
    SQObjectPtr val;
    for (SQInteger i = 0; i < a->Size(); i++) {
        a->Get(i, val);
        if (sq_isequal(val, wanted)) {
            sq_pushinteger(v, i);
            return 1;
        }
    }
    return 0;
}

// --- Callback methods ---

// How many arguments (with `this`) a map/apply callback receives: a script
// closure's declared parameter count, a native closure's positive parameter
// check, else 4 (this, element, index, array).
SQInteger callback_arity(const SQObjectPtr &fn)
{
    SQInteger n = 4;
    if (type(fn) == SQT_CLOSURE)
        n = _closure(fn)->_function->parameter_count;
    else if (type(fn) == SQT_NATIVECLOSURE && _nativeclosure(fn)->_nparamscheck > 0)
        n = _nativeclosure(fn)->_nparamscheck;
    return n < 1 ? 1 : n;
}

// Runs fn on element i as map and apply do: `this` = the array, then the
// element, the index and the array as far as the callback's arity goes;
// parameters beyond the fourth get null.
bool map_one(HSQUIRRELVM v, const SQObjectPtr &arr, const SQObjectPtr &fn, SQInteger arity,
             SQInteger i, SQObjectPtr &res)
{
    SQObjectPtr elem;
    _array(arr)->Get(i, elem);
    SQInteger nargs = arity - 1;
    if (nargs <= 3) {
        SQObject args[3] = {elem, SQObjectPtr(i), arr};
        return sq_aux_callback(v, fn, arr, nargs, args, res);
    }
    sqvector<SQObjectPtr> args;
    args.resize((SQUnsignedInteger)nargs);
    args[0] = elem;
    args[1] = SQObjectPtr(i);
    args[2] = arr;
    return sq_aux_callback(v, fn, arr, nargs, args._vals, res);
}

// How far a callback walk goes: the smaller of the length it started with and
// the current one.
inline SQInteger walk_limit(const SQObjectPtr &arr, SQInteger startlen)
{
    SQInteger now = _array(arr)->Size();
    return now < startlen ? now : startlen;
}

SQInteger array_map(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQObjectPtr arr = stack_get(v, 1), fn = stack_get(v, 2), res;
    SQInteger len = _array(arr)->Size(), arity = callback_arity(fn);
    SQObjectPtr out(SQArray::Create(_ss(v), 0));
    _array(out)->Reserve(len);
    for (SQInteger i = 0; i < walk_limit(arr, len); i++) {
        if (!map_one(v, arr, fn, arity, i, res))
            return SQ_ERROR;
        _array(out)->Append(res);
    }
    v->Push(out);
    return 1;
}

SQInteger array_apply(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQObjectPtr arr = stack_get(v, 1), fn = stack_get(v, 2), res;
    SQInteger len = _array(arr)->Size(), arity = callback_arity(fn);
    for (SQInteger i = 0; i < walk_limit(arr, len); i++) {
        if (!map_one(v, arr, fn, arity, i, res))
            return SQ_ERROR;
        _array(arr)->Set(i, res);
    }
    sq_settop(v, 1);
    return 1;
}

SQInteger array_reduce(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQObjectPtr arr = stack_get(v, 1), fn = stack_get(v, 2), acc, elem;
    SQInteger len = _array(arr)->Size(), i = 0;
    if (sq_gettop(v) > 2) {
        acc = stack_get(v, 3);
    } else {
        if (len == 0)
            return 0;
        _array(arr)->Get(0, acc);
        i = 1;
    }
    for (; i < walk_limit(arr, len); i++) {
        _array(arr)->Get(i, elem);
        SQObject args[2] = {acc, elem};
        SQObjectPtr res;
        if (!sq_aux_callback(v, fn, arr, 2, args, res))
            return SQ_ERROR;
        acc = res;
    }
    v->Push(acc);
    return 1;
}

SQInteger array_filter(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SQObjectPtr arr = stack_get(v, 1), fn = stack_get(v, 2), elem, res;
    SQInteger len = _array(arr)->Size();
    SQObjectPtr out(SQArray::Create(_ss(v), 0));
    for (SQInteger i = 0; i < walk_limit(arr, len); i++) {
        _array(arr)->Get(i, elem);
        SQObject args[2] = {SQObjectPtr(i), elem};
        if (!sq_aux_callback(v, fn, arr, 2, args, res))
            return SQ_ERROR;
        if (!sq_isfalse(res))
            _array(out)->Append(elem);
    }
    v->Push(out);
    return 1;
}

// --- Sorting ---

// One sort: the array, the compare function (null for the VM's ordering)
// and the storage the array had when the sort began. A compare function (or
// a _cmp metamethod) that resizes the array ends the sort with an error; a
// sort never keeps a pointer into the storage across a call.
struct SortState {
    SQObjectPtr arr;
    SQObjectPtr fn;
    SQObjectPtr *storage = nullptr;
    SQUnsignedInteger size = 0;

    SQObjectPtr &at(SQInteger i) { return _array(arr)->_values[(SQUnsignedInteger)i]; }
};

bool sort_compare(HSQUIRRELVM v, SortState &s, SQInteger ia, SQInteger ib, SQInteger &ret)
{
    SQObjectPtr a = s.at(ia), b = s.at(ib);
    bool ok;
    SQObjectPtr res;
    if (type(s.fn) == SQT_NULL) {
        ok = v->ObjCmp(a, b, ret);
    } else {
        SQObject args[2] = {a, b};
        ok = sq_aux_callback(v, s.fn, v->_roottable, 2, args, res);
        if (!ok && type(v->_lasterror) != SQT_STRING)
            v->Raise_Error("compare func failed");
    }
    SQArray *arr = _array(s.arr);
    if (arr->_values._vals != s.storage || arr->_values.size() != s.size) {
        v->Raise_Error("array resized during sort operation");
        return false;
    }
    if (!ok || type(s.fn) == SQT_NULL)
        return ok;
    // Integers as they are; a float by its sign (so that a - b works on
    // floats); bools as 0 or 1, as the embedding API reads them.
    switch (type(res)) {
    case SQT_INTEGER: ret = _integer(res); return true;
    case SQT_FLOAT: ret = _float(res) > 0 ? 1 : (_float(res) < 0 ? -1 : 0); return true;
    case SQT_BOOL: ret = _integer(res) ? 1 : 0; return true;
    default:
        v->Raise_Error("numeric value expected as return value of the compare function");
        return false;
    }
}

// Moves the element at root down the heap until it is not smaller than its
// children. The children of node r are 2r and 2r + 1 (so node 0 is its own
// first child): a compare function that orders an element before itself
// makes the step meet itself, which is reported instead of looping.
bool sift_down(HSQUIRRELVM v, SortState &s, SQInteger root, SQInteger bottom)
{
    SQInteger ret, child;
    while (root * 2 <= bottom) {
        SQInteger root2 = root * 2;
        if (root2 == bottom) {
            child = root2;
        } else {
            if (!sort_compare(v, s, root2, root2 + 1, ret))
                return false;
            child = ret > 0 ? root2 : root2 + 1;
        }
        if (!sort_compare(v, s, root, child, ret))
            return false;
        if (ret >= 0)
            break;
        if (root == child) {
            v->Raise_Error("inconsistent compare function");
            return false;
        }
        _Swap(s.at(root), s.at(child));
        root = child;
    }
    return true;
}

SQInteger array_sort(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY))
        return SQ_ERROR;
    SortState s;
    s.arr = stack_get(v, 1);
    if (sq_gettop(v) > 1)
        s.fn = stack_get(v, 2);
    SQArray *a = _array(s.arr);
    SQInteger n = a->Size();
    if (n > 1) {
        s.storage = a->_values._vals;
        s.size = a->_values.size();
        for (SQInteger i = n / 2; i >= 0; i--) {
            if (!sift_down(v, s, i, n - 1))
                return SQ_ERROR;
        }
        for (SQInteger i = n - 1; i >= 1; i--) {
            _Swap(s.at(0), s.at(i));
            if (!sift_down(v, s, 0, i - 1))
                return SQ_ERROR;
        }
    }
    sq_settop(v, 1);
    return 1;
}

} // namespace

bool sq_nativeclosure_is_array_append(const SQNativeClosure *nc)
{
    return nc && nc->_function == array_append;
}

// clang-format off
const SQRegFunction sq_array_delegate_functions[] = {
    {"len", sq_default_len, 1, "a"},
    {"append", array_append, 2, "a"},
    {"push", array_append, 2, "a"},
    {"extend", array_extend, 2, "aa"},
    {"pop", array_pop, 1, "a"},
    {"top", array_top, 1, "a"},
    {"insert", array_insert, 3, "an"},
    {"remove", array_remove, 2, "an"},
    {"resize", array_resize, -2, "an"},
    {"reverse", array_reverse, 1, "a"},
    {"sort", array_sort, -1, "ac"},
    {"slice", array_slice, -1, "ann"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {"clear", sq_default_clear, 1, "."},
    {"map", array_map, 2, "ac"},
    {"apply", array_apply, 2, "ac"},
    {"reduce", array_reduce, -2, "ac."},
    {"filter", array_filter, 2, "ac"},
    {"find", array_find, 2, "a."},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
