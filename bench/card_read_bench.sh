#!/usr/bin/env bash
# FUSE read latency: plix.fuse (cache 0 and 16M) against a minimal FUSE
# passthrough over a folder with the same contents on the same disk.
#   open + first byte of every clip of a folder, 4 KiB random reads of one
#   clip (p50/p99), the same clip through fuse_readtest (unaligned offsets,
#   no O_DIRECT: its seek and read p50/p99), and "ls -l" of a folder with a
#   few hundred clips (hyperfine).
# Usage: bench/card_read_bench.sh [build dir] [clips in the listed folder] [random reads]
# Root, /dev/fuse. The image lives under TMPDIR (default /tmp: the disk).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
CLIPS=${2:-300}
READS=${3:-5000}
BIN=$(cd "$BUILD/bin" && pwd)
PROBE=$(cd "$BUILD/bench" && pwd)/read_latency_probe
PASS=$(cd "$BUILD/bench" && pwd)/fuse_passthrough
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
PLAIN=$ROOT/plain
PMNT=$ROOT/mnt/pass
PASS_PID=
pass_unmount() {
  if grep -q " $PMNT " /proc/mounts; then fusermount3 -u "$PMNT" 2>/dev/null || fusermount3 -uz "$PMNT" || true; fi
  if [ -n "$PASS_PID" ]; then wait "$PASS_PID" 2>/dev/null || true; PASS_PID=; fi
}
trap 'pass_unmount; card_tree_cleanup' EXIT

# 8 GiB card: "Normal" holds 64 MiB clips, "Event" 4 MiB clips.
card_partition 8G
card_config 64 Normal Event Parking 4 64
card_plix
card_mount
# One full 64 MiB clip of random data and CLIPS clips of 64 KiB each.
head -c $((64 << 20)) /dev/urandom > "$ROOT/tmp/clip.bin"
head -c 65536 /dev/urandom > "$ROOT/tmp/small.bin"
cp "$ROOT/tmp/clip.bin" "$MNT/Normal/clip0000.avi"
for i in $(seq -f '%04g' 1 "$CLIPS"); do cp "$ROOT/tmp/small.bin" "$MNT/Event/ev$i.avi"; done
# The same contents as plain files for the passthrough, on the same disk.
mkdir -p "$PLAIN" "$PMNT"
cp -r "$MNT/Normal" "$MNT/Event" "$PLAIN/"
cmp "$PLAIN/Normal/clip0000.avi" "$ROOT/tmp/clip.bin"
card_unmount

"$PASS" "$PLAIN" "$PMNT" -f > "$ROOT/tmp/pass.log" 2>&1 &
PASS_PID=$!
for _ in $(seq 100); do grep -q " $PMNT " /proc/mounts && break; sleep 0.05; done

# p50 and p99 of a column of numbers.
percentiles() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "p50 %d us, p99 %d us", v[int((NR - 1) * 0.5) + 1], v[int((NR - 1) * 0.99) + 1] }'
}
# fuse_readtest's seek and read columns; its read p99 goes into READ_P99.
readtest() {  # file
  "$BIN/fuse_readtest" "$1" 4096 "$READS" > "$ROOT/tmp/readtest.log"
  local seek read
  seek=$(grep -o 'seek *[0-9]*' "$ROOT/tmp/readtest.log" | awk '{ print $2 }' | percentiles)
  read=$(grep -o 'read *[0-9]*' "$ROOT/tmp/readtest.log" | awk '{ print $2 }' | percentiles)
  echo "fuse_readtest 4096 x $READS: seek $seek; read $read"
  READ_P99=$(grep -o 'read *[0-9]*' "$ROOT/tmp/readtest.log" | awk '{ print $2 }' | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR - 1) * 0.99) + 1] }')
}
measure() {  # label dir
  echo "== $1"
  "$PROBE" open "$2/Event" 3
  "$PROBE" random "$2/Normal/clip0000.avi" "$READS"
  readtest "$2/Normal/clip0000.avi"
  hyperfine -N --warmup 3 --runs 30 --style none --export-csv "$ROOT/tmp/ls.csv" -n ls "ls -l $2/Event" >/dev/null
  awk -F, 'NR == 2 { printf "ls -l of %s files: mean %.2f ms\n", '"$CLIPS"', $2 * 1000 }' "$ROOT/tmp/ls.csv"
}

# Two rounds in turn, so that a change of the machine's load shows.
for round in 1 2; do
  echo "-- round $round"
  measure "passthrough" "$PMNT"
  pass_p99=$READ_P99
  # No -c: the cache is off ("-c 0" is refused by the option parser).
  card_mount
  measure "plix.fuse, cache off" "$MNT"
  off_p99=$READ_P99
  card_unmount
  card_mount -c 16M
  measure "plix.fuse -c 16M" "$MNT"
  cache_p99=$READ_P99
  card_unmount
  awk -v p="$pass_p99" -v a="$off_p99" -v b="$cache_p99" 'BEGIN {
    printf "fuse_readtest read p99, plix.fuse / passthrough: cache off %.2f, -c 16M %.2f\n", a / p, b / p }'
done
pass_unmount
