#!/usr/bin/env bash
# Installs what is needed, builds into build/ (without debug information: it costs a third of the
# compile time), and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DZELVIN_DEBUG_INFO=OFF
jobs=$(nproc 2>/dev/null || echo 2)
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" "$@"
