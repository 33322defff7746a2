#!/usr/bin/env bash
# JSON speed: parses and stringifies a deterministic ~20 MB document (written
# by json_gen.py: records mixing objects, arrays, integers, floats, strings
# with escapes and non-ASCII text) on tazu, python3 (json, with its C
# accelerator) and gjs (JSON.parse / JSON.stringify), alternating which goes
# first, and prints the median time of each step per runtime and the median
# over rounds of tazu's time divided by each peer's time of the same round.
# Each program times only the parse and the stringify (wall clock), not the
# reading of the file or the start-up.
#
#   bench/json.sh [path-to-tazu]     (default: build/release/tazu)
#
# Knobs: RUNS=5 rounds; SIZE=20000000 bytes; PIN_CPU=0 pins every run to that
# CPU with taskset (empty: no pinning). Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
RUNS=${RUNS:-5}
SIZE=${SIZE:-20000000}
PIN_CPU=${PIN_CPU-0}
tazu=${1:-$root/build/release/tazu}
[[ -x $tazu ]] || bash "$root/tools/build.sh" "$root/build/release" >&2
command -v gjs >/dev/null || { echo "json.sh: gjs is missing" >&2; exit 2; }

pin=()
[[ -n $PIN_CPU ]] && command -v taskset >/dev/null && pin=(taskset -c "$PIN_CPU")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/doc.json
python3 "$here/json_gen.py" "$doc" "$SIZE"
echo "document: $(stat -c %s "$doc") bytes, $RUNS rounds"

run() {
    case $1 in
    tazu) "${pin[@]}" "$tazu" "$here/json_bench.nut" "$doc" ;;
    python3) "${pin[@]}" python3 "$here/json_bench.py" "$doc" ;;
    gjs) "${pin[@]}" gjs "$here/json_bench.js" "$doc" ;;
    esac
}

declare -A parse stringify
peers=(tazu python3 gjs)
for ((r = 0; r < RUNS; r++)); do
    order=("${peers[@]}")
    ((r % 2)) && order=(gjs python3 tazu)
    for p in "${order[@]}"; do
        read -r _ pt _ st _ bytes < <(run "$p")
        parse[$p]+="$pt "
        stringify[$p]+="$st "
        echo "round $((r + 1)) $p: parse ${pt}s stringify ${st}s (output $bytes)" >&2
    done
done

python3 - "${parse[tazu]}" "${parse[python3]}" "${parse[gjs]}" \
    "${stringify[tazu]}" "${stringify[python3]}" "${stringify[gjs]}" <<'PY'
import statistics, sys
cols = [list(map(float, a.split())) for a in sys.argv[1:]]
med = statistics.median
print("%-10s %10s %10s %10s %14s %12s" % ("step", "tazu s", "python3 s", "gjs s",
                                          "tazu/python3", "tazu/gjs"))
for name, (t, p, g) in (("parse", cols[0:3]), ("stringify", cols[3:6])):
    rp = med([a / b for a, b in zip(t, p)])
    rg = med([a / b for a, b in zip(t, g)])
    print("%-10s %10.3f %10.3f %10.3f %13.2fx %11.2fx" % (name, med(t), med(p), med(g), rp, rg))
PY
