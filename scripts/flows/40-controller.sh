#!/usr/bin/env bash
# Controller flow: the card flow's image, which the controller checks with
# fsck.plix and mounts with plix.fuse on the tree's /mnt/extsd itself, the watchdog stand-in at /dev/watchdog, the device's recorder
# start scripts and killall, and v3start_kr220 3 on a display board for a
# few seconds in a private IPC namespace. After the first-start phase it
# starts drive_recorder through its start script, which records onto the
# card through the card daemon's direct path on the media stand-in (clips
# rotate within the run). Shown: its start lines, the board inputs it read,
# its recorder lines and the recorder's start lines, a knock on the
# G-sensor, the clips of AlwaysMovie, the PMIC commands of the runner's
# journal and the keep-alives; then the controller is stopped by its PID,
# the recorder with SIGINT through its PID file, the card unmounted and
# checked.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
MNT=$ROOT/mnt/extsd
LOG=$ROOT/tmp/v3start.log
RUN_SECONDS=${CONTROLLER_FLOW_SECONDS:-10}
SCRIPTS=$(cd "$(dirname "$0")/../../platform/scripts" && pwd)
CORVA_JOURNAL=/tmp/corva_journal.txt

for p in v3start_kr220 board_tree; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
export DEVICE_ROOT=$ROOT
. "$HERE/lib/programs.sh"
mkdir -p "$ROOT/system/bin" "$ROOT/tmp" "$MNT"
place_programs "$ROOT/system/bin" "$BIN/v3start_kr220"
# The device's start scripts and killall (it signals only the PIDs the
# scripts recorded in the tree's /run).
mkdir -p "$ROOT/system/app" "$ROOT/usr/bin" "$ROOT/run"
place_programs "$ROOT/system/app" "$SCRIPTS"/system/app/*.sh
place_programs "$ROOT/usr/bin" "$SCRIPTS/usr/bin/killall"
rm -f "$ROOT"/run/*.pid "$ROOT$CORVA_JOURNAL"
recorder=0
if [ -x "$BIN/drive_recorder" ]; then place_programs "$ROOT/system/bin" "$BIN/drive_recorder"; recorder=1; fi
# The tools see only this tree's mounts.
. "$HERE/lib/mounts.sh"
mounts() { tree_mounts "$ROOT"; }

echo "-- board_tree 3 (display board)"
"$BIN/board_tree" 3 "$ROOT"
: > "$ROOT/dev/watchdog"
mkdir -p "$ROOT/sys/devices/tp2825"
printf '1080p30' > "$ROOT/sys/devices/tp2825/cvstd"
rm -f "$ROOT/.runner/journal"

mounted=0
. "$HERE/lib/recorders.sh"
cleanup() {
  stop_job 30 "${PID:-}"
  stop_recorders "$ROOT"
  rm -f "$ROOT/tmp/.flow40-mounts"
  if [ -n "${MOUNTS_PID:-}" ]; then wait_pid 10 "$MOUNTS_PID" || true; MOUNTS_PID=; fi
  while grep -q " $MNT fuse" /proc/mounts; do
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || break
  done
  wait_programs_gone 180 plix.fuse || true
  mounts
  end_programs 30 || exit 1
}
trap cleanup EXIT

# The controller checks the card with fsck.plix and mounts it with plix.fuse
# itself, both from the tree's /system/bin; the tree's /proc/mounts follows
# the host's lines of this tree while it runs.
if [ ! -x "$BIN/plix.fuse" ] || [ ! -x "$BIN/fsck.plix" ] || [ ! -e "$ROOT/card.img" ]; then
  echo "no card image or card tools: the controller finds no usable card"
elif [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: the controller finds no usable card"
else
  place_programs "$ROOT/system/bin" "$BIN/plix.fuse" "$BIN/fsck.plix"
  ln -sf ../card.img "$ROOT/dev/mmcblk0"
  ln -sf ../card.img "$ROOT/dev/plix"
  [ -e "$ROOT/dev/mmcblk0p1" ] || : > "$ROOT/dev/mmcblk0p1"
fi
mounts
( while [ -e "$ROOT/tmp/.flow40-mounts" ]; do mounts; sleep 0.2; done ) &
MOUNTS_PID=$!
flow_started "$MOUNTS_PID"
: > "$ROOT/tmp/.flow40-mounts"

echo "-- v3start_kr220 3 for ${RUN_SECONDS} s (log in /tmp/v3start.log of the tree)"
CORVA_SIM_JOURNAL=$CORVA_JOURNAL CORVA_SIM_TIME_SCALE=0.015 \
  "$HERE/../ipc-isolated" "$ROOT/system/bin/v3start_kr220" 3 > "$LOG" 2>&1 &
PID=$!
flow_started "$PID"
# Half-way the car takes a knock: the G-sensor reads a jump on X.
sleep "$((RUN_SECONDS / 2))"
echo "-- board_tree set /sys/class/input/input3/value \"0 600 1024\" (a knock on X)"
"$BIN/board_tree" set /sys/class/input/input3/value "0 600 1024"
sleep "$((RUN_SECONDS - RUN_SECONDS / 2))"
if ! kill -0 "$PID" 2>/dev/null; then echo "the controller ended on its own:"; tail -n 20 "$LOG"; exit 1; fi
kill "$PID"
wait_pid 30 "$PID" || true
PID=
echo "-- kill -INT the recorder (PID from /run/drive_recorder.pid)"
stop_recorders "$ROOT"
rm -f "$ROOT/tmp/.flow40-mounts"
wait_pid 10 "$MOUNTS_PID" || true
MOUNTS_PID=
grep -q " $MNT fuse" /proc/mounts && mounted=1

echo "start lines:"
grep -aE '===start_info===|pk_size_cfg=|TimeSync_St|SdSize_Check_Flag|No sd_card' "$LOG" | sed 's/^/  /'
echo "card lines (check, mount, folder sizes):"
grep -aoE 'PLIX detected\. _[34]_ Mount Now|PLIX not detected\. need format|Movie Directory (not )?detected\.[^.]*\.|SD folder d_count=[0-9]+ ch_check=[0-9]+ nRet=[0-9]+ nErr=[0-9]+|PLIX check_err=[^ ]* alw=[0-9_]+ mot=[0-9_]+ evt=[0-9_]+' "$LOG" |
  sed 's/^/  /' || echo "  no card lines"
echo "board inputs at start and the 12/24 V decision:"
grep -aE '\[v3_gpio\] .* state=|Car_Volt_Type=' "$LOG" | sed 's/^/  /'
echo "recorder start and control:"
grep -aE '\[kr220_start\] first start gps_daemon|\[v3start\] (Call Record cbat|Call_rec_start_[A-Za-z0-9]+ Record_Type_Acc|event_parking.log file Check)' "$LOG" | sed 's/^/  /'
echo "commands the controller ran (runner's journal):"
grep -aE '^(/system/app/|/system/bin/gps_daemon|/usr/bin/killall)' "$ROOT/.runner/journal" | sed 's/^/  /'
if [ "$recorder" = 1 ]; then
  echo "drive_recorder start lines:"
  grep -aE "\[drive_recorder\] (Cfg_Model_Number|cam_num_F|Recording Start)|r_to_s CMD_NUM_(NONE|START)" "$LOG" | sed 's/^/  /' || echo "  none"
  if [ "$mounted" = 1 ]; then
    echo "clips in /mnt/extsd/AlwaysMovie (from the mount):"
    ls -l "$MNT/AlwaysMovie" | grep -E 'alwa_[0-9]{8}_[0-9]{6}_[A-Z]\.mp4' | awk '{print "  " $NF "  " $5 " bytes"}' || echo "  none"
  fi
  echo "platform journal: $ROOT$CORVA_JOURNAL"
fi
echo "after the knock:"
grep -aE '\[v3start\] Shock' "$LOG" | sed 's/^/  /' || echo "  no shock line"
echo "GPS supervision (with no gps_daemon in the tree it is restarted, then marked failed):"
grep -aE 'restart gps_daemon|Gps_Power_Onn' "$LOG" | sed 's/^/  /' || true
if ! grep -aq 'restart gps_daemon' "$LOG"; then echo "  no restart: gps_daemon is watched only after its first start"; fi
echo "PMIC commands in the runner's journal:"
grep -a '^/system/bin/i2c' "$ROOT/.runner/journal" | sed 's/^/  /'
echo "watchdog requests (/dev/watchdog of the tree):"
grep -av KeepAlive "$ROOT/dev/watchdog" | sed 's/^/  /'
echo "  keep-alives: $(grep -ac KeepAlive "$ROOT/dev/watchdog") in ${RUN_SECONDS} s"

if [ "$mounted" = 1 ]; then
  while grep -q " $MNT fuse" /proc/mounts; do fusermount3 -u "$MNT" || fusermount3 -uz "$MNT" || break; done
  mounted=0
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse
  mounts
  if [ -x "$BIN/fsck.plix" ]; then
    echo "-- fsck.plix /dev/mmcblk0p1"
    "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck.txt" 2>&1 || true
    grep -E '^PLIX check' "$ROOT/tmp/sdcheck.txt" | sed 's/^/  /'
    grep -q '^PLIX check passed' "$ROOT/tmp/sdcheck.txt" || { echo "card check failed"; exit 1; }
  fi
  if [ -x "$BIN/plixverify" ] && [ -e "$ROOT/card.img" ]; then
    echo "-- plixverify -u card.img"
    "$BIN/plixverify" -u "$ROOT/card.img" | tail -n 3 | sed 's/^/  /' || true
  fi
fi
trap - EXIT
# What the controller started through the runner (gps_daemon) ends here.
end_programs 30
echo "controller log: $LOG"
