#!/usr/bin/env bash
# Sets up, builds the test configuration (ASan + UBSan) and runs every test;
# then the ThreadSanitizer runs (the driver-assistance library; the
# controller, GUI and recorder suites), the 32-bit
# target runs of the driver-assistance library, and the fuzz targets: their
# regression inputs replayed and a few seconds of fuzzing each.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh
jobs=$(nproc)
# Paths relative to the checkout, so every clone shares the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DDASHCAM_SANITIZE=ON -DDASHCAM_BENCH=OFF >/dev/null
cmake --build build-test -j"$jobs"
export TZ=UTC
rc=0
(cd build-test && ctest -j"$jobs" --output-on-failure) || rc=$?
# The driver-assistance threads under ThreadSanitizer, and the library built
# for the 32-bit targets, its scenario results compared with x86-64's.
bash scripts/adas_tsan.sh || rc=1
bash scripts/tsan.sh || rc=1
bash scripts/adas_target32.sh build-test || rc=1
bash scripts/fuzz.sh || rc=1
echo "test run took $(( $(date +%s) - start )) s"
exit $rc
