#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) into build-fuzz/ and runs each for
# the given time, one per core at a time, on a scratch corpus seeded from
# tests/fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds-per-target] [target...]      (default 60 s, every target)
# Prints one line per target and exits non-zero on any crash, leak, time-out or sanitizer
# report; the input that caused it is kept in build-fuzz/run/<target>/ beside its log.
#
# A long run of one target, not for CI: up to N executions, or for N seconds ("3600s"), at the
# lowest priority on one core (VUXA_FUZZ_CORE, default the last one). Its corpus stays in
# build-fuzz/long/<target>/corpus and grows from run to run; crashes and the log go beside it.
#   scripts/fuzz.sh --long <target> <executions|seconds"s">
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
long=""
if [ "${1:-}" = "--long" ]; then
  long="${2:-}"
  limit="${3:-}"
  [[ "$limit" =~ ^[0-9]+s?$ ]] || limit=""
  if [ -z "$long" ] || [ -z "$limit" ]; then
    echo "usage: $0 --long <target> <executions|seconds\"s\">" >&2; exit 2
  fi
  seconds=0
else
  seconds="${1:-60}"
  shift || true
  case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [seconds-per-target] [target...] | --long <target> <limit>" >&2; exit 2 ;;
  esac
fi
start=$(date +%s)

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  "$root/scripts/deps.sh"
fi

dir="$root/build-fuzz"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
build_targets=()
[ -n "$long" ] && build_targets=(--target "fuzz_$long")
cmake --build "$dir" --parallel "$(nproc 2>/dev/null || echo 2)" "${build_targets[@]}" >"$dir/build.log" 2>&1 || {
  tail -n 40 "$dir/build.log"; echo "fuzz: build failed (see $dir/build.log)"; exit 1; }
built=$(date +%s)

# Our own settings, whatever the caller exported: every report is fatal, leaks included.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unset LSAN_OPTIONS

# The options of a target's runs (besides time or count).
target_options() {
  local target="$1"
  options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  [ -f "$root/tests/fuzz/dict/$target.dict" ] && options+=(-dict="$root/tests/fuzz/dict/$target.dict")
  case "$target" in
    vsb_header) options+=(-max_len=34000) ;;
    wire_frames) options+=(-max_len=16384) ;;
    *) options+=(-max_len=8192) ;;
  esac
}

# Counts of a finished run: execs, edges, corpus, crashes, reports (from its log and folders).
run_counts() {
  local log="$1" corpus_dirs="$2" findings="$3"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  execs=${execs:-0}
  edges=$(grep -oE '(DONE|INITED|#[0-9]+ +[A-Z]+) +cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  # shellcheck disable=SC2086
  corpus=$(find $corpus_dirs -type f 2>/dev/null | wc -l)
  crashes=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log" || true)
}

if [ -n "$long" ]; then
  binary="$dir/bin/fuzz_$long"
  [ -x "$binary" ] || { echo "fuzz: no target $long"; exit 2; }
  home="$dir/long/$long"
  mkdir -p "$home/corpus" "$home/tmp"
  target_options "$long"
  case "$limit" in
    *s) options+=(-max_total_time="${limit%s}") ;;
    *) options+=(-runs="$limit") ;;
  esac
  core="${VUXA_FUZZ_CORE:-$(( $(nproc 2>/dev/null || echo 1) - 1 ))}"
  began=$(date +%s)
  code=0
  TMPDIR="$home/tmp" nice -n 19 taskset -c "$core" "$binary" "${options[@]}" \
    -artifact_prefix="$home/" "$home/corpus" "$root/tests/fuzz/corpus/$long" >"$home/log" 2>&1 || code=$?
  took=$(( $(date +%s) - began ))
  rm -rf "$home/tmp"
  run_counts "$home/log" "$home/corpus" "$home"
  printf '%-18s %12s %10s %8s %8s %8s\n' target execs execs/s edges corpus findings
  printf '%-18s %12s %10s %8s %8s %8s\n' "$long" "$execs" "$(( execs / (took > 0 ? took : 1) ))" \
    "${edges:-?}" "$corpus" "$crashes"
  echo "fuzz: long run of $long on core $core: $execs executions in ${took} s; log and findings in $home/"
  if [ "$code" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "$reports" -ne 0 ]; then
    grep -m 5 -E 'ERROR:|runtime error:|SUMMARY:|property at line' "$home/log" || true
    exit 1
  fi
  exit 0
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$dir"/bin/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

# Runs one target for the given time; its exit code goes to run/<target>/code.
fuzz_one() {
  local target="$1" binary="$dir/bin/fuzz_$1" seeds="$root/tests/fuzz/corpus/$1" run="$dir/run/$1"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/tmp"
  local options
  target_options "$target"
  options+=(-max_total_time="$seconds" -artifact_prefix="$run/")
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
  run_counts "$run/log" "$run/corpus $seeds" "$run"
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
