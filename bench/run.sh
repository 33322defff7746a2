#!/usr/bin/env bash
# Benchmark runner: runs the programs of this directory on tazu and on
# lua5.4 (the reference versions in the shared bench directory), checks
# every checksum, and prints per program the median wall time of each
# runtime and the median, over rounds, of the tazu/lua5.4 time ratio of the
# same round; then start-up times and the peak memory of binary trees; then
# the GObject-Introspection row: call overhead (gi_calls) and the start-up of
# a program that imports Gtk 4.0, against gjs and PyGObject in the same run.
#
#   bench/run.sh [path-to-tazu]      (default: build/release/tazu, built if missing)
#
# Knobs: RUNS=5 rounds; BENCHES="fib sort ..." a subset; PIN_CPU=0 pins
# every run to that CPU with taskset (empty: no pinning); STARTUP_RUNS=20;
# GI_RUNS=5 rounds of gi_calls; SKIP_GI=1 leaves the GI row out; ONLY_GI=1
# runs the GI row alone; REFERENCE_DIR: where the .lua and .js versions and
# expected.txt live (default: shared/bench beside the repository, else
# /work/shared/bench). Installs lua5.4, GNU time and gjs when they are
# missing; PyGObject is the system python3's. Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
RUNS=${RUNS:-5}
STARTUP_RUNS=${STARTUP_RUNS:-20}
ALL="fib intloop sieve mandel closures methods tables sort strings trees gen"
BENCHES=${BENCHES:-$ALL}
if [[ -z ${REFERENCE_DIR:-} ]]; then
    for d in "$root/../shared/bench" /work/shared/bench; do
        [[ -f $d/expected.txt ]] && { REFERENCE_DIR=$(cd "$d" && pwd); break; }
    done
fi
REFERENCE_DIR=${REFERENCE_DIR:-$root/../shared/bench}
PIN_CPU=${PIN_CPU-0}

tazu=${1:-$root/build/release/tazu}
if [[ ! -x $tazu ]]; then
    bash "$root/tools/build.sh" "$root/build/release" >&2
fi
[[ -f $REFERENCE_DIR/expected.txt ]] || { echo "run.sh: no expected.txt in $REFERENCE_DIR" >&2; exit 2; }

SKIP_GI=${SKIP_GI:-0}
ONLY_GI=${ONLY_GI:-0}
GI_RUNS=${GI_RUNS:-5}

need=()
[[ $ONLY_GI == 1 ]] || command -v lua5.4 >/dev/null || need+=(lua5.4)
[[ -x /usr/bin/time ]] || need+=(time)
[[ $SKIP_GI == 1 ]] || command -v gjs >/dev/null || need+=(gjs)
if ((${#need[@]})); then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    echo "run.sh: installing ${need[*]}" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

pin=()
if [[ -n $PIN_CPU ]] && command -v taskset >/dev/null && taskset -c "$PIN_CPU" true 2>/dev/null; then
    pin=(taskset -c "$PIN_CPU")
fi

# The checksum a runtime must print: tazu prints the single-precision
# column where there is one.
expected() { # name runtime
    local name sum sum32
    read -r name sum sum32 < <(grep "^$1 " "$REFERENCE_DIR/expected.txt")
    if [[ $2 == tazu && -n ${sum32:-} ]]; then echo "$sum32"; else echo "$sum"; fi
}

command_for() { # runtime name
    case $1 in
        tazu) echo "$tazu $here/$2.nut" ;;
        lua) echo "lua5.4 $REFERENCE_DIR/$2.lua" ;;
    esac
}

# Wall time of one run in seconds (output discarded).
time_run() {
    local s e
    s=$(date +%s%N)
    "${pin[@]}" $(command_for "$1" "$2") >/dev/null
    e=$(date +%s%N)
    awk -v a="$s" -v b="$e" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

program_rows() {
    echo "checking checksums..." >&2
    ok=()
    for b in $BENCHES startup; do
        good=1
        for rt in tazu lua; do
            out=$("${pin[@]}" $(command_for $rt $b) 2>&1 | tail -n 1)
            want=$(expected $b $rt)
            if [[ $out != "$want" ]]; then
                echo "run.sh: $b on $rt printed '$out', expected '$want'" >&2
                good=0
            fi
        done
        [[ $b != startup && $good == 1 ]] && ok+=("$b")
    done

    declare -A tt lt rr
    for ((r = 0; r < RUNS; r++)); do
        echo "round $((r + 1))/$RUNS" >&2
        for b in "${ok[@]}"; do
            if ((r % 2)); then
                t=$(time_run tazu $b); l=$(time_run lua $b)
            else
                l=$(time_run lua $b); t=$(time_run tazu $b)
            fi
            tt[$b]+="$t "
            lt[$b]+="$l "
            rr[$b]+="$(awk -v a="$t" -v b="$l" 'BEGIN { printf "%.4f", a / b }') "
        done
    done

    echo "| program | tazu (s) | lua5.4 (s) | tazu / lua5.4 |"
    echo "|---|---:|---:|---:|"
    ratios=""
    for b in "${ok[@]}"; do
        mt=$(tr ' ' '\n' <<<"${tt[$b]}" | grep . | median)
        ml=$(tr ' ' '\n' <<<"${lt[$b]}" | grep . | median)
        mr=$(tr ' ' '\n' <<<"${rr[$b]}" | grep . | median)
        ratios+="$mr "
        echo "| $b | $mt | $ml | $mr |"
    done
    geo=$(tr ' ' '\n' <<<"$ratios" | grep . | awk '{ s += log($1); n++ } END { if (n) printf "%.3f", exp(s / n) }')
    echo "| geometric mean of ratios | | | $geo |"

    st=""; sl=""
    for ((i = 0; i < STARTUP_RUNS; i++)); do
        st+="$(time_run tazu startup) "
        sl+="$(time_run lua startup) "
    done
    mst=$(tr ' ' '\n' <<<"$st" | grep . | median)
    msl=$(tr ' ' '\n' <<<"$sl" | grep . | median)
    echo
    echo "start-up (median of $STARTUP_RUNS): tazu ${mst}s, lua5.4 ${msl}s, ratio $(awk -v a="$mst" -v b="$msl" 'BEGIN { printf "%.2f", a / b }')"

    peak() { /usr/bin/time -f %M "${pin[@]}" $(command_for "$1" trees) 2>&1 >/dev/null | tail -n 1; }
    pt=$(peak tazu); pl=$(peak lua)
    echo "peak memory of trees: tazu ${pt} KiB, lua5.4 ${pl} KiB, ratio $(awk -v a="$pt" -v b="$pl" 'BEGIN { printf "%.2f", a / b }')"
}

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
                echo "run.sh: gi_calls on $rt printed '$out', expected '$want': $(head -c 300 "$err")" >&2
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

[[ $ONLY_GI == 1 ]] || program_rows
[[ $SKIP_GI == 1 ]] || gi_rows
