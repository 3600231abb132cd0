#!/usr/bin/env bash
# Clip player and RTSP streamer flow: in one private IPC namespace on the
# media stand-in, clip_player plays a file of the tree (the stand-in gives
# any file one second per MiB) for a few seconds and is then ended as the
# GUI ends it; rtsp_streamer starts serving the card, runs its loop and is
# stopped with SIGINT. Prints the programs' lines and the stand-in's player
# and RTSP calls.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)
CLIP=/mnt/extsd/AlwaysMovie/demo_20240307_080509_F.mp4
PLOG=$ROOT/tmp/clip_player.log
SLOG=$ROOT/tmp/rtsp_streamer.log
JOURNAL=/tmp/corva_player_journal.txt

for tool in clip_player rtsp_streamer; do
  if [ ! -x "$BIN/$tool" ]; then echo "$tool not built: skipped"; exit 0; fi
done
export DEVICE_ROOT=$ROOT
mkdir -p "$ROOT/tmp" "$ROOT/system/bin" "$ROOT/mnt/extsd/AlwaysMovie"
. "$HERE/scripts/flows/lib/programs.sh"
place_programs "$ROOT/system/bin" "$BIN/clip_player" "$BIN/rtsp_streamer"
trap 'end_programs 30 || exit 1' EXIT
truncate -s 5M "$ROOT$CLIP"
rm -f "$ROOT$JOURNAL"

echo "-- clip_player $CLIP 270 0 (4 s), then rtsp_streamer mp4 0 1 270 720 until SIGINT"
CORVA_SIM_JOURNAL=$JOURNAL flow_script "$HERE/scripts/ipc-isolated" bash -c '
  . "$5"
  P= S=
  trap "stop_job 30 \"\$P\"; stop_job 30 \"\$S\"" EXIT
  "$1/system/bin/clip_player" "$2" 270 0 > "$3" 2>&1 & P=$!
  flow_started $P
  sleep 4
  stop_job 30 $P; P=
  echo "clip_player ended by SIGTERM (how the GUI ends it)"
  "$1/system/bin/rtsp_streamer" mp4 0 1 270 720 > "$4" 2>&1 & S=$!
  flow_started $S
  for _ in $(seq 100); do grep -q "TimeSync_Stop" "$4" && break; sleep 0.1; done
  sleep 1
  signal_job INT $S || exit 1
  if wait_pid 30 $S; then echo "rtsp_streamer ended with 0"; else echo "rtsp_streamer ended with $?"; fi
  S=
' flow "$ROOT" "$CLIP" "$PLOG" "$SLOG" "$HERE/scripts/flows/lib/programs.sh"
# Not a recorder's name: later flows' clip lists hold only recorders' clips.
rm -f "$ROOT$CLIP"

plain() { sed 's/\x1b\[[0-9;]*m//g' "$1"; }
echo "clip_player lines:"
plain "$PLOG" | grep -E "video track count|Playing (started|Duration)" | sed 's/^/  /'
echo "rtsp_streamer lines:"
plain "$SLOG" | grep -E "server_start_cmd|RTSP (running|start|stop)|got kExitNow" | sed 's/^/  /'
echo "player and RTSP calls of the media stand-in:"
grep -E "ui::(createPlayer|player)|RtspServer" "$ROOT$JOURNAL" | grep -vE "playerIs|playerGetCurrent" | sed 's/^/  /'
echo "logs: $PLOG, $SLOG"
echo "platform journal: $ROOT$JOURNAL"
