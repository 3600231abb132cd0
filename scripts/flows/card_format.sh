#!/usr/bin/env bash
# Card flow: a sparse card image in the device tree, laid out by mkfs.plix
# from a plix.cfg of three folders, then listed and checked by the FAT
# tools. Arguments: the device root and the build folder.
set -euo pipefail
ROOT=$1
BUILD=$2
if [ ! -x "$BUILD/bin/mkfs.plix" ]; then
  echo "mkfs.plix is not built yet (it needs the INI reader): card flow skipped"
  exit 0
fi
IMG=$ROOT/card.img
rm -f "$IMG"
truncate -s 1200M "$IMG"
ln -sf ../card.img "$ROOT/dev/plix"
ln -sf ../card.img "$ROOT/dev/mmcblk0"
mkdir -p "$ROOT/system/etc"
cat > "$ROOT/system/etc/plix.cfg" <<'CFG'
[general]
label=
keep_root_files=0

[driving]
folders=3
mode=driving
signature=SIMCARD
folder1=Normal
folder1_size=128
folder1_percent=55
folder2=Event
folder2_size=64
folder2_percent=20
folder3=Parking
folder3_size=64
folder3_percent=10
CFG
echo "-- mkfs.plix -f /dev/mmcblk0 /system/etc/plix.cfg driving"
DEVICE_ROOT=$ROOT "$BUILD/bin/mkfs.plix" -f /dev/mmcblk0 /system/etc/plix.cfg driving | tail -n 8
echo "-- folders as another FAT reader sees them"
MTOOLS_SKIP_CHECK=1 mdir -i "$IMG@@4194304" :: || true
echo "-- fsck.fat -n on the partition (unused pre-allocated files look deleted to it)"
PART=$ROOT/tmp/card-part.img
cp --sparse=always "$IMG" "$PART"
fallocate --collapse-range --offset 0 --length 4194304 "$PART" 2>/dev/null ||
  dd if="$IMG" of="$PART" bs=4M skip=1 conv=sparse status=none
fsck.fat -n "$PART" | tail -n 3 || true
rm -f "$PART"
echo "card image: $IMG"
