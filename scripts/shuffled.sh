#!/usr/bin/env bash
# Runs every test binary that ctest knows whole, its cases in a shuffled
# order in one process, as ctest would start it (its emulator, working
# folder and environment), leaving out the binaries labelled slow. A case
# that leans on what an earlier case left fails here, while ctest (one case
# per process) passes it. Builds nothing: build the test configuration first.
#
# Usage: scripts/shuffled.sh [-s SEED] [-j JOBS] [-t SECONDS] [-R REGEX] [BUILD]
#   -s  --gtest_random_seed (default 1)
#   -j  binaries at once (default the number of cores)
#   -t  time limit per binary (default 1200)
#   -R  only the binaries whose name matches (default all)
#   BUILD  the test build folder (default build-test)
# Each binary's output goes to BUILD/shuffled/seed-SEED/<binary>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seed=1
jobs=$(nproc)
limit=1200
only=
while getopts "s:j:t:R:" opt; do
  case $opt in
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    R) only=$OPTARG ;;
    *) echo "usage: $0 [-s SEED] [-j JOBS] [-t SECONDS] [-R REGEX] [BUILD]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(realpath "${1:-build-test}")
logs=$build/shuffled/seed-$seed
rm -rf "$logs"
mkdir -p "$logs"

# One line per binary: its name, then the shell line that runs it whole
# ("-" for a binary that is not built: ctest lists it without its labels,
# so a slow one counts too).
# The command of a case is [emulator] binary --gtest_filter=... : what comes
# before the filter is the binary as ctest starts it.
listing=$(cd "$build" && ctest --show-only=json-v1 | python3 -c '
import json, os, re, shlex, sys
seed, only = sys.argv[1], re.compile(sys.argv[2])
binaries = {}
not_built = []
for t in json.load(sys.stdin)["tests"]:
    if t["name"].endswith("_NOT_BUILT"):
        if only.search(t["name"]):
            not_built.append(t["name"][:-len("_NOT_BUILT")])
        continue
    cmd = t.get("command", [])
    cut = next((i for i, a in enumerate(cmd) if a.startswith("--gtest_filter")), None)
    if cut is None:
        continue
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    key = tuple(cmd[:cut])
    b = binaries.setdefault(key, {"slow": False, "dir": props.get("WORKING_DIRECTORY", "."),
                                  "env": props.get("ENVIRONMENT", [])})
    if "slow" in props.get("LABELS", []):
        b["slow"] = True
for key, b in sorted(binaries.items(), key=lambda kv: os.path.basename(kv[0][-1])):
    if b["slow"] or not only.search(os.path.basename(key[-1])):
        continue
    line = "cd %s && exec env %s %s --gtest_shuffle --gtest_random_seed=%s" % (
        shlex.quote(b["dir"]), " ".join(shlex.quote(e) for e in b["env"]),
        " ".join(shlex.quote(a) for a in key), seed)
    print(os.path.basename(key[-1]) + "\t" + line)
for name in sorted(not_built):
    print(name + "\t-")
' "$seed" "$only")
[ -n "$listing" ] || { echo "shuffled: ctest lists no test binaries in $build" >&2; exit 1; }

# The binaries run as jobs of this shell, each under its time limit; a
# signal ends them and leaves no process of the run.
. scripts/flows/lib/programs.sh
stop_on_signals 30
declare -A running=()  # job PID -> binary name
# reap waits for one running binary; its status goes beside its log.
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  echo "$rc" >"$logs/${running[$pid]}.rc"
  unset "running[$pid]"
}
start=$SECONDS
while IFS=$'\t' read -r name line; do
  if [ "$line" = - ]; then
    echo "not built" >"$logs/$name.log"
    echo "not built" >"$logs/$name.rc"
    continue
  fi
  while [ "${#running[@]}" -ge "$jobs" ]; do reap; done
  timeout --kill-after=10 "$limit" bash -c "$line" >"$logs/$name.log" 2>&1 </dev/null &
  running[$!]=$name
done <<<"$listing"
while [ "${#running[@]}" -gt 0 ]; do reap; done

passed=0 failed=0
while IFS=$'\t' read -r name _; do
  rc=$(cat "$logs/$name.rc")
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  if [ "$rc" = "not built" ]; then
    echo "FAILED $name (not built)"
    continue
  fi
  case $rc in
    124 | 137) why="timed out after $limit s" ;;
    *) why="exit status $rc" ;;
  esac
  echo "FAILED $name ($why, seed $seed): $logs/$name.log"
  # The summary lists each failing case once; a crash leaves no summary.
  cases=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$logs/$name.log" | grep -v '^[0-9]' | sort -u || true)
  if [ -n "$cases" ]; then
    sed 's/^/    /' <<<"$cases"
  else
    last=$(sed -n 's/^\[ RUN      \] //p' "$logs/$name.log" | tail -n 1)
    [ -z "$last" ] || echo "    $last (did not finish)"
    tail -n 5 "$logs/$name.log" | sed 's/^/    | /'
  fi
done <<<"$listing"
echo "shuffled: seed $seed took $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
