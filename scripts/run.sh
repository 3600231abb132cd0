#!/usr/bin/env bash
# The main job: sets up, builds in release mode, lays out a simulated device
# tree in work/device and runs the most complete flow there is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DDASHCAM_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"

WORK=${WORK:-$PWD/work}
export DEVICE_ROOT=$WORK/device
rm -rf "$DEVICE_ROOT" "$WORK/gui-pages"
mkdir -p "$DEVICE_ROOT"/{data/runs,data/etc,tmp/runs,mnt/extsd,system/bin,system/app,system/share,dev,sys,proc}
touch "$DEVICE_ROOT/proc/mounts"
. scripts/flows/lib/programs.sh
for f in build-release/bin/*; do
  [ ! -f "$f" ] || place_programs "$DEVICE_ROOT/system/bin" "$f"
done

echo "== built programs (build-release/bin)"
ls -1 build-release/bin 2>/dev/null || echo "(none yet)"
# Each flow is a run of its own, ended past half an hour; Ctrl-C ends the
# flow that runs, through its cleanup, and the job.
run_flows "$DEVICE_ROOT" build-release scripts/flows/*.sh
echo "== device tree: $DEVICE_ROOT"
find "$DEVICE_ROOT" -maxdepth 2 | sed "s|^$DEVICE_ROOT|  |" | sort
