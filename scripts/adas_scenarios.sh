#!/usr/bin/env bash
# The driver-assistance scenario suite in full, on a release build: the
# scenario table at both frame sizes and every sensitivity with longer runs,
# the 18000-cycle calibration offer, the score down to 120 warning onsets,
# the random host over 6000 frames at both sizes and the size limits, then
# the real-time scenarios. ctest runs the short set of the same tests.
# Run by hand; prints its duration.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-scenarios -DCMAKE_BUILD_TYPE=Release -DDASHCAM_SANITIZE=OFF -DDASHCAM_BENCH=OFF >/dev/null
if ! log=$(cmake --build build-scenarios -j"${JOBS:-3}" --target adas_scenario_test adas_scenario_rt_test 2>&1); then
  echo "$log" | tail -40
  exit 1
fi
export TZ=UTC ADAS_SCENARIOS_FULL=1
rc=0
build-scenarios/tests/adas/scenarios/adas_scenario_test --gtest_brief=1 || rc=1
build-scenarios/tests/adas/scenarios/adas_scenario_rt_test --gtest_brief=1 || rc=1
echo "adas scenarios (full set) took $(( $(date +%s) - start )) s"
exit $rc
