#!/usr/bin/env bash
# Controller flow: the card flow's image served by plix.fuse on the tree's
# /mnt/extsd, the watchdog stand-in at /dev/watchdog, and v3start_kr220 3 on
# a display board for a few seconds in a private IPC namespace; its start
# lines, the board inputs it read, a knock on the G-sensor, the PMIC commands of the runner's journal and the keep-alives, then
# stopped by its PID, unmounted and the card checked.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")" && pwd)
MNT=$ROOT/mnt/extsd
LOG=$ROOT/tmp/v3start.log
RUN_SECONDS=${CONTROLLER_FLOW_SECONDS:-4}

for p in v3start_kr220 board_tree; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
export DEVICE_ROOT=$ROOT
mkdir -p "$ROOT/system/bin" "$ROOT/tmp" "$MNT"
cp "$BIN/v3start_kr220" "$ROOT/system/bin/"

echo "-- board_tree 3 (display board)"
"$BIN/board_tree" 3 "$ROOT"
: > "$ROOT/dev/watchdog"
rm -f "$ROOT/.runner/journal"

mounted=0
cleanup() {
  if [ -n "${PID:-}" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  if [ "$mounted" = 1 ]; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ ! -x "$BIN/plix.fuse" ] || [ ! -e "$ROOT/card.img" ]; then
  echo "no card image or plix.fuse: the controller runs without a card"
elif [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: the controller runs without a card"
else
  echo "-- /system/bin/plix.fuse /mnt/extsd/"
  "$BIN/plix.fuse" /mnt/extsd/
  for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
  if grep -q "^plix.fuse $MNT " /proc/mounts; then
    mounted=1
    ls "$MNT" | sed 's/^/  /'
  else
    echo "plix.fuse did not mount: the controller runs without a card"
  fi
fi

echo "-- v3start_kr220 3 for ${RUN_SECONDS} s (log in /tmp/v3start.log of the tree)"
"$HERE/../ipc-isolated" "$ROOT/system/bin/v3start_kr220" 3 > "$LOG" 2>&1 &
PID=$!
# Half-way the car takes a knock: the G-sensor reads a jump on X.
sleep "$((RUN_SECONDS / 2))"
echo "-- board_tree set /sys/class/input/input3/value \"0 600 1024\" (a knock on X)"
"$BIN/board_tree" set /sys/class/input/input3/value "0 600 1024"
sleep "$((RUN_SECONDS - RUN_SECONDS / 2))"
if ! kill -0 "$PID" 2>/dev/null; then echo "the controller ended on its own:"; tail -n 20 "$LOG"; exit 1; fi
kill "$PID"
wait "$PID" 2>/dev/null || true
PID=

echo "start lines:"
grep -aE '===start_info===|pk_size_cfg=|TimeSync_St|SdSize_Check_Flag|No sd_card' "$LOG" | sed 's/^/  /'
echo "board inputs at start and the 12/24 V decision:"
grep -aE '\[v3_gpio\] .* state=|Car_Volt_Type=' "$LOG" | sed 's/^/  /'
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
  fusermount3 -u "$MNT"
  mounted=0
  for _ in $(seq 50); do pgrep -f "$BIN/plix.fuse" >/dev/null || break; sleep 0.1; done
  if [ -x "$BIN/fsck.plix" ]; then
    echo "-- fsck.plix /dev/mmcblk0p1"
    "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck.txt" 2>&1 || true
    grep -E '^PLIX check' "$ROOT/tmp/sdcheck.txt" | sed 's/^/  /'
    grep -q '^PLIX check passed' "$ROOT/tmp/sdcheck.txt" || { echo "card check failed"; exit 1; }
  fi
fi
trap - EXIT
echo "controller log: $LOG"
