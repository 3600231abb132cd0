#!/usr/bin/env bash
# Card flow: a sparse card image in the device tree, served by plix.fuse on
# the tree's /mnt/extsd; a clip written and listed, unmounted, checked.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
IMG=$ROOT/card.img
MNT=$ROOT/mnt/extsd

if [ ! -x "$BIN/plix.fuse" ]; then echo "plix.fuse not built: skipped"; exit 0; fi
if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: skipped"; exit 0
fi

rm -f "$IMG"
truncate -s 512M "$IMG"
ln -sf ../card.img "$ROOT/dev/plix"
ln -sf ../card.img "$ROOT/dev/mmcblk0"
: > "$ROOT/dev/mmcblk0p1"
if [ -x "$BIN/mkfs.plix" ]; then
  "$BIN/mkfs.plix" /dev/mmcblk0p1 || { echo "mkfs.plix failed"; exit 1; }
else
  # Without the layout formatter: one FAT32 partition at sector 8192.
  # Entry 1: type 0x0C, first sector 8192, 1040384 sectors; then 55 AA.
  printf '\000\000\000\000\014\000\000\000\000\040\000\000\000\340\017\000' |
    dd of="$IMG" bs=1 seek=446 conv=notrunc status=none
  printf '\125\252' | dd of="$IMG" bs=1 seek=510 conv=notrunc status=none
  mkfs.fat -F 32 -s 8 --offset 8192 "$IMG" $(( (512 * 2048 - 8192) / 2 )) >/dev/null
fi

"$BIN/plix.fuse" /mnt/extsd
for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
trap 'fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true' EXIT
head -c 3145728 /dev/urandom > "$ROOT/tmp/clip.mp4"
cp "$ROOT/tmp/clip.mp4" "$MNT/clip_0001.mp4"
for d in "$MNT"/*/; do
  [ -d "$d" ] || continue
  cp "$ROOT/tmp/clip.mp4" "$d/clip_0001.mp4" && echo "wrote a clip into ${d#$ROOT}" && break
done
cmp "$ROOT/tmp/clip.mp4" "$MNT/clip_0001.mp4"
echo "listing of /mnt/extsd:"
ls -lR "$MNT" | sed 's/^/  /'
fusermount3 -u "$MNT"
trap - EXIT
for _ in $(seq 50); do pgrep -f "$BIN/plix.fuse" >/dev/null || break; sleep 0.1; done
dd if="$IMG" of="$ROOT/tmp/part.img" bs=4M skip=1 conv=sparse status=none
fsck.fat -n "$ROOT/tmp/part.img" | sed 's/^/  /'
rm -f "$ROOT/tmp/part.img"
