#!/usr/bin/env bash
# Check time: fsck.fat -n against fsck.plix -n on the same card image, freshly
# formatted and then filled (every reserved clip in use, through the mount,
# and a tree of 500 small files in the root), timed with hyperfine. fsck.fat has no offset option: it checks
# the partition through a loop device (read-only, offset 4 MiB). It reports
# the unused reserved files' clusters as lost; only the times compare.
# The fsck.plix row runs when the build has the program.
# Usage: bench/card_check_bench.sh [build dir] [sizes...]   (default 32G; root)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(32G)
BIN=$(cd "$BUILD/bin" && pwd)
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
LOOP=
trap '[ -n "$LOOP" ] && losetup -d "$LOOP"; card_tree_cleanup' EXIT
RUNS=${RUNS:-10}
mean_ms() { awk -F, -v n="$2" 'NR > 1 && $1 == n { printf "%.1f", $2 * 1000 }' "$1"; }

# Reserved clips per folder, from the formatter's table ("  Normal 50% 64 MB #32").
count_of() { awk -v f="$1" '$1 == f && $NF ~ /^#/ { sub("#", "", $NF); print $NF; exit }' "$ROOT/tmp/mkfs.log"; }

# Every reserved clip taken into use with its first 64 KiB written, and a
# tree of 500 small files.
card_fill() {
  card_mount
  local f i d
  for f in Normal Event Parking; do
    for i in $(seq "$(count_of "$f")"); do head -c 65536 /dev/zero > "$MNT/$f/c$i.avi"; done
  done
  for d in a b c d e; do
    mkdir -p "$MNT/misc/$d"
    for i in $(seq 100); do echo "$i" > "$MNT/misc/$d/f$i.txt"; done
  done
  card_unmount
}

# Times both checkers on the image as it is; prints one line for STATE.
check_times() {
  local state=$1 sectors csv fat plix
  sectors=$(card_part_sectors "$(stat -c %s "$IMG")")
  LOOP=$(losetup -f --show -r -o $((8192 * 512)) --sizelimit $((sectors * 512)) "$IMG")
  csv=$ROOT/tmp/check.csv
  card_mounts_private
  local cmds=(-n fat "fsck.fat -n $LOOP")
  # fsck.fat exits 1 for the lost clusters it reports; only its time counts.
  if [ -x "$BIN/fsck.plix" ]; then
    cmds+=(-n plix "$BIN/fsck.plix -n /dev/mmcblk0p1")
  fi
  # The device root reaches our tool without an extra env process in the
  # timing; the public tools ignore it.
  DEVICE_ROOT=$ROOT hyperfine -N -i --warmup 1 --runs "$RUNS" --style none --export-csv "$csv" "${cmds[@]}" >/dev/null
  card_mounts_live
  losetup -d "$LOOP"
  LOOP=
  fat=$(mean_ms "$csv" fat)
  if [ -x "$BIN/fsck.plix" ]; then
    plix=$(mean_ms "$csv" plix)
    printf '%s %s: fsck.fat -n %s ms, fsck.plix -n %s ms, ratio %s\n' "$size" "$state" "$fat" "$plix" \
      "$(awk -v a="$plix" -v b="$fat" 'BEGIN { printf "%.2f", a / b }')"
  else
    printf '%s %s: fsck.fat -n %s ms, fsck.plix -n not built (no %s)\n' "$size" "$state" "$fat" "$BIN/fsck.plix"
  fi
}

for size in "${SIZES[@]}"; do
  card_partition "$size"
  card_config
  card_plix
  check_times fresh
  card_fill
  check_times filled
done
