#!/usr/bin/env bash
# The phone-app server beside lighttpd, both serving one plix.fuse card on
# 127.0.0.1 only, in one run:
#   downloads: one 384 MiB clip with wrk (keep-alive, repeated requests) on
#     1 and 8 connections, and 1 and 8 parallel curl downloads, each server
#     in turn on the same file, two rounds;
#   starvation: 64 looping downloads of the clip and 64 clients that send
#     one header line a second (reconnecting when dropped), while a probe
#     asks "/get_system_init.xml" and "/makefilelist.xml" (lighttpd: static
#     copies of mevserver's answers) 100 times (at most 120 s): failures,
#     p50, p99, max;
#     mevserver's memory, descriptors and threads idle, under the load and
#     after it.
# mevserver runs with MEVSERVER_SETTLE_MS=0: the file list's settle wait
# is a fixed pause of the list step, not part of what is measured here.
# Usage: bench/appserver_bench.sh [build dir]   (release build: mevserver,
#   sysmsg_fake, plix.fuse, mkfs.plix). Root, /dev/fuse, wrk, lighttpd.
# Bounded: about 6 minutes on a quiet machine, at most about 12; every
# load is stopped when its probe ends.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-bench}
BIN=$(cd "$BUILD/bin" && pwd)
for p in mevserver sysmsg_fake plix.fuse mkfs.plix; do [ -x "$BIN/$p" ] || { echo "$BIN/$p missing"; exit 1; }; done
for t in wrk lighttpd curl; do command -v "$t" >/dev/null || { echo "$t missing (scripts/setup.sh --bench)"; exit 1; }; done
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
trap card_tree_cleanup EXIT

CLIP_MB=384
card_partition 4G
card_config "$CLIP_MB" AlwaysMovie EventMovie MotionMovie 4 4
card_plix
card_mount
head -c $((CLIP_MB << 20)) /dev/urandom > "$ROOT/tmp/clip.bin"
cp "$ROOT/tmp/clip.bin" "$MNT/AlwaysMovie/alwa_20240101_000000_F.avi"
head -c 1048576 /dev/urandom > "$ROOT/tmp/small.bin"
for i in 1 2 3 4 5 6; do cp "$ROOT/tmp/small.bin" "$MNT/EventMovie/event_20240101_00000${i}_F.avi"; done
rm -f "$ROOT/tmp/clip.bin" "$ROOT/tmp/small.bin"

export BIN ROOT MNT CLIP_BYTES=$((CLIP_MB << 20)) MEV_PORT=18480 LIGHT_PORT=18481
"$HERE/../scripts/ipc-isolated" bash <<'INNER'
set -euo pipefail
export DEVICE_ROOT=$ROOT
WORK=$ROOT/tmp/appbench
WWW=$WORK/www
mkdir -p "$WWW"
ln -s "$MNT" "$WWW/sdcard"
cat > "$WORK/lighttpd.conf" <<EOF
server.document-root = "$WWW"
server.bind = "127.0.0.1"
server.port = $LIGHT_PORT
server.errorlog = "$WORK/lighttpd.err"
EOF
"$BIN/sysmsg_fake" > "$WORK/fake.log" 2>&1 &
FAKE=$!
MEVSERVER_SETTLE_MS=0 MEVSERVER_PORT=127.0.0.1:$MEV_PORT "$BIN/mevserver" > "$WORK/mev.log" 2>&1 &
MEV=$!
lighttpd -D -f "$WORK/lighttpd.conf" &
LIGHT=$!
trap 'kill "$MEV" "$LIGHT" "$FAKE" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "End getSysInitFromServer" "$WORK/mev.log" && break; sleep 0.1; done
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$LIGHT_PORT/" && break; sleep 0.1; done
MEV_URL=http://127.0.0.1:$MEV_PORT
LIGHT_URL=http://127.0.0.1:$LIGHT_PORT
CLIP=/sdcard/AlwaysMovie/alwa_20240101_000000_F.avi
# The control answers as lighttpd serves them: mevserver's own bytes.
curl -s -o "$WWW/get_system_init.xml" "$MEV_URL/get_system_init.xml"
curl -s -o "$WWW/makefilelist.xml" "$MEV_URL/makefilelist.xml"
grep -q event_20240101_000001_F.avi "$WWW/makefilelist.xml"

mb() {  # wrk's "Transfer/sec" figure in MB/s
  awk '/Transfer\/sec/ { v = $2; u = substr(v, length(v) - 1); v = substr(v, 1, length(v) - 2) + 0;
       if (u == "GB") v *= 1024; else if (u == "KB") v /= 1024; else if (u != "MB") v /= 1048576; printf "%.0f", v }'
}
wrk_rate() {  # url connections
  wrk -t$(($2 < 4 ? $2 : 4)) -c"$2" -d12s "$1" | mb
}
curl_rate() {  # url count: MB/s of COUNT parallel whole downloads
  local t0 t1 i bad=0 pids=()
  t0=$(date +%s%N)
  for i in $(seq "$2"); do
    curl -s -o /dev/null --max-time 120 -w '%{size_download}\n' "$1" > "$WORK/curl.$i" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || bad=$((bad + 1)); done
  t1=$(date +%s%N)
  for i in $(seq "$2"); do [ "$(cat "$WORK/curl.$i")" = "$CLIP_BYTES" ] || bad=$((bad + 1)); done
  [ "$bad" = 0 ] || echo "($bad incomplete)" >&2
  awk -v n="$2" -v b="$CLIP_BYTES" -v ns=$((t1 - t0)) 'BEGIN { printf "%.0f", n * b / 1048576 / (ns / 1e9) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== downloads of a $((CLIP_BYTES >> 20)) MiB clip through the plix.fuse mount (MB/s)"
for round in 1 2; do
  for c in 1 8; do
    m=$(wrk_rate "$MEV_URL$CLIP" "$c")
    l=$(wrk_rate "$LIGHT_URL$CLIP" "$c")
    echo "round $round wrk -c$c: mevserver $m lighttpd $l ratio $(ratio "$m" "$l")"
  done
  for n in 1 8; do
    m=$(curl_rate "$MEV_URL$CLIP" "$n")
    l=$(curl_rate "$LIGHT_URL$CLIP" "$n")
    echo "round $round curl x$n: mevserver $m lighttpd $l ratio $(ratio "$m" "$l")"
  done
done

# One client that sends a request line, then one header line a second
# until the stop file appears, and connects again when the server drops it.
drip() {  # port stop-file
  trap '' PIPE
  local fd
  while [ ! -e "$2" ]; do
    exec {fd}<>"/dev/tcp/127.0.0.1/$1" 2>/dev/null || { sleep 1; continue; }
    printf 'GET /get_system_init.xml HTTP/1.1\r\nHost: x\r\n' >&$fd 2>/dev/null || true
    while [ ! -e "$2" ] && printf 'X-Drip: %d\r\n' $SECONDS >&$fd 2>/dev/null; do sleep 1; done
    exec {fd}>&-
  done
}
# Downloads the clip again and again until it is stopped.
download_loop() {  # url
  local c=
  trap '[ -z "$c" ] || kill "$c" 2>/dev/null; exit 0' TERM
  while :; do
    curl -s -o /dev/null --max-time 120 "$1" &
    c=$!
    wait "$c" || true
  done
}
fds() { ls "/proc/$1/fd" | wc -l; }
usage() {  # pid: resident KiB, descriptors, threads
  echo "rss $(awk '/VmRSS/ { print $2 }' /proc/$1/status) KiB, fds $(fds "$1"), threads $(awk '/Threads/ { print $2 }' /proc/$1/status)"
}
starve() {  # label base-url server-pid
  local stop=$WORK/stop drips=() loads=() i t idle bad
  rm -f "$stop"
  idle=$(fds "$3")
  for i in $(seq 64); do drip "${2##*:}" "$stop" & drips+=($!); done
  for i in $(seq 64); do download_loop "$2$CLIP" & loads+=($!); done
  # The load stands once (nearly) all 128 connections are open; at most 60 s.
  for i in $(seq 300); do [ $(($(fds "$3") - idle)) -ge 120 ] && break; sleep 0.2; done
  echo "$1 under load: $(usage "$3")"
  : > "$WORK/probe.txt"
  local until=$((SECONDS + 120))
  for i in $(seq 100); do
    [ $SECONDS -lt $until ] || break
    if [ $((i % 2)) = 0 ]; then t=/makefilelist.xml; else t=/get_system_init.xml; fi
    curl -s -o /dev/null --max-time 10 -w '%{http_code} %{time_total}\n' "$2$t" >> "$WORK/probe.txt" || true
    sleep 0.1
  done
  echo "$1 at the end of the probe: $(usage "$3")"
  touch "$stop"
  kill "${loads[@]}" 2>/dev/null || true
  for i in "${loads[@]}" "${drips[@]}"; do wait "$i" || true; done
  bad=$(awk '$1 != "200"' "$WORK/probe.txt" | wc -l)
  awk '{ print $2 * 1000 }' "$WORK/probe.txt" | sort -n | awk -v who="$1" -v bad="$bad" '{ t[NR] = $1 } END {
    printf "%s control requests: %d of %d failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
      who, bad, NR, t[int((NR - 1) * 0.5) + 1], t[int((NR - 1) * 0.99) + 1], t[NR] }'
}

echo "== control requests beside 64 looping downloads and 64 header-dripping clients"
echo "mevserver idle: $(usage "$MEV")"
IDLE_FDS=$(fds "$MEV")
starve mevserver "$MEV_URL" "$MEV"
for _ in $(seq 100); do [ "$(fds "$MEV")" -le "$IDLE_FDS" ] && break; sleep 0.2; done
echo "mevserver after: $(usage "$MEV")"
starve lighttpd "$LIGHT_URL" "$LIGHT"
INNER
