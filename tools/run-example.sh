#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the
# example script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build/release
if [[ -x build/release/tazu ]]; then
    exec build/release/tazu examples/hello.nut
fi
echo "Built the engine and its tests. Running scripts arrives with the tazu launcher," \
     "which is not built yet."
