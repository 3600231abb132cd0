#!/usr/bin/env bash
# The driver-assistance library on the 32-bit targets: armhf with the real
# NEON instructions under qemu-arm, and i386 (-m32, SSE2 arithmetic).
#
# 1. The boundary records and the LBP model records (their 32-bit layout
#    checks hold at compile time), the float-to-integer conversion tests and
#    the LBP engine's byte-equality tests of its vector forms, run on both
#    targets (on i386 the portable forms against the emulated vector ones).
# 2. The library's sources (vision and front) with the scenario stepper and
#    a few road scenarios (tests/adas/scenarios/target_replay.cpp), built for
#    x86-64, armhf and i386 with the same flags: every result of every frame
#    must be the same on the three.
#
# usage: scripts/adas_target32.sh [CMAKE_BUILD_DIR]
# GoogleTest is built from the packaged source tree; the generated model
# tables are the CMake build's, or made here by the same host tools. ccache
# keeps repeated runs quick.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
out=build-target32
gtest=/usr/src/googletest/googletest
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
# The version text's build time would defeat the cache; it is not compared.
export CCACHE_SLOPPINESS=time_macros
common=(-std=c++20 -O1 -Wall -Wextra -ffp-contract=off -pthread)
includes=(-Iadas/include -Iadas/vision -Iplatform/core -Itools/adas_host -I"$out/gen" -I"$gtest/include" -I"$gtest")

# ---- a small job pool for the compiles and the runs ----
running=0
failed=0
spawn() {
  "$@" &
  if ((++running >= jobs)); then
    wait -n || failed=1
    ((running--)) || true
  fi
}
# Waits for every job; false when one failed.
settle() {
  while ((running > 0)); do
    wait -n || failed=1
    ((running--)) || true
  done
  ((failed == 0))
}
drain() {
  settle && return
  echo "target32: a step failed" >&2
  exit 1
}

# ---- model tables, generated on the build host ----
# Taken from the CMake build named as the argument when it has them (the
# LBP generator needs about a minute); otherwise generated here.
gen=$out/gen
mkdir -p "$gen"
from=${1:+$1/adas/vision}
# take FILE: copied from the CMake build when it is there and differs.
take() {
  [ -n "$from" ] && [ -e "$from/$1" ] || return 1
  cmp -s "$from/$1" "$gen/$1" || cp "$from/$1" "$gen/$1"
}
hostflags=(-std=c++20 -O2 -ffp-contract=off -Iadas/include)
# newer OUTPUT INPUT...: true when OUTPUT is missing or older than an input.
newer() {
  local o=$1 i
  shift
  [ -e "$o" ] || return 0
  for i in "$@"; do [ "$i" -nt "$o" ] && return 0; done
  return 1
}
haar_in=(adas/vision/tools/haar_model_gen.cpp adas/include/haar_cascade.h)
. scripts/lbp_model_inputs.sh
if ! { take haar_model_tables.cpp && take haar_templates.cpp; } &&
  newer "$gen/haar_model_tables.cpp" "${haar_in[@]}"; then
  "${launcher[@]}" g++ "${hostflags[@]}" adas/vision/tools/haar_model_gen.cpp -o "$gen/haar_model_gen"
  "$gen/haar_model_gen" "$gen/haar_model_tables.cpp" "$gen/haar_templates.cpp" >"$gen/haar_model_gen.log"
fi
if ! take lbp_model_tables.cpp && newer "$gen/lbp_model_tables.cpp" "${lbp_in[@]}"; then
  "${launcher[@]}" g++ "${hostflags[@]}" "${lbp_gen_includes[@]}" -pthread "${lbp_gen_sources[@]}" \
    "$gen/haar_templates.cpp" -o "$gen/lbp_model_gen"
  "$gen/lbp_model_gen" "$gen/lbp_model_tables.cpp" >"$gen/lbp_model_gen.log"
fi
# The engine's tests build their own contexts: no model tables needed.
printf '%s\n' '#include "lbp_models.h"' \
  'const LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {};' >"$gen/lbp_models_none.cpp.new"
cmp -s "$gen/lbp_models_none.cpp.new" "$gen/lbp_models_none.cpp" ||
  mv "$gen/lbp_models_none.cpp.new" "$gen/lbp_models_none.cpp"
rm -f "$gen/lbp_models_none.cpp.new"

# ---- sources ----
checks=(tests/adas/front/target_math_test.cpp tests/adas/front/record_layout_32.cpp
  adas/vision/lbp_engine.cpp adas/vision/lbp_neon.cpp tests/adas/vision/lbp_vector_test.cpp
  "$gen/lbp_models_none.cpp" "$gtest/src/gtest_main.cc")
library=()
for f in adas/vision/*.cpp adas/front/*.cpp; do
  [ "$f" = adas/vision/lbp_neon.cpp ] || library+=("$f")
done
library+=(platform/core/clock.cpp "$gen/haar_model_tables.cpp" "$gen/lbp_model_tables.cpp")
replay=(tools/adas_host/road_scene.cpp tools/adas_host/road_stepper.cpp "$gen/haar_templates.cpp" tests/adas/scenarios/scenario_stepper.cpp
  tests/adas/scenarios/target_replay.cpp)

obj() {  # ARCH SOURCE -> object path
  local s=${2#"$out"/}
  s=${s#/usr/src/}
  echo "$out/$1/obj/${s//\//_}.o"
}
compile() {  # ARCH CXX SOURCE FLAGS...
  local arch=$1 cxx=$2 src=$3
  shift 3
  "${launcher[@]}" "$cxx" "${common[@]}" "$@" "${includes[@]}" -c "$src" -o "$(obj "$arch" "$src")"
}

# build ARCH COMPILER WITH_CHECKS FLAGS...: the check tests (when asked) and
# the replay program, into $out/ARCH.
build() {
  local arch=$1 cxx=$2 with_checks=$3
  shift 3
  mkdir -p "$out/$arch/obj"
  local srcs=("$gtest/src/gtest-all.cc" "${library[@]}" "${replay[@]}")
  [ "$with_checks" = 1 ] && srcs+=("${checks[@]}")
  # The vector forms are the library's own on ARM.
  [ "$arch" = armhf ] && srcs+=(adas/vision/lbp_neon.cpp)
  local s
  for s in $(printf '%s\n' "${srcs[@]}" | sort -u); do spawn compile "$arch" "$cxx" "$s" "$@"; done
}
link() {  # ARCH COMPILER PROGRAM SOURCES... -- FLAGS...
  local arch=$1 cxx=$2 prog=$3
  shift 3
  local objs=()
  while [ "$1" != -- ]; do
    objs+=("$(obj "$arch" "$1")")
    shift
  done
  shift
  "$cxx" "$@" -pthread "${objs[@]}" -o "$out/$arch/$prog"
}

arm=(-march=armv7-a -mfpu=neon -mfloat-abi=hard)
# The unversioned multilib packages (which would link /usr/include/asm)
# conflict with the cross compiler; the x86 kernel headers serve both widths.
mkdir -p "$out/i386/include"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$out/i386/include/asm"
x86=(-m32 -msse2 -mfpmath=sse -isystem "$out/i386/include")

build x86_64 g++ 0
build armhf arm-linux-gnueabihf-g++ 1 "${arm[@]}"
build i386 g++ 1 "${x86[@]}"
drain
spawn link x86_64 g++ target_replay "$gtest/src/gtest-all.cc" "${library[@]}" "${replay[@]}" --
spawn link armhf arm-linux-gnueabihf-g++ target_replay "$gtest/src/gtest-all.cc" "${library[@]}" \
  adas/vision/lbp_neon.cpp "${replay[@]}" -- "${arm[@]}"
spawn link i386 g++ target_replay "$gtest/src/gtest-all.cc" "${library[@]}" "${replay[@]}" -- -m32
spawn link armhf arm-linux-gnueabihf-g++ target32_test "$gtest/src/gtest-all.cc" "${checks[@]}" -- "${arm[@]}"
spawn link i386 g++ target32_test "$gtest/src/gtest-all.cc" "${checks[@]}" -- -m32
drain

echo "target32: built in $((SECONDS - started)) s"

# ---- runs ----
export QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf
runner_of() {  # ARCH -> the command prefix that runs its programs
  case $1 in
    armhf) echo qemu-arm ;;
    # Natively where the kernel runs 32-bit programs, otherwise emulated.
    i386) "$out/i386/target32_test" --gtest_list_tests >/dev/null 2>&1 || echo qemu-i386 ;;
  esac
}
# timed LOG COMMAND...: runs it, its output into LOG, its seconds and status
# into LOG.time.
timed() {
  local log=$1 t0 rc=0
  shift
  t0=${EPOCHREALTIME/./}
  "$@" >"$log" 2>&1 || rc=$?
  local us=$((${EPOCHREALTIME/./} - t0))
  printf '%d.%d s, exit %d' $((us / 1000000)) $((us / 100000 % 10)) $rc >"$log.time"
  echo $us >"$log.us"
  return $rc
}
# Each scenario runs as a process of its own, the emulated ones first, so
# that two cores share the long armhf runs.
scenarios=$("$out/x86_64/target_replay" /dev/null --gtest_list_tests | sed -n 's/^  \([A-Za-z]*\).*/\1/p')
for a in armhf i386 x86_64; do
  rm -f "$out/$a"/*.log "$out/$a"/*.time "$out/$a"/*.us "$out/$a"/replay*.txt
done
for a in armhf i386 x86_64; do
  run=$(runner_of $a)
  for t in $scenarios; do
    # shellcheck disable=SC2086
    spawn timed "$out/$a/replay-$t.log" $run "$out/$a/target_replay" "$out/$a/replay-$t.txt" \
      --gtest_brief=1 --gtest_filter="TargetReplay.$t"
  done
  [ $a = x86_64 ] && continue
  # shellcheck disable=SC2086
  spawn timed "$out/$a/checks.log" $run "$out/$a/target32_test" --gtest_brief=1
done
rc=0
settle || rc=1
for a in x86_64 armhf i386; do
  r=$(runner_of $a || true)
  for l in "$out/$a"/*.log; do
    echo "target32: $a $(basename "$l" .log) (${r:-native}): $(cat "$l.time" 2>/dev/null)"
    grep -v '^Running main\|^\[==========\]\|^\[  PASSED  \]' "$l" | sed 's/^/  /' || true
  done
  us=0
  for t in $scenarios; do us=$((us + $(cat "$out/$a/replay-$t.log.us" 2>/dev/null || echo 0))); done
  echo "target32: $a scenarios took $((us / 1000000)).$((us / 100000 % 10)) s in all"
  for t in $scenarios; do cat "$out/$a/replay-$t.txt"; done >"$out/$a/replay.txt" 2>/dev/null || true
done

# ---- the results of the three builds, frame by frame ----
# Known: i386's C library computes tanf and acosf on the x87 unit and gives
# 1-ulp differences from the other two on a few percent of arguments (lane
# line angles go through acosf); in these frames none reaches a result.
lines=$(wc -l <"$out/x86_64/replay.txt" 2>/dev/null || echo 0)
if [ "$lines" -eq 0 ]; then
  echo "target32: the x86-64 build gave no results"
  rc=1
fi
for a in armhf i386; do
  if cmp -s "$out/x86_64/replay.txt" "$out/$a/replay.txt"; then
    echo "target32: $a results equal to x86-64 ($lines frames)"
  else
    rc=1
    echo "target32: $a results differ from x86-64:"
    { diff "$out/x86_64/replay.txt" "$out/$a/replay.txt" || true; } | head -n 12 | cut -c 1-400 || true
  fi
done
echo "target32: took $((SECONDS - started)) s"
exit $rc
