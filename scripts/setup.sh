#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need.
# Idempotent: does nothing (and no apt-get update) when all are present.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config ccache lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev util-linux
  # 32-bit builds of the driver-assistance boundary records and conversions:
  # i386 (the versioned multilib package: the unversioned one conflicts with
  # the cross compiler), armhf with NEON run under qemu-arm, threads under
  # ThreadSanitizer
  g++-12-multilib g++-arm-linux-gnueabihf qemu-user libtsan2
  # the libFuzzer targets of fuzz/ (clang with its fuzzer runtime)
  clang libclang-rt-14-dev
  # the LBP engine's NEON forms built on this host for their byte-equality tests
  libsimde-dev
  # independent FAT32 checks of card images
  dosfstools mtools
  # libraries
  libabsl-dev libssl-dev libudev-dev libblkid-dev libutfcpp-dev
  # card daemon
  libfuse3-dev fuse3
  # overlay pictures of the driver-assistance host; generated GUI images
  libpng-dev
  # GUI: painter canvas, images, fonts and the touch panel
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libts-dev fonts-dejavu-core
  # phone-app server: the HTTP kit, curl as its client in tests and the main
  # job, and an XML parser that checks its answers in the tests
  libcivetweb-dev curl libexpat1-dev
  # USB camera: configuration, logging, results, JPEG codec stand-in,
  # allocator, the V4L2 and UVC gadget headers
  libtomlplusplus-dev libfmt-dev libexpected-dev libturbojpeg0-dev libjemalloc-dev linux-libc-dev
  # the USB camera flow decodes its recordings with djpeg
  libjpeg-turbo-progs
  # geodesy cross-check of the speed-camera distances in the tests
  libgeographiclib-dev
)

# Only for the side-by-side benchmarks under bench/ ("scripts/setup.sh --bench").
BENCH_PACKAGES=(libopencv-dev opencv-data hyperfine fio wrk bc rt-tests valgrind heaptrack lighttpd)
[ "${1:-}" = "--bench" ] && PACKAGES+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
