#!/usr/bin/env bash
# Page painter start-up and one frame against the SDL floor: hyperfine runs
# page_painter for HomeMenu, SetupMain, Common (step 9), Preview (step 4)
# Screensaver (clock view, slot 2 = 2), PlayList (six rows of a clip list
# that gui_host builds first from demo clips) and SetupAdas beside sdl_floor,
# which opens the same window and renderer under the dummy driver, draws the
# same PNG files and opens the same fonts for the same texts. Both run in one
# private IPC namespace on a device tree with the generated images.
# Usage: bench/painter_bench.sh [build dir]   (a release build with sdl_floor)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build-release}" && pwd)
BIN=$BUILD/bin
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/painter-bench-XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/system/share" "$ROOT/dev" "$ROOT/tmp"
cp -r "$BUILD/share/GUI" "$BUILD/share/fonts" "$ROOT/system/share/"
: > "$ROOT/dev/disp"
head -c 614400 /dev/zero > "$ROOT/dev/fb0"
RUNS=${RUNS:-30}
export DEVICE_ROOT=$ROOT
# The clip list lives in the namespace's pkt_vod for the PlayList rows.
"$HERE/../scripts/ipc-isolated" sh -c '"$1" --clips list >/dev/null && shift && exec "$@"' sh "$BIN/gui_host" \
  hyperfine -N --warmup 3 --runs "$RUNS" --export-csv "$ROOT/times.csv" \
  -n "painter HomeMenu" "$BIN/page_painter 4" -n "floor HomeMenu" "$BIN/sdl_floor $ROOT home" \
  -n "painter SetupMain" "$BIN/page_painter 26" -n "floor SetupMain" "$BIN/sdl_floor $ROOT setupmain" \
  -n "painter Common" "$BIN/page_painter 2 9" -n "floor Common" "$BIN/sdl_floor $ROOT common" \
  -n "painter Preview" "$BIN/page_painter 14 4" -n "floor Preview" "$BIN/sdl_floor $ROOT preview" \
  -n "painter Screensaver" "$BIN/page_painter 16 0 2 2" -n "floor Screensaver" "$BIN/sdl_floor $ROOT saver" \
  -n "painter PlayList" "$BIN/page_painter 11" -n "floor PlayList" "$BIN/sdl_floor $ROOT playlist" \
  -n "painter SetupAdas" "$BIN/page_painter 35" -n "floor SetupAdas" "$BIN/sdl_floor $ROOT adas" \
  >/dev/null
mean_ms() { awk -F, -v n="$2" 'NR > 1 && $1 == n { printf "%.2f", $2 * 1000 }' "$1"; }
for page in HomeMenu SetupMain Common Preview Screensaver PlayList SetupAdas; do
  p=$(mean_ms "$ROOT/times.csv" "painter $page")
  f=$(mean_ms "$ROOT/times.csv" "floor $page")
  echo "$page: page_painter $p ms, SDL floor $f ms, ratio $(awk -v a="$p" -v b="$f" 'BEGIN { printf "%.2f", a / b }')"
done
