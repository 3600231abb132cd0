#!/usr/bin/env bash
# Raw card writes of plixperf through plix.fuse's direct path against the
# same 1 MiB writes replayed as positional writes into a fresh image, with
# bench_direct_streams' stream figures on the same mount, in one run.
# Usage: bench/plixperf_bench.sh [build dir] [seconds]
# Root, /dev/fuse. The 32 GiB sparse image lives under TMPDIR (default
# /tmp: the disk); the seconds bound what is written. DIRECT=1: O_DIRECT in
# the daemon's card driver stand-in and in the replay.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
SECS=${2:-5}
BIN=$(cd "$BUILD/bin" && pwd)
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
trap card_tree_cleanup EXIT
card_partition 32G
card_config 64
card_plix
if [ "${DIRECT:-0}" = 1 ]; then export CARDDRV_CONTROL=direct=1; fi
card_mount
LOG=$ROOT/tmp/plixperf.log
( sleep "$SECS"; printf x ) | DEVICE_ROOT=$ROOT "$BIN/plixperf" > "$LOG" 2>&1
wall=$(awk -F'[][]' '/[NE] @/ { t = $2; if (first == "") first = t; last = t } END { print last - first }' \
  <(sed -E 's/\x1b\[[0-9;]*m//g' "$LOG"))
echo "-- bench_direct_streams on the same mount (256 MiB front stream, 5 s at recording rates)"
DEVICE_ROOT=$ROOT "$BIN/bench_direct_streams" "$IMG" 256 5 | sed 's/^/  /'
card_unmount
unset CARDDRV_CONTROL
# "N @ <offset> <seconds.micro>" lines: offsets for the replay, durations.
sed -E 's/\x1b\[[0-9;]*m//g' "$LOG" | grep -a -o -E '[NE] @ +[0-9a-f]+ +[0-9]+\.[0-9]+' > "$ROOT/tmp/writes.txt"
awk '{ print $3 }' "$ROOT/tmp/writes.txt" > "$ROOT/tmp/offsets.txt"
# The replay goes into a fresh sparse image of the card's size: plixperf's
# writes landed on blocks the image file did not hold yet, and rewriting the
# blocks they allocated is about a quarter faster than allocating them.
echo "-- replay of plixperf's offsets into a fresh image of the card's size"
FRESH=$ROOT/tmp/replay.img
truncate -s "$(stat -c %s "$IMG")" "$FRESH"
replay=$("$BIN/bench_direct_streams" replay "$FRESH" "$ROOT/tmp/offsets.txt")
rm -f "$FRESH"
echo "  $replay"
raw=$(echo "$replay" | awk '{ print $(NF - 1) }')
n=$(wc -l < "$ROOT/tmp/writes.txt")
if [ "$n" = 0 ]; then echo "plixperf wrote nothing"; exit 1; fi
awk '{ print $4 }' "$ROOT/tmp/writes.txt" | sort -n > "$ROOT/tmp/durations.txt"
p50=$(sed -n "$(( (n - 1) * 50 / 100 + 1 ))p" "$ROOT/tmp/durations.txt")
p99=$(sed -n "$(( (n - 1) * 99 / 100 + 1 ))p" "$ROOT/tmp/durations.txt")
awk -v n="$n" -v wall="$wall" -v raw="$raw" -v secs="$SECS" -v p50="$p50" -v p99="$p99" '
  { sum += $1 }
  END {
    rate = n * 1.048576 / sum
    printf "-- plixperf, %d s: %d writes of 1 MiB\n", secs, n
    printf "  over the daemon durations: %.1f MB/s (p50 %.3f ms, p99 %.3f ms)\n", rate, p50 * 1000, p99 * 1000
    if (wall > 0) printf "  over the wall time of its writes: %.1f MB/s\n", n * 1.048576 / wall
    printf "  replay %.1f MB/s; ratio plixperf/replay %.2f\n", raw, rate / raw
  }' "$ROOT/tmp/durations.txt"
