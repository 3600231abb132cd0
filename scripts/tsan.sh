#!/usr/bin/env bash
# Builds the controller, GUI, recorder, streamer, phone-app server and GPS test
# binaries with ThreadSanitizer and runs their cases through ctest (each IPC
# binary in its own IPC namespace): the controller's tick against its worker
# loops, the GUI run time's touch thread, the recorders' timer and observer
# threads, the streamer's command thread, the server's notification thread
# and its HTTP workers, gps_daemon's receive thread against its parser loop;
# and the card soak (the card daemon's FUSE threads against its direct-path
# worker). Any report, also one of a program that a case starts, fails the
# run.
# Arguments are passed to ctest (for example -R 'ThreadA1Test' to run a few).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(controller_test gui_test drive_recorder_test recorder_osd_test motion_recorder_test lapse_recorder_test
  clip_player_test rtsp_streamer_test sysmsg_client_test mevserver_test mevserver_process_test gps_daemon_test)
# The soak is a script case: its programs are built, and its script is
# selected with the binaries.
soak=(plix.fuse mkfs.plix fsck.plix plixverify direct_soak_streams)
scripts=(card_soak.sh)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDASHCAM_SANITIZE=OFF -DDASHCAM_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
# The listing is read whole first: grep -q stopping early would break the
# pipe and, under pipefail, drop a target that exists.
listing=$(cmake --build build-tsan --target help)
have=()
for t in "${targets[@]}"; do
  grep -q "^\.\.\. $t\$" <<<"$listing" && have+=("$t")
done
cmake --build build-tsan -j"${TSAN_JOBS:-$(nproc)}" --target "${have[@]}" "${soak[@]}" >/dev/null
# Every process writes its reports into this folder: a program that a case
# starts (mevserver, sysmsg_fake) reports there too.
reports=$PWD/build-tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
export TZ=UTC TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp log_path=$reports/report"
# Address-space randomisation of some kernels collides with the sanitizer's
# fixed layout; it is switched off for these processes only.
run=()
setarch "$(uname -m)" -R true 2>/dev/null && run=(setarch "$(uname -m)" -R)
# Only the cases of these binaries: ctest's listing names each case's binary.
# The numbers count within what the arguments (a -R) select, as -I does.
cd build-tsan
pattern=$(IFS='|'; echo "${have[*]}|${scripts[*]}")
cases=$(ctest --show-only=json-v1 "$@" | python3 -c '
import json, os, re, sys
binaries = re.compile(r"^(" + sys.argv[1] + r")$")
tests = json.load(sys.stdin)["tests"]
print(",".join(str(i + 1) for i, t in enumerate(tests)
               if any(binaries.match(os.path.basename(c)) for c in t.get("command", [])[:2])))' "$pattern")
"${run[@]}" ctest --no-tests=error -I "0,0,0,$cases" -j"${TSAN_JOBS:-$(nproc)}" --output-on-failure "$@" || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  echo "tsan: reports in $reports"
  exit 1
fi
[ "${status:-0}" -eq 0 ] || exit "$status"
echo "tsan: no reports"
