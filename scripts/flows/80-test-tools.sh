#!/usr/bin/env bash
# Test tools flow: sniffer and record_test record onto the card (plix.fuse on
# the tree's card image, or the plain /mnt/extsd without FUSE) through the
# media platform stand-in; keys come through a pipe, record_test's commands
# through the tree's /tmp/cmd.txt. Then previewer, multi_player and
# single_player over the clips recorded, and yuv_encoder on a generated
# NV12 file, each with its keys through a pipe (always ending in "x").
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
MNT=$ROOT/mnt/extsd
for t in sniffer record_test; do
  if [ ! -x "$BIN/$t" ]; then echo "$t not built: skipped"; exit 0; fi
done
export DEVICE_ROOT=$ROOT
. "$(dirname "$0")/lib/programs.sh"
export CORVA_SIM_JOURNAL=/tmp/tools-journal.txt
export CORVA_SIM_CONTROL=/tmp/tools-control.txt
export CORVA_SIM_TIME_SCALE=0.05
mkdir -p "$ROOT/tmp" "$MNT"
: > "$ROOT$CORVA_SIM_JOURNAL"
echo "clips side-by-side on" > "$ROOT$CORVA_SIM_CONTROL"

mounted=0
if [ -x "$BIN/plix.fuse" ] && [ -f "$ROOT/card.img" ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; then
  "$BIN/plix.fuse" /mnt/extsd
  for _ in $(seq 50); do grep -q "^plix.fuse $MNT " /proc/mounts && break; sleep 0.1; done
  grep -q "^plix.fuse $MNT " /proc/mounts && mounted=1
fi
# The card's names are case-blind, so EVENT may be the layout's own Event
# folder: folders made here go whole, in the others only the tools' clips.
made=""
cleanup() {
  for d in DRIVING EVENT PARKING; do
    case " $made " in
      *" $d "*) rm -rf "${MNT:?}/$d" || true ;;
      *) rm -f "$MNT/$d"/evt_* "$MNT/$d"/park_* "$MNT/$d"/event_* "$MNT/$d"/corva-* "$MNT/$d"/alwa_* || true ;;
    esac
  done
  if [ "$mounted" = 1 ]; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true; fi
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse || exit 1
  end_programs 30 || exit 1
}
trap cleanup EXIT
if [ "$mounted" = 1 ]; then echo "card mounted with plix.fuse on /mnt/extsd"; else echo "no FUSE mount: recording onto the tree's plain /mnt/extsd"; fi
for d in DRIVING EVENT PARKING; do
  if [ ! -d "$MNT/$d" ]; then mkdir "$MNT/$d" && made="$made $d"; fi
done

echo "-- sniffer avi 0 1 90 1 (keys e, m, x through a pipe)"
( sleep 2; printf e; sleep 1; printf m; sleep 2; printf x; sleep 1 ) |
  timeout -s INT -k 10 30 "$BIN/sniffer" avi 0 1 90 1 > "$ROOT/tmp/sniffer.log" 2>&1 || echo "sniffer ended with $?"
count() { grep -a -c "$1" "$2" || true; }
echo "  event clips completed: $(count "Event Recording completed" "$ROOT/tmp/sniffer.log")"
echo "  motion clips completed: $(count "Motion Recording completed" "$ROOT/tmp/sniffer.log")"

echo "-- record_test avi 0 1 90 (commands e, w, a, a, x in /tmp/cmd.txt)"
rm -f "$ROOT/tmp/cmd.txt"
timeout -s INT -k 10 60 "$BIN/record_test" avi 0 1 90 > "$ROOT/tmp/record_test.log" 2>&1 &
pid=$!
flow_started "$pid"
for c in e w a a x; do
  for _ in $(seq 100); do [ "$(cat "$ROOT/tmp/cmd.txt" 2>/dev/null)" = 0 ] && break; sleep 0.1; done
  printf %s "$c" > "$ROOT/tmp/cmd.txt"
  sleep 0.2
done
wait_pid 90 "$pid" || echo "record_test ended with $?"
echo "  commands taken: $(grep -a -o "\[Menu\] = [a-z]" "$ROOT/tmp/record_test.log" | cut -c10 | tr '\n' ' ' || true)"

# Keys through a pipe, one every 0.7 s after the start, then "x".
keys() {
  sleep 1.5
  local k
  for k in "$@"; do printf %b "$k"; sleep 0.7; done
  sleep 1
}
runtool() {  # log name, keys..., --, program and arguments
  local log=$ROOT/tmp/$1.log ks=()
  shift
  while [ "$1" != "--" ]; do ks+=("$1"); shift; done
  shift
  keys "${ks[@]}" | timeout -s INT -k 10 60 "$@" > "$log" 2>&1 || echo "  $(basename "$1") ended with $?"
}
for t in previewer multi_player single_player yuv_encoder; do
  [ -x "$BIN/$t" ] || { echo "$t not built: skipped"; continue; }
done
if [ -x "$BIN/previewer" ]; then
  echo "-- previewer 0 0 1 90 (keys r, 2, 1, s, x)"
  runtool previewer r 2 1 s x -- "$BIN/previewer" 0 0 1 90
  echo "  preview calls: $(grep -a -c -E 'ui::(setPos|setSize|previewSetPIP)' "$ROOT$CORVA_SIM_JOURNAL") layout," \
    "$(grep -a -c 'previewEnableADAS' "$ROOT$CORVA_SIM_JOURNAL") ADAS switches"
fi
clip=$(find "$MNT/DRIVING" -type f -size +0 | sort | head -n 1)
if [ -x "$BIN/multi_player" ]; then
  echo "-- multi_player /mnt/extsd/DRIVING (keys n, p, TAB, s, s, x; clips end with reason 200)"
  echo "player_end_reason 200" >> "$ROOT$CORVA_SIM_CONTROL"
  runtool multi_player n p '\t' s s x -- "$BIN/multi_player" /mnt/extsd/DRIVING
  grep -a -o -E "(total [0-9]+ files queued|got kPlay.*|video track count.*|Playing stopped, reason: 200|paused|resumed)$" \
    "$ROOT/tmp/multi_player.log" | sed 's/^/  /'
fi
if [ -x "$BIN/single_player" ] && [ -n "$clip" ]; then
  echo "-- single_player ${clip#$ROOT} (keys a, b, p, p, q, t, w, x)"
  runtool single_player a b p p q t w x -- "$BIN/single_player" "${clip#$ROOT}"
  grep -a -o -E "(video track count|play foward|play backward|paused|resumed|pip surface|seq#).*" \
    "$ROOT/tmp/single_player.log" | sed 's/^/  /'
fi
if [ -x "$BIN/yuv_encoder" ]; then
  echo "-- yuv_encoder /tmp/frames.nv12 NV12 1280 720 30 (ten black frames; key x)"
  head -c $((1280 * 720 * 3 / 2 * 10)) /dev/zero > "$ROOT/tmp/frames.nv12"
  runtool yuv_encoder x -- "$BIN/yuv_encoder" /tmp/frames.nv12 NV12 1280 720 30
  grep -a -o -E "(createFileEncoder path|stopFileEncoding).*" "$ROOT$CORVA_SIM_JOURNAL" | cut -c1-100 | sed 's/^/  /'
  rm -f "$ROOT/tmp/frames.nv12"
fi

echo "clips made:"
find "$MNT/DRIVING" "$MNT/EVENT" "$MNT/PARKING" -type f | sed "s|^$ROOT|  |" | sort
echo "journal summary (calls by name):"
sed -E 's/^[0-9.]+ //; s/[ (].*//' "$ROOT$CORVA_SIM_JOURNAL" | sort | uniq -c | sort -rn | head -n 20 | sed 's/^/  /'
echo "logs: $ROOT/tmp/{sniffer,record_test,previewer,multi_player,single_player,yuv_encoder}.log;" \
  "journal: $ROOT$CORVA_SIM_JOURNAL"
cleanup
trap - EXIT
if [ "$mounted" = 1 ] && [ -x "$BIN/fsck.plix" ]; then
  echo "-- fsck.plix /dev/mmcblk0p1"
  "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck.txt" 2>&1 && echo "  card checked" || { tail -n 5 "$ROOT/tmp/sdcheck.txt"; echo "fsck.plix failed"; exit 1; }
fi
