#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui under Xvfb, slow), then
# prints the ten longest.
#   scripts/test.sh [plain|asan|tsan] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-plain}"
shift || true
"$root/scripts/deps.sh" test

# The plain folder runs every test; the sanitizer folders run the unit and gui tests only
# (a -L among the arguments narrows that further) and build just those and what they run.
case "$kind" in
  plain) dir="$root/build"; labels=(); targets=() ;;
  asan|tsan) dir="$root/build-$kind"; labels=(-L 'unit|gui'); targets=(vuxa_unit_gui_tests) ;;
  *) echo "usage: $0 [plain|asan|tsan] [ctest arguments...]" >&2; exit 2 ;;
esac
# A folder made here builds our sources in unity batches (much shorter from a cold cache; see
# docs/developing.md) unless the environment says otherwise; an existing one keeps its kind.
if [ ! -f "$dir/CMakeCache.txt" ] && [ -z "${VUXA_UNITY+set}" ]; then
  export VUXA_UNITY=1
fi
"$root/scripts/build.sh" "$kind" "${targets[@]}"
cd "$dir"

# Tests that compute run one per core at a time; tests that wait on the product's real
# pacing (label slow: whole updates) run beside them, up to $waits at once, since they
# sleep rather than compute (cmake/VuxaTestKinds.cmake gives each test its kind, and this
# resource file the slots). Every test keeps to private folders and displays of its own, and
# the few that need the shared screen are marked to run alone. A -j among the arguments wins.
cores="$(nproc 2>/dev/null || echo 2)"
waits=10
mkdir -p Testing/Temporary
slots="$dir/Testing/Temporary/resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"0","slots":%d}],"waits":[{"id":"0","slots":%d}]}]}\n' \
  "$cores" "$waits" >"$slots"
junit="$dir/Testing/Temporary/LastTests.xml"
rm -f "$junit"
status=0
"$root/scripts/with-xvfb.sh" "$dir/bin/vuxa-x-prepare" \
  ctest --output-on-failure --timeout 900 --resource-spec-file "$slots" \
  --output-junit "$junit" -j "$(( cores + waits ))" "${labels[@]}" "$@" || status=$?

# The ten longest tests (from ctest's JUnit report: name and seconds of each test case). The
# list is read to its end: a reader that stops early would fail the run on a broken pipe.
if [ -f "$junit" ]; then
  echo "Longest tests:"
  grep -oE '<testcase name="[^"]*"[^>]* time="[0-9.]+"' "$junit" |
    sed -E 's/<testcase name="([^"]*)".* time="([0-9.]+)"/\2 \1/' | sort -rn |
    awk 'NR <= 10 { printf "  %8.1f s  %s\n", $1, $2 }'
fi
exit $status
