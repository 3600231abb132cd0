#!/usr/bin/env bash
# Phone-app flow. First the system-message channel alone: sysmsg_fake stands
# in for the controller's end, sysmsg_probe (as process 8) registers (field
# 12288) and fetches the configuration record (field 12290). Then mevserver
# on 127.0.0.1:8080 beside sysmsg_fake, serving the card (the tree's card
# image on plix.fuse when FUSE mounts, else the plain /mnt/extsd folder):
# system-initial and configuration replies, a clip download, the recorded-
# file list, a notification from the fake, the card listing, a refused
# traversal, a refused oversized body and a format posted from another
# site's page, refused without a command; SIGTERM ends it.
# Everything runs in private IPC namespaces and is stopped and unmounted.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -x "$BIN/sysmsg_fake" ] || [ ! -x "$BIN/sysmsg_probe" ]; then echo "sysmsg tools not built: skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT
. "$HERE/scripts/flows/lib/programs.sh"
OUT=$ROOT/tmp/phone-app
mkdir -p "$OUT"
rm -rf "$ROOT/tmp/sysmsg_fake"

echo "-- system-message channel: sysmsg_probe against sysmsg_fake"
flow_script "$HERE/scripts/ipc-isolated" bash -s "$BIN" "$OUT" "$HERE/scripts/flows/lib/programs.sh" <<'INNER'
set -euo pipefail
BIN=$1
OUT=$2
. "$3"
"$BIN/sysmsg_fake" > "$OUT/sysmsg_fake.log" 2>&1 &
FAKE=$!
flow_started "$FAKE"
trap 'stop_job 10 "$FAKE"' EXIT
for _ in $(seq 50); do grep -q serving "$OUT/sysmsg_fake.log" && break; sleep 0.1; done
echo "   sysmsg_probe 12288 1 (register, command 1000)"
"$BIN/sysmsg_probe" 12288 1 2>/dev/null | sed 's/^/     /'
echo "   sysmsg_probe 12290 500 (configuration record, command 1003)"
"$BIN/sysmsg_probe" 12290 500 2>/dev/null | cut -c1-110 | sed 's/^/     /'
INNER
echo "   journal of sysmsg_fake (/tmp/sysmsg_fake/journal.txt):"
cut -c1-150 "$ROOT/tmp/sysmsg_fake/journal.txt" | sed 's/^/     /'

if [ ! -x "$BIN/mevserver" ]; then echo "mevserver not built: skipped"; exit 0; fi
if ! command -v curl >/dev/null; then echo "curl missing: mevserver part skipped"; exit 0; fi
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then echo "port 8080 is taken on this host: mevserver part skipped"; exit 0; fi

MNT=$ROOT/mnt/extsd
IMG=$ROOT/card.img
MOUNTED=0
if [ -f "$IMG" ] && [ -x "$BIN/plix.fuse" ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; then
  if "$BIN/plix.fuse" /mnt/extsd >/dev/null 2>&1; then
    for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && { MOUNTED=1; break; }; sleep 0.1; done
  fi
fi
unmount() {
  if [ "$MOUNTED" = 1 ]; then
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true
    MOUNTED=0
    wait_programs_gone 180 plix.fuse
  fi
}
trap 'unmount; end_programs 30 || exit 1' EXIT
if [ "$MOUNTED" = 1 ]; then
  if ! mkdir -p "$MNT/AlwaysMovie" "$MNT/EventMovie" "$MNT/MotionMovie" 2>/dev/null; then
    echo "   the card's layout takes no new folders: serving the plain /mnt/extsd instead"
    unmount
  else
    echo "-- card image mounted by plix.fuse on /mnt/extsd"
  fi
fi
[ "$MOUNTED" = 1 ] || { echo "-- serving the tree's plain /mnt/extsd (no FUSE mount)"; mkdir -p "$MNT/AlwaysMovie" "$MNT/EventMovie" "$MNT/MotionMovie"; }
rm -f "$ROOT/tmp/sysmsg_fake/journal.txt"
CLIP=alwa_20240101_101010_F.avi
head -c 2097152 /dev/urandom > "$OUT/$CLIP"
cp "$OUT/$CLIP" "$MNT/AlwaysMovie/$CLIP"
head -c 524288 /dev/urandom > "$MNT/EventMovie/event_20240101_101500_F.avi"

flow_script "$HERE/scripts/ipc-isolated" bash -s "$BIN" "$OUT" "$CLIP" "$HERE/scripts/flows/lib/programs.sh" <<'INNER'
set -euo pipefail
BIN=$1
OUT=$2
CLIP=$3
. "$4"
U=http://127.0.0.1:8080
"$BIN/sysmsg_fake" > "$OUT/sysmsg_fake.log" 2>&1 &
FAKE=$!
flow_started "$FAKE"
for _ in $(seq 50); do grep -q serving "$OUT/sysmsg_fake.log" && break; sleep 0.1; done
"$BIN/mevserver" > "$OUT/mevserver.log" 2> "$OUT/mevserver.err" &
MEV=$!
flow_started "$MEV"
trap 'stop_job 10 "$MEV" KILL; stop_job 10 "$FAKE" KILL' EXIT
for _ in $(seq 100); do grep -q "End getSysInitFromServer" "$OUT/mevserver.log" && break; sleep 0.1; done
echo "-- mevserver started:"
head -n 1 "$OUT/mevserver.log" | sed 's/^/     /'
grep -a "^SD\[" "$OUT/mevserver.log" | sed 's/^/     /'
echo "-- curl $U/get_system_init.xml"
curl -s "$U/get_system_init.xml" | sed 's/^/     /'
echo "-- curl $U/get_config.xml (first lines)"
curl -s "$U/get_config.xml" | head -n 8 | cut -c1-140 | sed 's/^/     /'
echo "-- curl $U/startLive.xml"
curl -s "$U/startLive.xml" | sed 's/^/     /'
echo "-- curl -O $U/sdcard/AlwaysMovie/$CLIP"
curl -s -o "$OUT/download.avi" "$U/sdcard/AlwaysMovie/$CLIP"
# The card's layout may keep a clip at its pre-allocated size: compare with
# the card's file, and its start with the clip that was copied.
cmp "$OUT/download.avi" "$DEVICE_ROOT/mnt/extsd/AlwaysMovie/$CLIP" && cmp -n 2097152 "$OUT/download.avi" "$OUT/$CLIP" &&
  echo "     the download matches the card's file byte for byte ($(stat -c %s "$OUT/download.avi") bytes)"
echo "-- curl $U/makefilelist.xml (recording stopped with command 1014, then the card walked)"
curl -s "$U/makefilelist.xml" | sed 's/^/     /'
echo "-- notification thread: $(grep -a -m1 -o 'MEVSERVER_REG_SYS' "$OUT/mevserver.log") (the fake's registration as client 3)"
echo "-- sysmsg_fake sends an ADD notification (ack 0)"
echo "add /mnt/extsd/EventMovie/event_20240101_120000_F.avi 4096 1" > "$DEVICE_ROOT/tmp/sysmsg_fake/notify"
kill -USR1 "$FAKE"
for _ in $(seq 50); do grep -aq "mevListItem.name" "$OUT/mevserver.log" && break; sleep 0.1; done
grep -a "mevListItem.name" "$OUT/mevserver.log" | sed 's/^/     /'
echo "-- curl $U/sdcard/ (listing)"
curl -s "$U/sdcard/" | grep -o 'href="[^"]*"' | sed 's/^/     /'
echo "-- curl --path-as-is $U/sdcard/../../etc/passwd"
echo "     status $(curl -s -o /dev/null -w '%{http_code}' --path-as-is "$U/sdcard/../../etc/passwd")"
echo "-- POST of a 100 KiB body to /save_config.xml"
head -c 102400 /dev/zero | tr '\0' 'a' > "$OUT/big.body"
echo "     status $(curl -s -o /dev/null -w '%{http_code}' --data-binary @"$OUT/big.body" "$U/save_config.xml")"
echo "-- a page of another site posts format_all= to /format.xml"
echo "     status $(curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://elsewhere.example' --data 'format_all=' "$U/format.xml")"
kill -TERM "$MEV"
wait_pid 30 "$MEV" && echo "-- mevserver ended with status 0: $(grep -ao 'Exiting on signal [0-9]* \.\.\.' "$OUT/mevserver.log")"
kill "$FAKE"
wait_pid 10 "$FAKE" || true
trap - EXIT
INNER
echo "-- commands in the fake's journal"
awk '{print "     " $1, $2, $3, $4}' "$ROOT/tmp/sysmsg_fake/journal.txt"
if grep -q '^cmd=1006 ' "$ROOT/tmp/sysmsg_fake/journal.txt"; then echo "phone-app: the foreign format reached the controller" >&2; exit 1; fi
unmount
trap - EXIT
end_programs 30
echo "phone-app: logs in $OUT (mevserver.log, mevserver.err, sysmsg_fake.log), journal in $ROOT/tmp/sysmsg_fake/journal.txt"
