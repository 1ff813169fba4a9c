#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated DAC service (one DAC) when none
# runs, and opens the updater. Without a display it runs under Xvfb and saves a screenshot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" plain
bin="$root/build/bin"

if [ -x "$bin/vuxa-dac-sim" ]; then
  if ! "$bin/vuxa-dac-sim" status >/dev/null 2>&1; then
    "$bin/vuxa-dac-sim" serve --daemon
    "$bin/vuxa-dac-sim" plug
  fi
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin/vuxa-zp33-updater"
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
