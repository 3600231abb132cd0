#!/usr/bin/env bash
# Phone-app flow: inside one private IPC namespace, sysmsg_fake stands in
# for the controller's end of the system-message channel; sysmsg_probe, as
# the phone-app server's process 8, registers (field 12288) and fetches the
# configuration record (field 12290). Prints the results and the fake's
# journal; stops the fake.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -x "$BIN/sysmsg_fake" ] || [ ! -x "$BIN/sysmsg_probe" ]; then echo "sysmsg tools not built: skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT
OUT=$ROOT/tmp/phone-app
mkdir -p "$OUT"
rm -rf "$ROOT/tmp/sysmsg_fake"

"$HERE/scripts/ipc-isolated" bash -s "$BIN" "$OUT" <<'INNER'
set -euo pipefail
BIN=$1
OUT=$2
"$BIN/sysmsg_fake" > "$OUT/sysmsg_fake.log" 2>&1 &
FAKE=$!
trap 'kill "$FAKE" 2>/dev/null || true; wait "$FAKE" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q serving "$OUT/sysmsg_fake.log" && break; sleep 0.1; done
echo "-- sysmsg_probe 12288 1 (register, command 1000)"
"$BIN/sysmsg_probe" 12288 1 2>/dev/null | sed 's/^/  /'
echo "-- sysmsg_probe 12290 500 (configuration record, command 1003)"
"$BIN/sysmsg_probe" 12290 500 2>/dev/null | cut -c1-110 | sed 's/^/  /'
INNER
echo "-- journal of sysmsg_fake (/tmp/sysmsg_fake/journal.txt)"
cut -c1-150 "$ROOT/tmp/sysmsg_fake/journal.txt" | sed 's/^/  /'
echo "phone-app: fake controller log in $OUT/sysmsg_fake.log, journal in $ROOT/tmp/sysmsg_fake/journal.txt"
