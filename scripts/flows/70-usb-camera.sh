#!/usr/bin/env bash
# USB camera flow: lensport reads the tree's /data/lensport.conf (capture
# 1920x1080, recording into /mnt/extsd/usbcam), prints its configuration
# line and ends, since the tree has no camera. Then lensport-sim runs the
# same program on simulated video devices through a negotiation with a
# host (usbcam/sim/scenarios/negotiation.txt).
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin

if [ ! -x "$BIN/lensport" ]; then echo "lensport not built: skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT

mkdir -p "$ROOT/data" "$ROOT/mnt/extsd/usbcam" "$ROOT/tmp"
cat > "$ROOT/data/lensport.conf" <<'CONF'
# USB camera settings
[capture]
device = "/dev/video0"
pixfmt = 842094158
size = [1920, 1080]

[uvc]
device = "/dev/video1"

[record]
enable = true
directory = "/mnt/extsd/usbcam"
CONF

OUT=$ROOT/tmp/lensport.out
ERR=$ROOT/tmp/lensport.err
echo "-- lensport (no argument: /data/lensport.conf)"
status=0
"$BIN/lensport" > "$OUT" 2> "$ERR" || status=$?
echo "  standard output:"; sed 's/^/    /' "$OUT"; echo
echo "  standard error:"; sed 's/^/    /' "$ERR"
echo "  exit status $status (no camera in the tree: an error end is expected)"
line=$(head -n 1 "$OUT")
case "$line" in
  "config Config {"*) ;;
  *) echo "configuration line missing"; exit 1 ;;
esac
grep -q 'size: Some((1920, 1080))' <<<"$line" || { echo "capture size not in the configuration line"; exit 1; }
grep -q 'enable: true' <<<"$line" || { echo "recording not on in the configuration line"; exit 1; }
[ "$status" -ne 0 ] || { echo "lensport ended without an error"; exit 1; }
echo "configuration: $ROOT/data/lensport.conf; output: $OUT, $ERR"

if [ ! -x "$BIN/lensport-sim" ]; then echo "lensport-sim not built: skipped"; exit 0; fi
SCENARIO=$(cd "$(dirname "$0")/../.." && pwd)/usbcam/sim/scenarios/negotiation.txt
SIM_OUT=$ROOT/tmp/lensport-sim.out
echo "-- lensport-sim $SCENARIO (connect, probe and commit, brightness, udev remove and add, disconnect)"
"$BIN/lensport-sim" "$SCENARIO" > "$SIM_OUT" 2>&1 || { cat "$SIM_OUT"; echo "lensport-sim failed"; exit 1; }
sed 's/^/    /' "$SIM_OUT"
GET_DEF="resp 34 01 00 02 03 2A 2C 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 10 00 00 04 00 00 00 00 00 00 03 01 00 01"
grep -qx "$GET_DEF" "$SIM_OUT" || { echo "GET_DEF on the probe answered otherwise"; exit 1; }
grep -qx " => resp 34" "$SIM_OUT" || { echo "no ' => resp 34' line"; exit 1; }
echo "negotiation answered as expected; output: $SIM_OUT"
