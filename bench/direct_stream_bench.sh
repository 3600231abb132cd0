#!/usr/bin/env bash
# Two recording streams through the direct path of a plix.fuse mount
# against raw positional writes of the same bytes to the same card image.
# Usage: bench/direct_stream_bench.sh [build dir] [MiB front stream] [record seconds]
# (root, /dev/fuse; the build needs benchmarks on.)
set -euo pipefail
BUILD=${1:-build-bench}
MIB=${2:-256}
SECS=${3:-10}
BIN=$(cd "$BUILD/bin" && pwd)
# The image lives in memory (TMPDIR=/dev/shm by default): disk noise of a
# shared machine would swamp the comparison. DIRECT=1 TMPDIR=/tmp puts it on
# the disk and bypasses the page cache on both sides.
ROOT=$(mktemp -d -p "${TMPDIR:-/dev/shm}")
MNT=$ROOT/mnt/extsd
IMG=$ROOT/card.img
cleanup() { fusermount3 -u "$MNT" 2>/dev/null || true; rm -rf "$ROOT"; }
trap cleanup EXIT
mkdir -p "$ROOT"/{dev,proc,tmp,mnt/extsd,system/etc}
: > "$ROOT/proc/mounts"
truncate -s 4G "$IMG"
ln -s ../card.img "$ROOT/dev/plix"
ln -s ../card.img "$ROOT/dev/mmcblk0"
: > "$ROOT/dev/mmcblk0p1"
cat > "$ROOT/system/etc/plix.cfg" <<'CFG'
[general]
label=
keep_root_files=0

[driving]
folders=2
mode=driving
signature=BENCH
folder1=Front
folder1_size=64
folder1_percent=20
folder2=Event
folder2_size=32
folder2_percent=10
CFG
DEVICE_ROOT=$ROOT "$BIN/mkfs.plix" -f /dev/mmcblk0 /system/etc/plix.cfg driving >/dev/null
rm "$ROOT/proc/mounts"
ln -s /proc/mounts "$ROOT/proc/mounts"
# DIRECT=1 (with TMPDIR on a disk): O_DIRECT on both sides.
if [ "${DIRECT:-0}" = 1 ]; then
  CARDDRV_CONTROL=direct=1 DEVICE_ROOT=$ROOT "$BIN/plix.fuse" /mnt/extsd >/dev/null
else
  DEVICE_ROOT=$ROOT "$BIN/plix.fuse" /mnt/extsd >/dev/null
fi
for _ in $(seq 50); do grep -q " $MNT " /proc/mounts && break; sleep 0.1; done
DEVICE_ROOT=$ROOT "$BIN/bench_direct_streams" "$IMG" "$MIB" "$SECS"
