#!/usr/bin/env bash
# Sequential clip writes through a plix.fuse mount against raw positional
# writes of the same size to the same card image (the ceiling), in one run.
# Usage: bench/card_write_bench.sh [build dir] [MiB]   (root, /dev/fuse)
# Needs room for the image plus 6 x MiB written (3 raw, 3 through the mount).
set -euo pipefail
BUILD=${1:-build-release}
MIB=${2:-512}
BIN=$(cd "$BUILD/bin" && pwd)/plix.fuse
# The image lives in memory (TMPDIR=/dev/shm by default) so that disk noise
# of a shared machine does not swamp the comparison.
ROOT=$(mktemp -d -p "${TMPDIR:-/dev/shm}")
MNT=$ROOT/mnt/extsd
IMG=$ROOT/card.img
cleanup() { fusermount3 -u "$MNT" 2>/dev/null || true; rm -rf "$ROOT"; }
trap cleanup EXIT
mkdir -p "$ROOT"/{dev,proc,tmp,mnt/extsd}
ln -s /proc/mounts "$ROOT/proc/mounts"
truncate -s 4G "$IMG"
ln -s ../card.img "$ROOT/dev/plix"
ln -s ../card.img "$ROOT/dev/mmcblk0"
: > "$ROOT/dev/mmcblk0p1"
# One FAT32 partition at sector 8192 (8388608 - 8192 sectors), 32 KiB clusters.
printf '\000\000\000\000\014\000\000\000\000\040\000\000\000\340\177\000' |
  dd of="$IMG" bs=1 seek=446 conv=notrunc status=none
printf '\125\252' | dd of="$IMG" bs=1 seek=510 conv=notrunc status=none
mkfs.fat -F 32 -s 64 --offset 8192 "$IMG" $(( (8388608 - 8192) / 2 )) >/dev/null

rate() {  # MB/s of a command writing $MIB MiB
  local t0 t1
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  awk -v b=$((MIB * 1048576)) -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

DEVICE_ROOT=$ROOT "$BIN" /mnt/extsd >/dev/null
for _ in $(seq 50); do grep -q " $MNT " /proc/mounts && break; sleep 0.1; done
# Alternating rounds, best of three for each; both end with the image synced.
raw=0
fuse=0
for round in 1 2 3; do
  r=$(rate dd if=/dev/zero of="$IMG" bs=1M count="$MIB" seek=$((1024 + (round - 1) * MIB)) conv=notrunc,fdatasync status=none)
  f=$(rate sh -c "dd if=/dev/zero of='$MNT/clip$round.mp4' bs=1M count=$MIB status=none && sync -f '$IMG'")
  raw=$(best "$raw" "$r")
  fuse=$(best "$fuse" "$f")
done
echo "1 MiB writes, $MIB MiB: raw image ${raw} MB/s, through plix.fuse ${fuse} MB/s, ratio $(awk -v a="$fuse" -v b="$raw" 'BEGIN { printf "%.2f", a / b }')"
