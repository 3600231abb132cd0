#!/usr/bin/env bash
# The simulated device on one road: v3start_kr220 3 (display, rear camera,
# parking-mode switch) with the real recorders on the media stand-in and
# volume_watcher beside it, on the card image of the tree, all in one
# private IPC namespace. The controller checks and mounts the card; the
# driving recorder writes "alwa_" clips through plix.fuse onto the image; a
# knock on the G-sensor gives an "event_" clip; the ignition goes off, and
# after the parking delay (10 s) the motion recorder runs and a motion gives
# a "motion_" clip; the ignition comes back, the parking recorder exits, the
# configuration is saved and the controller reboots (the fake reboot only
# writes its journal). Then every program started here is ended by its PID,
# the card unmounted and checked with fsck.plix, plixverify and fsck.fat.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# Everything below shares one IPC namespace of its own.
if [ -z "${DEVICE_ROAD_IPC:-}" ]; then
  DEVICE_ROAD_IPC=1 exec "$HERE/../ipc-isolated" bash "$0" "$@"
fi
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
REPO=$(cd "$HERE/../.." && pwd)
MNT=$ROOT/mnt/extsd
IMG=$ROOT/card.img
LOG=$ROOT/tmp/v3start_road.log
WATCH_LOG=$ROOT/tmp/volume_watcher.log
JOURNAL=$ROOT/.runner/journal
FAKES=$ROOT/tmp/fake.journal
SIM_JOURNAL=/tmp/corva_road_journal.txt
SIM_CONTROL=/tmp/corva_road_control.txt
GSENSOR=/sys/class/input/input3/value
IGNITION=/sys/class/gpio/gpio71/value

for p in v3start_kr220 board_tree drive_recorder motion_recorder plix.fuse fsck.plix mkfs.plix volume_watcher; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here (no /dev/fuse or no fusermount3): the road skipped"
  exit 0
fi
export DEVICE_ROOT=$ROOT
. "$HERE/lib/programs.sh"

# ---- the tree ----
echo "-- board_tree 3 (display board, ignition on, supply present, switch in mode 1)"
"$BIN/board_tree" 3 "$ROOT"
mkdir -p "$ROOT/system/bin" "$ROOT/system/app" "$ROOT/usr/bin" "$ROOT/run" "$ROOT/tmp" "$ROOT/data/runs" "$MNT" \
  "$ROOT/.fake" "$ROOT/sbin" "$ROOT/bin"
for p in v3start_kr220 drive_recorder motion_recorder lapse_recorder rtsp_streamer clip_player \
  plix.fuse fsck.plix mkfs.plix volume_watcher; do
  [ -x "$BIN/$p" ] && place_programs "$ROOT/system/bin" "$BIN/$p"
done
# The painter would hold thread A1 for every screen: its command is only
# recorded on this road.
rm -f "$ROOT/system/bin/page_painter"
# The device's start scripts and killall (it signals only the PIDs the
# scripts recorded in the tree's /run).
place_programs "$ROOT/system/app" "$REPO"/platform/scripts/system/app/*.sh
place_programs "$ROOT/usr/bin" "$REPO/platform/scripts/usr/bin/killall"
# Fakes of the world outside: reboot and poweroff only write the journal,
# aplay takes as long as the prompt, umount unmounts a FUSE mount of the tree.
FAKEBIN=$REPO/tests/support/fakebin
place_programs "$ROOT/.fake" "$FAKEBIN/journal.sh"
place_programs "$ROOT/sbin" "$FAKEBIN/reboot" "$FAKEBIN/poweroff"
place_programs "$ROOT/usr/bin" "$FAKEBIN/aplay"
place_programs "$ROOT/bin" "$FAKEBIN/umount"
rm -f "$ROOT"/run/*.pid "$ROOT/run/block-events" "$JOURNAL" "$FAKES" "$ROOT$SIM_JOURNAL" "$ROOT$SIM_CONTROL" \
  "$ROOT/data/boot_acc_on" "$ROOT/data/boot_reboot"
# An earlier flow's rear camera type would read as a camera change and reboot.
mkdir -p "$ROOT/data/runs"
cp "$ROOT/sys/devices/tp2825/cvstd" "$ROOT/data/runs/rear_camera_type"

# The tools see the mounts of this tree only, as they stand (a live copy:
# other card daemons of the host are no business of this device).
. "$HERE/lib/mounts.sh"
mounts() { tree_mounts "$ROOT"; }
mkdir -p "$ROOT/proc"
mounts

# ---- the card ----
# The card the format flow left (formatted by the controller itself) when
# its folders are still the ones of the controller's card-layout file;
# otherwise (no card, or one an earlier flow laid out its own way) a new
# card laid out by mkfs.plix from that file, or, without one, from the file
# the controller writes for this model and a card of 15 GB or less.
ln -sf ../card.img "$ROOT/dev/mmcblk0"
ln -sf ../card.img "$ROOT/dev/plix"
# "name percent size" of each folder, sorted.
layout_of_cfg() {
  awk -F= '/^folder[0-9]+=/ { n = substr($1, 7); name[n] = $2 }
    /^folder[0-9]+_size=/ { split($1, k, "_"); size[substr(k[1], 7)] = $2 }
    /^folder[0-9]+_percent=/ { split($1, k, "_"); pct[substr(k[1], 7)] = $2 }
    END { for (n in name) print name[n], pct[n] "%", size[n] }' "$1" | sort
}
layout_of_card() {
  "$BIN/fsck.plix" /dev/mmcblk0p1 2>/dev/null | sed -n '/^Configuration:/,/^signature path/p' |
    awk '$4 == "MB" { print $1, $2, $3 }' | sort
}
if [ -e "$IMG" ] && [ -s "$ROOT/data/plix.cfg" ] && [ -n "$(layout_of_cfg "$ROOT/data/plix.cfg")" ] &&
  [ "$(layout_of_card)" = "$(layout_of_cfg "$ROOT/data/plix.cfg")" ]; then
  echo "-- the tree's card: its folders are those of the controller's /data/plix.cfg"
else
  if [ ! -s "$ROOT/data/plix.cfg" ]; then
    printf '%s\n' '[general]' 'label=Tavor' 'keep_root_files=1' '' '[driving]' 'folders=3' 'mode=driving' '' \
      'signature=1' '' 'folder1=AlwaysMovie' 'folder1_size=384' 'folder1_percent=91' '' 'folder2=MotionMovie' \
      'folder2_size=40' 'folder2_percent=3' '' 'folder3=EventMovie' 'folder3_size=40' 'folder3_percent=3' '' \
      > "$ROOT/data/plix.cfg"
  fi
  echo "-- no card of the controller's layout in the tree: mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving on a new 4 GiB image"
  rm -f "$IMG"
  truncate -s 4G "$IMG"
  "$BIN/mkfs.plix" -f /dev/mmcblk0 /data/plix.cfg driving > "$ROOT/tmp/mkfs_road.log" 2>&1 ||
    { echo "mkfs.plix failed:"; tail -n 5 "$ROOT/tmp/mkfs_road.log"; exit 1; }
  # Configuration copies of earlier flows belong to other cards.
  rm -f "$ROOT/data/runs/config.bin"
fi
echo "   folders: $(layout_of_cfg "$ROOT/data/plix.cfg" | paste -sd, | sed 's/,/, /g')"
# What volume_watcher probes: the first sectors of partition 1.
lba=$(od -An -tu4 -j454 -N4 "$IMG" | tr -d ' ')
rm -f "$ROOT/dev/mmcblk0p1"
dd if="$IMG" of="$ROOT/dev/mmcblk0p1" bs=512 skip="$lba" count=8 status=none

PID=
WATCH_PID=
MOUNTS_PID=
. "$HERE/lib/recorders.sh"
unmount_card() {
  while grep -q " $MNT fuse" /proc/mounts; do
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || break
  done
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse
}
cleanup() {
  stop_job 30 "$PID"
  PID=
  stop_job 30 "$WATCH_PID"
  WATCH_PID=
  stop_recorders "$ROOT"
  rm -f "$ROOT/tmp/.flow90-mounts"
  stop_job 30 "$MOUNTS_PID"
  MOUNTS_PID=
  unmount_card
  mounts
  end_programs 30
}
trap cleanup EXIT
: > "$ROOT/tmp/.flow90-mounts"
( while [ -e "$ROOT/tmp/.flow90-mounts" ]; do mounts; sleep 0.2; done ) &
MOUNTS_PID=$!
flow_started "$MOUNTS_PID"

# wait_for <file> <text> <seconds> [-E: the text is a pattern]
wait_for() {
  local how=${4:--F}
  for _ in $(seq $(($3 * 10))); do
    grep -aq "$how" -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "  not seen within $3 s: $2"
  return 1
}
# The road cannot go on: say where it stopped and what the controller said.
stuck() {
  echo "the road stopped here; last controller lines:"
  tail -n 25 "$LOG" | sed 's/^/  /'
  exit 1
}
set_node() {
  echo "-- board_tree set $1 \"$2\""
  "$BIN/board_tree" set "$1" "$2"
}

# ---- the card watcher, as the boot scripts start it ----
echo "-- volume_watcher (log in /tmp/volume_watcher.log of the tree)"
"$ROOT/system/bin/volume_watcher" > "$WATCH_LOG" 2>&1 &
WATCH_PID=$!
flow_started "$WATCH_PID"
wait_for "$WATCH_LOG" "Successfully mounted" 10 || true
# The shortest parking delay, through the import files of the flash and the
# card (whichever copy of the configuration the controller takes).
printf 'id_03_01=10\n' > "$ROOT/data/runs/config.ini"
if grep -q " $MNT fuse" /proc/mounts; then printf 'id_03_01=10\n' > "$MNT/config.ini"; fi

# ---- the controller ----
echo "-- v3start_kr220 3 1 (log in /tmp/v3start_road.log of the tree)"
CORVA_SIM_JOURNAL=$SIM_JOURNAL CORVA_SIM_CONTROL=$SIM_CONTROL CORVA_SIM_TIME_SCALE=0.05 \
  "$ROOT/system/bin/v3start_kr220" 3 1 > "$LOG" 2>&1 &
PID=$!
flow_started "$PID"
wait_for "$LOG" "[v3start] Call_rec_start_Always" 60 || stuck
started=$SECONDS
wait_for "$LOG" "Recording Start" 15 || stuck

# Shocks count 14 s after the recording start (the recorder's own gate
# opens after 10 s).
sleep $((started + 15 - SECONDS > 0 ? started + 15 - SECONDS : 0))
set_node "$GSENSOR" "0 600 1024"
wait_for "$LOG" "[v3start] Shock request event recording" 5 || stuck
set_node "$GSENSOR" "0 0 1024"
wait_for "$ROOT$SIM_JOURNAL" "event clip .* completed" 30 -E || stuck
wait_for "$LOG" "CMD_NUM_EVT_FIN" 10 || true

set_node "$IGNITION" 1
echo "   (ignition off)"
wait_for "$LOG" "[v3start] ACC_MODE_1 Process start" 10 || stuck
echo "   (the parking delay: 10 s)"
wait_for "$JOURNAL" '^/system/app/rec(ff|fh)_m[12]\.sh' 40 -E || stuck
parked=$SECONDS
# The motion recorder takes motions after its 10 s gate; the sim reports
# one every few seconds until a clip runs.
sleep 11
for _ in 1 2 3 4 5; do
  echo "motion 0 900" >> "$ROOT$SIM_CONTROL"
  wait_for "$ROOT$SIM_JOURNAL" "motion clip .* completed" 6 -E >/dev/null && break
done
grep -aqE "motion clip .* completed" "$ROOT$SIM_JOURNAL" || stuck
echo "   (a motion $((SECONDS - parked)) s into parking)"

set_node "$IGNITION" 0
echo "   (ignition on)"
wait_for "$FAKES" "reboot" 30 || stuck

# ---- the end: programs by their PIDs, the clips through the mount ----
stop_job 30 "$PID"
PID=
stop_job 30 "$WATCH_PID"
WATCH_PID=
stop_recorders "$ROOT"
echo "clips on the card (listed through the mount: name, file size, clip length in its header):"
for d in AlwaysMovie EventMovie MotionMovie; do
  echo "  /mnt/extsd/$d:"
  found=0
  for f in "$MNT/$d"/*; do
    [ -f "$f" ] || continue
    case ${f##*/} in alwa_* | event_* | motion_*) ;; *) continue ;; esac
    len=$(od -An -tu8 -j44 -N8 "$f" 2>/dev/null | tr -d ' ')
    printf '    %-32s %10s bytes  clip %s bytes\n' "${f##*/}" "$(stat -c %s "$f")" "${len:-?}"
    found=1
  done
  [ "$found" = 1 ] || echo "    none"
done
rm -f "$ROOT/tmp/.flow90-mounts"
stop_job 30 "$MOUNTS_PID"
MOUNTS_PID=
unmount_card
mounts
trap - EXIT
end_programs 30

# ---- what happened ----
# Log lines end in CR, some in CR LF, some carry colour codes.
lines() { tr '\r' '\n' < "$1" | sed 's/\x1b\[[0-9;]*m//g' | grep -av '^$' || true; }
echo "controller lines of the road:"
lines "$LOG" | grep -aE 'PLIX detected\. _[34]_ Mount Now|PLIX not detected|Movie Directory|PLIX check_err=|\[v3start\] (Call Record cbat|Call_rec_start_[A-Za-z0-9]+ Record_Type_Acc|Shock (request|state)|ACC_MODE_1 (Process start|Acc_Off Make|rec_exit ok|PoffBoot_Wait_Count)|Step_Process_ACC_Onn Count_Step.key_onn=1 |rec_exit ok, AccOnn|Send Config_Write_Flag)' |
  sed 's/^/  /'
echo "recorder orders and reports:"
lines "$LOG" | grep -aE '\[Menu\] = |(rec|motion)\] r_to_s CMD_NUM_[A-Z_]+( [0-9])?$|Recording Start|Motion Recording (started|completed)' |
  sed 's/^/  /'
echo "card commands (runner's journal: the controller and volume_watcher):"
grep -aE '^(/system/bin/(fsck|plix|mkfs)|umount|/bin/umount)' "$JOURNAL" | sed 's/^/  /' || true
echo "card watcher:"
grep -aE "Detected|Mounting|mounted|removed|inserted" "$WATCH_LOG" | sed 's/^/  /' || echo "  nothing"
echo "fake journal (reboot, power, voice prompts, unmounts):"
grep -aE "^(reboot|poweroff|aplay|umount)" "$FAKES" | sed 's/^/  /'

echo "-- fsck.plix /dev/mmcblk0p1"
"$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck_road.txt" 2>&1 || true
sed -n '/^Configuration:/,/^signature path/p' "$ROOT/tmp/sdcheck_road.txt" | grep -v '^signature path' | sed 's/^/  /'
grep -E '^PLIX check' "$ROOT/tmp/sdcheck_road.txt" | sed 's/^/  /'
grep -q '^PLIX check passed' "$ROOT/tmp/sdcheck_road.txt" || { echo "card check failed"; exit 1; }
if [ -x "$BIN/plixverify" ]; then
  echo "-- plixverify -u card.img"
  "$BIN/plixverify" -u "$IMG" > "$ROOT/tmp/plixverify_road.txt" 2>&1 && rc=0 || rc=$?
  tail -n 3 "$ROOT/tmp/plixverify_road.txt" | sed 's/^/  /'
  echo "  exit $rc"
fi
echo "-- fsck.fat -n on the partition"
dd if="$IMG" of="$ROOT/tmp/part.img" bs=4M iflag=skip_bytes skip=$((lba * 512)) conv=sparse status=none
fsck.fat -n "$ROOT/tmp/part.img" | tail -n 3 | sed 's/^/  /' || true
rm -f "$ROOT/tmp/part.img"

echo "where to look: the tree $ROOT; the card image $IMG;"
echo "  logs: /tmp/v3start_road.log (controller and recorders), /tmp/volume_watcher.log,"
echo "  /tmp/fake.journal, /.runner/journal (commands), $SIM_JOURNAL (media stand-in) of the tree"
