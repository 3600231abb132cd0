#!/usr/bin/env bash
# The controller's 50 ms tick loop beside cyclictest at a 10 ms interval,
# both for the same time under the same CPU load (two busy loops).
# Targets: ticks = elapsed / 50 ms +-1, and the loop's wake-up lateness p99
# at most 1.5x cyclictest's.
#   bench/controller_tick.sh [--short] [BUILD]   (default 600 s, --short 20 s)
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=600
if [ "${1:-}" = "--short" ]; then SECS=20; shift; fi
BUILD=${1:-build-bench}
if [ ! -x "$BUILD/bin/bench_controller_tick" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDASHCAM_TESTS=OFF -DDASHCAM_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j3 --target bench_controller_tick board_tree >/dev/null
fi
command -v cyclictest >/dev/null || { echo "cyclictest missing: scripts/setup.sh --bench"; exit 1; }

TREE=$(mktemp -d /tmp/controller_tick.XXXXXX)
LOAD_PIDS=()
cleanup() {
  for p in "${LOAD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$TREE"
}
trap cleanup EXIT
"$BUILD/bin/board_tree" 3 "$TREE" >/dev/null
mkdir -p "$TREE/tmp/runs" "$TREE/data/runs"

for _ in 1 2; do (while :; do :; done) & LOAD_PIDS+=($!); done

DEVICE_ROOT=$TREE scripts/ipc-isolated "$BUILD/bin/bench_controller_tick" "$SECS" > "$TREE/loop.txt" 2>/dev/null &
LOOP=$!
cyclictest -t1 -i 10000 -D "$SECS" -q -h 20000 > "$TREE/cyclic.txt"
wait "$LOOP"

grep -E '^(elapsed|lateness)' "$TREE/loop.txt"
# cyclictest's histogram: "<us> <count>" rows; p99 from the cumulated counts.
read -r CT_P50 CT_P99 CT_MAX < <(awk '/^[0-9]/ { n[$1+0] = $2; tot += $2 }
  /Max Latencies/ { mx = $NF+0 }
  END { c = 0; p50 = -1; p99 = -1
        for (i = 0; i < 20000; i++) { c += n[i]; if (p50 < 0 && c >= tot * 0.50) p50 = i; if (p99 < 0 && c >= tot * 0.99) p99 = i }
        print p50, p99, mx }' "$TREE/cyclic.txt")
echo "cyclictest_us p50 $CT_P50 p99 $CT_P99 max $CT_MAX"
awk -v ct="$CT_P99" '/^elapsed/ { d = $4 - $6; if (d < 0) d = -d; print "tick drift:", d, (d <= 1 ? "(met)" : "(NOT met)") }
  /^lateness/ { r = (ct > 0 ? $5 / ct : 0); printf "p99 ratio loop/cyclictest: %.2f %s\n", r, (r <= 1.5 ? "(met)" : "(NOT met)") }' "$TREE/loop.txt"
