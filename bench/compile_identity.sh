#!/usr/bin/env bash
# Proves that two builds of tazu emit the same code: both compile the same
# sources without running them, write each compiled closure to a .cnut file
# (instructions, literals, nested functions, line and local-variable
# information), and the files are compared byte for byte. A source that does
# not compile must fail with the same message in both builds.
#
#   bench/compile_identity.sh REFERENCE-TAZU [TAZU]   (default TAZU: build/release/tazu)
#
# The sources: the three large generated inputs of bench/large_inputs.sh,
# every script of tests/scripts and examples/, and every .nut of bench/.
# Typical use: copy build/release/tazu aside before changing the lexer or
# the compiler, rebuild, then run this with the copy as the reference.
# Prints one line per source that differs and a summary; exits 1 when any
# differs. WORK=a directory for the generated sources and the .cnut files
# (default: a temporary one). Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [[ $# -lt 1 ]]; then
    echo "usage: $0 REFERENCE-TAZU [TAZU]" >&2
    exit 2
fi
reference=$1
tazu=${2:-$root/build/release/tazu}
for bin in "$reference" "$tazu"; do
    if [[ ! -x $bin ]]; then
        echo "compile_identity.sh: $bin is not an executable" >&2
        exit 2
    fi
done
work=${WORK:-$(mktemp -d)}
mkdir -p "$work/sources" "$work/reference" "$work/candidate"

source "$here/large_sources.sh"
echo "generating sources in $work/sources..." >&2
write_large_sources "$work/sources"

# Compiles vargv[0] and writes the closure to vargv[1]; a compile error is
# printed instead, so that the two builds' messages can be compared too.
cat >"$work/dump.nut" <<'EOF'
local f;
try {
    f = loadfile(vargv[0]);
} catch (e) {
    print("compile error: " + e + "\n");
    return;
}
writeclosuretofile(vargv[1], f);
EOF

sources=("$work"/sources/*.nut)
while IFS= read -r -d '' f; do
    sources+=("$f")
done < <(find "$root/tests/scripts" "$root/examples" "$root/bench" -name '*.nut' -print0 2>/dev/null | sort -z)

# Writes what one build makes of a source: OUT.cnut, or OUT.txt with the
# compile error (the standard output of the dump script).
compile_with() {
    local bin=$1 src=$2 out=$3
    rm -f "$out.cnut"
    "$bin" "$work/dump.nut" "$src" "$out.cnut" >"$out.txt" 2>/dev/null || echo "exit status $?" >>"$out.txt"
}

same=0
differ=0
failed_compiles=0
for src in "${sources[@]}"; do
    key=$(printf '%s' "$src" | md5sum | cut -c1-16)
    compile_with "$reference" "$src" "$work/reference/$key"
    compile_with "$tazu" "$src" "$work/candidate/$key"
    ok=1
    cmp -s "$work/reference/$key.txt" "$work/candidate/$key.txt" || ok=0
    if [[ -f $work/reference/$key.cnut || -f $work/candidate/$key.cnut ]]; then
        cmp -s "$work/reference/$key.cnut" "$work/candidate/$key.cnut" 2>/dev/null || ok=0
    else
        failed_compiles=$((failed_compiles + 1))
    fi
    if ((ok)); then
        same=$((same + 1))
    else
        differ=$((differ + 1))
        echo "DIFFERS: $src"
    fi
done
cnut_bytes=$(cat "$work"/reference/*.cnut | wc -c)
echo "$same of ${#sources[@]} sources compile to identical bytes ($failed_compiles of them fail to compile in both with the same message; $cnut_bytes bytes of .cnut compared)"
((differ == 0))
