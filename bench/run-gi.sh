#!/usr/bin/env bash
# The GObject-Introspection benchmark row: call overhead (gi_calls.nut against
# gi_calls.js on gjs and gi_calls.py on PyGObject) and the start-up of a
# program that imports Gtk 4.0, against the same peers in the same run.
#
#   bench/run-gi.sh [path-to-tazu]   (default: build/release/tazu, built if missing)
#
# Knobs: GI_RUNS=5 rounds of gi_calls; STARTUP_RUNS=20; PIN_CPU=0 pins every
# run to that CPU (empty: no pinning); REFERENCE_DIR: where the .js and .py
# versions and expected.txt live (default: shared/bench beside the
# repository, else /work/shared/bench). Installs gjs when it is missing;
# PyGObject is the system python3's. Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
GI_RUNS=${GI_RUNS:-5}
STARTUP_RUNS=${STARTUP_RUNS:-20}
if [[ -z ${REFERENCE_DIR:-} ]]; then
    for d in "$root/../shared/bench" /work/shared/bench; do
        [[ -f $d/expected.txt ]] && { REFERENCE_DIR=$(cd "$d" && pwd); break; }
    done
fi
REFERENCE_DIR=${REFERENCE_DIR:-$root/../shared/bench}
PIN_CPU=${PIN_CPU-0}
tazu=${1:-$root/build/release/tazu}
if [[ ! -x $tazu ]]; then
    bash "$root/tools/build.sh" "$root/build/release"
fi
[[ -f $REFERENCE_DIR/expected.txt ]] || { echo "run-gi.sh: no expected.txt in $REFERENCE_DIR" >&2; exit 2; }

if ! command -v gjs >/dev/null; then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends gjs </dev/null >/dev/null || true
fi
pin=()
if [[ -n $PIN_CPU ]] && command -v taskset >/dev/null; then
    pin=(taskset -c "$PIN_CPU")
fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- GObject-Introspection ---------------------------------------------------

# A python3 that has PyGObject: pyenv-style shims come first on PATH and
# usually lack it (or have an unrelated module named gi), the system one has
# it.
find_python_with_gi() {
    local p real
    for p in $(type -ap python3) /usr/bin/python3; do
        real=$("$p" -c 'import sys; print(sys.executable)' 2>/dev/null) || continue
        if "$real" -c 'import gi; gi.require_version("GLib", "2.0"); from gi.repository import GLib' \
            >/dev/null 2>&1; then
            echo "$real"
            return
        fi
    done
}

gi_calls_command() { # runtime
    case $1 in
        tazu) echo "$tazu $here/gi_calls.nut" ;;
        gjs) echo "gjs $REFERENCE_DIR/gi_calls.js" ;;
        PyGObject) echo "$python_gi $REFERENCE_DIR/gi_calls.py" ;;
    esac
}

# Wall time in seconds of one run of the command given as arguments.
time_command() {
    local s e
    s=$(date +%s%N)
    "${pin[@]}" "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    awk -v a="$s" -v b="$e" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

gi_rows() {
    python_gi=$(find_python_with_gi)
    local runtimes=(tazu)
    command -v gjs >/dev/null && runtimes+=(gjs)
    [[ -n $python_gi ]] && runtimes+=(PyGObject)
    local want
    want=$(awk '$1 == "gi_calls" { print $2 }' "$REFERENCE_DIR/expected.txt")
    local err
    err=$(mktemp)
    # Nanoseconds per call, per "runtime measure", one figure per round.
    declare -A per_call
    for ((r = 0; r < GI_RUNS; r++)); do
        echo "gi round $((r + 1))/$GI_RUNS" >&2
        for rt in "${runtimes[@]}"; do
            out=$("${pin[@]}" $(gi_calls_command "$rt") 2>"$err" | tail -n 1) || true
            if [[ $out != "$want" ]]; then
                echo "run-gi.sh: gi_calls on $rt printed '$out', expected '$want': $(head -c 300 "$err")" >&2
                continue
            fi
            while read -r tag measure us count; do
                [[ $tag == gi && -n ${count:-} ]] || continue
                per_call["$rt $measure"]+="$(awk -v u="$us" -v c="$count" 'BEGIN { printf "%.1f", u * 1000 / c }') "
            done <"$err"
        done
    done
    rm -f "$err"

    echo
    echo "| GI measure (ns per call, median of $GI_RUNS) | tazu | gjs | PyGObject | tazu / gjs | tazu / PyGObject |"
    echo "|---|---:|---:|---:|---:|---:|"
    for m in call prop getprop method; do
        declare -A med=()
        for rt in tazu gjs PyGObject; do
            med[$rt]=""
            [[ -n ${per_call["$rt $m"]:-} ]] && med[$rt]=$(tr ' ' '\n' <<<"${per_call["$rt $m"]}" | grep . | median)
        done
        echo "| $m | ${med[tazu]:--} | ${med[gjs]:--} | ${med[PyGObject]:--} | $(ratio "${med[tazu]}" "${med[gjs]}") | $(ratio "${med[tazu]}" "${med[PyGObject]}") |"
    done

    # Start-up of a program that imports Gtk 4.0 and exits, runs interleaved.
    declare -A st
    for ((i = 0; i < STARTUP_RUNS; i++)); do
        st[tazu]+="$(time_command "$tazu" "$here/import_gtk.nut") "
        if command -v gjs >/dev/null; then
            st[gjs]+="$(time_command gjs -c 'imports.gi.versions.Gtk = "4.0"; imports.gi.Gtk;') "
        fi
        if [[ -n $python_gi ]]; then
            st[PyGObject]+="$(time_command "$python_gi" -c 'import gi; gi.require_version("Gtk", "4.0"); from gi.repository import Gtk') "
        fi
    done
    declare -A sm=()
    for rt in tazu gjs PyGObject; do
        sm[$rt]=""
        [[ -n ${st[$rt]:-} ]] && sm[$rt]=$(tr ' ' '\n' <<<"${st[$rt]}" | grep . | median)
    done
    echo
    echo "import Gtk 4.0 start-up (median of $STARTUP_RUNS): tazu ${sm[tazu]}s, gjs ${sm[gjs]:--}s, PyGObject ${sm[PyGObject]:--}s; tazu / gjs $(ratio "${sm[tazu]}" "${sm[gjs]}"), tazu / PyGObject $(ratio "${sm[tazu]}" "${sm[PyGObject]}")"
}


gi_rows
