#!/usr/bin/env bash
# The console on a real terminal: tmux runs tazu in a pane of its own
# server, types into it (send-keys) and reads the screen (capture-pane).
#   console.sh <tazu> <scratch directory>
# Checks line editing, "... " continuation of a definition over several
# lines, tab completion of root names and of members, Ctrl-C dropping the
# line being typed, the history recalled
# with the Up arrow and kept in $XDG_STATE_HOME/tazu/history (1,000 lines at
# most), and the exit status of quit() and of end of input. Every wait is
# bounded, so a console that hangs fails the test instead of blocking it.
set -euo pipefail

tazu=$1
work=$2
# Seconds any one expected screen may take to appear (more under the
# sanitizers and on a loaded machine).
limit=${TAZU_TERMINAL_WAIT:-30}

rm -rf "$work"
mkdir -p "$work/home" "$work/state"
# A server of the test's own, even when the test itself runs inside tmux.
unset TMUX
socket=$(mktemp -u /tmp/tazu-console-test.XXXXXX)
tmux=(tmux -S "$socket" -f /dev/null)
trap '"${tmux[@]}" kill-server 2>/dev/null || true; rm -f "$socket"' EXIT

pane=console
screen() { "${tmux[@]}" capture-pane -p -J -t "$pane"; }
fail() {
    echo "FAIL: $*"
    echo "--- screen ---"
    screen || true
    echo "---"
    exit 1
}
type_text() { "${tmux[@]}" send-keys -t "$pane" -l -- "$1"; }
press() { "${tmux[@]}" send-keys -t "$pane" "$@"; }
# Waits until grep with the given options finds the pattern on the screen.
wait_for() {
    local deadline=$((SECONDS + limit))
    until screen | grep -q "$@"; do
        ((SECONDS < deadline)) || fail "no match for grep $*"
        sleep 0.1
    done
}
# Waits for the given number of lines that are exactly the text.
wait_for_count() {
    local text=$1 count=$2 deadline=$((SECONDS + limit))
    until [[ $(screen | grep -cxF -- "$text") -ge $count ]]; do
        ((SECONDS < deadline)) || fail "fewer than $count lines '$text'"
        sleep 0.1
    done
}
start_console() {
    rm -f "$work/status"
    # The shell writes the exit status where the test reads it. With job
    # control (-m) tazu runs as a job of its own in the foreground, as from
    # an interactive shell, so that Ctrl-C reaches tazu and not the shell.
    "${tmux[@]}" new-session -d -x 120 -y 60 -s "$pane" \
        bash -mc 'env HOME="$1/home" XDG_STATE_HOME="$1/state" "$2"; echo $? >"$1/status.new"
                  mv "$1/status.new" "$1/status"; sleep 600' bash "$work" "$tazu"
    wait_for -F "Type 'quit()' to exit."
}
# Waits for the console to end and checks its exit status.
expect_exit() {
    local deadline=$((SECONDS + limit))
    until [[ -f $work/status ]]; do
        ((SECONDS < deadline)) || fail "the console did not end"
        sleep 0.1
    done
    [[ $(cat "$work/status") == "$1" ]] || fail "exit status $(cat "$work/status"), expected $1"
    "${tmux[@]}" kill-session -t "$pane"
}

history="$work/state/tazu/history"

# --- first session: editing, continuation, completion, history ---
start_console
wait_for -xF "TAZU interactive console (Squirrel 320)"
wait_for -x '>> *'

type_text 'x <- {alpha = 1, beta = 2}'
press Enter
# A member after a dot, completed as far as it is unique.
type_text '=x.al'
press Tab
wait_for -xF '>> =x.alpha'
press Enter
wait_for_count 1 1

# A definition over several lines.
type_text 'function twice(a) {'
press Enter
wait_for -x '\.\.\. *'
type_text 'return a * 2'
press Enter
type_text '}'
press Enter
# Completion reads the line editor's state: wait for the new prompt before
# typing what Tab completes (typed ahead, it can reach a busy console).
wait_for -x '>> *'
# A root-table name completed, then the Up arrow recalls the whole line.
type_text '=twi'
press Tab
wait_for -xF '>> =twice'
type_text '(21)'
press Enter
wait_for_count 42 1
press Up
wait_for -xF '>> =twice(21)'
press Enter
wait_for_count 42 2

# Members of a class and of its instances; several candidates are listed.
type_text 'class Point { x = 3; function norm() { return x * x } }'
press Enter
wait_for -x '>> *'
type_text 'p <- Point()'
press Enter
wait_for -x '>> *'
type_text '=p.no'
press Tab
wait_for -xF '>> =p.norm'
type_text '()'
press Enter
wait_for_count 9 1
type_text '=x.'
press Tab
wait_for -E '^alpha +beta$'
press C-u

# An entry that cannot be completed: an empty line ends it with its error.
type_text 'foo(1,'
press Enter
wait_for -x '\.\.\. *'
press Enter
wait_for -F 'interactive line = (1) column = (7) : error expression expected'

# Ctrl-C drops the line being typed and an unfinished entry, and the
# console goes on.
type_text 'dropped <- 1'
press C-c
type_text 'function g() {'
press Enter
wait_for -x '\.\.\. *'
press C-c
type_text '=3 + 4'
press Enter
wait_for_count 7 1
type_text '="dropped" in getroottable()'
press Enter
wait_for_count false 1

type_text 'quit()'
press Enter
expect_exit 0
grep -qF 'dropped <- 1' "$history" && fail "history kept a line dropped with Ctrl-C"

[[ -f $history ]] || fail "no history file at $history"
grep -qxF '=twice(21)' "$history" || fail "history lacks =twice(21): $(cat "$history")"
grep -qxF 'quit()' "$history" || fail "history lacks quit()"

# --- second session: history from the first, capped at 1,000 entries ---
for i in $(seq 1 1500); do echo "=$i"; done >>"$history"
start_console
press Up
wait_for -xF '>> =1500'
press C-u
type_text '=6 * 7'
press Enter
wait_for_count 42 1
# End of input (Ctrl-D on an empty line) ends the console.
press C-d
expect_exit 0
entries=$(($(wc -l <"$history") - 1))
[[ $entries -eq 1000 ]] || fail "history keeps $entries entries, expected 1000"
[[ $(tail -n 1 "$history") == '=6\040*\0407' ]] || fail "last history entry: $(tail -n 1 "$history")"

echo "console on a terminal: all checks passed"
