#!/usr/bin/env bash
# The driver-assistance library against OpenCV, in one run on one machine:
# the Haar scan (bench_vision_haar, OpenCV's frontal-face cascade converted
# to the table format) and the LBP scan (bench_vision_lbp, OpenCV's LBP
# cascade), both against cv::CascadeClassifier on one thread; then the fast
# and slow cycles on the synthetic road (bench_adas_cycle), the heap peak of
# that run under valgrind's massif and callgrind's instruction counts per
# stage. Writes the figures and the command into bench/RESULTS.md (the part
# between the two adas_bench marks, replaced on every run).
# Usage: bench/adas_bench.sh [release build dir]
# (needs libopencv-dev, opencv-data and valgrind: scripts/setup.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
HAAR_RUNS=${HAAR_RUNS:-30}
LBP_RUNS=${LBP_RUNS:-20}
CYCLES=${CYCLES:-3000}
# Under valgrind: fewer cycles, the same warm-up.
VG_CYCLES=${VG_CYCLES:-300}
HAAR_XML=/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml
LBP_XML=/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml
RESULTS=bench/RESULTS.md

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDASHCAM_TESTS=OFF -DDASHCAM_BENCH=ON >/dev/null
nice -n 10 cmake --build "$BUILD" -j4 --target bench_vision_haar bench_vision_lbp bench_adas_cycle >/dev/null
BIN=$BUILD/bench
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

load_before=$(uptime)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

echo "== Haar scan"
"$BIN/bench_vision_haar" "$HAAR_XML" "$HAAR_RUNS" | tee "$TMP/haar"
echo "== LBP scan"
"$BIN/bench_vision_lbp" "$LBP_XML" "$LBP_RUNS" | tee "$TMP/lbp"
echo "== fast and slow cycles"
"$BIN/bench_adas_cycle" --cycles "$CYCLES" | tee "$TMP/cycle"

echo "== heap peak (massif)"
valgrind --tool=massif --massif-out-file="$TMP/massif.out" \
  "$BIN/bench_adas_cycle" --cycles "$VG_CYCLES" >"$TMP/massif.log" 2>&1
# Peak of the heap in use plus the allocator's own overhead, over the
# snapshots of the whole run (both scenes).
heap_peak=$(awk -F= '/^mem_heap_B=/ { h = $2 } /^mem_heap_extra_B=/ { if (h + $2 > m) m = h + $2 }
                     END { printf "%.1f", m / 1048576 }' "$TMP/massif.out")
frames_mib=$(awk '/drawn frames:/ { print $3; exit }' "$TMP/cycle")

echo "== instruction counts (callgrind)"
# Inclusive instructions of the stage functions over the measured cycles,
# divided by how often each ran.
stage_fns=(InitialCarDetector LaneDetectImport CarTrackImport WarnImport GetResult FastCycle SlowCycle)
for scene in day night; do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$TMP/cg.$scene" \
    "$BIN/bench_adas_cycle" --scene "$scene" --cycles "$VG_CYCLES" >"$TMP/cg.$scene.log" 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$TMP/cg.$scene" >"$TMP/cg.$scene.txt"
done
instr_table() {
  local scene=$1 log=$TMP/cg.$1.log txt=$TMP/cg.$1.txt
  local fast tracking slow
  read -r fast tracking slow < <(awk -v s="$scene" '$1 == "counts" && $2 == s":" { print $4, $6, $8 }' "$log")
  printf '%-8s' "$scene"
  for fn in "${stage_fns[@]}"; do
    local calls=$fast
    [ "$fn" = CarTrackImport ] && calls=$tracking
    [ "$fn" = SlowCycle ] && calls=$slow
    local ir
    ir=$(awk -v fn="$fn" 'index($0, ":" fn "(") { gsub(",", "", $1); print $1; exit }' "$txt")
    if [ -n "$ir" ] && [ "${calls:-0}" -gt 0 ]; then
      printf ' %14s' "$(awk -v a="$ir" -v b="$calls" 'BEGIN { printf "%.0f", a / b }')"
    else
      printf ' %14s' "-"
    fi
  done
  printf '   (%s fast, %s tracking, %s slow cycles)\n' "$fast" "$tracking" "$slow"
}
{
  printf '%-8s' "scene"
  for fn in "${stage_fns[@]}"; do printf ' %14s' "$fn"; done
  printf '\n'
  instr_table day
  instr_table night
} | tee "$TMP/instr"

load_after=$(uptime)

# Targets.
haar_ratio=$(awk '/ratio ours\/OpenCV/ { print $3 }' "$TMP/haar")
lbp_ratio=$(awk '/ratio ours\/OpenCV/ { print $3 }' "$TMP/lbp")
verdicts=$(
  awk -v r="$haar_ratio" 'BEGIN { printf "Haar scan %.2f x OpenCV (target at most 1.0): %s\n", r, r <= 1.0 ? "met" : "NOT met" }'
  awk -v r="$lbp_ratio" 'BEGIN { printf "LBP scan %.2f x OpenCV (target at most 1.0): %s\n", r, r <= 1.0 ? "met" : "NOT met" }'
  awk '/^scene / { s = $2; sub(":", "", s) }
       $1 == "fast" && $2 == "cycle" { printf "fast cycle %s: median %.3f ms (target at most 1.5): %s\n", s, $4, $4 <= 1.5 ? "met" : "NOT met" }
       /heap allocations per fast cycle/ { printf "heap allocations per fast cycle %s: %s (target 0): %s\n", s, $6, $6 == 0 ? "met" : "NOT met" }' "$TMP/cycle"
)
echo "$verdicts"

# The section of RESULTS.md between the marks.
section=$TMP/section
{
  echo "<!-- adas_bench begin -->"
  echo "Run of $started, written by the script:"
  echo
  echo "    bench/adas_bench.sh $BUILD"
  echo
  echo "(release build: \`cmake -S . -B $BUILD -DCMAKE_BUILD_TYPE=Release -DDASHCAM_TESTS=OFF -DDASHCAM_BENCH=ON\`;"
  echo "\`$BIN/bench_vision_haar $HAAR_XML $HAAR_RUNS\`, \`$BIN/bench_vision_lbp $LBP_XML $LBP_RUNS\`,"
  echo "\`$BIN/bench_adas_cycle --cycles $CYCLES\`, then massif and callgrind over \`--cycles $VG_CYCLES\`.)"
  echo "Machine load (uptime) before: \`${load_before# }\`; after: \`${load_after# }\`."
  echo
  echo '```'
  cat "$TMP/haar"
  echo
  cat "$TMP/lbp"
  echo
  cat "$TMP/cycle"
  echo
  echo "heap peak under massif (both scenes, $VG_CYCLES measured cycles each): $heap_peak MiB,"
  echo "of which the drawn frames of one scene: $frames_mib MiB"
  echo
  echo "instructions per call (callgrind, inclusive, measured cycles only):"
  cat "$TMP/instr"
  echo
  echo "$verdicts"
  echo '```'
  echo "<!-- adas_bench end -->"
} >"$section"

if grep -q '^<!-- adas_bench begin -->' "$RESULTS"; then
  awk -v f="$section" '
    /^<!-- adas_bench begin -->/ { while ((getline l < f) > 0) print l; skip = 1; next }
    /^<!-- adas_bench end -->/ { skip = 0; next }
    !skip' "$RESULTS" >"$TMP/results" && cat "$TMP/results" >"$RESULTS"
else
  { echo; echo "## Driver-assistance library against OpenCV"; echo; cat "$section"; } >>"$RESULTS"
fi
echo "written to $RESULTS"
