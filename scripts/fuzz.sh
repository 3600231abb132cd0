#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in
# build-fuzz, replays every regression input (any failure fails the run),
# then runs each target for a few seconds from its seeds, as many at once as
# there are cores. Skipped when clang is not installed.
#   scripts/fuzz.sh [--seconds N] [--replay-only] [target...]
# Longer runs: scripts/fuzz.sh --seconds 600 nmea. FUZZ_JOBS caps the
# processes (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-4}
replay_only=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --replay-only) replay_only=1; shift ;;
    *) only+=("$1"); shift ;;
  esac
done
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang not installed, fuzz targets skipped"
  exit 0
fi
start=$(date +%s)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build-fuzz
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDASHCAM_FUZZ=ON -DDASHCAM_TESTS=OFF -DDASHCAM_BENCH=OFF >/dev/null
jobs=${FUZZ_JOBS:-$(nproc)}
cmake --build $build -j"$jobs" --target fuzz_all >/dev/null
targets=()
for dir in fuzz/*/; do
  name=$(basename "$dir")
  [ -x $build/fuzz/fuzz_$name ] || continue
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  targets+=("$name")
done
# Every target runs in a private IPC namespace as well: the heap stand-ins
# already keep it off the host's IPC, this is the second guard. Temporary
# trees go into the build folder.
work=$PWD/$build/fuzz-work
rm -rf "$work"
mkdir -p "$work"
# The trees live in memory when it can be had: the readers sync what they
# write.
tmp=$(mktemp -d /dev/shm/fuzz-XXXXXX 2>/dev/null || mktemp -d "$work/tmp-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp" TZ=UTC
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
isolate=(scripts/ipc-isolated)
rc=0
# Replay: each regression input once, on its own, so that every input
# that fails is named.
for name in "${targets[@]}"; do
  passed=0 failed=0
  for input in fuzz/$name/regressions/*; do
    [ -e "$input" ] || continue
    log="$work/$name.replay.$(basename "$input").log"
    if "${isolate[@]}" $build/fuzz/fuzz_$name "$input" >"$log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "fuzz: $name: regression input $(basename "$input") fails: $(grep -m 1 -E "runtime error: |Assertion|ERROR: AddressSanitizer|out of its|off the screen|response of" "$log" || echo "see $log")"
      rc=1
    fi
  done
  [ $((passed + failed)) -gt 0 ] && echo "fuzz: $name: $passed of $((passed + failed)) regression inputs pass"
done
[ $replay_only = 1 ] && exit $rc
# A few seconds of fuzzing per target from its seeds (the seed folders stay
# as they are: new inputs go into a scratch corpus).
run_one() {
  local name=$1 dict=() corpus="$work/$name.corpus"
  mkdir -p "$corpus" "$work/$name.artifacts"
  [ -f fuzz/$name/$name.dict ] && dict=(-dict=fuzz/$name/$name.dict)
  if "${isolate[@]}" $build/fuzz/fuzz_$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name.artifacts/" "${dict[@]}" "$corpus" fuzz/$name/seeds \
      >"$work/$name.fuzz.log" 2>&1; then
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs' "$work/$name.fuzz.log" | tail -n 1) in ${seconds} s"
  else
    echo "fuzz: $name: fault found, inputs in $work/$name.artifacts (log $work/$name.fuzz.log)"
    grep -E "ERROR: |runtime error: " "$work/$name.fuzz.log" | head -n 2 || true
    return 1
  fi
}
pids=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || rc=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
echo "fuzz run took $(( $(date +%s) - start )) s"
exit $rc
