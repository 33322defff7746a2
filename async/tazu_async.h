// The async runtime: tasks (promise-like tables settled once), async
// functions run as coroutine VMs with `await`, timers and sleeps on the GLib
// main loop, and the `tazu` table that gathers them for scripts. Everything
// here runs on the thread that iterates the default main context.
#pragma once

#include "squirrel.h"

// Creates the `tazu` table in the root table with the task, timer, sleep,
// socket watch and await primitives, and the members the embedded bootstrap
// script defines (`all`, `race`, `gio_async`, the GIO adapter helpers), which
// compile and run it on their first call.
// Also ties the runtime's queued main-loop work to the life of the runtime:
// closing it removes every source it still has queued.
void tazu_async_register(HSQUIRRELVM vm);
// The registry-table key under which registration keeps the runtime's own
// `tazu.__find_async_pairs` function.
constexpr const char *TAZU_BOOTSTRAP_PAIR_FINDER_KEY = "tazu_bootstrap_find_async_pairs";

// Pushes a new pending task.
void tazu_task_push_new(HSQUIRRELVM vm);
// Fills the table on top of the stack with the task fields and delegate.
void tazu_task_init(HSQUIRRELVM vm);
// True when the value at `index` is a table whose raw `__tazu_task` is the
// bool true.
bool tazu_idx_is_task(HSQUIRRELVM vm, SQInteger index);
// Settles the task at `task_index` with the value at `value_index`, as a
// rejection when `is_error` is set. The first settlement wins; handlers and
// awaiting coroutines are scheduled on the main loop, never run here.
void tazu_task_settle(HSQUIRRELVM vm, SQInteger task_index, SQInteger value_index, bool is_error);

// Settles the bound task of a coroutine that has run to its end.
void tazu_async_check_complete(HSQUIRRELVM coroutine);

// What the runtime of `vm` has in flight: GLib sources it queued and not yet
// removed, and coroutines whose task is not yet settled. For tests and
// diagnostics.
SQInteger tazu_async_pending_sources(HSQUIRRELVM vm);
SQInteger tazu_async_running_coroutines(HSQUIRRELVM vm);
