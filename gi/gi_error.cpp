// The GError class: every GError that reaches a script, thrown by a failed
// call or carried as a value, becomes an instance of this one class, kept as
// `GError` in the `tazu` table and as `tazu_gerror_class` in the registry
// table. Pushing reads the native error and never takes it; throwing frees it.
#include <cstdio>

#include "tazu_gi.h"

namespace
{

constexpr const char *CLASS_KEY = "tazu_gerror_class";
constexpr size_t TEXT_LIMIT = 1024; // the text form is cut to 1023 bytes

// Turns [target, value] at the top of the stack into [target, name, value].
void put_key_under_value(HSQUIRRELVM vm, const char *name)
{
    sq_pushstring(vm, name, -1);
    sq_push(vm, -2);
    sq_remove(vm, -3);
}

// Sets member `name` of the instance below the value on top; pops the value.
void set_member(HSQUIRRELVM vm, const char *name)
{
    put_key_under_value(vm, name);
    sq_set(vm, -3);
}

// constructor(domain, code, message): each argument given is stored as it is.
SQInteger gerror_constructor(HSQUIRRELVM vm)
{
    static const char *const members[] = {"domain", "code", "message"};
    SQInteger given = sq_gettop(vm) - 1;
    for (SQInteger i = 0; i < given && i < 3; i++) {
        sq_pushstring(vm, members[i], -1);
        sq_push(vm, 2 + i);
        if (SQ_FAILED(sq_set(vm, 1)))
            return SQ_ERROR;
    }
    return 0;
}

// Reads member `name` of the instance at index 1 as a string, or null.
const char *string_member(HSQUIRRELVM vm, const char *name)
{
    const char *text = nullptr;
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_get(vm, 1))) {
        if (sq_gettype(vm, -1) != SQT_STRING || SQ_FAILED(sq_getstring(vm, -1, &text)))
            text = nullptr;
        // The string stays alive in the instance after the pop.
        sq_pop(vm, 1);
    }
    return text;
}

SQInteger gerror_tostring(HSQUIRRELVM vm)
{
    const char *domain = string_member(vm, "domain");
    const char *message = string_member(vm, "message");
    SQInteger code = 0;
    sq_pushstring(vm, "code", -1);
    if (SQ_SUCCEEDED(sq_get(vm, 1))) {
        if (sq_gettype(vm, -1) != SQT_INTEGER || SQ_FAILED(sq_getinteger(vm, -1, &code)))
            code = 0;
        sq_pop(vm, 1);
    }
    char text[TEXT_LIMIT];
    int n = std::snprintf(text, sizeof text, "%s:%lld: %s", domain ? domain : "(no-domain)",
                          static_cast<long long>(code), message ? message : "(no-message)");
    if (n < 0)
        n = 0;
    sq_pushstring(vm, text, n < static_cast<int>(sizeof text) ? n : sizeof text - 1);
    return 1;
}

// Adds a normal slot `name` to the class below the value on top.
void new_member(HSQUIRRELVM vm, const char *name)
{
    put_key_under_value(vm, name);
    sq_newslot(vm, -3, SQFalse);
}

} // namespace

void tazu_gerror_register(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_newclass(vm, SQFalse);
    sq_pushstring(vm, "", 0);
    new_member(vm, "domain");
    sq_pushinteger(vm, 0);
    new_member(vm, "code");
    sq_pushstring(vm, "", 0);
    new_member(vm, "message");
    sq_newclosure(vm, gerror_constructor, 0);
    sq_setnativeclosurename(vm, -1, "constructor");
    new_member(vm, "constructor");
    sq_newclosure(vm, gerror_tostring, 0);
    sq_setnativeclosurename(vm, -1, "_tostring");
    new_member(vm, "_tostring");

    sq_pushregistrytable(vm);
    sq_pushstring(vm, CLASS_KEY, -1);
    sq_push(vm, -3);
    sq_rawset(vm, -3);
    sq_pop(vm, 1);

    sq_pushroottable(vm);
    sq_pushstring(vm, "tazu", -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_TABLE) {
        sq_pushstring(vm, "GError", -1);
        sq_push(vm, -4);
        sq_newslot(vm, -3, SQFalse);
    }
    sq_settop(vm, top);
}

void tazu_gerror_push(HSQUIRRELVM vm, const GError *error)
{
    if (!error) {
        sq_pushnull(vm);
        return;
    }
    const char *message = error->message ? error->message : "";
    bool made = false;
    sq_pushregistrytable(vm);
    sq_pushstring(vm, CLASS_KEY, -1);
    if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        if (sq_gettype(vm, -1) == SQT_CLASS && SQ_SUCCEEDED(sq_createinstance(vm, -1)))
            made = true;
        sq_remove(vm, -2); // the class, or whatever was stored under the key
    }
    sq_remove(vm, -2); // the registry table
    if (!made) {
        sq_pushstring(vm, message, -1);
        return;
    }
    const char *domain = error->domain ? g_quark_to_string(error->domain) : nullptr;
    sq_pushstring(vm, domain ? domain : "", -1);
    set_member(vm, "domain");
    sq_pushinteger(vm, error->code);
    set_member(vm, "code");
    sq_pushstring(vm, message, -1);
    set_member(vm, "message");
}

SQRESULT tazu_gerror_throw(HSQUIRRELVM vm, GError *error, const char *fallback_message)
{
    if (!error)
        return sq_throwerror(vm, fallback_message ? fallback_message : "unknown GError");
    tazu_gerror_push(vm, error);
    g_error_free(error);
    return sq_throwobject(vm);
}

bool tazu_gerror_instance_is(HSQUIRRELVM vm, SQInteger index)
{
    SQInteger top = sq_gettop(vm);
    SQInteger absolute = index < 0 ? top + index + 1 : index;
    if (sq_gettype(vm, absolute) != SQT_INSTANCE || SQ_FAILED(sq_getclass(vm, absolute)))
        return false;
    sq_pushregistrytable(vm);
    sq_pushstring(vm, CLASS_KEY, -1);
    bool same = SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == SQT_CLASS;
    if (same) {
        sq_remove(vm, -2); // [class of the instance, GError class]
        same = sq_cmp(vm) == 0;
    }
    sq_settop(vm, top);
    return same;
}

void tazu_gerror_read(HSQUIRRELVM vm, SQInteger index, const char **domain, SQInteger *code,
                      const char **message)
{
    SQInteger top = sq_gettop(vm);
    SQInteger absolute = index < 0 ? top + index + 1 : index;
    *domain = nullptr;
    *message = nullptr;
    *code = 0;
    sq_pushstring(vm, "domain", -1);
    if (SQ_SUCCEEDED(sq_get(vm, absolute)) && sq_gettype(vm, -1) == SQT_STRING)
        sq_getstring(vm, -1, domain);
    sq_settop(vm, top);
    sq_pushstring(vm, "code", -1);
    if (SQ_SUCCEEDED(sq_get(vm, absolute)) && sq_gettype(vm, -1) == SQT_INTEGER)
        sq_getinteger(vm, -1, code);
    sq_settop(vm, top);
    sq_pushstring(vm, "message", -1);
    if (SQ_SUCCEEDED(sq_get(vm, absolute)) && sq_gettype(vm, -1) == SQT_STRING)
        sq_getstring(vm, -1, message);
    sq_settop(vm, top);
}
