#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and runs the installed updater (not the build
# one) on the X display against the installed simulator, both in a private runtime folder
# so that neither meets the user's own service. Both are started as users start them: by
# name from the PATH (the updater by its desktop entry's command), in a folder of their own
# that holds a Resources/ folder with another system file. The window must show the
# simulated DAC's firmware and driver versions, which it can only read through the service,
# and the close button's picture, which comes from the installed resources; its update
# writes the installed system file's image, not the other one.
#   installed-app.sh <cmake> <build folder>
set -uo pipefail
cmake="$1"
build="$2"
title="VUXA ZP-33 SYSTEM UPDATER"

work="$(mktemp -d /tmp/vuxa-installed-app-XXXXXX)"
prefix=/opt/vuxa-app-test
root="$work/dest$prefix"
here="$work/home"
app_pid=""
service_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=by-name.sh
source "$(dirname "$0")/by-name.sh"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Waits, bounded as a guard against a hang, until the command succeeds.
wait_for() { # wait_for <seconds> <command...>
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

[ -n "${DISPLAY:-}" ] || fail "no X display (run under scripts/with-xvfb.sh)"
for tool in xdotool import convert tesseract; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
DESTDIR="$work/dest" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"

# The service and the app find the endpoint in the runtime folder, the same for both; the
# journal goes to a state folder of the test's own, and no update reaches the machine's
# system bus for its sleep lock.
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null/no-bus
mkdir -m 700 "$XDG_RUNTIME_DIR"
export PATH="$root/bin:$PATH"
shipped="$root/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb"
mkdir "$here"
plant_system_file "$shipped" "$here"
planted="$here/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb"
file_state "$planted" >"$work/planted-before"
cd "$here" || fail "cd $here"
command="$(sed -n 's/^Exec=//p' "$root"/share/applications/*.desktop)"
[ "$(command -v "$command")" = "$root/bin/vuxa-zp33-updater" ] ||
    fail "the desktop entry's '$command' is not the installed updater on the PATH"

out="$(vuxa-dac-sim serve --daemon)" || fail "the installed simulator did not start: $out"
service_pid="$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' <<<"$out")"
case "$out" in
    "serving at $XDG_RUNTIME_DIR/"*) ;;
    *) fail "the simulator serves outside the private runtime folder: $out" ;;
esac
# Versions that no default shows: firmware 0x27 reads 2.0.7.
vuxa-dac-sim plug --firmware 0x27 --driver-version 3.1.4 >/dev/null || fail "plug"

xdotool search --name "$title" >/dev/null 2>&1 && fail "an updater window is open already"
"$command" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
find_window() {
    kill -0 "$app_pid" 2>/dev/null || fail "the installed updater ended: $(cat "$work/app.log")"
    window="$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)"
    [ -n "$window" ]
}
wait_for 60 find_window || fail "no window titled '$title'"

# The window is read until it shows what is expected: its first frames may come late.
shot="$work/window.png"
text=""
shows_the_dac() {
    import -window "$window" "$shot" 2>/dev/null || return 1
    # Light text on a dark panel: the content, negated, enlarged and made black on white.
    convert "$shot" -crop 358x295+1+17 +repage -colorspace Gray -negate -resize 300% \
        -threshold 50% "$work/ocr.png" 2>/dev/null || return 1
    text="$(tesseract "$work/ocr.png" - --psm 6 2>/dev/null | tr -s ' \t' '  ')"
    grep -q "Firmware Version 2\.0\.7" <<<"$text" && grep -q "Driver Version 3\.1\.4" <<<"$text"
}
wait_for 60 shows_the_dac ||
    fail "the window does not show firmware 2.0.7 and driver 3.1.4; it reads: $text"

# The close button, at the right end of the 16-pixel title bar inside a 1-pixel frame, is
# drawn from the installed "closeWindow" picture: without it the button is a flat patch.
width="$(identify -format '%w' "$shot")"
spread="$(convert "$shot" -crop "12x12+$((width - 17))+3" +repage -colorspace Gray \
    -format '%[fx:maxima-minima]' info:)"
awk -v spread="$spread" 'BEGIN { exit !(spread > 0.05) }' ||
    fail "the close button has no picture (brightness spread $spread)"

# Update, from the keyboard (Tab brings the focus to the button, Return presses it), with
# the DAC unplugged at its third block: the blocks before tell which image was written.
vuxa-dac-sim transcript "$work/transcript.jsonl" >/dev/null || fail "transcript"
vuxa-dac-sim fault unplug-at 3 >/dev/null || fail "fault"
xdotool windowfocus --sync "$window" key Tab Return || fail "xdotool key"
interrupted() { vuxa-dac-sim status | grep -q "update    interrupted"; }
wait_for 60 interrupted || fail "the window's update did not start: $(vuxa-dac-sim status)"
vuxa-dac-sim transcript off >/dev/null
written_bytes "$work/transcript.jsonl" >"$work/written"
count="$(wc -l <"$work/written")"
[ "$count" -ge 8 ] || fail "the window wrote $count bytes of the image, not a block"
payload_bytes "$shipped" | head -n "$count" >"$work/shipped-start"
cmp -s "$work/written" "$work/shipped-start" ||
    fail "the window wrote other bytes than the shipped image's: $(tr '\n' ' ' <"$work/written")"
diff "$work/planted-before" <(file_state "$planted") >/dev/null ||
    fail "the planted system file changed"

kill "$app_pid"
wait "$app_pid" 2>/dev/null
app_pid=""
vuxa-dac-sim stop >/dev/null || fail "the simulator did not stop"
service_pid=""
echo "installed app: started by name, shows firmware 2.0.7 and driver 3.1.4 from $prefix," \
    "writes the installed image ($count bytes before the unplug)"
