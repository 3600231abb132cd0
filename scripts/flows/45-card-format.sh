#!/usr/bin/env bash
# Card format flow: the controller formats a blank card itself. The tree's
# card image is blanked (a sparse 4 GiB image behind /dev/plix and
# /dev/mmcblk0), v3start_kr220 3 boots on the display board laid out by
# board_tree, in a private IPC namespace, finds no layout and asks for a
# format; the flow presses the enter key (GPIO 201) and the controller runs
# fsck.plix, mkfs.plix and plix.fuse from the tree's /system/bin and logs
# its reboot. The flow stops it, plays the kernel's re-read of the partition
# table (/dev/mmcblk0p1 shows the new partition's first sectors), boots it
# again, waits until the card phase has ended (the first recording start),
# stops it and unmounts. Shown: the controller's card lines of both boots,
# the card's folder rows, /data/plix.cfg, fsck.plix and plixverify -u. The
# card stays in the tree for the later flows.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
FAKES=$(cd "$HERE/../../tests/support/fakebin" && pwd)
IMG=$ROOT/card.img
# The partition node is a link to the partition's first sectors, so a
# later board_tree lay-out leaves it alone.
PART=$ROOT/card-p1.img
MNT=$ROOT/mnt/extsd
JOURNAL=$ROOT/.runner/journal
LOG1=$ROOT/tmp/v3start_format.log
LOG2=$ROOT/tmp/v3start_formatted.log
ENTER=/sys/class/gpio/gpio201/value

for p in v3start_kr220 board_tree fsck.plix mkfs.plix plix.fuse; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here (no /dev/fuse or no fusermount3): skipped, the card is left as it was"
  exit 0
fi
export DEVICE_ROOT=$ROOT

PID=
MOUNTS_PID=
. "$HERE/lib/programs.sh"
# The card tools and the daemon see this tree's mounts only.
. "$HERE/lib/mounts.sh"
mounts() { tree_mounts "$ROOT"; }
unmount_card() {
  while grep -q " $MNT fuse" /proc/mounts; do
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || break
  done
  # The daemon has written everything once it is gone.
  wait_programs_gone 180 plix.fuse
  mounts
}
. "$HERE/lib/recorders.sh"
stop_controller() {
  stop_job 30 "$PID"
  PID=
  stop_recorders "$ROOT"
}
stop_mirror() {
  rm -f "$ROOT/tmp/.flow45-mounts"
  [ -z "$MOUNTS_PID" ] || wait_pid 10 "$MOUNTS_PID" || true
  MOUNTS_PID=
}
cleanup() {
  stop_controller
  stop_mirror
  unmount_card
  end_programs 30
}
trap cleanup EXIT

# wait_for <file> <fixed text> <seconds>
wait_for() {
  for _ in $(seq $(($3 * 10))); do
    grep -aqF -- "$2" "$1" 2>/dev/null && return 0
    if [ -n "$PID" ] && ! kill -0 "$PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "  not seen within $3 s: $2"
  return 1
}

boot() {
  rm -f "$JOURNAL"
  echo "-- v3start_kr220 3 (log in ${1#$ROOT} of the tree)"
  "$HERE/../ipc-isolated" "$ROOT/system/bin/v3start_kr220" 3 > "$1" 2>&1 &
  PID=$!
  flow_started "$PID"
}

# What the kernel does once the card's partition table changed.
reread_partition_table() {
  [ "$(od -An -tx1 -j510 -N2 "$IMG" | tr -d ' \n')" = 55aa ] || { echo "no partition table on the card"; exit 1; }
  lba=$(od -An -tu4 -j454 -N4 "$IMG" | tr -d ' \n')
  dd if="$IMG" of="$PART" bs=512 skip="$lba" count=8 status=none
  echo "-- partition table re-read: /dev/mmcblk0p1 starts at sector $lba"
}

card_lines() {
  # Log lines end in "\r" as on the device: one line each here.
  tr '\r' '\n' < "$1" |
    grep -aoE 'SdSize_Check_Flag=[0-9]+ size= *[0-9.]+|PLIX detected\. _[34]_ Mount Now|PLIX not detected\. need format|Movie Directory (not )?detected\.[^.]*\.|SD folder d_count=[0-9]+ ch_check=[0-9]+ nRet=[0-9]+ nErr=[0-9]+|SDcard First key0_enteH [A-Z_]+|SD_Format_Step_Start step=[0-9]+( [a-z]+ Now\.)?|PLIX check_err=[^ ]* alw=[0-9_]+ mot=[0-9_]+ evt=[0-9_]+' |
    sed 's/^/  /' || echo "  no card lines"
}

echo "-- board_tree 3 (display board)"
"$BIN/board_tree" 3 "$ROOT"
: > "$ROOT/dev/watchdog"
mkdir -p "$ROOT/system/bin" "$ROOT/tmp" "$ROOT/run" "$ROOT/data/runs" "$ROOT/proc" "$ROOT/bin" "$ROOT/.fake" "$MNT"
for p in v3start_kr220 fsck.plix mkfs.plix plix.fuse; do place_programs "$ROOT/system/bin" "$BIN/$p"; done
# The stand-in umount: the checker and the formatter take the card from the
# daemon with it (fusermount3 on a FUSE mount of this tree only).
place_programs "$ROOT/bin" "$FAKES/umount"
place_programs "$ROOT/.fake" "$FAKES/journal.sh"
rm -f "$ROOT/data/boot_acc_on" "$ROOT/data/boot_reboot" "$ROOT/data/plix.cfg" "$ROOT/tmp/fake.journal"
unmount_card

echo "-- a blank 4 GiB card at /card.img (/dev/plix, /dev/mmcblk0), nothing in /dev/mmcblk0p1"
rm -f "$IMG"
truncate -s 4G "$IMG"
head -c 4096 /dev/zero > "$PART"
ln -sfn ../card.img "$ROOT/dev/plix"
ln -sfn ../card.img "$ROOT/dev/mmcblk0"
rm -f "$ROOT/dev/mmcblk0p1"
ln -s ../card-p1.img "$ROOT/dev/mmcblk0p1"

: > "$ROOT/tmp/.flow45-mounts"
( while [ -e "$ROOT/tmp/.flow45-mounts" ]; do mounts; sleep 0.1; done ) &
MOUNTS_PID=$!
flow_started "$MOUNTS_PID"

boot "$LOG1"
wait_for "$JOURNAL" "SD_Format_Wait" 30 || { tail -n 20 "$LOG1"; exit 1; }
echo "-- the first-check question is asked; board_tree set $ENTER 0, then 1 (enter pressed for 0.4 s)"
sleep 0.3
"$BIN/board_tree" set "$ENTER" 0
sleep 0.4
"$BIN/board_tree" set "$ENTER" 1
wait_for "$JOURNAL" "/sbin/reboot" 90 || { tail -n 20 "$LOG1"; exit 1; }
echo "commands of the format (runner's journal):"
grep -aE 'plix|mount|^hdparm|^/sbin/reboot' "$JOURNAL" | uniq | sed 's/^/  /'
cp "$JOURNAL" "$ROOT/tmp/journal_format.txt"
stop_controller
unmount_card
reread_partition_table

boot "$LOG2"
wait_for "$JOURNAL" "/system/app/rec" 60 || { tail -n 20 "$LOG2"; exit 1; }
echo "-- the card phase has ended: $(grep -a -m1 '^/system/app/rec' "$JOURNAL")"
sleep 1  # the start script returns once it has written the recorder's PID file
stop_controller
stop_mirror
unmount_card

echo "card lines of the first boot (blank card, format):"
card_lines "$LOG1"
echo "card lines of the second boot (on the new card):"
card_lines "$LOG2"
echo "/data/plix.cfg (the controller's card-layout file):"
grep -v '^$' "$ROOT/data/plix.cfg" | sed 's/^/  /'
echo "-- fsck.plix /dev/mmcblk0p1"
"$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck_format.txt" 2>&1 || true
echo "  folder rows:"
sed -n '/^Configuration:/,/^signature path/p' "$ROOT/tmp/sdcheck_format.txt" | grep -v '^signature path' | sed 's/^/    /'
grep -E '^PLIX check' "$ROOT/tmp/sdcheck_format.txt" | sed 's/^/  /'
grep -q '^PLIX check passed' "$ROOT/tmp/sdcheck_format.txt" || { echo "card check failed"; exit 1; }
if [ -x "$BIN/plixverify" ]; then
  echo "-- plixverify -u card.img"
  "$BIN/plixverify" -u "$IMG" | tail -n 3 | sed 's/^/  /' || true
fi
trap - EXIT
end_programs 30
echo "controller logs: ${LOG1#$ROOT} (format) and ${LOG2#$ROOT} (second boot) of the tree;"
echo "commands: /tmp/journal_format.txt and .runner/journal; card image: $IMG"
