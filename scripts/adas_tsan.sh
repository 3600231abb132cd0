#!/usr/bin/env bash
# Builds the driver-assistance library, the host tests and the stand-in host
# with ThreadSanitizer and runs the scenarios that exercise the paced threads
# and the hand-overs: restarts and releases from inside the callbacks, a host
# without images or with frames of another size, five seconds of tracked
# cars that change while the detection thread reads them, and two runs of the host
# program on the synthetic road (one with a car and lane drift, one with a
# host that blocks in callbackIn at a lower cap, one on a bright road with
# lanes and a class car whose light level then drops to night, so the
# detection switches detectors while the fast side tracks). Any report
# fails the run.
# "--full" runs every case of the library's test binaries instead (slow).
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
[ "${1:-}" = "--full" ] && full=1
targets=(adas_host_test adas_host)
[ $full = 1 ] && targets+=(adas_front_test)
# The LBP model tables of the test build, when they are newer than their
# generator: fitting them again takes minutes.
tables=$PWD/build-test/adas/vision/lbp_model_tables.cpp
from=
. scripts/lbp_model_inputs.sh
if [ -e "$tables" ] && [ -z "$(find "${lbp_in[@]}" -newer "$tables")" ]; then
  from=$tables
fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDASHCAM_SANITIZE=OFF -DDASHCAM_BENCH=OFF \
  -DDASHCAM_LBP_TABLES_FROM="$from" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${targets[@]}" >/dev/null
export TZ=UTC TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# Address-space randomisation of some kernels collides with the sanitizer's
# fixed layout; it is switched off for these processes only.
run=()
setarch "$(uname -m)" -R true 2>/dev/null && run=(setarch "$(uname -m)" -R)
if [ $full = 1 ]; then
  "${run[@]}" build-tsan/tests/adas/front/adas_front_test
  "${run[@]}" build-tsan/tests/adas/front/adas_host_test
else
  "${run[@]}" build-tsan/tests/adas/front/adas_host_test --gtest_brief=1 \
    --gtest_filter='HostBoundary.StartOrReleaseFromInsideACallback*:HostBoundary.AHostWithoutImages*:HostBoundary.FramesOfAnotherSize*:TrackedCars.*'
fi
"${run[@]}" build-tsan/bin/adas_host --seconds 5 --log /dev/null --car 30,0,1800,4 --drift -100
"${run[@]}" build-tsan/bin/adas_host --seconds 5 --log /dev/null --max-fps 15 --block 10,150
inputs=$(mktemp)
trap 'rm -f "$inputs"' EXIT
printf '0 light=800\n70 light=100\n' >"$inputs"
"${run[@]}" build-tsan/bin/adas_host --seconds 5 --log /dev/null --solid --car 25,0,1800,1,0 --inputs "$inputs"
echo "adas_tsan: no reports"
