#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui under Xvfb, slow).
#   scripts/test.sh [plain|asan|tsan] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-plain}"
shift || true
"$root/scripts/deps.sh" test
"$root/scripts/build.sh" "$kind"
case "$kind" in
  plain) dir="$root/build" ;;
  *) dir="$root/build-$kind" ;;
esac
cd "$dir"
# One test per core at a time: tests keep to private folders and displays of their own, and
# the few that need the shared screen are marked to run alone. A -j among the arguments wins.
jobs="$(nproc 2>/dev/null || echo 2)"
exec "$root/scripts/with-xvfb.sh" "$dir/bin/vuxa-x-prepare" \
  ctest --output-on-failure --timeout 900 -j "$jobs" "$@"
