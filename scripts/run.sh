#!/usr/bin/env bash
# Installs what building and running need, when missing; builds the programs; starts the
# simulated DAC service (one DAC) when none runs, and opens the updater. Without a display it
# runs under Xvfb and saves a screenshot. The service keeps running after the window has
# closed; build/bin/vuxa-dac-sim stop ends it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
display=no
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; then
  display=yes
fi
if [ "$display" = yes ]; then
  "$root/scripts/deps.sh" run
else
  "$root/scripts/deps.sh" headless
fi
"$root/scripts/build.sh" plain vuxa-zp33-updater vuxa-zp33ctl vuxa-dac-sim vuxa-x-prepare

if ! "$bin/vuxa-dac-sim" status >/dev/null 2>&1; then
  "$bin/vuxa-dac-sim" serve --daemon
  "$bin/vuxa-dac-sim" plug
fi
stopping="The simulated DAC keeps running for the next start; to stop it: $bin/vuxa-dac-sim stop"

if [ "$display" = yes ]; then
  status=0
  "$bin/vuxa-zp33-updater" || status=$?
  echo "$stopping"
  exit "$status"
fi

shot="$root/build/vuxa-zp33-updater.png"
"$root/scripts/with-xvfb.sh" "$bin/vuxa-x-prepare" bash -c '
  app="$1"; shot="$2"; pid=""
  stop_app() {
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      pid=""
    fi
  }
  # Set before the updater starts, so an interrupted run never leaves it behind.
  trap stop_app EXIT
  trap "exit 130" INT
  trap "exit 143" TERM
  "$app" & pid=$!
  for _ in $(seq 1 100); do
    xdotool search --pid "$pid" --name "VUXA ZP-33 SYSTEM UPDATER" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1
  import -window root "$shot"
' run "$bin/vuxa-zp33-updater" "$shot"
echo "No display: the updater ran under Xvfb; screenshot saved to $shot"
echo "$stopping"
