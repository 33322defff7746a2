// Default delegates: the methods shared by several built-in types (len,
// tostring, weakref, clear and the raw accessors), the methods of tables,
// classes, instances and weak references, and the argument helpers of the
// other delegate files. Arrays, strings, numbers, closures, generators and
// threads have their own files (sqdelegates_*.cpp). The shared state turns
// each registration list into a table of native closures at start-up.
#include "sqdelegates.h"

#include "sqarray.h"
#include "sqclass.h"
#include "sqdelegates_internal.h"
#include "sqstate.h"
#include "sqtable.h"

// --- Helpers ---

bool sq_aux_checkself(HSQUIRRELVM v, SQInteger rawmask)
{
    if (sq_gettop(v) < 1) {
        v->Raise_Error("wrong number of parameters");
        return false;
    }
    const SQObjectPtr &self = stack_get(v, 1);
    if (!(raw_type(self) & rawmask)) {
        v->Raise_ParamTypeError(0, rawmask, type(self));
        return false;
    }
    return true;
}

bool sq_aux_getint(HSQUIRRELVM v, SQInteger idx, SQInteger &out)
{
    return SQ_SUCCEEDED(sq_getinteger(v, idx, &out));
}

bool sq_aux_slicebounds(HSQUIRRELVM v, SQInteger length, SQInteger startidx, SQInteger endidx,
                        SQInteger &start, SQInteger &end)
{
    // Both indices start within [INT64_MIN, INT64_MAX] and length >= 0, so
    // adding the length to a negative index cannot overflow.
    if (startidx < 0)
        startidx += length;
    if (endidx < 0)
        endidx += length;
    if (endidx < startidx) {
        v->Raise_Error("wrong indexes");
        return false;
    }
    if (endidx > length || startidx < 0) {
        v->Raise_Error("slice out of range");
        return false;
    }
    start = startidx;
    end = endidx;
    return true;
}

// --- Methods shared by several types ---

SQInteger sq_default_len(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_ARRAY | _RT_TABLE | _RT_STRING))
        return SQ_ERROR;
    sq_pushinteger(v, sq_getsize(v, 1));
    return 1;
}

bool sq_nativeclosure_is_default_len(const SQNativeClosure *nc)
{
    return nc && nc->_function == sq_default_len;
}

SQInteger sq_default_tostring(HSQUIRRELVM v)
{
    if (SQ_FAILED(sq_tostring(v, 1)))
        return SQ_ERROR;
    return 1;
}

SQInteger sq_default_weakref(HSQUIRRELVM v)
{
    sq_weakref(v, 1);
    return 1;
}

SQInteger sq_default_clear(HSQUIRRELVM v)
{
    if (SQ_FAILED(sq_clear(v, 1)))
        return SQ_ERROR;
    sq_settop(v, 1);
    return 1;
}

SQInteger sq_default_rawget(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    if (SQ_FAILED(sq_rawget(v, 1)))
        return SQ_ERROR;
    return 1;
}

SQInteger sq_default_rawset(HSQUIRRELVM v)
{
    sq_settop(v, 3);
    if (SQ_FAILED(sq_rawset(v, 1)))
        return SQ_ERROR;
    sq_settop(v, 1);
    return 1;
}

SQInteger sq_default_rawin(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_TABLE | _RT_CLASS | _RT_INSTANCE))
        return SQ_ERROR;
    const SQObjectPtr &self = stack_get(v, 1);
    const SQObjectPtr &key = stack_get(v, 2);
    SQObjectPtr val;
    bool found = false;
    switch (type(self)) {
    case SQT_TABLE: found = _table(self)->Get(key, val); break;
    case SQT_CLASS: found = _class(self)->Get(key, val); break;
    default: found = _instance(self)->Get(key, val); break;
    }
    sq_pushbool(v, found);
    return 1;
}

// --- Tables ---

namespace
{

SQInteger table_rawdelete(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue)))
        return SQ_ERROR;
    return 1;
}

SQInteger table_setdelegate(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    if (SQ_FAILED(sq_setdelegate(v, 1)))
        return SQ_ERROR;
    sq_settop(v, 1);
    return 1;
}

SQInteger table_getdelegate(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getdelegate(v, 1)) ? 1 : SQ_ERROR;
}

// Calls fn(key, value) with `this` = the table for every slot, in iteration
// order, and hands each key, value and result to `each`. The callback may
// change the table: the walk re-reads the node array at every step, so it
// never reads freed memory, but slots added or moved meanwhile may be seen
// twice or not at all.
template <typename Each> bool table_walk(HSQUIRRELVM v, Each each)
{
    SQObjectPtr self = stack_get(v, 1), fn = stack_get(v, 2);
    SQObjectPtr pos(SQInteger(0)), key, val, res;
    SQInteger next;
    while ((next = _table(self)->Next(false, pos, key, val)) != -1) {
        pos = next;
        SQObject args[2] = {key, val};
        if (!sq_aux_callback(v, fn, self, 2, args, res))
            return false;
        each(key, val, res);
    }
    return true;
}

SQInteger table_filter(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_TABLE))
        return SQ_ERROR;
    SQObjectPtr out(SQTable::Create(_ss(v), 0));
    bool ok =
        table_walk(v, [&](const SQObjectPtr &key, const SQObjectPtr &val, const SQObjectPtr &res) {
            if (!sq_isfalse(res))
                _table(out)->NewSlot(key, val);
        });
    if (!ok)
        return SQ_ERROR;
    v->Push(out);
    return 1;
}

SQInteger table_map(HSQUIRRELVM v)
{
    if (!sq_aux_checkself(v, _RT_TABLE))
        return SQ_ERROR;
    SQObjectPtr out(SQArray::Create(_ss(v), 0));
    _array(out)->Reserve(_table(stack_get(v, 1))->CountUsed());
    bool ok = table_walk(v, [&](const SQObjectPtr &, const SQObjectPtr &, const SQObjectPtr &res) {
        _array(out)->Append(res);
    });
    if (!ok)
        return SQ_ERROR;
    v->Push(out);
    return 1;
}

// The keys (or values) of the table in iteration order.
SQInteger table_collect(HSQUIRRELVM v, bool keys)
{
    if (!sq_aux_checkself(v, _RT_TABLE))
        return SQ_ERROR;
    SQTable *t = _table(stack_get(v, 1));
    SQObjectPtr out(SQArray::Create(_ss(v), 0));
    _array(out)->Reserve(t->CountUsed());
    SQObjectPtr pos(SQInteger(0)), key, val;
    SQInteger next;
    while ((next = t->Next(false, pos, key, val)) != -1) {
        pos = next;
        _array(out)->Append(keys ? key : val);
    }
    v->Push(out);
    return 1;
}

SQInteger table_keys(HSQUIRRELVM v)
{
    return table_collect(v, true);
}

SQInteger table_values(HSQUIRRELVM v)
{
    return table_collect(v, false);
}

// --- Classes ---

SQInteger class_getattributes(HSQUIRRELVM v)
{
    sq_settop(v, 2);
    return SQ_SUCCEEDED(sq_getattributes(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger class_setattributes(HSQUIRRELVM v)
{
    sq_settop(v, 3);
    return SQ_SUCCEEDED(sq_setattributes(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger class_instance(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_createinstance(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger class_getbase(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getbase(v, 1)) ? 1 : SQ_ERROR;
}

// newmember(key, value [, attributes [, static]]): the stack is brought to
// exactly class, key, value, attributes before the API call.
SQInteger class_newmember_common(HSQUIRRELVM v, bool raw)
{
    SQBool bstatic = SQFalse;
    if (sq_gettop(v) >= 5)
        sq_tobool(v, 5, &bstatic);
    sq_settop(v, 4);
    SQRESULT r = raw ? sq_rawnewmember(v, 1, bstatic) : sq_newmember(v, 1, bstatic);
    if (SQ_FAILED(r))
        return SQ_ERROR;
    sq_settop(v, 1);
    return 1;
}

SQInteger class_newmember(HSQUIRRELVM v)
{
    return class_newmember_common(v, false);
}

SQInteger class_rawnewmember(HSQUIRRELVM v)
{
    return class_newmember_common(v, true);
}

// --- Instances and weak references ---

SQInteger instance_getclass(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR;
}

SQInteger weakref_ref(HSQUIRRELVM v)
{
    return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR;
}

} // namespace

bool sq_aux_callback(HSQUIRRELVM v, const SQObjectPtr &fn, const SQObject &self, SQInteger nargs,
                     const SQObject *args, SQObjectPtr &res)
{
    if (SQ_FAILED(sq_reservestack(v, nargs + 2)))
        return false;
    v->Push(fn);
    v->Push(self);
    for (SQInteger i = 0; i < nargs; i++)
        v->Push(args[i]);
    if (SQ_FAILED(sq_call(v, nargs + 1, SQTrue, SQFalse))) {
        v->Pop();
        return false;
    }
    res = v->Top();
    v->Pop(2);
    return true;
}

// clang-format off
const SQRegFunction sq_table_delegate_functions[] = {
    {"len", sq_default_len, 1, "t"},
    {"rawget", sq_default_rawget, 2, "t"},
    {"rawset", sq_default_rawset, 3, "t"},
    {"rawdelete", table_rawdelete, 2, "t"},
    {"rawin", sq_default_rawin, 2, "t"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {"clear", sq_default_clear, 1, "."},
    {"setdelegate", table_setdelegate, 2, ".t|o"},
    {"getdelegate", table_getdelegate, 1, "."},
    {"filter", table_filter, 2, "tc"},
    {"map", table_map, 2, "tc"},
    {"keys", table_keys, 1, "t"},
    {"values", table_values, 1, "t"},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// clang-format off
const SQRegFunction sq_class_delegate_functions[] = {
    {"getattributes", class_getattributes, 2, "y."},
    {"setattributes", class_setattributes, 3, "y.."},
    {"rawget", sq_default_rawget, 2, "y"},
    {"rawset", sq_default_rawset, 3, "y"},
    {"rawin", sq_default_rawin, 2, "y"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {"instance", class_instance, 1, "y"},
    {"getbase", class_getbase, 1, "y"},
    {"newmember", class_newmember, -3, "y"},
    {"rawnewmember", class_rawnewmember, -3, "y"},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// clang-format off
const SQRegFunction sq_instance_delegate_functions[] = {
    {"getclass", instance_getclass, 1, "x"},
    {"rawget", sq_default_rawget, 2, "x"},
    {"rawset", sq_default_rawset, 3, "x"},
    {"rawin", sq_default_rawin, 2, "x"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// clang-format off
const SQRegFunction sq_weakref_delegate_functions[] = {
    {"ref", weakref_ref, 1, "r"},
    {"weakref", sq_default_weakref, 1, nullptr},
    {"tostring", sq_default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on
