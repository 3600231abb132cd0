#!/usr/bin/env bash
# The USB camera's JPEG path (encoder binding over the codec stand-in)
# against tjbench on the same 1920x1080 picture (4:2:0, quality 85,
# compression from YUV planes), both on one core.
# Usage: bench/lensport_jpeg_bench.sh [release build dir] [seconds] [core]
# (needs libjpeg-turbo-progs: scripts/setup.sh --bench)
set -euo pipefail
BUILD=${1:-build-release}
SECS=${2:-3}
CORE=${3:-1}
cmake --build "$BUILD" --target lensport_jpeg_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
ours=$(taskset -c "$CORE" "$BUILD/bin/lensport_jpeg_bench" "$SECS" "$TMP/picture.ppm")
echo "$ours"
tj=$(taskset -c "$CORE" tjbench "$TMP/picture.ppm" 85 -yuv -subsamp 420 -componly -nowrite -quiet \
       -benchtime "$SECS" -warmup 1)
# Compression from YUV planes is the "Comp Perf" column (Mpixels/s).
tj_rate=$(awk '$1 == "BGR" && $3 == "4:2:0" { print $8 }' <<<"$tj")
echo "tjbench 1920x1080 compression from YUV planes: $tj_rate Mpixels/s"
full=$(awk '/-> 1920x1080:/ { print $7 }' <<<"$ours")
small=$(awk '/-> 1280x720:/ { print $5 }' <<<"$ours")
awk -v ours="$full" -v tj="$tj_rate" -v fps="$small" 'BEGIN {
  printf "ratio binding/tjbench at 1920x1080: %.2f (target at least 0.70)\n", ours / tj
  printf "1920x1080 -> 1280x720: %.1f frames/s (target at least 60)\n", fps }'
