#!/usr/bin/env bash
# How long vuxa.zp33.dac_update takes for a machine with two DACs that need the update,
# against one with a single such DAC: the module writes a machine's DACs at the same time, so
# the two should take about as long as the one. Localhost, a simulator service and Ansible
# home of its own, whole updates at their real pace (about 36 s each).
#   ansible-parallel-bench.sh <bin folder> [rounds]
# Each round runs both, one after the other, on DACs plugged in for it; the line
#   result|ansible-parallel|...
# gives the median ratio (two DACs / one DAC) of the rounds with its IQR (bench/BenchStats.h).
set -uo pipefail
bin="$1"
rounds="${2:-3}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
collection="$source_dir/contrib/ansible/vuxa/zp33"
version="$(sed -n 's/^version: *//p' "$collection/galaxy.yml")"

work="$(mktemp -d /tmp/vuxa-ansible-bench-XXXXXX)"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
for tool in ansible ansible-galaxy python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs ansible-core)"
done
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" HOME="$work/home"
export ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" ANSIBLE_COLLECTIONS_PATH="$work/collections"
export ANSIBLE_NOCOLOR=1 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export ANSIBLE_INVENTORY_UNPARSED_WARNING=0 ANSIBLE_LOCALHOST_WARNING=0
export PATH="$bin:$PATH"
mkdir -m 700 "$XDG_RUNTIME_DIR" && mkdir -p "$HOME" "$XDG_STATE_HOME"
sim="$bin/vuxa-dac-sim"
ansible-galaxy collection build "$collection" --output-path "$work" >/dev/null 2>&1 || fail "collection build"
ansible-galaxy collection install "$work/vuxa-zp33-$version.tar.gz" -p "$work/collections" >/dev/null 2>&1 ||
    fail "collection install"
out="$("$sim" serve --daemon)" || fail "the simulator did not start: $out"
service_pid="$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' <<<"$out")"

# timed <serial...>: plugs those DACs in (firmware 1.0.4), updates them with one task,
# unplugs them; prints the task's seconds.
timed() {
    local serial
    for serial in "$@"; do "$sim" plug --serial "$serial" --firmware 0x14 >/dev/null || fail "plug"; done
    local began ended
    began="$(date +%s.%N)"
    ansible localhost -i localhost, -c local -o -m vuxa.zp33.dac_update >"$work/out" 2>&1 ||
        fail "dac_update: $(cat "$work/out")"
    ended="$(date +%s.%N)"
    grep -q 'CHANGED' "$work/out" || fail "dac_update wrote nothing: $(cat "$work/out")"
    for serial in "$@"; do "$sim" unplug --serial "$serial" >/dev/null; done
    python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$began" "$ended"
}

ones=()
twos=()
for ((round = 1; round <= rounds; round++)); do
    ones+=("$(timed "B1-$round")")
    twos+=("$(timed "B2-$round-a" "B2-$round-b")")
    echo "round $round: one DAC ${ones[-1]} s, two DACs ${twos[-1]} s"
done
python3 - "${ones[*]}" "${twos[*]}" <<'PY'
import statistics, sys
ones = [float(x) for x in sys.argv[1].split()]
twos = [float(x) for x in sys.argv[2].split()]
ratios = sorted(t / o for o, t in zip(ones, twos))
def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]
q1, q3 = quartiles(ratios)
goal = 1.2
verdict = "met" if q3 <= goal else ("not met" if q1 > goal else "undecided")
print("result|ansible-parallel|dac_update, two DACs of a machine / one DAC|%.3f|%.3f|%.3f|%d|<= %.1f|%s|one DAC %.1f s, two DACs %.1f s (medians)"
      % (statistics.median(ratios), q1, q3, len(ratios), goal, verdict, statistics.median(ones), statistics.median(twos)))
PY
