#!/usr/bin/env bash
# Builds the driver-assistance boundary records and the LBP model records
# (their 32-bit layout checks hold at compile time), the float-to-integer
# conversion tests and the LBP engine's byte-equality tests of its vector
# forms for the 32-bit targets and runs them: armhf with the real NEON
# instructions under qemu-arm, and i386 (-m32, SSE2 arithmetic) with the
# portable forms against the emulated vector ones. GoogleTest is built from
# the packaged source tree. Only these few sources are compiled; ccache keeps
# repeated runs quick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-target32
gtest=/usr/src/googletest/googletest
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
sources=(tests/adas/front/target_math_test.cpp tests/adas/front/record_layout_32.cpp
  adas/vision/lbp_engine.cpp adas/vision/lbp_neon.cpp tests/adas/vision/lbp_vector_test.cpp
  "$out/lbp_models_none.cpp")
common=(-std=c++20 -O1 -Wall -Wextra -ffp-contract=off -pthread)

# build ARCH COMPILER FLAGS... -> $out/ARCH/target32_test
build() {
  local arch=$1 cxx=$2
  shift 2
  local dir=$out/$arch
  mkdir -p "$dir"
  local objs=()
  for src in "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc"; do
    local o=$dir/$(basename "$src" .cc).o
    "${launcher[@]}" "$cxx" "${common[@]}" "$@" -I"$gtest/include" -I"$gtest" -c "$src" -o "$o"
    objs+=("$o")
  done
  for src in "${sources[@]}"; do
    local o=$dir/$(basename "$src" .cpp).o
    "${launcher[@]}" "$cxx" "${common[@]}" "$@" -Iadas/include -I"$gtest/include" -c "$src" -o "$o"
    objs+=("$o")
  done
  "$cxx" "$@" -pthread "${objs[@]}" -o "$dir/target32_test"
}

# The engine's tests here build their own contexts: no model tables needed.
mkdir -p "$out"
printf '%s\n' '#include "lbp_models.h"' \
  'const LBPCascadeClassifiers* const lbpModels[kLbpModelCount] = {};' >"$out/lbp_models_none.cpp"

rc=0
build armhf arm-linux-gnueabihf-g++ -march=armv7-a -mfpu=neon -mfloat-abi=hard
echo "target32: armhf (qemu-arm)"
QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf qemu-arm "$out/armhf/target32_test" --gtest_brief=1 || rc=1

# The unversioned multilib packages (which would link /usr/include/asm)
# conflict with the cross compiler; the x86 kernel headers serve both widths.
mkdir -p "$out/i386/include"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$out/i386/include/asm"
build i386 g++ -m32 -msse2 -mfpmath=sse -isystem "$out/i386/include"
# Natively where the kernel runs 32-bit programs, otherwise under qemu-i386.
run=()
"$out/i386/target32_test" --gtest_list_tests >/dev/null 2>&1 || run=(qemu-i386)
echo "target32: i386 ${run[*]}"
"${run[@]}" "$out/i386/target32_test" --gtest_brief=1 || rc=1
exit $rc
