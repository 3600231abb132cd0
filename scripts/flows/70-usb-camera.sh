#!/usr/bin/env bash
# USB camera flow: lensport reads the tree's /data/lensport.conf (capture
# 1920x1080, recording into /mnt/extsd/usbcam), prints its configuration
# line and ends, since the tree has no camera. Then lensport-sim runs the
# same program on simulated video devices through a negotiation with a
# host (usbcam/sim/scenarios/negotiation.txt), an NV12 pass-through stream
# and an MJPG stream recorded into the tree's /mnt/extsd/usbcam.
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

SCENARIOS=$(dirname "$SCENARIO")
HOST_DIR=$ROOT/tmp/usbcam
REC_DIR=$ROOT/mnt/extsd/usbcam
rm -rf "$HOST_DIR" "$REC_DIR"/*.jpg
echo "-- lensport-sim -o /tmp/usbcam nv12-passthrough.txt (NV12 1280x720, 30 frames)"
"$BIN/lensport-sim" -o "$HOST_DIR" "$SCENARIOS/nv12-passthrough.txt" > "$SIM_OUT" 2> "$ROOT/tmp/lensport-sim.err" ||
  { cat "$SIM_OUT" "$ROOT/tmp/lensport-sim.err"; echo "NV12 stream failed its checks"; exit 1; }
grep -E '^( UVC| Capture)|^host:|^camera:' "$SIM_OUT" | sed 's/^ */    /'
[ -s "$HOST_DIR/host/00000.ppm" ] || { echo "no picture of the first NV12 frame"; exit 1; }
[ "$(find "$REC_DIR" -name '*.jpg' | wc -l)" -eq 0 ] || { echo "NV12 frames were recorded"; exit 1; }
rm -f "$HOST_DIR"/host/*.nv12

echo "-- lensport-sim -o /tmp/usbcam mjpg-record.txt (MJPG 1280x720 from 1920x1080, 60 frames, recording on)"
"$BIN/lensport-sim" -o "$HOST_DIR" "$SCENARIOS/mjpg-record.txt" > "$SIM_OUT" 2> "$ROOT/tmp/lensport-sim.err" ||
  { cat "$SIM_OUT" "$ROOT/tmp/lensport-sim.err"; echo "MJPG stream failed its checks"; exit 1; }
grep -E '^( UVC| Capture)|^host:|^camera:' "$SIM_OUT" | sed 's/^ */    /'
received=$(find "$HOST_DIR/host" -name '*.jpg' | wc -l)
recorded=$(find "$REC_DIR" -name '*.jpg' | wc -l)
[ "$recorded" -eq "$received" ] && [ "$recorded" -eq 60 ] ||
  { echo "recorded $recorded files for $received encoded frames"; exit 1; }
first=$(cd "$REC_DIR" && ls | sort | head -n 1)
case "$first" in 00000.???-000.jpg) ;; *) echo "first recording named $first"; exit 1 ;; esac
bad=$(cd "$REC_DIR" && ls | grep -cvE '^[0-9]{5,}\.[0-9]{3}-[0-9]{3}\.jpg$' || true)
[ "$bad" -eq 0 ] || { echo "$bad recordings not named by the rule"; exit 1; }
if command -v djpeg >/dev/null; then
  for f in "$REC_DIR"/*.jpg; do
    djpeg -pnm -outfile "$ROOT/tmp/usbcam.pnm" "$f" || { echo "djpeg: $f does not decode"; exit 1; }
    size=$(head -c 20 "$ROOT/tmp/usbcam.pnm" | sed -n 2p)
    [ "$size" = "1280 720" ] || { echo "djpeg: $f is not a 1280x720 picture"; exit 1; }
  done
  rm -f "$ROOT/tmp/usbcam.pnm"
  echo "    djpeg decodes all $recorded recordings as 1280x720 pictures (first $first)"
else
  echo "    djpeg not installed: recordings not decoded independently"
fi
echo "what the host received: $HOST_DIR/host/"
echo "recordings: $REC_DIR/"
