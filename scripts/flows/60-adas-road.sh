#!/usr/bin/env bash
# Driver assistance on the synthetic road: the stand-in host runs
# libdriveassist.so for 16 s at 72 km/h while the car drifts left at
# 100 mm/s; the lane becomes valid, the left line is crossed and the
# lane-departure warning comes. A second run on a bright day road has a
# car drawn as a vehicle class 40 m ahead closing at 30 km/h while the own
# speed is 60 km/h: it is detected, tracked, listed with its distance and
# raises the forward-collision warning. A third run on a dark road (light
# level 120, the night detector) has a car seen only by its tail lights
# 30 m ahead and closing at 4 m/s: it is detected with the night models,
# tracked and listed with its distance. Results go to the tree's /tmp/adas.
set -euo pipefail
ROOT=$1
BUILD=$2
HOST=$ROOT/system/bin/adas_host
LIB=$BUILD/lib/libdriveassist.so
OUT=$ROOT/tmp/adas

if [ ! -x "$HOST" ] || [ ! -f "$LIB" ]; then echo "adas_host or libdriveassist.so not built: skipped"; exit 0; fi
mkdir -p "$ROOT/system/lib" "$OUT"
. "$(dirname "$0")/lib/programs.sh"
place_programs "$ROOT/system/lib" "$LIB"
rm -f "$OUT"/overlay_*.png "$OUT/results.jsonl" "$OUT/day_car.jsonl" "$OUT/night_car.jsonl"

echo "-- adas_host --size 1280x720 --seconds 16 --speed 20 --drift -100 (library /system/lib/libdriveassist.so)"
"$HOST" --size 1280x720 --seconds 16 --speed 20 --drift -100 \
  --log "$OUT/results.jsonl" --overlay "$OUT,30" 2>&1 | sed 's/^/  /'

first() {  # first result line matching $2, shown as frame, time and lane part
  local line
  line=$(grep -m1 -- "$2" "$OUT/results.jsonl" || true)
  if [ -z "$line" ]; then echo "  $1: none"; return 1; fi
  echo "  $1: $(echo "$line" | grep -o '"frame":[0-9]*,"ms":[0-9]*,"laneValid":[0-9]*,"leftWarn":[0-9]*,"rightWarn":[0-9]*,"leftLine":\[[-0-9,]*\],"rightLine":\[[-0-9,]*\]')"
}
echo "-- first results"
first "lane valid     " '"laneValid":255'
first "left first phase" '"leftWarn":128' || true
if ! first "left warning   " '"leftWarn":255'; then
  echo "no left lane-departure warning came"
  exit 1
fi
echo "-- results: /tmp/adas/results.jsonl ($(wc -l < "$OUT/results.jsonl") lines), overlays: /tmp/adas/overlay_*.png ($(ls "$OUT"/overlay_*.png 2>/dev/null | wc -l) files)"

# The run is in real time: on a busy machine frames are dropped and the car
# can close in before it is tracked, so the run is tried up to three times.
for attempt in 1 2 3; do
  echo "-- adas_host --light 700 --speed 16.7 --car 40,0,1800,8.3,0 --seconds 6 (bright day, class-0 car closing; try $attempt)"
  "$HOST" --light 700 --speed 16.7 --car 40,0,1800,8.3,0 --seconds 6 --log "$OUT/day_car.jsonl" 2>&1 | sed 's/^/  /'
  grep -q '"warn":255' "$OUT/day_car.jsonl" && break
done
car() {  # first line of run log $3 (day_car) matching $2: frame, time and car list
  local line
  line=$(grep -m1 -- "$2" "$OUT/${3:-day_car}.jsonl" || true)
  if [ -z "$line" ]; then echo "  $1: none"; return 1; fi
  echo "  $1: $(echo "$line" | grep -o '"frame":[0-9]*,"ms":[0-9]*'),$(echo "$line" | grep -o '"cars":.*,"score"' | sed 's/,"score"$//')"
}
echo "-- first day-run results"
car "car listed       " '"cars":\[{' || true
if ! car "collision warning" '"warn":255'; then
  echo "the day car never raised the collision warning"
  exit 1
fi
echo "-- day run: /tmp/adas/day_car.jsonl ($(wc -l < "$OUT/day_car.jsonl") lines)"

# The night run, likewise in real time and tried up to three times.
for attempt in 1 2 3; do
  echo "-- adas_host --night --speed 16.7 --car 30,0,1800,4 --seconds 6 (dark road, light level 120, tail lights closing; try $attempt)"
  "$HOST" --night --speed 16.7 --car 30,0,1800,4 --seconds 6 --log "$OUT/night_car.jsonl" 2>&1 | sed 's/^/  /'
  grep -q '"cars":\[{' "$OUT/night_car.jsonl" && break
done
echo "-- first night-run results"
if ! car "car listed       " '"cars":\[{' night_car; then
  echo "the night car was never listed"
  exit 1
fi
car "collision warning" '"warn":255' night_car || true
echo "-- night run: /tmp/adas/night_car.jsonl ($(wc -l < "$OUT/night_car.jsonl") lines, $(grep -c '"cars":\[{' "$OUT/night_car.jsonl") with the car listed)"
