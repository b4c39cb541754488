#!/usr/bin/env bash
# Installs every package the build, the program and the tests need. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-websockets-dev qt6-httpserver-dev
  qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev qt6-l10n-tools libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev
  libquazip1-qt6-dev libzxing-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with the machine's Node.js; Debian's npm package conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
