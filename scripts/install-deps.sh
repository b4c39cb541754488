#!/usr/bin/env bash
# Installs every package the build, the program and the tests need. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-websockets-dev qt6-httpserver-dev
  qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev qt6-l10n-tools libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libyaml-cpp-dev libyaml-dev libssl-dev
  # The core's file capabilities (TUN mode for a normal user) and the tools that set them.
  libcap-dev libcap2-bin
  libquazip1-qt6-dev libzxing-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-jsonschema
  dbus-daemon
  # Secrets go into the desktop's keyring through QtKeychain, which reaches the Secret Service through
  # libsecret; the tests start their own GNOME Keyring on their own bus and read its items back with
  # secret-tool.
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring libsecret-tools
  # Memcheck over the navigator's coroutine cases (tests/CMakeLists.txt): the main build has no sanitizer.
  valgrind
  # A virtual display for scripts/measure-rest.sh, which also measures the program under a window system,
  # and for the first-run test, which walks the real window with the keys xdotool sends.
  xvfb xdotool
  # The in-app web page: the web engine with its helper process, and the web channel for its bridge.
  qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  # Qt's own texts (file dialogs, standard buttons) in the program's languages.
  qt6-translations-l10n
  # A real WebDAV server (the web server's DAV modules and its password tool) for the backup tests,
  # started by them on 127.0.0.1 with a configuration of their own.
  apache2 apache2-utils
  # The TUN tests make a second network namespace joined by a veth pair (iproute2, util-linux's
  # unshare and nsenter, procps' sysctl).
  iproute2 util-linux procps
  # The desktop proxy settings the system proxy goes into, and the tools the tests set them with:
  # GSettings on dconf (served on the tests' own message bus) and KDE's kioslaverc tools.
  libglib2.0-bin gsettings-desktop-schemas dconf-service dconf-gsettings-backend libkf5config-bin dbus-bin
  # The desktop's own link opener and its desktop-entry cache tool, which the link tests open links with.
  xdg-utils desktop-file-utils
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
# The address-to-country tables the build compiles the shipped GeoIP rule sets from (CC BY 4.0 by
# the NRO). Pinned: a new version changes what ships, and the date it carries is named in the README
# and on the About page.
geoip_pkg="@ip-location-db/geo-whois-asn-country"
geoip_version="2.3.2026061719"
# Both in one install: npm drops from the folder what an install does not name.
stale=false
for pinned in "$schema_pkg@$schema_version" "$geoip_pkg@$geoip_version"; do
  installed=$(node -p "require('$npm_dir/node_modules/${pinned%@*}/package.json').version" 2>/dev/null || true)
  if [ "$installed" != "${pinned##*@}" ]; then stale=true; fi
done
if $stale; then
  mkdir -p "$npm_dir"
  npm install --prefix "$npm_dir" --no-audit --no-fund --no-save --legacy-peer-deps --omit=dev \
    "$schema_pkg@$schema_version" "$geoip_pkg@$geoip_version"
fi

# The core service is a Go program; its go.mod names the oldest Go it builds with. Debian's own Go
# is older, so Go is not installed here: the script only says what is missing.
need_go=$(sed -n 's/^go \([0-9.]*\)$/\1/p' "$(dirname "$0")/../service/go.mod")
go_bin=$(command -v go || true)
[ -z "$go_bin" ] && [ -x /usr/local/go/bin/go ] && go_bin=/usr/local/go/bin/go
if [ -z "$go_bin" ]; then
  echo "Go ${need_go} or newer is needed to build the core service (service/) and is not installed." >&2
  echo "Install it from https://go.dev/dl/ (for example into /usr/local/go) and put its bin folder on PATH." >&2
  exit 1
fi
have_go=$("$go_bin" env GOVERSION | sed 's/^go//')
if [ "$(printf '%s\n%s\n' "$need_go" "$have_go" | sort -V | head -n1)" != "$need_go" ]; then
  echo "The core service needs Go ${need_go} or newer; ${go_bin} is Go ${have_go}." >&2
  echo "Install a newer Go from https://go.dev/dl/ (for example into /usr/local/go)." >&2
  exit 1
fi
