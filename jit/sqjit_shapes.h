// The fixed routines and recognisers of the function shapes (see
// sqjit_shapes.cpp); sqjit_backend.h declares the entry the tiering code
// uses (sqjit_compile_shape) and the precheck.
#pragma once

#include <cstdint>

#include "../squirrel/sqobject.h"
#include "sqjit.h"

struct SQClosure;
struct SQFunctionProto;
struct SQJitNative;

int64_t SQJIT_ABI sqjit_accessor_entry(SQObjectPtr *base, SQObjectPtr *result, SQClosure *closure);
int64_t SQJIT_ABI sqjit_numeric_entry(SQObjectPtr *base, SQObjectPtr *result, SQClosure *closure);
bool sqjit_compile_setter_proto(SQFunctionProto *proto, SQJitNative *native);
bool sqjit_typeof_integer_guard_matches(const SQFunctionProto *proto, SQInteger *param,
                                        SQInteger *body, SQInteger *else_target);
bool sqjit_tail_is_throw_null(const SQFunctionProto *proto, SQInteger i);
bool sqjit_tail_is_only_null_returns(const SQFunctionProto *proto, SQInteger i);
bool sqjit_member_get_value(const SQObjectPtr &object, const SQObjectPtr *key, SQObjectPtr &out);
