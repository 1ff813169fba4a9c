#!/usr/bin/env bash
# Builds in Release (folder build-release/) and runs every benchmark, then prints one table of
# the headline figures.
#   scripts/bench.sh            build and run everything (about 12 minutes of benchmarks)
#   scripts/bench.sh --no-build run what build-release/ holds (or VUXA_BENCH_DIR, e.g. build)
# Every benchmark uses a private runtime folder and display; none touches the user's own
# simulator service.
#
# Each figure is measured in rounds that take both sides of a comparison close together in
# time (alternating, or side by side in the same seconds); a benchmark reports the median of
# its per-round values with their interquartile range (IQR) and the verdict on the goal as one
# line "result|id|figure|median|q1|q3|rounds|goal|verdict|details" (bench/BenchStats.h). This
# script collects those lines from every benchmark it ran, in order, into the table, so a new
# benchmark needs only its own "run" line below. Verdict on a goal "<= L":
#   met        the upper quartile is <= L (the middle half of the rounds meets the goal);
#   not met    the lower quartile is > L (the middle half misses it);
#   undecided  the IQR straddles L: this run cannot tell.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VUXA_BENCH_DIR:-$root/build-release}"
bin="$dir/bin"
log="$dir/bench-logs"

if [ "${1:-}" != "--no-build" ]; then
  "$root/scripts/deps.sh"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVUXA_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc 2>/dev/null || echo 2)"
fi
mkdir -p "$log"

ran=()    # the benchmarks run, in order (their logs are $log/<name>.txt)
failed=() # those that ended with an error
programs=" "
run() { # name command... : runs one benchmark, keeps its output
  local name="$1" part
  shift
  for part in "$@"; do
    case "$part" in "$bin"/bench_*) programs+="$(basename "$part") " ;; esac
  done
  ran+=("$name")
  echo "== $name" >&2
  if ! "$@" >"$log/$name.txt" 2>&1; then
    echo "   $name failed; see $log/$name.txt" >&2
    failed+=("$name")
  fi
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
run app "$root/scripts/with-xvfb.sh" "$bin/vuxa-x-prepare" "$bin/bench_AppProcessBench" --starts 5
run update "$bin/bench_UpdateBench" --runs 5 --rounds 4
run roundtrip "$bin/bench_ServiceRoundTripBench" --rounds 31
# The same round trip with both sides placed on purpose, and with the service in a process
# of its own as the app meets it (docs/performance.md).
run roundtrip-one-core "$bin/bench_ServiceRoundTripBench" --rounds 31 --placement one-core
run roundtrip-two-cores "$bin/bench_ServiceRoundTripBench" --rounds 31 --placement two-cores
run roundtrip-processes "$bin/bench_ServiceRoundTripBench" --rounds 31 --processes
run service-update "$bin/bench_ServiceUpdateBench" --rounds 3
run poll "$bin/bench_PollBench" 5
run ctl "$bin/bench_CtlBench" 21
# The service kept running through plugs and unplugs: its resident size must stay flat.
run soak "$bin/bench_ServiceSoakBench" --cycles 10000
# The Ansible module on a machine with two DACs against one (whole updates, about 4 minutes).
run ansible "$root/bench/ansible/ansible-parallel-bench.sh" "$bin" 3
for other in "$bin"/bench_*; do # the micro-benchmarks (Google Benchmark)
  case "$programs" in
    *" $(basename "$other") "*) ;;
    *) run "$(basename "$other")" "$other" --benchmark_min_time=0.2 ;;
  esac
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "| Figure | Median of the rounds (IQR) | Rounds | Goal | Verdict | Details |"
echo "|---|---|---|---|---|---|"
declare -A verdicts=()
for name in "${ran[@]}"; do
  while IFS='|' read -r _ id figure median q1 q3 rounds goal verdict details; do
    [ -n "$id" ] || continue
    echo "| $figure | $median ($q1 to $q3) | $rounds | $goal | $verdict | $details |"
    verdicts[$verdict]=$((${verdicts[$verdict]:-0} + 1))
  done < <(grep '^result|' "$log/$name.txt" 2>/dev/null || true)
done
echo
echo "Verdicts: ${verdicts[met]:-0} met, ${verdicts[not met]:-0} not met, ${verdicts[undecided]:-0} undecided."
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed (no figures from them): ${failed[*]}"
fi
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1);" \
  "load average (1, 5, 15 min) $load_before before the benchmarks, $load_after after"
echo "Details of each benchmark: $log/"
