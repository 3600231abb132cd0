#!/usr/bin/env bash
# Soak run of the card daemon: two writer streams (front into "Normal", rear
# into "Event") cycle through the reserved clips for N minutes while FUSE
# readers read back finished clips, then every clip is read back again after
# a remount, the checker runs (fsck.plix -n) and the independent verifier
# checks the image.
# Usage: bench/card_soak.sh [build dir] [minutes, may be a fraction] [MB/s per stream, 0 = as fast as it goes]
#   CLIP_MIB (default 32): reserved clip size; each clip gets 3/4 of it, so
#   that no clip outgrows its reserved file. FRONT, REAR (default Normal,
#   Event): the two reserved folders. Root, /dev/fuse.
# The writers use the direct path (one client, direct_soak_streams, driving
# both streams over the daemon's FIFOs, as the media library does) when the
# build has the client and the daemon opens its FIFOs, otherwise FUSE; the
# checker step runs when the build has fsck.plix. Both say which.
# Exit status 0 only when every step that ran passed; 77 when the machine
# cannot mount (not root, no /dev/fuse).
set -euo pipefail
if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || ! command -v fusermount3 > /dev/null; then
  echo "SKIPPED: the soak needs root, /dev/fuse and fusermount3"
  exit 77
fi
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
MINUTES=${2:-1}
RATE=${3:-4}
CLIP_MIB=${CLIP_MIB:-32}
FRONT=${FRONT:-Normal}
REAR=${REAR:-Event}
WRITE_MIB=$((CLIP_MIB * 3 / 4))
# A clip in a reserved file keeps the file's reserved size: its first
# WRITE_MIB MiB are compared.
WRITE_BYTES=$((WRITE_MIB << 20))
BIN=$(cd "$BUILD/bin" && pwd)
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
# The streams and readers end before the card is unmounted.
trap 'kill $(jobs -p) 2>/dev/null || true; card_tree_cleanup' EXIT
# Stopped from outside: leave through the exit trap (unmount, remove).
trap 'exit 130' INT
trap 'exit 143' TERM
WORK=$ROOT/soak
mkdir -p "$WORK"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

card_partition 2G
card_config "$CLIP_MIB" "$FRONT" "$REAR"
card_plix
# Reserved clips per folder, from the formatter's table ("  Normal 50% 32 MB #32").
count_of() { awk -v f="$1" '$1 == f && $NF ~ /^#/ { sub("#", "", $NF); print $NF; exit }' "$ROOT/tmp/mkfs.log"; }
FRONT_COUNT=$(count_of "$FRONT")
REAR_COUNT=$(count_of "$REAR")
echo "card 2 GiB, clips of $CLIP_MIB MiB (written $WRITE_MIB MiB each): $FRONT $FRONT_COUNT, $REAR $REAR_COUNT"

# Four sources of random data; clip k of a stream holds source k % 4, so
# that neighbouring clips differ and a mixed-up clip shows.
for s in 0 1 2 3; do head -c $((WRITE_MIB << 20)) /dev/urandom > "$WORK/src$s"; done
split -b 1M -d -a 4 "$WORK/src0" "$WORK/src0."
split -b 1M -d -a 4 "$WORK/src1" "$WORK/src1."
split -b 1M -d -a 4 "$WORK/src2" "$WORK/src2."
split -b 1M -d -a 4 "$WORK/src3" "$WORK/src3."

card_mount

# Direct path: the test tree's two-stream client and the daemon's FIFO.
DRIVER=$(find "$BUILD" -type f -name direct_soak_streams -perm -u+x 2>/dev/null | head -n 1 || true)
MODE=fuse
if [ -n "$DRIVER" ] && [ -p "$ROOT/tmp/plixw" ]; then
  MODE=direct
  echo "[direct path] ACTIVE: both streams through $DRIVER"
else
  echo "[direct path] SKIPPED: $( [ -z "$DRIVER" ] && echo "no direct_soak_streams in $BUILD" || echo "the daemon opened no /tmp/plixw") - streams through FUSE"
fi

# One clip: NAME FOLDER SOURCE, paced to RATE MB/s (on average).
write_clip() {
  local folder=$1 name=$2 src=$3 t0 b
  t0=$(date +%s%N)
  for b in $(seq 0 $((WRITE_MIB - 1))); do
    cat "$WORK/src$src.$(printf '%04d' "$b")" || return 1
    if [ "$RATE" != 0 ]; then
      # Sleep until this MiB is due.
      local due=$((t0 + (b + 1) * 1048576 * 1000 / RATE)) now
      now=$(date +%s%N)
      if [ "$now" -lt "$due" ]; then sleep "$(awk -v ns=$((due - now)) 'BEGIN { print ns / 1e9 }')"; fi
    fi
  done > "$MNT/$folder/$name" || return 1
}

# A stream: FOLDER COUNT. Keeps at most COUNT clips, deleting the oldest
# before the next; lists every finished clip in WORK/FOLDER.done.
stream() {
  local folder=$1 count=$2 k=0 name
  : > "$WORK/$folder.done"
  while [ ! -e "$WORK/stop" ]; do
    if [ "$k" -ge "$count" ]; then
      rm "$MNT/$folder/$(printf 'c%06d.avi' $((k - count)))" || { echo "$folder: delete failed" > "$WORK/$folder.err"; return 1; }
    fi
    name=$(printf 'c%06d.avi' "$k")
    write_clip "$folder" "$name" $((k % 4)) || { echo "$folder: $name write failed" > "$WORK/$folder.err"; return 1; }
    echo "$name $((k % 4))" >> "$WORK/$folder.done"
    k=$((k + 1))
  done
}

# A reader: reads the newest finished clip of FOLDER through the mount and
# compares it with its source; lists the folder between reads.
reader() {
  local folder=$1 line name src
  : > "$WORK/$folder.reads"
  while [ ! -e "$WORK/stop" ]; do
    line=$(tail -n 1 "$WORK/$folder.done" 2>/dev/null || true)
    if [ -z "$line" ]; then sleep 0.2; continue; fi
    name=${line% *}
    src=${line#* }
    if ! cmp -s -n "$WRITE_BYTES" "$MNT/$folder/$name" "$WORK/src$src"; then
      # A clip deleted by its stream in the meantime is no finding.
      [ -e "$MNT/$folder/$name" ] && echo "$folder/$name differs from its data" >> "$WORK/$folder.mismatch"
    fi
    echo "$name" >> "$WORK/$folder.reads"
    # A clip deleted by its stream while listed is no finding either.
    ls -l "$MNT/$folder" > /dev/null 2>&1 || true
  done
}

t_start=$(date +%s)
if [ "$MODE" = direct ]; then
  DEVICE_ROOT=$ROOT "$DRIVER" "$WORK" "$FRONT" "$FRONT_COUNT" "$REAR" "$REAR_COUNT" "$WRITE_MIB" "$RATE" &
  front=$!
else
  stream "$FRONT" "$FRONT_COUNT" &
  front=$!
  stream "$REAR" "$REAR_COUNT" &
  rear=$!
fi
reader "$FRONT" &
r1=$!
reader "$REAR" &
r2=$!
# In the background, so that a signal is taken at once.
sleep "$(awk -v m="$MINUTES" 'BEGIN { print m * 60 }')" &
wait $!
touch "$WORK/stop"
if [ "$MODE" = direct ]; then
  wait "$front" || fail "streams: $(cat "$WORK/$FRONT.err" "$WORK/$REAR.err" 2>/dev/null)"
else
  wait "$front" || fail "front stream: $(cat "$WORK/$FRONT.err" 2>/dev/null)"
  wait "$rear" || fail "rear stream: $(cat "$WORK/$REAR.err" 2>/dev/null)"
fi
wait "$r1" "$r2" || true
t_end=$(date +%s)
for f in "$FRONT" "$REAR"; do
  n=$(wc -l < "$WORK/$f.done")
  echo "$f: $n clips written ($((n * WRITE_MIB)) MiB), $(wc -l < "$WORK/$f.reads") read back while writing"
  [ -s "$WORK/$f.mismatch" ] && fail "$(cat "$WORK/$f.mismatch")"
done
echo "ran $((t_end - t_start)) s (asked: $MINUTES min), $RATE MB/s per stream (0 = unpaced), mode $MODE"
card_unmount

# Every clip left on the card, after a remount: present, and its data.
check_clips() {
  local f count n line name src bad=0
  for f in "$FRONT" "$REAR"; do
    count=$([ "$f" = "$FRONT" ] && echo "$FRONT_COUNT" || echo "$REAR_COUNT")
    n=0
    while read -r name src; do
      cmp -s -n "$WRITE_BYTES" "$MNT/$f/$name" "$WORK/src$src" || { fail "after remount: $f/$name missing or differs"; bad=1; }
      n=$((n + 1))
    done < <(tail -n "$count" "$WORK/$f.done")
    [ "$(ls "$MNT/$f" | wc -l)" -eq "$n" ] || { fail "after remount: $f holds $(ls "$MNT/$f" | wc -l) files, expected $n"; bad=1; }
  done
  return $bad
}
card_mount
check_clips && echo "[read-back after remount] passed"
card_unmount

if [ -x "$BIN/fsck.plix" ]; then
  card_mounts_private
  if DEVICE_ROOT=$ROOT "$BIN/fsck.plix" -n /dev/mmcblk0p1 > "$WORK/fsck.log" 2>&1; then
    echo "[checker] fsck.plix -n: exit 0, $(grep -o 'PLIX check passed.*' "$WORK/fsck.log")"
  else
    fail "[checker] fsck.plix -n: exit $?"
    tail -n 20 "$WORK/fsck.log"
  fi
else
  echo "[checker] SKIPPED: no fsck.plix in $BIN"
fi

if "$BIN/plixverify" -u -w "$WORK" "$IMG" > "$WORK/verify.log" 2>&1; then
  echo "[verifier] $(tail -n 1 "$WORK/verify.log")"
else
  fail "[verifier] plixverify -u: $(tail -n 1 "$WORK/verify.log")"
  tail -n 20 "$WORK/verify.log"
fi
[ "$failed" -eq 0 ] && echo "soak passed" || echo "soak FAILED"
exit "$failed"
