#!/usr/bin/env bash
# Benchmark runner: runs the programs of this directory on tazu (with the
# JIT off and with TAZU_JIT=1), on lua5.4 and, when it is installed, on
# luajit (the reference versions in the shared bench directory), checks
# every checksum, and prints per program the median wall time of each
# runtime, the median over rounds of the tazu/lua5.4 ratio of the same
# round, the JIT/interpreted ratio of tazu and the luajit/lua5.4 ratio;
# then start-up times and the peak memory of binary trees.
#
#   bench/run.sh [path-to-tazu]      (default: build/release/tazu, built if missing)
#
# Knobs: RUNS=5 rounds; BENCHES="fib sort ..." a subset; PIN_CPU=0 pins
# every run to that CPU with taskset (empty: no pinning); STARTUP_RUNS=20;
# REFERENCE_DIR: where the .lua versions and expected.txt live
# (default: shared/bench beside the repository, else /work/shared/bench).
# Installs lua5.4 and GNU time when they are missing (luajit only when
# LUAJIT=1 asks for it). Not part of the tests.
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
[[ ${LUAJIT:-} == 1 ]] && ! command -v luajit >/dev/null && need+=(luajit)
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

runtimes=(tazu jit lua)
command -v luajit >/dev/null && runtimes+=(luajit)

# The interpreted runs start tazu directly, as lua5.4 is started: the JIT
# switch is cleared from the runner's own environment instead of through
# env(1), whose start would otherwise count in tazu's start-up time.
unset TAZU_JIT
command_for() { # runtime name
    case $1 in
        tazu) echo "$tazu $here/$2.nut" ;;
        jit) echo "env TAZU_JIT=1 $tazu $here/$2.nut" ;;
        lua) echo "lua5.4 $REFERENCE_DIR/$2.lua" ;;
        luajit) echo "luajit $REFERENCE_DIR/$2.lua" ;;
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
    for rt in "${runtimes[@]}"; do
        out=$("${pin[@]}" $(command_for $rt $b) 2>&1 | tail -n 1)
        kind=$rt
        [[ $rt == jit ]] && kind=tazu
        [[ $rt == luajit ]] && kind=lua
        want=$(expected $b $kind)
        if [[ $out != "$want" ]]; then
            echo "run.sh: $b on $rt printed '$out', expected '$want'" >&2
            good=0
        fi
    done
    [[ $b != startup && $good == 1 ]] && ok+=("$b")
done

declare -A times ratio_lua ratio_jit ratio_luajit
for ((r = 0; r < RUNS; r++)); do
    echo "round $((r + 1))/$RUNS" >&2
    for b in "${ok[@]}"; do
        declare -A t=()
        # Alternate the order of the runtimes from round to round.
        order=("${runtimes[@]}")
        ((r % 2)) && order=($(printf '%s\n' "${runtimes[@]}" | tac))
        for rt in "${order[@]}"; do
            t[$rt]=$(time_run $rt $b)
            times[$b,$rt]+="${t[$rt]} "
        done
        ratio_lua[$b]+="$(awk -v a="${t[tazu]}" -v b="${t[lua]}" 'BEGIN { printf "%.4f", a / b }') "
        ratio_jit[$b]+="$(awk -v a="${t[jit]}" -v b="${t[tazu]}" 'BEGIN { printf "%.4f", a / b }') "
        if [[ -n ${t[luajit]:-} ]]; then
            ratio_luajit[$b]+="$(awk -v a="${t[luajit]}" -v b="${t[lua]}" 'BEGIN { printf "%.4f", a / b }') "
        fi
    done
done

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
have_luajit=0
[[ " ${runtimes[*]} " == *" luajit "* ]] && have_luajit=1
if ((have_luajit)); then
    echo "| program | tazu (s) | tazu JIT (s) | luajit (s) | lua5.4 (s) | tazu / lua5.4 | JIT / tazu | luajit / lua5.4 |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
else
    echo "| program | tazu (s) | tazu JIT (s) | lua5.4 (s) | tazu / lua5.4 | JIT / tazu |"
    echo "|---|---:|---:|---:|---:|---:|"
fi
ratios=""
jratios=""
lratios=""
for b in "${ok[@]}"; do
    mr=$(med "${ratio_lua[$b]}")
    mj=$(med "${ratio_jit[$b]}")
    ratios+="$mr "
    jratios+="$mj "
    if ((have_luajit)); then
        ml=$(med "${ratio_luajit[$b]}")
        lratios+="$ml "
        echo "| $b | $(med "${times[$b,tazu]}") | $(med "${times[$b,jit]}") | $(med "${times[$b,luajit]}") | $(med "${times[$b,lua]}") | $mr | $mj | $ml |"
    else
        echo "| $b | $(med "${times[$b,tazu]}") | $(med "${times[$b,jit]}") | $(med "${times[$b,lua]}") | $mr | $mj |"
    fi
done
geomean() { tr ' ' '\n' <<<"$1" | grep . | awk '{ s += log($1); n++ } END { if (n) printf "%.3f", exp(s / n) }'; }
if ((have_luajit)); then
    echo "| geometric mean of ratios | | | | | $(geomean "$ratios") | $(geomean "$jratios") | $(geomean "$lratios") |"
else
    echo "| geometric mean of ratios | | | | $(geomean "$ratios") | $(geomean "$jratios") |"
fi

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

# The GObject-Introspection row (SKIP_GI=1 leaves it out).
if [[ ${SKIP_GI:-0} != 1 ]]; then
    echo
    bash "$here/run-gi.sh" "$tazu"
fi
