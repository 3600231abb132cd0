#!/usr/bin/env bash
# Sets up, builds the test configuration (ASan + UBSan) and runs every test;
# then the ThreadSanitizer runs (the driver-assistance library; the
# controller, GUI and recorder suites), the 32-bit
# target runs of the driver-assistance library, the model tables generated
# by a clang build compared with the test build's, and the fuzz targets: their
# regression inputs replayed and a few seconds of fuzzing each.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
# phase NAME COMMAND...: runs one step and says how long it took; a failing
# step fails the run at the end, after the others.
rc=0
phase() {
  local name=$1 t=$SECONDS
  shift
  "$@" || rc=1
  echo "test.sh: $name took $((SECONDS - t)) s"
}
phase setup bash scripts/setup.sh
jobs=$(nproc)
# Paths relative to the checkout, so every clone shares the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build() {
  cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DDASHCAM_SANITIZE=ON -DDASHCAM_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build build-test -j"$jobs"
}
phase build build
[ $rc = 0 ] || exit 1
# The release build, tests included, prints no warning.
quiet() {
  cmake -S . -B build-quiet -DCMAKE_BUILD_TYPE=Release -DDASHCAM_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null || return 1
  cmake --build build-quiet -j"$jobs" >build-quiet/build.log 2>&1 && return 0
  tail -n 40 build-quiet/build.log
  return 1
}
phase quiet quiet
export TZ=UTC
# Many cases wait on timers, daemons and child programs more than they
# compute: twice as many at once as there are cores keeps the cores busy.
phase ctest bash -c "cd build-test && ctest -j$((jobs * 2)) --output-on-failure"
# The driver-assistance threads under ThreadSanitizer, and the library built
# for the 32-bit targets, its scenario results compared with x86-64's.
phase adas_tsan bash scripts/adas_tsan.sh
phase tsan bash scripts/tsan.sh
phase target32 bash scripts/adas_target32.sh build-test
# The model generators built with clang give the test build's tables.
phase tables_clang bash scripts/model_tables_clang.sh build-test
phase fuzz bash scripts/fuzz.sh
echo "test run took $(( $(date +%s) - start )) s"
exit $rc
