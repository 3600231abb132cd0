#!/usr/bin/env bash
# The clip list build over 10,240 empty clip files in the three card folders
# (gui_host "list": the home menu's clip-list zone, which lists the folders
# in process, builds the list and publishes it; no painter in the tree, so
# the drawing is only recorded) against the listing pipelines
# "ls -al DIR | awk '{print $9}' > /tmp/filelist_X.txt" run by the shell on
# the same folders. Both in one private IPC namespace.
# Usage: bench/cliplist_bench.sh [build dir]   (a release build)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build-release}" && pwd)
BIN=$BUILD/bin
[ -x "$BIN/gui_host" ] || { echo "$BIN/gui_host missing"; exit 1; }
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/cliplist-bench-XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
CARD=$ROOT/mnt/extsd
mkdir -p "$CARD/AlwaysMovie" "$CARD/EventMovie" "$CARD/MotionMovie" "$ROOT/tmp"
# 10,240 entries: 3,414 driving clips with both pictures (two entries each),
# 1,706 event and 1,706 motion clips.
python3 - "$CARD" <<'PY'
import os, sys
card = sys.argv[1]
def stamp(i):
    return "202401%02d_%02d%02d%02d" % (i // 86400 % 28 + 1, i // 3600 % 24, i // 60 % 60, i % 60)
for folder, prefix, cam, n in (("AlwaysMovie", "alwa", "D", 3414), ("EventMovie", "event", "F", 1706),
                               ("MotionMovie", "motion", "R", 1706)):
    for i in range(n):
        open(os.path.join(card, folder, "%s_%s_%s.avi" % (prefix, stamp(i), cam)), "w").close()
PY
RUNS=${RUNS:-20}
export DEVICE_ROOT=$ROOT
PIPES="ls -al $CARD/AlwaysMovie | awk '{print \$9}' > $ROOT/tmp/filelist_a.txt;"
PIPES+=" ls -al $CARD/EventMovie | awk '{print \$9}' > $ROOT/tmp/filelist_e.txt;"
PIPES+=" ls -al $CARD/MotionMovie | awk '{print \$9}' > $ROOT/tmp/filelist_m.txt"
"$HERE/../scripts/ipc-isolated" hyperfine -N --warmup 2 --runs "$RUNS" --export-csv "$ROOT/times.csv" \
  -n "gui_host list" "$BIN/gui_host list" -n "ls | awk pipelines" "sh -c \"$PIPES\"" >/dev/null
mean_ms() { awk -F, -v n="$2" 'NR > 1 && $1 == n { printf "%.2f", $2 * 1000 }' "$1"; }
a=$(mean_ms "$ROOT/times.csv" "gui_host list")
b=$(mean_ms "$ROOT/times.csv" "ls | awk pipelines")
echo "10,240 entries: gui_host list $a ms, shell pipelines $b ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
