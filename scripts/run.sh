#!/usr/bin/env bash
# Installs what is needed, builds the program (with debug information, without the tests) into
# build-run/, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=build-run scripts/build.sh -DZELVIN_BUILD_TESTS=OFF -DZELVIN_DEBUG_INFO=ON
exec build-run/bin/zelvin "$@"
