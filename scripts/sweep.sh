#!/usr/bin/env bash
# The fault sweep: a whole update of the shipped system file on the in-process simulator for
# every update message n and every fault kind (the DAC lost after message n, the driver call
# of message n failing, message n answered wrongly where it is a command), each run checked
# against the rule in tests/sweep/SweepRun.h. Two processes per core (VUXA_SWEEP_JOBS to
# change), each taking every Nth point: a run spends about a fifth of its time in JUCE's
# 1-2 ms waits (message dispatch, thread exit), which a second process fills. Prints per kind how many points succeeded, failed and broke the rule (the first few
# broken points with why), the failed runs by error text, and the time taken.
#   scripts/sweep.sh [vuxa-fault-sweep arguments]   e.g. --kinds lost --from 1 --to 2000
# Exit status: 0 when every point held the rule, 1 when one broke it, 2 when the sweep could
# not run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" plain vuxa-fault-sweep >/dev/null
binary="$root/build/bin/vuxa-fault-sweep"
cores="$(nproc 2>/dev/null || echo 2)"
jobs="${VUXA_SWEEP_JOBS:-$(( 2 * cores ))}"
case "$jobs" in
  ''|*[!0-9]*|0) echo "sweep: VUXA_SWEEP_JOBS must be a positive number" >&2; exit 2 ;;
esac
out="$(mktemp -d "${TMPDIR:-/tmp}/vuxa-sweep.XXXXXX")"
trap 'rm -rf "$out"' EXIT

start=$(date +%s)
pids=()
for ((shard = 0; shard < jobs; shard++)); do
  "$binary" --shard "$shard/$jobs" "$@" >"$out/shard-$shard" 2>&1 &
  pids+=($!)
done
status=0
for ((shard = 0; shard < jobs; shard++)); do
  code=0
  wait "${pids[$shard]}" || code=$?
  case "$code" in
    0) ;;
    1) status=$(( status > 1 ? status : 1 )) ;;
    *) status=2
       echo "sweep: shard $shard/$jobs ended with exit $code:"
       tail -n 20 "$out/shard-$shard" ;;
  esac
done
took=$(( $(date +%s) - start ))

cat "$out"/shard-* | awk -v show=5 '
  $1 == "total" { kinds[$2] = 1; points[$2] += $3; ok[$2] += $4; failed[$2] += $5
                  broke[$2] += $6; na[$2] += $7 }
  function rest(line) { sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", line); return line }
  $1 == "errors" { errors[$2, rest($0)] += $3 }
  $1 == "broken" { list[$2, $3] = rest($0); numbers[$2] = numbers[$2] " " $3 }
  $1 == "runs" { runs += $2 }
  END {
    printf "%-6s %8s %10s %8s %6s %15s\n", "kind", "points", "succeeded", "failed", "broke", "not applicable"
    for (kind in kinds)
      printf "%-6s %8d %10d %8d %6d %15d\n", kind, points[kind], ok[kind], failed[kind], broke[kind], na[kind]
    for (key in errors) {
      split(key, part, SUBSEP)
      printf "  %-6s failed %6d times with %s\n", part[1], errors[key], part[2]
    }
    for (kind in kinds) {
      if (broke[kind] == 0) continue
      n = split(numbers[kind], found, " ")
      # The first few broken points in message order.
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (found[j] + 0 < found[i] + 0) { t = found[i]; found[i] = found[j]; found[j] = t }
      for (i = 1; i <= n && i <= show; i++)
        printf "  broken: %s at message %s: %s\n", kind, found[i], list[kind, found[i]]
    }
    printf "sweep: %d runs\n", runs
  }'
echo "sweep: $jobs processes on $cores cores, ${took} s; status $status"
exit $status
