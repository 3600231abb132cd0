#!/usr/bin/env bash
# Ignition and power flows of the controller: v3start_kr220 3 in a tree of
# its own (ROOT/ignition) laid out by board_tree, in a private IPC namespace.
# Run 1: the ignition goes off (line 71 high), the controller tells the
# recorder, waits the parking delay and starts the parking recorder's
# script; the ignition comes back and the controller stops parking
# recording and reboots. Run 2: the car supply is cut (the battery input
# reads 0) and the power-loss flow ends in the power cut. The tree has a
# card of its own, checked and mounted by the controller, and the device's
# start scripts run the recorders on it; reboot and the power cut are only
# recorded in the runner's journal.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
R=$ROOT/ignition
LOG=$R/tmp/v3start.log
JOURNAL=$R/.runner/journal

for p in v3start_kr220 board_tree; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
. "$HERE/lib/programs.sh"
rm -rf "$R"
mkdir -p "$R/system/bin" "$R/tmp" "$R/mnt/extsd" "$R/data/runs"
place_programs "$R/system/bin" "$BIN/v3start_kr220"

# The controller checks the card and mounts it itself: this tree gets a card
# image of its own laid out by mkfs.plix from the controller's card-layout
# file, and the card tools; its /proc/mounts follows the host's lines of
# this tree while it runs.
MNT=$R/mnt/extsd
. "$HERE/lib/mounts.sh"
mounts() { tree_mounts "$R"; }
mkdir -p "$R/proc" "$R/dev"
: > "$R/proc/mounts"
if [ -x "$BIN/plix.fuse" ] && [ -x "$BIN/fsck.plix" ] && [ -x "$BIN/mkfs.plix" ] && [ -w /dev/fuse ] &&
  command -v fusermount3 >/dev/null; then
  truncate -s 4G "$R/card.img"
  ln -sf ../card.img "$R/dev/mmcblk0"
  ln -sf ../card.img "$R/dev/plix"
  : > "$R/dev/mmcblk0p1"
  printf '%s\n' '[general]' 'label=Tavor' 'keep_root_files=1' '' '[driving]' 'folders=3' 'mode=driving' '' \
    'signature=1' '' 'folder1=AlwaysMovie' 'folder1_size=384' 'folder1_percent=91' '' 'folder2=MotionMovie' \
    'folder2_size=40' 'folder2_percent=3' '' 'folder3=EventMovie' 'folder3_size=40' 'folder3_percent=3' '' \
    > "$R/data/plix.cfg"
  DEVICE_ROOT=$R "$BIN/mkfs.plix" -f /dev/mmcblk0 /data/plix.cfg driving > "$R/tmp/mkfs.log" 2>&1 ||
    { echo "mkfs.plix failed:"; tail -n 5 "$R/tmp/mkfs.log"; exit 1; }
  place_programs "$R/system/bin" "$BIN/plix.fuse" "$BIN/fsck.plix"
  # The recorders, started by the device's start scripts; killall signals
  # only the PIDs those scripts recorded.
  SCRIPTS=$(cd "$HERE/../../platform/scripts" && pwd)
  mkdir -p "$R/system/app" "$R/usr/bin" "$R/run"
  place_programs "$R/system/app" "$SCRIPTS"/system/app/*.sh
  place_programs "$R/usr/bin" "$SCRIPTS/usr/bin/killall"
  for p in drive_recorder motion_recorder lapse_recorder; do [ -x "$BIN/$p" ] && place_programs "$R/system/bin" "$BIN/$p"; done
fi
export CORVA_SIM_JOURNAL=/tmp/corva_journal.txt CORVA_SIM_TIME_SCALE=0.015
( while [ -e "$R/tmp/.flow52-mounts" ]; do mounts; sleep 0.2; done ) &
MOUNTS_PID=$!
flow_started "$MOUNTS_PID"
: > "$R/tmp/.flow52-mounts"

PID=
. "$HERE/lib/recorders.sh"
unmount_card() {
  stop_recorders "$R"
  while grep -q " $MNT fuse" /proc/mounts; do
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || break
  done
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse
}
cleanup() {
  stop_job 30 "$PID"
  rm -f "$R/tmp/.flow52-mounts"
  if [ -n "$MOUNTS_PID" ]; then wait_pid 10 "$MOUNTS_PID" || true; MOUNTS_PID=; fi
  unmount_card
  end_programs 30
  rm -f "$R/card.img"
}
trap cleanup EXIT

# wait_for <file> <fixed text> <seconds> [-E: the text is a pattern]
wait_for() {
  local how=${4:--F}
  for _ in $(seq $(($3 * 10))); do
    grep -aq "$how" -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "  not seen within $3 s: $2"
  return 1
}

start_controller() {
  echo "-- board_tree 3 (display board, ignition on, supply present)"
  DEVICE_ROOT=$R "$BIN/board_tree" 3 "$R"
  : > "$R/dev/watchdog"
  rm -f "$JOURNAL" "$R/data/boot_acc_on" "$R/data/boot_reboot"
  echo "-- v3start_kr220 3 (log in /tmp/v3start.log of the tree)"
  DEVICE_ROOT=$R "$HERE/../ipc-isolated" "$R/system/bin/v3start_kr220" 3 > "$LOG" 2>&1 &
  PID=$!
  flow_started "$PID"
  wait_for "$LOG" "[v3start] Call Record cbat=" 20
}

stop_controller() {
  stop_job 30 "$PID"
  PID=
  unmount_card
}

set_node() { DEVICE_ROOT=$R "$BIN/board_tree" set "$1" "$2"; }

echo "== run 1: ignition off, parking, ignition on"
start_controller
echo "-- board_tree set /sys/class/gpio/gpio71/value 1 (ignition off)"
set_node /sys/class/gpio/gpio71/value 1
wait_for "$LOG" "[v3start] ACC_MODE_1 Process start" 10
echo "  (the parking delay is the configuration's default, 10 s)"
wait_for "$JOURNAL" '^/system/app/rec(ff|fh)_(m|p)[12]\.sh' 40 -E
echo "-- board_tree set /sys/class/gpio/gpio71/value 0 (ignition on)"
set_node /sys/class/gpio/gpio71/value 0
wait_for "$JOURNAL" "/sbin/reboot" 20
stop_controller
echo "flow lines:"
grep -aE '\[v3start\] (ACC_MODE_1|AccOff|rec_exit|AccOff_to_AccOnn|Check_LongTerm|Call_rec_start_[A-Za-z0-9]+ Record_Type_Acc)|Count_Step.key_onn=1 ' "$LOG" |
  sed 's/^/  /'
echo "recorded commands:"
grep -aE '^(/system/app/|/usr/bin/killall|/sbin/reboot|echo |rm )' "$JOURNAL" | sed 's/^/  /'
echo "markers: /data/boot_acc_on $( [ -e "$R/data/boot_acc_on" ] && echo present || echo absent)," \
  "/data/boot_reboot $( [ -e "$R/data/boot_reboot" ] && echo present || echo absent)"
cp "$LOG" "$R/tmp/v3start_ignition.log"

echo "== run 2: the car supply is cut"
start_controller
echo "-- board_tree set /sys/bus/iio/devices/iio:device2/in_voltage1_raw 0 (battery input)"
set_node "/sys/bus/iio/devices/iio:device2/in_voltage1_raw" 0
wait_for "$LOG" "[v3start] Power_Off_Now Start=" 10
wait_for "$JOURNAL" "/sbin/reboot" 30
stop_controller
echo "flow lines:"
grep -aE '\[v3start\] (Power_Off_Now|order s_to_r|Send rec exit|Count_Step.pwr_off == 60|rec_exit ok|Send Config|Poff_RecExit_Count=29|PoffBoot_Wait_Count=5)|\[v3_a3_start\] PowerOff' "$LOG" |
  sed 's/^/  /'
echo "recorded commands:"
grep -aE '^(/system/app/|/usr/bin/killall|/sbin/reboot|/system/bin/backup.sh|echo |rm )' "$JOURNAL" | sed 's/^/  /'
echo "supply outputs: GPIO 45 $(head -c1 "$R/sys/class/gpio/gpio45/value"), GPIO 68 $(head -c1 "$R/sys/class/gpio/gpio68/value")"
cleanup
trap - EXIT
echo "controller logs: $R/tmp/v3start_ignition.log, $LOG; journal: $JOURNAL"
