#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the
# example script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh build/release
exec build/release/tazu examples/hello.nut
