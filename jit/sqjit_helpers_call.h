// Helpers behind calls made by generated code: the callee lookup of a
// method-call preparation, the boxing of arguments into the VM stack, and
// the call itself, which runs the callee's own generated code on a frame
// that starts at the call's first argument (no interpreter frame is
// pushed). A callee that has no generated code, or whose code fails a
// guard, makes the helper report 0; the caller then leaves through its
// failure exit (function code, which the interpreter runs again from its
// start) or its side exit at the call (loop code, where the interpreter
// makes the call itself). Nothing here ever raises an error.
#pragma once

#include <cstdint>

#include "../squirrel/sqobject.h"
#include "sqjit.h"

struct SQFunctionProto;

// The bounds a native run must stay within, set by the JIT's entry points
// before they run generated code: the end of the running VM's value stack
// (less the interpreter's margin) and the lowest machine-stack address that
// nested native calls may reach; and the end of the highest frame a nested
// call used.
extern SQObjectPtr *sqjit_call_stack_end;
extern uintptr_t sqjit_call_machine_floor;
extern SQObjectPtr *sqjit_call_high_water;

// Sets the bounds for a native run of `vm` whose own frame ends at
// clear_from; at the end of the run, clears what nested calls left in the
// VM stack from there up, and restores the previous bounds (entries never
// nest today, but a restore costs nothing).
struct SQJitCallBounds {
    SQObjectPtr *saved_end;
    uintptr_t saved_floor;
    SQObjectPtr *saved_high_water;
    SQObjectPtr *clear_from;
    SQJitCallBounds(SQVM *vm, SQObjectPtr *clear_from);
    ~SQJitCallBounds();
};

// Whether running the function twice is the same as running it once when
// the first run's result is thrown away: its code writes nothing outside its
// own frame (calls it makes reach only such functions, which generated code
// checks at each call). Function code may call only such functions, since a
// guard that fails after the call makes the interpreter run the caller, and
// with it the call, again.
bool sqjit_proto_replayable(const SQFunctionProto *proto);

// Flags of sqjit_helper_call.
constexpr int64_t SQJIT_CALL_NEEDS_REPLAYABLE = 1;
// After the run, the callee's frame is cleared as the interpreter's return
// clears it (loop code, whose registers the interpreter sees again).
constexpr int64_t SQJIT_CALL_CLEAR_FRAME = 2;

extern "C" {
// base[this_slot] = base[object_slot]; then base[callee_slot] = the member
// `key` found on it without delegates or metamethods (a table's own slot, an
// instance's field or method, a class member). Slots are packed as
// object | this << 8 | callee << 16. 0 when the member is not found so.
int64_t SQJIT_ABI sqjit_helper_prepare_call(SQObjectPtr *base, int64_t slots,
                                            const SQObjectPtr *key);
// base[target] = element `index` of the array base[array] (a weak
// reference read through); 0 when base[array] is not an array or the index
// is out of range.
int64_t SQJIT_ABI sqjit_helper_array_get_boxed(SQObjectPtr *base, int64_t array, int64_t index,
                                               int64_t target);
// base[to] = base[from] (a counted copy).
int64_t SQJIT_ABI sqjit_helper_copy_stack(SQObjectPtr *base, int64_t from, int64_t to);
// Runs the closure in base[callee_slot] natively on the arguments
// base[first], ..., base[first + nargs - 1] (slots packed as callee | first
// << 8 | nargs << 16 | target << 24, target 255 = none) and stores its
// result into base[target]. 0 when the callee is not a closure with generated
// code taking exactly these arguments, when the run would leave the bounds,
// or when the callee's code failed a guard (it then left nothing done).
int64_t SQJIT_ABI sqjit_helper_call(SQObjectPtr *base, int64_t slots, int64_t flags);
// Function code's method call in one step: the callee is the member `key`
// of base[object] found as sqjit_helper_prepare_call finds it, base[first]
// becomes the object (`this`), and the callee runs as by sqjit_helper_call
// (slots packed alike; the callee slot is not written). Only replayable
// callees.
int64_t SQJIT_ABI sqjit_helper_call_member(SQObjectPtr *base, int64_t slots, const SQObjectPtr *key,
                                           int64_t object);
}
