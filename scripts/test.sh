#!/usr/bin/env bash
# Installs what is needed, builds into $BUILD_DIR (default build/, without debug information: it costs a
# third of the compile time), and runs every test. The tests pick free ports and folders of their own,
# so the suite may run beside a running Zelvin or beside a second run of another build folder:
#
#     BUILD_DIR=build-a scripts/test.sh & BUILD_DIR=build-b scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DZELVIN_DEBUG_INFO=OFF
jobs=$(nproc 2>/dev/null || echo 2)
cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" "$@"
