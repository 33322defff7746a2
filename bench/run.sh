#!/usr/bin/env bash
# Benchmark runner: runs the programs of this directory on tazu and on
# lua5.4 (the reference versions in the shared bench directory), checks
# every checksum, and prints per program the median wall time of each
# runtime and the median, over rounds, of the tazu/lua5.4 time ratio of the
# same round; then start-up times and the peak memory of binary trees.
#
#   bench/run.sh [path-to-tazu]      (default: build/release/tazu, built if missing)
#
# Knobs: RUNS=5 rounds; BENCHES="fib sort ..." a subset; PIN_CPU=0 pins
# every run to that CPU with taskset (empty: no pinning); STARTUP_RUNS=20;
# REFERENCE_DIR: where the .lua versions and expected.txt live
# (default: shared/bench beside the repository, else /work/shared/bench).
# Installs lua5.4 and GNU time when they are missing. Not part of the tests.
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

need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
[[ -x /usr/bin/time ]] || need+=(time)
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
