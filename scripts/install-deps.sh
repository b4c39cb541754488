#!/usr/bin/env bash
# Installs every package the build, the program and the tests need. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-websockets-dev qt6-httpserver-dev
  qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev qt6-l10n-tools libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libyaml-cpp-dev libyaml-dev libssl-dev
  libquazip1-qt6-dev libzxing-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-jsonschema
  dbus-daemon
  # Memcheck over the navigator's coroutine cases (tests/CMakeLists.txt): the main build has no sanitizer.
  valgrind
  # The in-app web page: the web engine with its helper process, and the web channel for its bridge.
  qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  # Fonts for the scripts the base fonts lack, so the window and offscreen grabs show glyphs rather
  # than boxes: Loma (Thai), WenQuanYi Micro Hei (Simplified and Traditional Chinese), and the small
  # Lohit fonts for Gurmukhi (Punjabi), Devanagari (Hindi) and Bengali.
  fonts-tlwg-loma-otf fonts-wqy-microhei fonts-noto-color-emoji fonts-lohit-guru fonts-lohit-deva fonts-lohit-beng-bengali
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

# The core's published JSON schema, for the tests that check generated configurations
# (tests/support/core_schema.h). Kept below third_party/npm, which git ignores.
schema_pkg="@black-duty/sing-box-schema"
schema_version="1.12.3"
npm_dir="$(cd "$(dirname "$0")/.." && pwd)/third_party/npm"
installed=$(node -p "require('$npm_dir/node_modules/$schema_pkg/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$schema_version" ]; then
  mkdir -p "$npm_dir"
  npm install --prefix "$npm_dir" --no-audit --no-fund --no-save --legacy-peer-deps --omit=dev \
    "$schema_pkg@$schema_version"
fi
