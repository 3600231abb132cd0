#!/usr/bin/env bash
# Time from SIGINT to the end of drive_recorder on the media stand-in (no
# added stop latency), over many runs. The controller kills a recorder
# 1.35 s after its first '1'; target: the slowest stop at most 0.25 of that
# window (337.5 ms).
#   bench/recorder_stop.sh [RUNS] [BUILD]   (default 30 runs, build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-30}
BUILD=${2:-build-bench}
if [ ! -x "$BUILD/bin/drive_recorder" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDASHCAM_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j3 --target drive_recorder >/dev/null
fi

TREE=$(mktemp -d /tmp/recorder_stop.XXXXXX)
PID=
cleanup() {
  if [ -n "$PID" ]; then kill -9 "$PID" 2>/dev/null || true; fi
  rm -rf "$TREE"
}
trap cleanup EXIT
mkdir -p "$TREE"/{tmp,mnt/extsd/AlwaysMovie,mnt/extsd/EventMovie,sys/devices/tp2825}
printf '1080p30' > "$TREE/sys/devices/tp2825/cvstd"

: > "$TREE/stops.txt"
for run in $(seq "$RUNS"); do
  rm -f "$TREE"/mnt/extsd/AlwaysMovie/*
  DEVICE_ROOT=$TREE CORVA_SIM_TIME_SCALE=0.05 \
    scripts/ipc-isolated "$BUILD/bin/drive_recorder" mp4 0 1 270 1080 > "$TREE/log.txt" 2>&1 &
  PID=$!
  # Recording runs once the start report is out and a clip has begun.
  for _ in $(seq 1000); do
    grep -q "CMD_NUM_START" "$TREE/log.txt" && ls "$TREE"/mnt/extsd/AlwaysMovie | grep -q alwa_ && break
    sleep 0.01
  done
  sleep 0.5
  T0=$(date +%s%N)
  kill -INT "$PID"
  wait "$PID" || { echo "run $run: drive_recorder failed"; cat "$TREE/log.txt"; exit 1; }
  T1=$(date +%s%N)
  PID=
  grep -q "CMD_NUM_EXIT 3" "$TREE/log.txt" || { echo "run $run: no stop sequence"; exit 1; }
  echo $(( (T1 - T0) / 1000 )) >> "$TREE/stops.txt"
done

sort -n "$TREE/stops.txt" | awk -v runs="$RUNS" '
  { v[NR] = $1; sum += $1 }
  END { printf "runs %d  stop ms: min %.1f  median %.1f  mean %.1f  max %.1f\n", runs, v[1] / 1000,
               v[int((NR + 1) / 2)] / 1000, sum / NR / 1000, v[NR] / 1000
        r = v[NR] / 1000 / 1350
        printf "slowest stop / 1350 ms kill window: %.3f %s\n", r, (r <= 0.25 ? "(met)" : "(NOT met)") }'
