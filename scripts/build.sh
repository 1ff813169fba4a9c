#!/usr/bin/env bash
# Configures (once) and builds one build folder.
#   scripts/build.sh [plain|asan|tsan] [extra cmake target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-plain}"
shift || true

# Each folder builds only what is run from it: benchmarks have their own Release folder
# (scripts/bench.sh), and the sanitizer folders run the unit and gui tests only.
case "$kind" in
  plain) dir="$root/build"; options=(-DVUXA_BUILD_BENCHMARKS=OFF) ;;
  asan)  dir="$root/build-asan"; options=(-DVUXA_ASAN=ON -DVUXA_BUILD_BENCHMARKS=OFF -DVUXA_BUILD_SLOW_TESTS=OFF) ;;
  tsan)  dir="$root/build-tsan"; options=(-DVUXA_TSAN=ON -DVUXA_BUILD_BENCHMARKS=OFF -DVUXA_BUILD_SLOW_TESTS=OFF) ;;
  *) echo "usage: $0 [plain|asan|tsan] [target...]" >&2; exit 2 ;;
esac

# Warnings are errors when the environment asks for it (CI exports VUXA_WERROR=1); the
# setting also reaches a folder that is configured already.
case "${VUXA_WERROR:-0}" in
  1|ON|on|yes|true) werror=ON ;;
  *) werror=OFF ;;
esac
# Unity batches when the environment asks (VUXA_UNITY=1: CI, and scripts/test.sh for a folder
# it makes), one file at a time when it says 0; unset, a folder keeps what it has, and a new
# one builds file by file.
case "${VUXA_UNITY-}" in
  1|ON|on|yes|true) unity=ON ;;
  '') unity="" ;;
  *) unity=OFF ;;
esac
# A new folder builds with Ninja when it is there (it starts the next compile as soon as one
# ends, across targets, and links without make's recursion); an existing one keeps its kind.
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
    -DVUXA_WERROR="$werror" -DVUXA_UNITY="${unity:-OFF}" >/dev/null
elif ! grep -qx "VUXA_WERROR:BOOL=$werror" "$dir/CMakeCache.txt" ||
     { [ -n "$unity" ] && ! grep -qx "VUXA_UNITY:BOOL=$unity" "$dir/CMakeCache.txt"; }; then
  cmake -S "$root" -B "$dir" -DVUXA_WERROR="$werror" ${unity:+-DVUXA_UNITY="$unity"} >/dev/null
fi
jobs="$(nproc 2>/dev/null || echo 2)"
if [ $# -gt 0 ]; then
  for target in "$@"; do cmake --build "$dir" --parallel "$jobs" --target "$target"; done
else
  cmake --build "$dir" --parallel "$jobs"
fi
