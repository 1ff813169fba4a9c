#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui under Xvfb, slow).
#   scripts/test.sh [plain|asan|tsan] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-plain}"
shift || true
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$kind"
case "$kind" in
  plain) dir="$root/build" ;;
  *) dir="$root/build-$kind" ;;
esac
cd "$dir"
exec "$root/scripts/with-xvfb.sh" "$dir/bin/vuxa-x-prepare" \
  ctest --output-on-failure --timeout 900 "$@"
