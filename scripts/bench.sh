#!/usr/bin/env bash
# Builds in Release (folder build-release/) and runs every benchmark, then prints one table of
# the headline figures. Ratios are measured side by side in the same run, so they hold on a
# busy machine better than the absolute times do; run it twice and compare when in doubt.
#   scripts/bench.sh            build and run everything (about 4 minutes of benchmarks)
#   scripts/bench.sh --no-build run what build-release/ holds (or VUXA_BENCH_DIR, e.g. build)
# Every benchmark uses a private runtime folder and display; none touches the user's own
# simulator service.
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

run() { # name command... : runs one benchmark, keeps its output
  local name="$1"
  shift
  echo "== $name" >&2
  if ! "$@" >"$log/$name.txt" 2>&1; then
    echo "   $name failed; see $log/$name.txt" >&2
  fi
}

run app "$root/scripts/with-xvfb.sh" "$bin/vuxa-x-prepare" "$bin/bench_AppProcessBench" --starts 5
run update "$bin/bench_UpdateBench" --runs 5
run roundtrip "$bin/bench_ServiceRoundTripBench"
run service-update "$bin/bench_ServiceUpdateBench"
run poll "$bin/bench_PollBench" 5
for other in "$bin"/bench_*; do # the micro-benchmarks (Google Benchmark)
  case "$(basename "$other")" in
    bench_AppProcessBench | bench_UpdateBench | bench_ServiceRoundTripBench | \
      bench_ServiceUpdateBench | bench_PollBench) ;;
    *) run "$(basename "$other")" "$other" --benchmark_min_time=0.2 ;;
  esac
done

figure() { # file key : the value of "figure: key value", or "n/a"
  local value
  value="$(sed -n "s/^figure: $2 //p" "$log/$1.txt" 2>/dev/null | tail -1)"
  echo "${value:-n/a}"
}

cat <<EOF

| Figure | Measured | Goal |
|---|---|---|
| App idle CPU, one DAC polled, beside a bare JUCE window with one label (same seconds, % of one core) | app $(figure app idle_app_pct) %, bare window $(figure app idle_bare_pct) %: adds $(figure app idle_added_points) points (to a window with a text box, as the updater's: $(figure app idle_added_box_points), of which the polling thread $(figure app idle_poll_pct)) | adds <= 0.1 point |
| In-process update wall time / 34.02 s of pauses | $(figure update update_ratio) (pauses alone: sleeper $(figure update pauses_ratio), plain wait $(figure update plain_pauses_ratio)) | <= 1.002 |
| Median overshoot of a 5 ms pause (taking turns, same thread) | sleeper $(figure update sleeper_overshoot_us) us, plain thread wait $(figure update plain_overshoot_us) us | as small as the machine allows |
| Method call through the service / raw Unix-socket echo | $(figure roundtrip call_echo_ratio) ($(figure roundtrip call_us) us vs $(figure roundtrip echo_us) us) | <= 1.2 |
| Update through the service (engine, DAC control and 100 ms poll, as the app runs it) / pauses | $(figure service-update service_update_ratio) (the same calls and pauses over a raw Unix-socket echo: $(figure service-update echo_update_ratio)) | <= 1.02 |

Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg)
Details of each benchmark: $log/
EOF
