#!/bin/sh
# start_recorder.sh <program> <rear camera id> <rear type>
# Starts a recorder program of the device tree in the background with the
# recorder command line "<program> mp4 0 <rear> 270 <type>", records its PID
# in /run/<program>.pid (where killall looks) and returns at once.
root=${DEVICE_ROOT:-}
prog=$1
mkdir -p "$root/run"
"$root/system/bin/$prog" mp4 0 "$2" 270 "$3" </dev/null &
echo $! >> "$root/run/$prog.pid"
