#!/usr/bin/env bash
# Format time: mkfs.fat -F 32 against mkfs.plix on the same sparse images
# (one FAT32 partition at sector 8192), timed with hyperfine.
# Usage: bench/card_format_bench.sh [build dir] [sizes...]   (default 1G 8G 16G 32G 64G)
# The images are sparse: each takes only what the formats write.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build-release}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1G 8G 16G 32G 64G)
BIN=$(cd "$BUILD/bin" && pwd)
. "$HERE/card_tree.sh"
card_tree_new "${TMPDIR:-/tmp}"
trap card_tree_cleanup EXIT
RUNS=${RUNS:-10}

mean_ms() { awk -F, -v n="$2" 'NR > 1 && $1 == n { printf "%.1f", $2 * 1000 }' "$1"; }

printf '%-6s %-8s %12s %12s %12s %8s %8s\n' size cluster "fat (ms)" "fat -s (ms)" "plix (ms)" plix/fat "plix/fat-s"
for size in "${SIZES[@]}"; do
  card_partition "$size"
  card_config
  card_plix
  spc=$(sed -n 's/.*PBR cl [0-9]*, spc \([0-9]*\),.*/\1/p' "$ROOT/tmp/mkfs.log")
  sectors=$(card_part_sectors "$(stat -c %s "$IMG")")
  csv=$ROOT/tmp/format.csv
  card_mounts_private
  # The device root reaches our tool without an extra env process in the
  # timing; the public tools ignore it.
  DEVICE_ROOT=$ROOT hyperfine -N --warmup 1 --runs "$RUNS" --style none --export-csv "$csv" \
    -n fat "mkfs.fat -F 32 --offset 8192 $IMG $((sectors / 2))" \
    -n fat-s "mkfs.fat -F 32 -s $spc --offset 8192 $IMG $((sectors / 2))" \
    -n plix "$BIN/mkfs.plix /dev/mmcblk0p1 /data/plix.cfg driving" >/dev/null
  card_mounts_live
  fat=$(mean_ms "$csv" fat)
  fats=$(mean_ms "$csv" fat-s)
  plix=$(mean_ms "$csv" plix)
  printf '%-6s %-8s %12s %12s %12s %8.2f %8.2f\n' "$size" "$((spc / 2))K" "$fat" "$fats" "$plix" \
    "$(awk -v a="$plix" -v b="$fat" 'BEGIN { print a / b }')" "$(awk -v a="$plix" -v b="$fats" 'BEGIN { print a / b }')"
done
