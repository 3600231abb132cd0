#!/usr/bin/env bash
# The USB camera end to end on the simulated devices: lensport-sim
# --no-check on 600-frame streams (MJPG from a 1920x1080 capture to
# 1280x720 and to 1920x1080, recording off and on into a tmpfs folder, and
# NV12 1280x720 pass-through), with the encoder-only rates and tjbench's
# for the same picture in the same run.
# Usage: bench/lensport_stream_bench.sh [release build dir] [core]
# (needs libjpeg-turbo-progs for tjbench)
set -euo pipefail
BUILD=${1:-build-release}
CORE=${2:-1}
FRAMES=600
cmake --build "$BUILD" --target lensport-sim lensport_jpeg_bench >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)
ROOT=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT"/{data,tmp,mnt/extsd/usbcam}
export DEVICE_ROOT=$ROOT

scenario() {  # format frame count
  cat <<SCN
capture /dev/video0 formats NV12,MJPG sizes 1920x1080,1280x720,640x480
gadget /dev/video1
host at-once
connect
setup 21 01 0200 0001 0022
data 34 01 00 $1 $2
streamon
frames $3
streamoff
SCN
}

run() {  # label format frame count record
  scenario "$2" "$3" "$4" > "$ROOT/tmp/s.txt"
  printf '[capture]\nsize = [1920, 1080]\n[record]\nenable = %s\ndirectory = "/mnt/extsd/usbcam"\n' "$5" \
    > "$ROOT/data/lensport.conf"
  rm -f "$ROOT"/mnt/extsd/usbcam/*.jpg
  local t0 t1
  t0=$(date +%s.%N)
  taskset -c "$CORE" "$BIN/lensport-sim" --no-check "$ROOT/tmp/s.txt" > "$ROOT/tmp/out" 2>/dev/null
  t1=$(date +%s.%N)
  local rss
  rss=$(sed -n 's/.*peak RSS \([0-9]*\) KiB.*/\1/p' "$ROOT/tmp/out")
  awk -v l="$1" -v n="$4" -v a="$t0" -v b="$t1" -v r="$rss" \
    'BEGIN { printf "%-34s %5d frames %7.1f frames/s  peak RSS %6.1f MiB\n", l, n, n / (b - a), r / 1024 }'
}

echo "lensport-sim --no-check, one core ($CORE), record folder on tmpfs"
run "MJPG 1920x1080 -> 1280x720"        02 03 $FRAMES false | tee "$ROOT/r1"
run "MJPG 1920x1080 -> 1280x720 rec"    02 03 $FRAMES true  | tee "$ROOT/r2"
run "MJPG 1920x1080 -> 1280x720 rec"    02 03 100 true      | tee "$ROOT/r2s"
run "MJPG 1920x1080 -> 1920x1080"       02 04 $FRAMES false | tee "$ROOT/r3"
run "MJPG 1920x1080 -> 1920x1080 rec"   02 04 $FRAMES true  | tee "$ROOT/r4"
run "NV12 1280x720 pass-through"        01 03 $FRAMES false | tee "$ROOT/r5"
echo "encoder alone:"
bash "$(dirname "$0")/lensport_jpeg_bench.sh" "$BUILD" 3 "$CORE" | sed 's/^/  /' | tee "$ROOT/enc"
fps() { awk '{ for (i = 1; i <= NF; ++i) if ($i == "frames/s") print $(i - 1) }' "$1" | head -n 1; }
rss() { sed -n 's/.*peak RSS *\([0-9.]*\) MiB.*/\1/p' "$1"; }
enc720=$(awk '/-> 1280x720:/ { print $5 }' "$ROOT/enc")
enc1080=$(awk '/-> 1920x1080:/ { print $5 }' "$ROOT/enc")
awk -v a="$(fps "$ROOT/r1")" -v e="$enc720" -v b="$(fps "$ROOT/r3")" -v f="$enc1080" \
    -v ron="$(fps "$ROOT/r2")" -v p="$(fps "$ROOT/r5")" -v big="$(rss "$ROOT/r2")" -v small="$(rss "$ROOT/r2s")" 'BEGIN {
  printf "MJPG end to end / encoder alone: 1280x720 %.2f, 1920x1080 %.2f (target at least 0.8)\n", a / e, b / f
  printf "recording on / off (1280x720): %.2f (target at least 0.9)\n", ron / a
  printf "pass-through: %.1f frames/s (target at least 150)\n", p
  printf "peak RSS 600 frames / 100 frames, recording on: %.2f (target at most 1.10)\n", big / small }'
