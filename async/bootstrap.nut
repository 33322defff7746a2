// The script half of the async runtime. It is compiled into the executable,
// and run once when the runtime starts, with the root table as `this`. It
// adds to the `tazu` table the task combinators `all` and `race`, the
// adapter `gio_async` from GIO's callback style to tasks, the two helpers
// with which the bridge gives classes task-returning wrappers of their
// `_async`/`_finish` method pairs.

local tazu = ::tazu;

// Whether a value is a task: a table whose `__tazu_task` is the bool true.
local function is_task(value) {
    if (typeof value != "table" || !("__tazu_task" in value))
        return false;
    local mark = value.__tazu_task;
    return typeof mark == "bool" && mark;
}

// The Gio namespace, imported on first use.
local function gio() {
    local root = ::getroottable();
    return ("Gio" in root) ? root.Gio : ::import("Gio");
}

// A task resolving to an array of the outcomes of `tasks` in their order
// (plain values stand for themselves); the first rejection rejects it.
tazu.all <- function(tasks) {
    local aggregate = tazu.Task();
    local results = array(tasks.len(), null);
    local remaining = tasks.len();
    local function store(index) {
        return function(value) {
            results[index] = value;
            if (--remaining == 0)
                aggregate.resolve(results);
        };
    }
    local function fail(error) {
        aggregate.reject(error);
    }
    foreach (index, element in tasks) {
        if (is_task(element)) {
            element.then(store(index)).catch(fail);
        } else {
            results[index] = element;
            remaining--;
        }
    }
    if (remaining == 0)
        aggregate.resolve(results);
    return aggregate;
}

// A task settled like the first of `tasks` to settle; a plain value met
// before that wins at once.
tazu.race <- function(tasks) {
    local aggregate = tazu.Task();
    local function win(value) {
        aggregate.resolve(value);
    }
    local function lose(error) {
        aggregate.reject(error);
    }
    foreach (element in tasks) {
        if (!is_task(element)) {
            aggregate.resolve(element);
            break;
        }
        element.then(win, lose);
    }
    return aggregate;
}

// Runs a GIO operation in callback style as a task: `initiator(cancellable,
// ready)` starts it, and `finisher(result)` turns the result GIO hands to
// `ready` into the task's value (or its error). Cancelling the task cancels
// the operation through the cancellable.
tazu.gio_async <- function(initiator, finisher) {
    local Gio = gio();
    local task = tazu.Task();
    local cancellable = tazu.new_object(Gio.Cancellable, {});
    tazu.__task_attach_cancellable(task, cancellable);
    local function ready(source, result) {
        try {
            local value = finisher(result);
            if (!task.__done)
                task.resolve(value);
        } catch (error) {
            if (!task.__done)
                task.reject(error);
        }
    }
    initiator(cancellable, ready);
    return task;
}

// The base names B of the class's method pairs B_async and B_finish,
// inherited ones included, each once.
tazu.__find_async_pairs <- function(cls) {
    local found = {};
    foreach (name, member in cls) {
        if (typeof name != "string" || name.len() <= 6 || name.slice(-6) != "_async")
            continue;
        local stem = name.slice(0, -6);
        if ((stem + "_finish") in cls)
            found[stem] <- true;
    }
    local stems = [];
    foreach (stem, unused in found)
        stems.push(stem);
    return stems;
}

// The method installed as B_async over the native B_async_raw. Called with a
// callback (last or next to last argument) it is the native method; called
// without one it returns a task resolving to what B_finish returns. A
// cancellable (or null) in last place is the caller's: cancelling it cancels
// the task.
tazu.__make_async_wrapper <- function(stem, no_cancellable = false) {
    local raw = stem + "_async_raw";
    local finish = stem + "_finish";
    return function(...) {
        local self = this;
        local count = vargv.len();
        if ((count > 0 && typeof vargv[count - 1] == "function") ||
            (count > 1 && typeof vargv[count - 2] == "function"))
            return self[raw].acall([self].extend(vargv));

        local Gio = gio();
        local args = [self].extend(vargv);
        local own = null;
        if (count > 0 && (args.top() == null || args.top() instanceof Gio.Cancellable))
            own = args.pop();
        local function start(cancellable, ready) {
            if (no_cancellable) {
                self[raw].acall((clone args).push(ready));
                return;
            }
            try {
                self[raw].acall((clone args).extend([cancellable, ready]));
            } catch (error) {
                // A method may refuse the cancellable. When it fails without
                // one as well, the first error is the one that says what is
                // wrong with the caller's arguments.
                try {
                    self[raw].acall((clone args).push(ready));
                } catch (retry_error) {
                    throw error;
                }
            }
        }
        local function finished(result) {
            return self[finish](result);
        }
        local task = tazu.gio_async(start, finished);
        // GIO gets the task's cancellable; the caller's own one cancels the
        // task, and with it the operation.
        if (own != null)
            tazu.__task_link_cancellable(task, own);
        return task;
    };
}
