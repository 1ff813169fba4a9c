#!/usr/bin/env bash
# The Ansible collection of contrib/ansible/, built into the archive Ansible installs and
# installed from it, run on localhost against a simulator service of its own (a private
# runtime folder, journal and Ansible home) with the real vuxa-zp33ctl of the build.
#   ansible-collection.sh <bin folder> <project version> updates|refusals
# updates: one machine with three DACs, one up to date: check mode, a run that writes the
#          two that need it at the same time (whole updates at their real pace), facts that
#          show them pending and a second run that is ok before their re-plug, then after it
#          facts that show them confirmed and a run that writes nothing.
# refusals: a busy DAC, a battery below 10 % (a private bus with a stand-in power service)
#           and a failed update fail the task with the command line's text and status, and
#           the DAC keeps its firmware; ignore_power lets the update go on; a DAC newer than
#           the file is ok unless asked; ansible-doc renders both modules.
set -uo pipefail
bin="$1"
version="$2"
scenario="$3"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
collection="$source_dir/contrib/ansible/vuxa/zp33"

work="$(mktemp -d /tmp/vuxa-ansible-XXXXXX)"
service_pid=""
bus_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
checks=0
check() { # check <what> <command...>
    local what="$1"
    shift
    checks=$((checks + 1))
    if ! "$@"; then
        [ "$1" = result ] && echo "the result: $(cat "$work/result.json")" >&2
        fail "$what"
    fi
}

for tool in ansible ansible-galaxy ansible-doc python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs ansible-core)"
done

# Nothing of the user's: the service, the journal and Ansible's own files stay in $work.
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" ANSIBLE_COLLECTIONS_PATH="$work/collections"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export ANSIBLE_INVENTORY_UNPARSED_WARNING=0 ANSIBLE_LOCALHOST_WARNING=0
export PATH="$bin:$PATH"
# Nor the machine's system bus: the sleep lock and the power question find nothing there.
no_bus="unix:path=$work/no-system-bus"
export DBUS_SYSTEM_BUS_ADDRESS="$no_bus"
mkdir -m 700 "$XDG_RUNTIME_DIR" && mkdir -p "$HOME" "$XDG_STATE_HOME"
sim="$bin/vuxa-dac-sim"

galaxy_version="$(sed -n 's/^version: *//p' "$collection/galaxy.yml")"
check "the collection's version ($galaxy_version) is the program's ($version)" \
    test "$galaxy_version" = "$version"
ansible-galaxy collection build "$collection" --output-path "$work" >"$work/build.log" 2>&1 ||
    fail "ansible-galaxy collection build: $(cat "$work/build.log")"
ansible-galaxy collection install "$work/vuxa-zp33-$version.tar.gz" -p "$work/collections" \
    >"$work/install.log" 2>&1 || fail "ansible-galaxy collection install: $(cat "$work/install.log")"

out="$("$sim" serve --daemon)" || fail "the simulator did not start: $out"
service_pid="$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' <<<"$out")"
case "$out" in
    "serving at $XDG_RUNTIME_DIR/"*) ;;
    *) fail "the simulator serves outside the private runtime folder: $out" ;;
esac
"$sim" transcript "$work/transcript" >/dev/null || fail "transcript"

# module <name> [--check] [key=value...]: runs one module on localhost; its result object
# goes to $work/result.json.
module() {
    local name="$1"
    shift
    local mode=()
    if [ "${1:-}" = "--check" ]; then
        mode=(--check)
        shift
    fi
    # One line per host: "localhost | CHANGED => {result}" (SUCCESS, FAILED!); the word goes
    # into the result as "status".
    ansible localhost -i localhost, -c local -o "${mode[@]}" -m "vuxa.zp33.$name" -a "$*" \
        >"$work/ansible.out" 2>"$work/ansible.err"
    python3 - "$work/ansible.out" >"$work/result.json" 2>/dev/null <<'PY' ||
import json, re, sys
line = open(sys.argv[1]).read()
match = re.match(r"localhost \| ([A-Z]+)!? => (.*)", line, re.S)
result = json.loads(match.group(2))
result["status"] = match.group(1)
print(json.dumps(result))
PY
        fail "no result of $name: $(cat "$work/ansible.err" "$work/ansible.out")"
}
# result <python expression over r, the result object>: true when the expression holds.
result() {
    python3 -c "import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if ($1) else 1)" \
        "$work/result.json"
}
# update_messages <serial>: how many update messages of the DAC the transcript holds so far
# (data bytes, and the ready, start, status and finish commands).
update_messages() {
    python3 - "$work/transcript" "$1" <<'PY'
import json, sys
count = 0
for line in open(sys.argv[1]):
    call = json.loads(line)
    if call["serial"] != sys.argv[2] or call["selector"] != 29:
        continue
    if call["type"] == 401 or (call["type"] == 402 and call["byte"] in (122, 80, 126, 113)):
        count += 1
print(count)
PY
}
# firmware <serial>: the firmware byte the DAC runs, as the simulator shows it (0x14).
firmware() { "$sim" status | awk -v dac="$1" '$1 == dac { mine = 1; next } /^[^ ]/ { mine = 0 } mine && $1 == "firmware" { print substr($3, 2, 4) }'; }
replug() { "$sim" replug --serial "$1" >/dev/null || fail "re-plug $1"; }
# update_span <serial>: the first and last times (s) of the DAC's update messages.
update_span() {
    python3 - "$work/transcript" "$1" <<'PY'
import json, sys
times = []
for line in open(sys.argv[1]):
    call = json.loads(line)
    if call["serial"] == sys.argv[2] and call["selector"] == 29 and call["type"] == 401:
        times.append(call["t_us"] / 1e6)
print("%.3f %.3f" % (min(times), max(times)) if times else "0 0")
PY
}
# ctl_says <serial>: what vuxa-zp33ctl itself answers to the same update: its last line on
# stderr to $work/ctl.text, its status to $work/ctl.status.
ctl_says() {
    "$bin/vuxa-zp33ctl" update --yes --serial "$1" 2>"$work/ctl.err" >/dev/null
    echo $? >"$work/ctl.status"
    grep -v '^ *$' "$work/ctl.err" | tail -n 1 >"$work/ctl.text"
}

case "$scenario" in
updates)
    for dac in ZP-OLD-A:0x14 ZP-OLD-B:0x14 ZP-NEW:0x15; do
        "$sim" plug --serial "${dac%:*}" --firmware "${dac#*:}" >/dev/null || fail "plug $dac"
    done
    all='["ZP-OLD-A", "ZP-OLD-B", "ZP-NEW"]'

    module dac_info
    check "dac_info reports the three DACs and which the system file would update" result \
        'not r["changed"] and r["service_reachable"] and [(d["serial"], d["update_available"], d["update_blockers"], d["runs"]) for d in r["dacs"]] == [("ZP-OLD-A", True, [], []), ("ZP-OLD-B", True, [], []), ("ZP-NEW", False, ["same-version"], [])] and r["system_file"]["version"] == "'"$version"'"'

    module dac_update --check
    check "check mode reports the DACs that would be written, and no other" result \
        'r["changed"] and r["status"] != "FAILED" and r["written"] == ["ZP-OLD-A", "ZP-OLD-B"] and [d["outcome"] for d in r["dacs"]] == ["would-update", "would-update", "up-to-date"] and r["awaiting_replug"] == []'
    check "check mode sends no update message" test "$(update_messages ZP-OLD-A)$(update_messages ZP-OLD-B)$(update_messages ZP-NEW)" = 000

    # The example playbook, for real: two DACs written at the same time, the third left alone.
    began="$(date +%s.%N)"
    ansible-playbook -i localhost, -c local -e zp33_hosts=localhost vuxa.zp33.update_dacs \
        >"$work/playbook.out" 2>&1 || fail "the playbook failed: $(cat "$work/playbook.out")"
    ended="$(date +%s.%N)"
    check "the playbook changed its host and failed nothing" \
        grep -Eq '^localhost +: ok=[0-9]+ +changed=1 +unreachable=0 +failed=0' "$work/playbook.out"
    for dac in ZP-OLD-A ZP-OLD-B; do
        check "the playbook names $dac to plug in again" \
            grep -q '"msg": "Reconnect '"$dac"' on localhost"' "$work/playbook.out"
        check "the whole update reached $dac" test "$(update_messages "$dac")" = 49166
    done
    check "the playbook names no DAC that was not written" \
        test "$(grep -c 'Reconnect ZP-NEW on' "$work/playbook.out")" = 0
    check "no update message reached the DAC that runs the file's firmware" test "$(update_messages ZP-NEW)" = 0
    read -r a_first a_last <<<"$(update_span ZP-OLD-A)"
    read -r b_first b_last <<<"$(update_span ZP-OLD-B)"
    check "the two DACs were written at the same time" \
        python3 -c "import sys; a0, a1, b0, b1 = map(float, sys.argv[1:]); sys.exit(0 if a0 < b1 and b0 < a1 else 1)" \
        "$a_first" "$a_last" "$b_first" "$b_last"
    python3 -c "import sys; a0, a1, b0, b1, p0, p1 = map(float, sys.argv[1:]); print('ansible: two DACs written in %.1f s (one DAC %.1f s, the other %.1f s); the whole playbook %.1f s' % (max(a1, b1) - min(a0, b0), a1 - a0, b1 - b0, p1 - p0))" \
        "$a_first" "$a_last" "$b_first" "$b_last" "$began" "$ended"

    module dac_info
    check "dac_info shows the written DACs pending, with their run, before their re-plug" result \
        '[(d["serial"], d["last_update_state"], d["update_blockers"], [run["state"] for run in d["runs"]]) for d in r["dacs"]] == [("ZP-OLD-A", "pending", ["awaiting-replug"], ["pending"]), ("ZP-OLD-B", "pending", ["awaiting-replug"], ["pending"]), ("ZP-NEW", None, ["same-version"], [])]'

    # Before their re-plug the written DACs wait to run their new firmware: never written
    # again, and the task is ok unless asked to fail.
    module dac_update
    check "a second run before the re-plug is ok and names the DACs to plug in again" result \
        'not r["changed"] and r["status"] != "FAILED" and r["awaiting_replug"] == ["ZP-OLD-A", "ZP-OLD-B"] and [d["reason"] for d in r["dacs"]] == ["awaiting-replug", "awaiting-replug", "same-version"]'
    module dac_update serial=ZP-OLD-A fail_on_awaiting_replug=true
    ctl_says ZP-OLD-A
    check "asked to, a DAC awaiting its re-plug fails the task with the command line's text and status" result \
        'r["status"] == "FAILED" and not r["changed"] and r["dacs"][0]["reason"] == "awaiting-replug" and r["rc"] == 4 and r["rc"] == '"$(cat "$work/ctl.status")"' and r["msg"] == open("'"$work/ctl.text"'").read().strip()'
    check "a DAC awaiting its re-plug is sent no update message" test "$(update_messages ZP-OLD-A)$(update_messages ZP-OLD-B)" = 4916649166

    replug ZP-OLD-A
    replug ZP-OLD-B
    check "the DACs run the new firmware after their re-plug" test "$(firmware ZP-OLD-A)$(firmware ZP-OLD-B)" = 0x150x15
    # ZP-OLD-A was refused three times since its write (by the second run, the run that was
    # asked to fail, and the command line): a bound of three leaves the write out.
    module dac_info runs=3
    check "after the re-plug dac_info shows every written DAC confirmed, runs newest first and bounded" result \
        'sorted((d["serial"], d["last_update_state"], [run["state"] for run in d["runs"]]) for d in r["dacs"]) == [("ZP-NEW", None, []), ("ZP-OLD-A", "confirmed", ["refused", "refused", "refused"]), ("ZP-OLD-B", "confirmed", ["refused", "confirmed"])] and all(d["runs"][0]["started"] >= d["runs"][-1]["started"] for d in r["dacs"] if d["runs"])'
    module dac_update
    check "the run after the re-plug is ok: nothing changed, nothing to re-plug" result \
        'not r["changed"] and r["status"] != "FAILED" and r["written"] == [] and r["awaiting_replug"] == [] and sorted(d["outcome"] for d in r["dacs"]) == ["up-to-date", "up-to-date", "up-to-date"]'
    check "the run after the re-plug sends no update message" test "$(update_messages ZP-OLD-A)$(update_messages ZP-OLD-B)$(update_messages ZP-NEW)" = 49166491660
    ;;
refusals)
    "$sim" plug --serial ZP-BUSY --firmware 0x14 >/dev/null || fail "plug"

    "$sim" state running --serial ZP-BUSY >/dev/null || fail "state"
    module dac_update
    ctl_says ZP-BUSY
    check "a playing DAC fails the task with the command line's text and status" result \
        'r["status"] == "FAILED" and not r["changed"] and r["rc"] == 4 and r["rc"] == '"$(cat "$work/ctl.status")"' and r["msg"] == open("'"$work/ctl.text"'").read().strip()'
    check "a playing DAC is sent no update message" test "$(update_messages ZP-BUSY)" = 0
    "$sim" state stopped --serial ZP-BUSY >/dev/null || fail "state"

    # On battery at 5 %: a bus of the test's own, where dbusmock's upower template answers.
    if command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
        bus_out="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)" ||
            fail "dbus-daemon"
        bus_pid="$(sed -n 2p <<<"$bus_out")"
        export DBUS_SYSTEM_BUS_ADDRESS="$(sed -n 1p <<<"$bus_out")"
        # dbusmock's own start waits until the stand-in answers; it prints the stand-in's pid.
        upower_pid="$(/usr/bin/python3 - "$work/upower.log" <<'PY'
import sys, dbus
from dbusmock import DBusTestCase
server, mock = DBusTestCase.spawn_server_template(
    "upower", {"OnBattery": True}, stdout=open(sys.argv[1], "w"), system_bus=True)
# A battery at 5 %, discharging.
mock.SetupDisplayDevice(dbus.UInt32(2), dbus.UInt32(2), 5.0, 5.0, 100.0, 10.0, dbus.Int64(600),
                        dbus.Int64(0), True, "battery", dbus.UInt32(1),
                        dbus_interface="org.freedesktop.DBus.Mock")
print(server.pid)
PY
)" || fail "the stand-in power service did not start: $(cat "$work/upower.log")"
        module dac_update
        ctl_says ZP-BUSY
        check "a battery below 10 % fails the task with the command line's text, status 8 and its reason" result \
            'r["status"] == "FAILED" and not r["changed"] and r["rc"] == 8 and r["reason"] == "low-battery" and r["dacs"][0]["reason"] == "low-battery" and r["rc"] == '"$(cat "$work/ctl.status")"' and r["msg"] == open("'"$work/ctl.text"'").read().strip()'
        module dac_update --check ignore_power=true
        check "ignore_power lets the update go on" result \
            'r["status"] != "FAILED" and r["written"] == ["ZP-BUSY"]'
        check "on battery no update message reached the DAC" test "$(update_messages ZP-BUSY)" = 0
        kill "$upower_pid" "$bus_pid" 2>/dev/null
        bus_pid=""
        export DBUS_SYSTEM_BUS_ADDRESS="$no_bus"
    else
        echo "ansible refusals: no dbus-daemon or python3-dbusmock, the battery case is skipped"
    fi

    "$sim" fault unplug-after 2000 --serial ZP-BUSY >/dev/null || fail "fault"
    module dac_update serial=ZP-BUSY
    check "a failed update fails the task with the command line's text and status 1" result \
        'r["status"] == "FAILED" and r["rc"] == 1 and r["dacs"][0]["outcome"] == "failed" and r["msg"] == r["dacs"][0]["message"] and " ".join(r["msg"].split()).startswith("Update failed (")'
    "$sim" plug --serial ZP-BUSY >/dev/null || fail "plug again"
    check "the DAC keeps its firmware after the failed update" test "$(firmware ZP-BUSY)" = 0x14

    for name in dac_info dac_update; do
        ansible-doc "vuxa.zp33.$name" >"$work/doc" 2>&1 || fail "ansible-doc $name: $(cat "$work/doc")"
        check "ansible-doc renders $name with its options, examples and return values" \
            grep -q "RETURN VALUES" "$work/doc"
        check "ansible-doc shows $name's examples" grep -q "EXAMPLES" "$work/doc"
    done
    ;;
*) fail "unknown scenario $scenario" ;;
esac
echo "ansible $scenario: $checks checks passed"
