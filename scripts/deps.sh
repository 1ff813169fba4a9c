#!/usr/bin/env bash
# Installs the system packages the project needs, with apt-get, when any is missing.
#   scripts/deps.sh [run|headless|test]
#     run       what building the programs and opening the window need (scripts/run.sh)
#     headless  that, and the private X server and screenshot tools with which scripts/run.sh
#               shows the window when there is no display
#     test      everything: the above and what the tests, benchmarks, sanitizer and fuzz
#               builds and the package check use (the default; scripts/test.sh, CI)
# Idempotent; prints nothing when all are there.
set -euo pipefail

group="${1:-test}"

# Building: the compiler, JUCE and the libraries it links, GoogleTest (the build folder
# holds the tests too, so configuring it needs them), and what the programs link.
build=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source libcurl4-openssl-dev libx11-dev libfreetype-dev libfontconfig-dev
  libpng-dev libjpeg-dev
  nlohmann-json3-dev libsystemd-dev
  libgtest-dev libgmock-dev
)
# Running with a display: the window's font, and xdpyinfo, which looks for the display.
run=(fonts-dejavu-core x11-utils)
# Running without one: a private X server, finding the window, the screenshot.
headless=(xvfb xauth xdotool imagemagick)
# The tests and the tools around them.
test=(
  libbenchmark-dev
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db groff-base file dpkg-dev lintian
  tesseract-ocr tesseract-ocr-eng
  python3-dbusmock dbus ansible-core
)

case "$group" in
  run) packages=("${build[@]}" "${run[@]}") ;;
  headless) packages=("${build[@]}" "${run[@]}" "${headless[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${headless[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [run|headless|test]" >&2; exit 2 ;;
esac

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
