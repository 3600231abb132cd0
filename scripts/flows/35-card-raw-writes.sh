#!/usr/bin/env bash
# Raw card writes: plixperf writes 1 MiB chunks of a normal and an event
# "file" through the direct path of plix.fuse, on a 32 GiB sparse card
# image of its own in a temporary tree under ROOT/tmp (it overwrites the
# card from 24 MiB on, so never the tree's own card); "x" comes through a
# pipe after about a second. Shows the files picked, the first writes and
# the write lines per log level; unmounts and removes the image.
set -euo pipefail
FLOW_ROOT=$1
BUILD=$2
BIN=$(cd "$BUILD/bin" && pwd)
HERE=$(cd "$(dirname "$0")/../.." && pwd)
for t in plixperf plix.fuse mkfs.plix; do
  if [ ! -x "$BIN/$t" ]; then echo "$t not built: skipped"; exit 0; fi
done
if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot mount here: raw writes skipped"; exit 0
fi
mkdir -p "$FLOW_ROOT/tmp"
. "$HERE/bench/card_tree.sh"
# ROOT, IMG and MNT name the temporary tree from here on.
card_tree_new "$FLOW_ROOT/tmp"
trap card_tree_cleanup EXIT
card_partition 32G
card_config 64
card_plix
card_mount
LOG=$FLOW_ROOT/tmp/plixperf.log
echo "-- plixperf (card image $IMG, x after about a second)"
( sleep 1; printf x ) | DEVICE_ROOT=$ROOT timeout -s INT -k 10 60 "$BIN/plixperf" > "$LOG" 2>&1 ||
  { tail -n 20 "$LOG"; echo "plixperf failed"; exit 1; }
card_unmount
# Colour codes of the log: 31 level 16, 32 level 8, 33 level 4, 37 quiet.
strip() { sed -E 's/\x1b\[[0-9;]*m//g' "$LOG"; }
strip | grep -a "new file @" | sed -E 's/^\[[0-9. ]+\] /  /'
echo "  first writes:"
strip | grep -a -E "^(\[[0-9. ]+\] )?[NE] @" | sed -n 1,6p | sed -E 's/^\[[0-9. ]+\] /    /'
echo "  write lines per level:"
for c in "31 16 (1 s or more)" "32 8 (0.5 s or more)" "33 4 (0.1 s or more)" "37 quiet (below 0.1 s)"; do
  set -- $c
  n=$(grep -a -c -P "\x1b\[$1m[NE] @" "$LOG" || true)
  echo "    level $2 ${*:3}: $n"
done
echo "log: $LOG (the image was removed)"
card_tree_cleanup
trap - EXIT
