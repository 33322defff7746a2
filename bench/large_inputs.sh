#!/usr/bin/env bash
# Benchmarks of large inputs, each printed as a ratio against lua5.4
# measured in the same round (the two runtimes alternate which goes first):
#
#   compile   compiling three generated 5 MB sources without running them:
#             61,000 small functions, one array literal of 577,000 integers,
#             floats and strings, and one straight-line main body of 160,000
#             statements
#   longkeys  inserting and finding 40,000 keys of 240 bytes that share a
#             long prefix, then 40,000 that share a long suffix
#
# and the regular-expression searches of bench/regexp.nut with their own
# times (Lua's patterns are a different language, so there is no peer).
#
#   bench/large_inputs.sh [path-to-tazu]   (default: build/release/tazu)
#
# Knobs: RUNS=5 rounds; PIN_CPU=0 pins every run to that CPU with taskset
# (empty: no pinning); WORK=a directory for the generated sources (default:
# a temporary one). Each program times itself with the CPU clock around the
# measured part, so process start-up is not counted. Installs lua5.4 when
# it is missing. Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
RUNS=${RUNS:-5}
PIN_CPU=${PIN_CPU-0}
tazu=${1:-$root/build/release/tazu}
if [[ ! -x $tazu ]]; then
    bash "$root/tools/build.sh" "$root/build/release" >&2
fi
if ! command -v lua5.4 >/dev/null; then
    sudo=()
    [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    echo "large_inputs.sh: installing lua5.4" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq lua5.4 </dev/null >/dev/null
fi
source "$here/large_sources.sh"
pin=()
if [[ -n $PIN_CPU ]] && command -v taskset >/dev/null && taskset -c "$PIN_CPU" true 2>/dev/null; then
    pin=(taskset -c "$PIN_CPU")
fi
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"

# ---- generated sources: the same program in both languages -----------------
echo "generating sources in $work..." >&2
write_large_sources "$work"
cat >"$work/compile.nut" <<'EOF'
local t = clock();
local f = loadfile(vargv[0]);
print(clock() - t + "\n");
EOF
cat >"$work/compile.lua" <<'EOF'
local t = os.clock()
local f = assert(loadfile(arg[1]))
print(os.clock() - t)
EOF
ls -l "$work"/*.nut "$work"/*.lua | awk '{ printf "  %-40s %9d bytes\n", $9, $5 }' >&2

# ---- rounds ------------------------------------------------------------------
run_tazu() { "${pin[@]}" "$tazu" "$@"; }
run_lua() { "${pin[@]}" lua5.4 "$@"; }

# One line per round and program: name, tazu seconds, lua5.4 seconds.
results=$work/results.txt
: >"$results"
for ((r = 0; r < RUNS; r++)); do
    echo "round $((r + 1))/$RUNS" >&2
    for name in compile:funcs compile:array compile:straight longkeys; do
        case $name in
            compile:*)
                input=${name#compile:}
                targs=("$work/compile.nut" "$work/$input.nut")
                largs=("$work/compile.lua" "$work/$input.lua") ;;
            longkeys)
                targs=("$here/longkeys.nut")
                largs=("$here/longkeys.lua") ;;
        esac
        if ((r % 2)); then
            t=$(run_tazu "${targs[@]}" | tail -n 1); l=$(run_lua "${largs[@]}" | tail -n 1)
        else
            l=$(run_lua "${largs[@]}" | tail -n 1); t=$(run_tazu "${targs[@]}" | tail -n 1)
        fi
        echo "$name $t $l" >>"$results"
    done
done

# Per program: the median time of each runtime and the median of the
# per-round ratios.
sort -k1,1 -s "$results" | awk '
    function median(list, n,   i, j, tmp) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
                tmp = list[j]; list[j] = list[j - 1]; list[j - 1] = tmp
            }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    function flush() {
        if (name != "")
            printf "| %s | %.4f | %.4f | %.3f |\n", name, median(ts, n), median(ls, n), median(rs, n)
    }
    BEGIN { print "| program | tazu (s) | lua5.4 (s) | tazu / lua5.4 |"; print "|---|---:|---:|---:|" }
    $1 != name { flush(); name = $1; n = 0 }
    { n++; ts[n] = $2; ls[n] = $3; rs[n] = $2 / $3 }
    END { flush() }'

echo
echo "regular expressions (tazu alone, CPU seconds per search):"
run_tazu "$here/regexp.nut"
