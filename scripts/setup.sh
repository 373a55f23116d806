#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Idempotent: quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  nlohmann-json3-dev libsimdjson-dev libzip-dev libsodium-dev libfmt-dev
  # The allocator of the kestrin program (many request threads allocating at once).
  libjemalloc-dev
  # The token key in the desktop keyring (Secret Service); the keyring test runs a real
  # gnome-keyring-daemon in a private D-Bus session.
  libsecret-1-dev gnome-keyring dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  # Fuzz targets (scripts/fuzz.sh): libFuzzer, linked into g++-built targets.
  libfuzzer-14-dev
  curl
  # Desktop: X11 client code (hotkeys, game-client windows), the private X server and XTest
  # of the desktop tests, notifications, and GTK 3 + WebKitGTK for the Varnholt window.
  libx11-dev libxtst-dev xvfb xauth libnotify-bin libgtk-3-dev libwebkit2gtk-4.1-dev
  # Client previews: Composite, XRender, Damage, XRandR, Xft and a font for the labels.
  libxcomposite-dev libxrender-dev libxdamage-dev libxrandr-dev libxft-dev libfontconfig-dev fonts-dejavu-core
  # Screenshots of the desktop window in the whole-program test (import, convert).
  imagemagick
  chromium nodejs
)
if [ "${KESTRIN_EXTRA_PACKAGES:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${KESTRIN_EXTRA_PACKAGES})
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
