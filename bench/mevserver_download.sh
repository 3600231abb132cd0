#!/usr/bin/env bash
# Downloads from mevserver (with sysmsg_fake) against plain civetweb with the
# same serving options, on the same files: one curl of a 1 GiB clip (median
# of 3) and wrk -t4 -c32 -d15s on a 4 MiB clip; then wrk on mevserver while
# a loop of "/startLive.xml" runs beside it.
# bench/mevserver_download.sh [BUILD]   (a release build with benchmarks on)
set -euo pipefail
BUILD=${1:-build-bench}
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/.." && pwd)
for p in mevserver sysmsg_fake civetweb_plain; do [ -x "$BIN/$p" ] || { echo "$BIN/$p missing"; exit 1; }; done
command -v wrk >/dev/null || { echo "wrk missing (scripts/setup.sh --bench)"; exit 1; }
WORK=$(mktemp -d /tmp/mevbench.XXXXXX)
export DEVICE_ROOT=$WORK/device
CARD=$DEVICE_ROOT/mnt/extsd
mkdir -p "$CARD/AlwaysMovie" "$DEVICE_ROOT/tmp"
head -c 1073741824 /dev/urandom > "$CARD/AlwaysMovie/alwa_20240101_000000_F.avi"
head -c 4194304 /dev/urandom > "$CARD/AlwaysMovie/alwa_20240101_000100_F.avi"
MEV_PORT=18480
PLAIN_PORT=18481
export MEV_PORT PLAIN_PORT BIN CARD WORK

"$HERE/scripts/ipc-isolated" bash <<'INNER'
set -euo pipefail
"$BIN/sysmsg_fake" > "$WORK/fake.log" 2>&1 &
FAKE=$!
MEVSERVER_PORT=$MEV_PORT "$BIN/mevserver" > "$WORK/mev.log" 2>&1 &
MEV=$!
"$BIN/civetweb_plain" "$PLAIN_PORT" "$CARD" &
PLAIN=$!
trap 'kill "$MEV" "$PLAIN" "$FAKE" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "End getSysInitFromServer" "$WORK/mev.log" && break; sleep 0.1; done
median() { sort -n | sed -n 2p; }
big() { for _ in 1 2 3; do curl -s -o /dev/null -w '%{time_total}\n' "$1"; done | median; }
echo "== single curl of a 1 GiB clip, median of 3 (seconds)"
M=$(big "http://127.0.0.1:$MEV_PORT/sdcard/AlwaysMovie/alwa_20240101_000000_F.avi")
P=$(big "http://127.0.0.1:$PLAIN_PORT/AlwaysMovie/alwa_20240101_000000_F.avi")
echo "mevserver $M  plain civetweb $P  throughput ratio mevserver/plain $(echo "scale=3; $P / $M" | bc)"
echo "== wrk -t4 -c32 -d15s on a 4 MiB clip"
rate() { wrk -t4 -c32 -d15s "$1" | tee /dev/stderr | awk '/Requests\/sec/ {print $2}'; }
RM=$(rate "http://127.0.0.1:$MEV_PORT/sdcard/AlwaysMovie/alwa_20240101_000100_F.avi" 2>"$WORK/wrk_mev.txt")
RP=$(rate "http://127.0.0.1:$PLAIN_PORT/AlwaysMovie/alwa_20240101_000100_F.avi" 2>"$WORK/wrk_plain.txt")
echo "mevserver $RM req/s  plain civetweb $RP req/s  ratio $(echo "scale=3; $RM / $RP" | bc)"
echo "== wrk on mevserver while /startLive.xml runs in a loop"
( end=$((SECONDS + 15)); n=0; while [ $SECONDS -lt $end ]; do curl -s -o /dev/null "http://127.0.0.1:$MEV_PORT/startLive.xml"; n=$((n + 1)); done; echo "$n actions answered" > "$WORK/actions.txt" ) &
LOOP=$!
RB=$(rate "http://127.0.0.1:$MEV_PORT/sdcard/AlwaysMovie/alwa_20240101_000100_F.avi" 2>"$WORK/wrk_both.txt")
wait "$LOOP"
echo "mevserver downloads $RB req/s beside $(cat "$WORK/actions.txt")"
INNER
rm -rf "$WORK"
