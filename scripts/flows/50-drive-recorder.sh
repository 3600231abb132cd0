#!/usr/bin/env bash
# Driving recorder flow: the card image laid out with the recorder's
# folders and served by plix.fuse on the tree's /mnt/extsd, the rear camera
# decoder reporting 1080p30, drive_recorder run from the tree's /system/bin
# in a private IPC namespace on the media stand-in for about 20 s (a clip
# rotates every 6 s), stopped with SIGINT; the clips listed from the mount,
# each clip checked with clipcheck, the card unmounted and checked.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)
IMG=$ROOT/card.img
MNT=$ROOT/mnt/extsd
LOG=$ROOT/tmp/drive_recorder.log
JOURNAL=/tmp/corva_journal.txt

for tool in drive_recorder plix.fuse mkfs.plix; do
  if [ ! -x "$BIN/$tool" ]; then echo "$tool not built: skipped"; exit 0; fi
done
export DEVICE_ROOT=$ROOT
mkdir -p "$ROOT"/{dev,proc,tmp,system/bin,system/etc,sys/devices/tp2825} "$MNT"
. "$HERE/scripts/flows/lib/programs.sh"
# The tools see only this tree's mounts.
. "$HERE/scripts/flows/lib/mounts.sh"
mounts() { tree_mounts "$ROOT"; }
mounts
place_programs "$ROOT/system/bin" "$BIN/drive_recorder"

[ -e "$IMG" ] || truncate -s 1200M "$IMG"
ln -sf ../card.img "$ROOT/dev/plix"
ln -sf ../card.img "$ROOT/dev/mmcblk0"
[ -e "$ROOT/dev/mmcblk0p1" ] || : > "$ROOT/dev/mmcblk0p1"
cat > "$ROOT/system/etc/plix_rec.cfg" <<'CFG'
[general]
label=
keep_root_files=0

[driving]
folders=3
mode=driving
signature=SIMCARD
folder1=AlwaysMovie
folder1_size=64
folder1_percent=50
folder2=EventMovie
folder2_size=64
folder2_percent=20
folder3=MotionMovie
folder3_size=64
folder3_percent=10
CFG
echo "-- mkfs.plix -f /dev/mmcblk0 /system/etc/plix_rec.cfg driving"
"$BIN/mkfs.plix" -f /dev/mmcblk0 /system/etc/plix_rec.cfg driving > "$ROOT/tmp/mkfs_rec.log" 2>&1 ||
  { cat "$ROOT/tmp/mkfs_rec.log"; echo "mkfs.plix failed"; exit 1; }

if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: recorder flow skipped"; exit 0
fi
printf '1080p30' > "$ROOT/sys/devices/tp2825/cvstd"

PID=
cleanup() {
  stop_job 60 "$PID" INT
  fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true
  mounts
  end_programs 60 || exit 1
}
trap cleanup EXIT
"$BIN/plix.fuse" /mnt/extsd
for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
mounts

echo "-- drive_recorder mp4 0 1 270 1080 (about 20 s)"
CORVA_SIM_JOURNAL=$JOURNAL CORVA_SIM_TIME_SCALE=0.02 \
  "$HERE/scripts/ipc-isolated" "$ROOT/system/bin/drive_recorder" mp4 0 1 270 1080 > "$LOG" 2>&1 &
PID=$!
flow_started "$PID"
sleep 20
signal_job INT "$PID"
wait_pid 60 "$PID" && echo "drive_recorder ended with 0" || echo "drive_recorder ended with $?"
PID=
echo "start lines:"
grep -E "Cfg_Model_Number|cam_num_F|r_to_s CMD_NUM_(NONE|START)|TimeSync_Stop|Recording Start|CMD_NUM_EXIT" "$LOG" | sed 's/^/  /'
echo "clips in /mnt/extsd/AlwaysMovie (from the mount):"
ls -l "$MNT/AlwaysMovie" | grep -E 'alwa_[0-9]{8}_[0-9]{6}_D\.mp4' | awk '{print "  " $NF "  " $5 " bytes"}'
if [ -x "$BIN/clipcheck" ]; then
  echo "-- clipcheck: header and record pattern of each clip, as the mount serves it"
  "$BIN/clipcheck" "$MNT"/AlwaysMovie/alwa_*.mp4 | sed "s|^$MNT/||; s/^/  /" || { echo "a clip is damaged"; exit 1; }
fi
echo "recorder log: $LOG"
echo "platform journal: $ROOT$JOURNAL"
fusermount3 -u "$MNT"
trap - EXIT
# The daemon writes its last sectors on the way out.
wait_programs_gone 180 '*'
mounts
if [ -x "$BIN/fsck.plix" ]; then
  echo "-- fsck.plix /dev/mmcblk0p1"
  "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck_rec.txt" 2>&1 || { cat "$ROOT/tmp/sdcheck_rec.txt"; echo "fsck.plix failed"; exit 1; }
  grep -E '^(recover|clear|PLIX check)' "$ROOT/tmp/sdcheck_rec.txt" | sed 's/^/  /' || true
fi
if [ -x "$BIN/plixverify" ]; then
  echo "-- plixverify -u card.img"
  "$BIN/plixverify" -u "$IMG" | tail -n 3 | sed 's/^/  /' || true
fi
