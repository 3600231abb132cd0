#!/usr/bin/env bash
# Check time: fsck.fat -n against fsck.plix -n on the same freshly formatted
# card image, timed with hyperfine. fsck.fat has no offset option: it checks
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

for size in "${SIZES[@]}"; do
  card_partition "$size"
  card_config
  card_plix
  sectors=$(card_part_sectors "$(stat -c %s "$IMG")")
  LOOP=$(losetup -f --show -r -o $((8192 * 512)) --sizelimit $((sectors * 512)) "$IMG")
  csv=$ROOT/tmp/check.csv
  card_mounts_private
  cmds=(-n fat "fsck.fat -n $LOOP")
  # fsck.fat exits 1 for the lost clusters it reports; only its time counts.
  if [ -x "$BIN/fsck.plix" ]; then
    cmds+=(-n plix "env DEVICE_ROOT=$ROOT $BIN/fsck.plix -n /dev/mmcblk0p1")
  fi
  hyperfine -N -i --warmup 1 --runs "$RUNS" --style none --export-csv "$csv" "${cmds[@]}" >/dev/null
  losetup -d "$LOOP"
  LOOP=
  fat=$(mean_ms "$csv" fat)
  if [ -x "$BIN/fsck.plix" ]; then
    plix=$(mean_ms "$csv" plix)
    printf '%s fresh: fsck.fat -n %s ms, fsck.plix -n %s ms, ratio %s\n' "$size" "$fat" "$plix" \
      "$(awk -v a="$plix" -v b="$fat" 'BEGIN { printf "%.2f", a / b }')"
  else
    printf '%s fresh: fsck.fat -n %s ms, fsck.plix -n not built (no %s)\n' "$size" "$fat" "$BIN/fsck.plix"
  fi
done
