#!/usr/bin/env bash
# Runs a command with an X display: the current one when DISPLAY is set and reachable,
# otherwise a private Xvfb server that lives as long as the command.
#   scripts/with-xvfb.sh <x-prepare binary> command [args...]
set -euo pipefail
prepare="$1"
shift

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi

xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
# Set before anything starts, so an interrupted run never leaves a server behind.
trap stop_xvfb EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for number in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
    export DISPLAY=":$number"
    "$prepare"
    set +e
    "$@"
    status=$?
    set -e
    exit $status
  fi
  stop_xvfb
done
echo "with-xvfb: no free display for Xvfb" >&2
exit 1
