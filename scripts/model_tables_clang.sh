#!/usr/bin/env bash
# The driver-assistance model generators built with clang must give the
# tables the gcc build gave, byte for byte: both run in full (Haar, then the
# LBP fit, about a minute) and their output is compared with the tables of
# the CMake build named as the argument (default build-test). Skipped when
# clang is not installed.
#
# usage: scripts/model_tables_clang.sh [CMAKE_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
from=${1:-build-test}/adas/vision
if ! command -v clang++ >/dev/null; then
  echo "model_tables_clang: clang not installed, skipped"
  exit 0
fi
started=$SECONDS
out=build-gen-clang
mkdir -p "$out"
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
# The flags the CMake build gives both generators.
hostflags=(-std=c++20 -O2 -ffp-contract=off -Wall -Wextra -Iadas/include)
. scripts/lbp_model_inputs.sh
"${launcher[@]}" clang++ "${hostflags[@]}" adas/vision/tools/haar_model_gen.cpp -o "$out/haar_model_gen"
"$out/haar_model_gen" "$out/haar_model_tables.cpp" "$out/haar_templates.cpp"
"${launcher[@]}" clang++ "${hostflags[@]}" "${lbp_gen_includes[@]}" -pthread "${lbp_gen_sources[@]}" \
  "$out/haar_templates.cpp" -o "$out/lbp_model_gen"
"$out/lbp_model_gen" "$out/lbp_model_tables.cpp" >"$out/lbp_model_gen.log"
rc=0
for t in haar_model_tables.cpp haar_templates.cpp lbp_model_tables.cpp; do
  if ! cmp "$from/$t" "$out/$t"; then
    echo "model_tables_clang: $t differs between gcc ($from) and clang ($out)" >&2
    rc=1
  fi
done
[ $rc = 0 ] && echo "model_tables_clang: clang's model tables equal gcc's"
echo "model_tables_clang took $((SECONDS - started)) s"
exit $rc
