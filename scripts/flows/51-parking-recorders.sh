#!/usr/bin/env bash
# Parking recorders flow: the card image of the recorder flow served by
# plix.fuse on the tree's /mnt/extsd (plain folders when there is no image
# or FUSE cannot mount), then in one private IPC namespace with the media
# stand-in:
#  - motion_recorder mp4 0 1 270 with motion levels in the published
#    configuration; a motion injected through the stand-in's control file
#    after the 10 s gate gives a motion clip in /mnt/extsd/MotionMovie, its
#    ':' echo and the ';' at its end; stopped with the order '1';
#  - lapse_recorder mp4 0 1 270 1080, one 'l' toggle to 1 frame per second,
#    stopped with SIGINT.
# Prints the order reports, the clips and where the logs and journals are;
# unmounts and checks the card.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)
IMG=$ROOT/card.img
MNT=$ROOT/mnt/extsd

for tool in motion_recorder lapse_recorder; do
  if [ ! -x "$BIN/$tool" ]; then echo "$tool not built: skipped"; exit 0; fi
done
if ! command -v python3 >/dev/null; then echo "python3 missing: parking recorder flow skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT
mkdir -p "$ROOT"/{dev,proc,tmp,system/bin} "$MNT"
. "$HERE/scripts/flows/lib/programs.sh"
place_programs "$ROOT/system/bin" "$BIN/motion_recorder" "$BIN/lapse_recorder"
. "$HERE/scripts/flows/lib/mounts.sh"
mounts() { tree_mounts "$ROOT"; }

mounted=0
cleanup() {
  if [ "$mounted" = 1 ]; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true; fi
  mounts
  end_programs 60 || exit 1
}
trap cleanup EXIT
mounts
if [ -x "$BIN/plix.fuse" ] && [ -e "$IMG" ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; then
  echo "-- plix.fuse /mnt/extsd (card image of the recorder flow)"
  "$BIN/plix.fuse" /mnt/extsd
  for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
  mounted=1
  mounts
else
  echo "no card image or FUSE: the recorders write into plain folders of the tree"
  mkdir -p "$MNT/MotionMovie" "$MNT/EventMovie"
fi

# Everything below runs in one IPC namespace, so the small shared-memory
# writer reaches the recorders' areas.
cat > "$ROOT/tmp/shm_put.py" <<'PY'
# shm_put.py KEY SIZE OFFSET:HEX ... : writes bytes into a SysV area,
# creating it when missing (the recorders attach it as it is).
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.restype = ctypes.c_int
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
shm = libc.shmget(int(sys.argv[1], 0), int(sys.argv[2]), 0o1000 | 0o666)
if shm < 0:
    sys.exit("shmget failed")
addr = libc.shmat(shm, None, 0)
for item in sys.argv[3:]:
    offset, data = item.split(":")
    raw = bytes.fromhex(data)
    ctypes.memmove(addr + int(offset), raw, len(raw))
libc.shmdt(addr)
PY

cat > "$ROOT/tmp/parking_run.sh" <<'RUN'
set -euo pipefail
ROOT=$DEVICE_ROOT
# The flows' program helpers, at $1.
. "$1"
PUT="python3 $ROOT/tmp/shm_put.py"
S_TO_R="0x220100 32"
PKT_CFG="0x340100 4096"
wait_for() {  # text file seconds
  for _ in $(seq $(( $3 * 20 ))); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  echo "timed out waiting for \"$1\" in $2"; return 1
}

# Motion levels 3 and thresholds 100 in the published configuration.
$PUT $PKT_CFG 648:03000000 652:03000000 656:03000000 1076:64000000 1080:64000000
$PUT $S_TO_R 0:34   # start reason '4' (ACC off)
: > "$ROOT/tmp/corva_control.txt"
CORVA_SIM_JOURNAL=/tmp/corva_motion_journal.txt CORVA_SIM_CONTROL=/tmp/corva_control.txt CORVA_SIM_TIME_SCALE=0.05 \
  "$ROOT/system/bin/motion_recorder" mp4 0 1 270 > "$ROOT/tmp/motion_recorder.log" 2>&1 &
PID=$!
flow_started "$PID"
wait_for "CMD_NUM_START" "$ROOT/tmp/motion_recorder.log" 15
sleep 10.5   # the clip gate opens 10 s after the start
echo "motion 0 900" >> "$ROOT/tmp/corva_control.txt"
wait_for "CMD_NUM_EVT_FIN 2" "$ROOT/tmp/motion_recorder.log" 10 || true
$PUT $S_TO_R 0:31   # '1': stop
wait_pid 30 "$PID" && echo "motion_recorder ended with 0" || echo "motion_recorder ended with $?"

: > "$ROOT/tmp/corva_control.txt"
CORVA_SIM_JOURNAL=/tmp/corva_lapse_journal.txt CORVA_SIM_TIME_SCALE=0.05 \
  "$ROOT/system/bin/lapse_recorder" mp4 0 1 270 1080 > "$ROOT/tmp/lapse_recorder.log" 2>&1 &
PID=$!
flow_started "$PID"
wait_for "Recording Start" "$ROOT/tmp/lapse_recorder.log" 15
sleep 1
$PUT $S_TO_R 0:6c   # 'l': time-lapse on
wait_for "time-lapse enabled" "$ROOT/tmp/lapse_recorder.log" 5 || true
sleep 1.5
kill -INT "$PID"
wait_pid 30 "$PID" && echo "lapse_recorder ended with 0" || echo "lapse_recorder ended with $?"
RUN

echo "-- motion_recorder mp4 0 1 270, then lapse_recorder mp4 0 1 270 1080 (about 25 s)"
flow_script "$HERE/scripts/ipc-isolated" bash "$ROOT/tmp/parking_run.sh" "$HERE/scripts/flows/lib/programs.sh"
strip() { sed 's/\x1b\[[0-9;]*m//g'; }
echo "motion recorder reports:"
grep -aE "motion\] r_to_s|MD level|Motion Recording" "$ROOT/tmp/motion_recorder.log" | strip | sed 's/^/  /'
grep -aE "motion clip .* completed" "$ROOT/tmp/corva_motion_journal.txt" | sed 's/^/  /' || true
echo "time-lapse recorder:"
grep -aE "server_start_cmd|Recording Start|time-lapse|got kRecorderExitNow" "$ROOT/tmp/lapse_recorder.log" | strip | sed 's/^/  /'
grep -a "changeRecorderParameters" "$ROOT/tmp/corva_lapse_journal.txt" | sed 's/^/  /' || true
echo "clips in /mnt/extsd/MotionMovie (the folder keeps its newest files):"
ls -l "$MNT/MotionMovie" | grep -E 'motion_[0-9]{8}_[0-9]{6}_[DF]\.mp4' | awk '{print "  " $NF "  " $5 " bytes"}' || true
echo "logs: $ROOT/tmp/motion_recorder.log, $ROOT/tmp/lapse_recorder.log"
echo "platform journals: $ROOT/tmp/corva_motion_journal.txt, $ROOT/tmp/corva_lapse_journal.txt"

if [ "$mounted" = 1 ]; then
  fusermount3 -u "$MNT"
  mounted=0
  trap - EXIT
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse
  mounts
  if [ -x "$BIN/fsck.plix" ]; then
    echo "-- fsck.plix /dev/mmcblk0p1"
    "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck_parking.txt" 2>&1 ||
      { cat "$ROOT/tmp/sdcheck_parking.txt"; echo "fsck.plix failed"; exit 1; }
    grep -E '^(recover|clear|PLIX check)' "$ROOT/tmp/sdcheck_parking.txt" | sed 's/^/  /' || true
  fi
fi
