#!/usr/bin/env bash
# Clip writes through a plix.fuse mount against raw positional writes of the
# same size to the same card image, in one run:
#   raw     dd of 1 MiB blocks at an unused offset of the image, and fio
#   single  one stream into a reserved clip
#   two     two streams at once (front into Normal, rear into Event)
#   reader  one stream while a FUSE reader reads another clip in a loop
#   pass    one stream through bench/fuse_passthrough (same options as the
#           daemon) into a plain file beside the image: the cost of FUSE alone
#   mtools  mcopy into a mkfs.fat image beside it, and mtype back out: an
#           independent user-space FAT writer and reader (this machine kind
#           has no kernel FAT driver to compare with)
# then the ceilings of the backing store: fio --direct=1 --rw=write --bs=1M
# on an image file on the disk and on a loop device over it, and fio on an
# image in /dev/shm (no O_DIRECT there: the software-overhead ceiling).
# Usage: bench/card_write_bench.sh [build dir] [MiB per stream]   (root, /dev/fuse)
# The card image lives in TMPDIR (default /dev/shm, so that disk noise of a
# shared machine does not swamp the comparison); it needs about 12 x MiB.
# DIRECT=1 (image on a disk: TMPDIR=/tmp) bypasses the page cache on both
# sides: the raw writes use O_DIRECT and the daemon's card driver stand-in
# opens the image with O_DIRECT (CARDDRV_CONTROL=direct=1).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
MIB=${2:-128}
BIN=$(cd "$BUILD/bin" && pwd)
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/dev/shm}"
PASS=$(cd "$BUILD/bench" && pwd)/fuse_passthrough
PMNT=$ROOT/pass_mnt
PSRC=$ROOT/pass_src
PASS_PID=
LOOP=
DISKDIR=
pass_unmount() {
  if grep -q " $PMNT " /proc/mounts; then fusermount3 -u "$PMNT" 2>/dev/null || fusermount3 -uz "$PMNT" || true; fi
  if [ -n "$PASS_PID" ]; then wait "$PASS_PID" 2>/dev/null || true; PASS_PID=; fi
}
cleanup() {
  pass_unmount
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
  [ -n "$DISKDIR" ] && rm -rf "$DISKDIR"
  card_tree_cleanup
}
trap cleanup EXIT

# 8 GiB card, reserved clips of MiB each: 16+ in Normal, 6+ in Event.
card_partition 8G
card_config "$MIB"
card_plix
DIRECT=${DIRECT:-0}
RAW_FLAGS=
if [ "$DIRECT" = 1 ]; then
  RAW_FLAGS=oflag=direct
  CARDDRV_CONTROL=direct=1 card_mount
else
  card_mount
fi

rate() {  # MB/s of BYTES written in SECONDS
  awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'
}
# Write bandwidth of one fio job in MB/s (terse field 48: KiB/s).
fio_mbs() { fio "$@" --output-format=terse --terse-version=3 | awk -F';' '{ printf "%.1f", $48 * 1024 / 1e6 }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
BYTES=$((MIB * 1048576))
clip() { dd if=/dev/zero of="$1" bs=1M count="$MIB" status=none; }

raw=0
fio_raw=0
single=0
two=0
two_each=0
reader=0
# The data area of the image past the reserved folders: free clusters.
RAW_MIB=$((6 * 1024))
for round in 1 2 3; do
  s=$(seconds dd if=/dev/zero of="$IMG" bs=1M count="$MIB" seek=$((RAW_MIB + (round - 1) * MIB)) conv=notrunc,fdatasync $RAW_FLAGS status=none)
  raw=$(best "$raw" "$(rate $BYTES "$s")")
  f=$(fio_mbs --name=raw --filename="$IMG" --rw=write --bs=1M --size="${MIB}M" --offset=$(((RAW_MIB + 3 * MIB) << 20)) \
    --ioengine=psync --end_fsync=1 --direct="$DIRECT")
  fio_raw=$(best "$fio_raw" "$f")

  s=$(seconds sh -c "dd if=/dev/zero of='$MNT/Normal/s$round.avi' bs=1M count=$MIB status=none && sync -f '$IMG'")
  single=$(best "$single" "$(rate $BYTES "$s")")

  t0=$(date +%s%N)
  clip "$MNT/Normal/f$round.avi" &
  a=$!
  t_rear0=$(date +%s%N)
  clip "$MNT/Event/r$round.avi"
  t_rear=$(date +%s%N)
  wait $a
  sync -f "$IMG"
  t1=$(date +%s%N)
  two=$(best "$two" "$(rate $((2 * BYTES)) "$(awk -v ns=$((t1 - t0)) 'BEGIN { print ns / 1e9 }')")")
  two_each=$(best "$two_each" "$(rate $BYTES "$(awk -v ns=$((t_rear - t_rear0)) 'BEGIN { print ns / 1e9 }')")")

  (while [ ! -e "$ROOT/tmp/stop$round" ]; do cat "$MNT/Normal/s$round.avi" > /dev/null; done) &
  rd=$!
  s=$(seconds sh -c "dd if=/dev/zero of='$MNT/Normal/w$round.avi' bs=1M count=$MIB status=none && sync -f '$IMG'")
  touch "$ROOT/tmp/stop$round"
  wait "$rd"
  reader=$(best "$reader" "$(rate $BYTES "$s")")
  # The clips go back to the card's pool before the next round.
  rm "$MNT/Normal/s$round.avi" "$MNT/Normal/f$round.avi" "$MNT/Event/r$round.avi" "$MNT/Normal/w$round.avi"
done
card_unmount

# FUSE alone: the passthrough writes through the page cache, so it is
# measured only against the buffered raw writes.
pass=
if [ "$DIRECT" != 1 ]; then
  mkdir -p "$PMNT" "$PSRC"
  "$PASS" "$PSRC" "$PMNT" -f > "$ROOT/tmp/pass.log" 2>&1 &
  PASS_PID=$!
  for i in $(seq 100); do grep -q " $PMNT " /proc/mounts && break; sleep 0.05; done
  pass=0
  for round in 1 2 3; do
    s=$(seconds sh -c "dd if=/dev/zero of='$PMNT/p$round' bs=1M count=$MIB status=none && sync -f '$PSRC/p$round'")
    pass=$(best "$pass" "$(rate $BYTES "$s")")
    rm "$PMNT/p$round"
  done
  pass_unmount
  # mtools: best of three copies in and out of a fresh FAT32 image.
  head -c "$BYTES" /dev/zero > "$ROOT/mt.src"
  mt_in=0
  mt_out=0
  for round in 1 2 3; do
    rm -f "$ROOT/mt.img"
    truncate -s $((MIB * 2 + 64))M "$ROOT/mt.img"
    mkfs.fat -F 32 "$ROOT/mt.img" > /dev/null
    s=$(seconds sh -c "MTOOLS_SKIP_CHECK=1 mcopy -i '$ROOT/mt.img' '$ROOT/mt.src' ::/clip.avi && sync -f '$ROOT/mt.img'")
    mt_in=$(best "$mt_in" "$(rate $BYTES "$s")")
    s=$(seconds sh -c "MTOOLS_SKIP_CHECK=1 mtype -i '$ROOT/mt.img' ::/clip.avi > /dev/null")
    mt_out=$(best "$mt_out" "$(rate $BYTES "$s")")
  done
  rm -f "$ROOT/mt.img" "$ROOT/mt.src"
fi

[ "$DIRECT" = 1 ] && echo "O_DIRECT on both sides (raw dd oflag=direct, fio --direct=1, card driver stand-in direct=1)"
echo "1 MiB writes, $MIB MiB per stream, image in ${TMPDIR:-/dev/shm}, best of 3 rounds (MB/s, ratio to raw dd, to raw fio):"
printf '  %-38s %8s %6s %6s\n' "raw image, dd (ceiling)" "$raw" "$(ratio "$raw" "$raw")" "$(ratio "$raw" "$fio_raw")"
printf '  %-38s %8s %6s %6s\n' "raw image, fio psync" "$fio_raw" "$(ratio "$fio_raw" "$raw")" "$(ratio "$fio_raw" "$fio_raw")"
printf '  %-38s %8s %6s %6s\n' "plix.fuse, one stream" "$single" "$(ratio "$single" "$raw")" "$(ratio "$single" "$fio_raw")"
printf '  %-38s %8s %6s %6s\n' "plix.fuse, two streams (sum)" "$two" "$(ratio "$two" "$raw")" "$(ratio "$two" "$fio_raw")"
printf '  %-38s %8s %6s %6s\n' "plix.fuse, two streams (rear one)" "$two_each" "$(ratio "$two_each" "$raw")" "$(ratio "$two_each" "$fio_raw")"
printf '  %-38s %8s %6s %6s\n' "plix.fuse, one stream + reader" "$reader" "$(ratio "$reader" "$raw")" "$(ratio "$reader" "$fio_raw")"
if [ -n "$pass" ]; then
  printf '  %-38s %8s %6s %6s\n' "mtools mcopy into a FAT32 image" "$mt_in" "$(ratio "$mt_in" "$raw")" "$(ratio "$mt_in" "$fio_raw")"
  printf '  %-38s %8s\n' "mtools mtype out of it (read)" "$mt_out"
fi
[ -n "$pass" ] && printf '  %-38s %8s %6s %6s\n' "passthrough (FUSE alone), one stream" "$pass" "$(ratio "$pass" "$raw")" "$(ratio "$pass" "$fio_raw")"

# Ceilings of the backing store.
DISKDIR=$(mktemp -d -p /tmp)
truncate -s $((MIB * 2))M "$DISKDIR/card.img"
echo "ceilings, fio --rw=write --bs=1M --size=${MIB}M (MB/s):"
printf '  %-38s %8s\n' "image file on /tmp, --direct=1" \
  "$(fio_mbs --name=c --filename="$DISKDIR/card.img" --direct=1 --rw=write --bs=1M --size="${MIB}M" --ioengine=psync)"
if LOOP=$(losetup -f --show "$DISKDIR/card.img" 2>/dev/null); then
  printf '  %-38s %8s\n' "loop device over it, --direct=1" \
    "$(fio_mbs --name=c --filename="$LOOP" --direct=1 --rw=write --bs=1M --size="${MIB}M" --ioengine=psync)"
  losetup -d "$LOOP"
  LOOP=
else
  printf '  %-38s %8s\n' "loop device" "not available"
fi
truncate -s $((MIB * 2))M "$ROOT/shm.img"
printf '  %-38s %8s\n' "image in ${TMPDIR:-/dev/shm}, buffered+fsync" \
  "$(fio_mbs --name=c --filename="$ROOT/shm.img" --rw=write --bs=1M --size="${MIB}M" --ioengine=psync --end_fsync=1)"
