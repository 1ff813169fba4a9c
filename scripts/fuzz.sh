#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) into build-fuzz/ and runs each for
# the given time, one per core at a time, on a scratch corpus seeded from
# tests/fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds-per-target] [target...]      (default 60 s, every target)
# Prints one line per target and exits non-zero on any crash, leak, time-out or sanitizer
# report; the input that caused it is kept in build-fuzz/run/<target>/ beside its log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds-per-target] [target...]" >&2; exit 2 ;;
esac
start=$(date +%s)

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  "$root/scripts/deps.sh"
fi

dir="$root/build-fuzz"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc 2>/dev/null || echo 2)" >"$dir/build.log" 2>&1 || {
  tail -n 40 "$dir/build.log"; echo "fuzz: build failed (see $dir/build.log)"; exit 1; }
built=$(date +%s)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$dir"/bin/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

# Our own settings, whatever the caller exported: every report is fatal, leaks included.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unset LSAN_OPTIONS

# Runs one target for the given time; its exit code goes to run/<target>/code.
fuzz_one() {
  local target="$1" binary="$dir/bin/fuzz_$1" seeds="$root/tests/fuzz/corpus/$1" run="$dir/run/$1"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/tmp"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$run/")
  [ -f "$root/tests/fuzz/dict/$target.dict" ] && options+=(-dict="$root/tests/fuzz/dict/$target.dict")
  case "$target" in
    vsb_header) options+=(-max_len=34000) ;;
    wire_frames) options+=(-max_len=16384) ;;
    *) options+=(-max_len=8192) ;;
  esac
  # New corpus entries go to the scratch corpus (the first folder); the seeds stay as they are.
  local code=0
  TMPDIR="$run/tmp" "$binary" "${options[@]}" "$run/corpus" "$seeds" >"$run/log" 2>&1 || code=$?
  echo "$code" >"$run/code"
  rm -rf "$run/tmp"
}

# One target per core at a time: each is a single process, so the cores run side by side.
jobs="$(nproc 2>/dev/null || echo 2)"
runs_began=$(date +%s)
running=0
for target in "${targets[@]}"; do
  [ -x "$dir/bin/fuzz_$target" ] || continue
  fuzz_one "$target" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$(( running - 1 ))
  fi
done
wait
took=$(( $(date +%s) - runs_began ))

status=0
total_execs=0
printf '%-18s %12s %10s %8s %8s %8s\n' target execs execs/s edges corpus crashes
for target in "${targets[@]}"; do
  seeds="$root/tests/fuzz/corpus/$target"
  run="$dir/run/$target"
  [ -f "$run/code" ] || { echo "fuzz: no target $target"; status=1; continue; }
  code=$(cat "$run/code")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  edges=$(grep -oE '(DONE|INITED|#[0-9]+ +[A-Z]+) +cov: [0-9]+' "$run/log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  corpus=$(find "$run/corpus" -type f | wc -l)
  corpus=$(( corpus + $(find "$seeds" -type f 2>/dev/null | wc -l) ))
  crashes=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$run/log" || true)
  execs=${execs:-0}
  total_execs=$(( total_execs + execs ))
  printf '%-18s %12s %10s %8s %8s %8s\n' "$target" "$execs" "$(( execs / (seconds > 0 ? seconds : 1) ))" \
    "${edges:-?}" "$corpus" "$crashes"
  if [ "$code" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "$reports" -ne 0 ]; then
    status=1
    echo "fuzz: $target failed (exit $code); log and inputs in $run/"
    grep -m 5 -E 'ERROR:|runtime error:|SUMMARY:' "$run/log" || true
  fi
done
echo "fuzz: $total_execs executions in all, $jobs targets at a time; build $(( built - start )) s, runs ${took} s, status $status"
exit $status
