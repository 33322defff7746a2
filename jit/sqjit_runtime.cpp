// JIT runtime: per-prototype state. Nothing is compiled yet, so a prototype
// never carries JIT state and releasing it has nothing to drop.
#include "sqjit.h"

#include "../squirrel/sqfuncproto.h"

void sqjit_release_proto(SQFunctionProto *proto)
{
    proto->jit_state = nullptr;
}
