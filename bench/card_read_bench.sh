#!/usr/bin/env bash
# FUSE read latency: plix.fuse (cache 0 and 16M) against a minimal FUSE
# passthrough over a folder with the same contents on the same disk.
#   open + first byte of every clip of a folder, 4 KiB random reads of one
#   clip (p50/p99), and "ls -l" of a folder with a few hundred clips (hyperfine).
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
card_config 64
sed -i 's/^folder2_size=.*/folder2_size=4/' "$ROOT/data/plix.cfg"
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

measure() {  # label dir
  echo "== $1"
  "$PROBE" open "$2/Event" 3
  "$PROBE" random "$2/Normal/clip0000.avi" "$READS"
  hyperfine -N --warmup 3 --runs 30 --style none --export-csv "$ROOT/tmp/ls.csv" -n ls "ls -l $2/Event" >/dev/null
  awk -F, 'NR == 2 { printf "ls -l of %s files: mean %.2f ms\n", '"$CLIPS"', $2 * 1000 }' "$ROOT/tmp/ls.csv"
}

# Two rounds in turn, so that a change of the machine's load shows.
for round in 1 2; do
  echo "-- round $round"
  measure "passthrough" "$PMNT"
  # No -c: the cache is off ("-c 0" is refused by the option parser).
  card_mount
  measure "plix.fuse, cache off" "$MNT"
  card_unmount
  card_mount -c 16M
  measure "plix.fuse -c 16M" "$MNT"
  card_unmount
done
pass_unmount
