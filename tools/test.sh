#!/usr/bin/env bash
# Installs what is missing, then builds and tests two configurations: an
# optimised one (build/release) and one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize). Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash tools/build.sh build/release
(cd build/release && ctest --output-on-failure -j "$(nproc)")

bash tools/build.sh build/sanitize -DTAZU_SANITIZE=ON
(cd build/sanitize && ctest --output-on-failure -j "$(nproc)")
echo "All tests passed in both configurations."
