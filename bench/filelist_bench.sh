#!/usr/bin/env bash
# The recorded-file list of mevserver (settle wait 0) on sparse card trees of
# 1,000, 10,000 and 20,000 clips over the three record folders and a
# sub-folder, against find of the same folders sorted newest first.
# bench/filelist_bench.sh [BUILD]   (a release build)
set -euo pipefail
BUILD=${1:-build-bench}
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/.." && pwd)
for p in mevserver sysmsg_fake; do [ -x "$BIN/$p" ] || { echo "$BIN/$p missing"; exit 1; }; done
WORK=$(mktemp -d /tmp/listbench.XXXXXX)
export DEVICE_ROOT=$WORK/device BIN WORK
CARD=$DEVICE_ROOT/mnt/extsd
export CARD
mkdir -p "$DEVICE_ROOT/tmp"

make_tree() {  # count
  rm -rf "$CARD"
  mkdir -p "$CARD/AlwaysMovie/sub" "$CARD/EventMovie" "$CARD/MotionMovie"
  local i
  for ((i = 0; i < $1; i++)); do
    local s=$((i % 60)) m=$((i / 60 % 60)) h=$((i / 3600 % 24)) d=$((i / 86400 % 28 + 1))
    local stamp
    printf -v stamp '202401%02d_%02d%02d%02d' "$d" "$h" "$m" "$s"
    case $((i % 4)) in
      0) echo "$CARD/AlwaysMovie/alwa_${stamp}_F.avi" ;;
      1) echo "$CARD/AlwaysMovie/sub/alwa_${stamp}_R.avi" ;;
      2) echo "$CARD/EventMovie/event_${stamp}_F.avi" ;;
      3) echo "$CARD/MotionMovie/motion_${stamp}_F.avi" ;;
    esac
  done | xargs truncate -s 104857600
}

for n in 1000 10000 20000; do
  make_tree "$n"
  export N=$n
  "$HERE/scripts/ipc-isolated" bash <<'INNER'
set -euo pipefail
PORT=18490
"$BIN/sysmsg_fake" > "$WORK/fake.log" 2>&1 &
FAKE=$!
MEVSERVER_SETTLE_MS=0 MEVSERVER_PORT=$PORT "$BIN/mevserver" > /dev/null 2>&1 &
MEV=$!
trap 'kill "$MEV" "$FAKE" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/get_system_init.xml" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$PORT/makefilelist.xml"  # warm the caches for both
T0=$(date +%s.%N)
LINES=$(curl -s "http://127.0.0.1:$PORT/makefilelist.xml" | grep -c '|')
T1=$(date +%s.%N)
find "$CARD/AlwaysMovie" "$CARD/EventMovie" "$CARD/MotionMovie" -type f -printf '%f|%s\n' | sort -r > /dev/null
T2=$(date +%s.%N)
printf '%6d clips: mevserver %.3f s (%d lines), find | sort -r %.3f s, ratio %.2f\n' "$N" \
  "$(echo "$T1 - $T0" | bc)" "$LINES" "$(echo "$T2 - $T1" | bc)" "$(echo "($T1 - $T0) / ($T2 - $T1)" | bc -l)"
INNER
done
rm -rf "$WORK"
