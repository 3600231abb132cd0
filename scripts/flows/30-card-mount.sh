#!/usr/bin/env bash
# Card flow: a sparse card image in the device tree laid out by mkfs.plix
# from the controller's card-layout file (/data/plix.cfg: AlwaysMovie,
# MotionMovie, EventMovie), checked by fsck.plix, served by plix.fuse
# on the tree's /mnt/extsd; a clip written, read back at random offsets by
# fuse_readtest and listed, unmounted, checked again by fsck.plix,
# plixverify and fsck.fat.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
IMG=$ROOT/card.img
MNT=$ROOT/mnt/extsd
. "$(dirname "$0")/lib/programs.sh"

if [ ! -x "$BIN/plix.fuse" ]; then echo "plix.fuse not built: skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT

rm -f "$IMG"
truncate -s 4G "$IMG"
ln -sf ../card.img "$ROOT/dev/plix"
ln -sf ../card.img "$ROOT/dev/mmcblk0"
: > "$ROOT/dev/mmcblk0p1"
mkdir -p "$ROOT/data"
# As the controller writes it for a card of 15 GB or less (margin 3) with
# the default two-channel file sizes.
cat > "$ROOT/data/plix.cfg" <<'CFG'
[general]
label=Tavor
keep_root_files=1

[driving]
folders=3
mode=driving

signature=1

folder1=AlwaysMovie
folder1_size=384
folder1_percent=91

folder2=MotionMovie
folder2_size=40
folder2_percent=3

folder3=EventMovie
folder3_size=40
folder3_percent=3

CFG

check_card() {
  if [ -x "$BIN/fsck.plix" ]; then
    echo "-- fsck.plix /dev/mmcblk0p1 ($1)"
    "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck.txt" 2>&1 || { cat "$ROOT/tmp/sdcheck.txt"; echo "fsck.plix failed"; exit 1; }
    sed -n '/^Configuration:/,/^signature path/p' "$ROOT/tmp/sdcheck.txt" | grep -v '^signature path' | sed 's/^/  /'
    grep -E '^(recover|clear|PLIX check)' "$ROOT/tmp/sdcheck.txt" | sed 's/^/  /'
    echo "  /tmp/plix.info:"; sed 's/^/    /' "$ROOT/tmp/plix.info"
  fi
}

if [ -x "$BIN/mkfs.plix" ]; then
  echo "-- mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving"
  "$BIN/mkfs.plix" -f /dev/mmcblk0 /data/plix.cfg driving | tail -n 8 || { echo "mkfs.plix failed"; exit 1; }
  check_card "after the format"
else
  # Without the layout formatter: one FAT32 partition at sector 8192.
  # Entry 1: type 0x0C, first sector 8192, 1040384 sectors; then 55 AA.
  printf '\000\000\000\000\014\000\000\000\000\040\000\000\000\340\017\000' |
    dd of="$IMG" bs=1 seek=446 conv=notrunc status=none
  printf '\125\252' | dd of="$IMG" bs=1 seek=510 conv=notrunc status=none
  mkfs.fat -F 32 -s 8 --offset 8192 "$IMG" $(( (512 * 2048 - 8192) / 2 )) >/dev/null
fi

if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: mount skipped"; exit 0
fi
"$BIN/plix.fuse" /mnt/extsd
for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
cleanup() {
  fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true
  end_programs 60 || exit 1
}
trap cleanup EXIT
head -c 3145728 /dev/urandom > "$ROOT/tmp/clip.mp4"
cp "$ROOT/tmp/clip.mp4" "$MNT/clip_0001.mp4"
for d in "$MNT"/*/; do
  [ -d "$d" ] || continue
  cp "$ROOT/tmp/clip.mp4" "$d/clip_0001.mp4" && echo "wrote a clip into ${d#$ROOT}" && break
done
cmp "$ROOT/tmp/clip.mp4" "$MNT/clip_0001.mp4"
if [ -x "$BIN/fuse_readtest" ]; then
  echo "-- fuse_readtest /mnt/extsd/clip_0001.mp4 65536 20 (random seeks and reads through the mount)"
  "$BIN/fuse_readtest" /mnt/extsd/clip_0001.mp4 65536 20 > "$ROOT/tmp/fuse_readtest.log" 2>&1 ||
    { cat "$ROOT/tmp/fuse_readtest.log"; echo "fuse_readtest failed"; exit 1; }
  sed 's/^/  /' "$ROOT/tmp/fuse_readtest.log"
fi
echo "listing of /mnt/extsd:"
ls -lR "$MNT" | sed 's/^/  /'
fusermount3 -u "$MNT"
trap - EXIT
# The daemon writes its last sectors on the way out.
wait_programs_gone 180 plix.fuse
check_card "after the unmount"
if [ -x "$BIN/plixverify" ]; then
  echo "-- plixverify -u card.img"
  "$BIN/plixverify" -u "$IMG" | tail -n 3 | sed 's/^/  /' || true
fi
echo "-- fsck.fat -n on the partition"
dd if="$IMG" of="$ROOT/tmp/part.img" bs=4M skip=1 conv=sparse status=none
fsck.fat -n "$ROOT/tmp/part.img" | tail -n 3 | sed 's/^/  /' || true
rm -f "$ROOT/tmp/part.img"
echo "card image: $IMG"
