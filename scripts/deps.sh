#!/usr/bin/env bash
# Installs every system package the project needs, with apt-get, when any is missing.
# Idempotent; prints nothing when all are there.
#   scripts/deps.sh            what building and running need
#   scripts/deps.sh --tests    and what only the tests need (a private system bus with a
#                              stand-in login manager, on Debian's own /usr/bin/python3)
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  juce-modules-source libcurl4-openssl-dev libx11-dev libfreetype-dev libfontconfig-dev
  libpng-dev libjpeg-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db groff-base file dpkg-dev lintian
  tesseract-ocr tesseract-ocr-eng
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(dbus python3-dbusmock)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
