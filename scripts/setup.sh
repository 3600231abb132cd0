#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need.
# Idempotent: does nothing (and no apt-get update) when all are present.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config ccache
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev util-linux
  # 32-bit compile of the driver-assistance boundary records
  g++-multilib
  # libraries
  libabsl-dev libssl-dev
  # overlay pictures of the driver-assistance host
  libpng-dev
)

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
