#!/usr/bin/env bash
# Builds the driver-assistance library and its tests with ThreadSanitizer
# and runs them (the thread and hand-over tests are the point).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDASHCAM_SANITIZE=OFF -DDASHCAM_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j4 --target adas_front_test adas_host_test adas_host
export TZ=UTC TSAN_OPTIONS="halt_on_error=1"
build-tsan/tests/adas/front/adas_front_test
build-tsan/tests/adas/front/adas_host_test
build-tsan/bin/adas_host --seconds 5 --log /dev/null
