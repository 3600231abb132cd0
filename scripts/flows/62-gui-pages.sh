#!/usr/bin/env bash
# GUI pages: the generated images and fonts are laid into the tree's
# /system/share, the display stand-in (/dev/disp and a 614,400-byte
# /dev/fb0) is created, and gui_host builds every page packet and runs the
# page painter once per page, each page leaving its PNG in gui-pages/ beside
# the device tree; then the controller's six screen orders (card missing
# and inserted, rear camera removed, switching to parking, display heat and
# cool-down), each through the GUI run time, leave theirs; then the live
# pages: the preview with a start packet (plain, with the assistance panel,
# with the speed-camera popup), the parking event log from a demo log in
# /data/runs and the screensaver's clock and speed views; then the clip
# list built from empty clip files in the tree's card folders (driving
# list, event list reversed), the player's bar, the setting pages with
# their popups and steps, the card-format, clock and service screens. The
# Start page only clears the tree's /dev/fb0. Then touch_gui 3 runs in the
# background on the tree's touch FIFO /run/touch-events and takes three
# lcd_order orders, then taps (raw samples from screen points with the
# default calibration): from the preview through the home menu and the
# setup menu to the audio page, the speaker level raised (its mixer lines)
# and saved on the way home (/data/runs/config.bin); then the clip list and
# its first row, which starts the clip player (recorded only). It is ended
# by its process id; the flow fails without the mixer lines, the saved
# level or the player line. Runs in a private IPC namespace.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -x "$BIN/gui_host" ]; then echo "gui_host not built: skipped"; exit 0; fi
export DEVICE_ROOT=$ROOT
. "$HERE/scripts/flows/lib/gui_tree.sh"
gui_tree_lay_out "$ROOT" "$BUILD"

echo "images per folder in /system/share/GUI:"
(cd "$ROOT/system/share/GUI" && for d in $(find . -mindepth 1 -maxdepth 2 -type d ! -name ENG ! -name JAP ! -name CHI | sort); do
  printf '  %-16s %4d\n' "${d#./}" "$(find "$d" "$d/ENG" "$d/JAP" "$d/CHI" -maxdepth 1 -name '*.png' | wc -l)"
done)
echo "fonts: $(ls "$ROOT/system/share/fonts" | tr '\n' ' ')"

rm -f "$ROOT/.runner/journal"
host() {
  "$HERE/scripts/ipc-isolated" "$BIN/gui_host" "$@" >> "$ROOT/tmp/gui_host.log" 2>&1 ||
    { cat "$ROOT/tmp/gui_host.log"; echo "gui_host failed"; exit 1; }
}
: > "$ROOT/tmp/gui_host.log"
if [ ! -x "$ROOT/system/bin/page_painter" ]; then
  host all
  echo "painter runs (runner journal): $(grep -c '^/system/bin/page_painter$' "$ROOT/.runner/journal" || true)"
  echo "page_painter not built: the journal shows one painter command per page"
  exit 0
fi

echo "-- gui_host all (every page at step 0), then the plain pages and the 40 popups"
popups=()
for n in $(seq 1 40); do popups+=("13:0:$n"); done
host all 2:1 2:9 4 5 8 9 10 26 26:0:25:2 27 33 34 36 "${popups[@]}"
echo "painter runs (runner journal): $(grep -c '^/system/bin/page_painter$' "$ROOT/.runner/journal" || true)"

echo "-- the controller's screen orders through the GUI run time"
for screen in "no_sdcard" "26 sdcard_in" "26 rearcam_removed" "2 motion" "hightemp_start" "hightemp_stop"; do
  touch "$ROOT/tmp/screen.stamp"
  # shellcheck disable=SC2086
  host $screen
  newest=$(ls -t "$PAGES" | head -1)
  printf '  %-20s -> %s\n' "$screen" "$newest"
  [ "$PAGES/$newest" -nt "$ROOT/tmp/screen.stamp" ] || { echo "  $screen left no new page"; exit 1; }
done
rm -f "$ROOT/tmp/screen.stamp"

echo "-- live pages: start packet in pkt_str, event log in /data/runs"
live() {
  local label=$1
  shift
  host "$@"
  printf '  %-34s -> %s\n' "$label" "$(ls -t "$PAGES" | head -1)"
}
live "preview, no fix" --gps V,0,0,12.4 14:0
live "preview step 4, fix, both warnings" --gps A,57.5,12345,12.6,4 "14:4,s9=1/1,s4=0/1"
live "speed camera 60 km/h at 350 m" --gps A,57.5,12345,12.6 "14:0:41,s4=0/1,s7=1/0,s8=60/350"
live "parking event log" --event-log 15
live "screensaver clock view" --gps A,0,0,12.6 "16:0,s2=0/2"
live "screensaver speed view (step 1)" --gps A,87.2,0,12.6 "16:1,s2=0/1"
echo "  event log: $ROOT/data/runs/event_log.bin ($(stat -c %s "$ROOT/data/runs/event_log.bin") bytes)"

echo "-- clip list and player: empty clips in $ROOT/mnt/extsd"
live "driving list (built through HomeMenu)" --clips list
live "event list, reversed (step 1)" list "11:1,s1=1/0,s2=0/1"
live "player, bar at 0:30 of 1:06" list "12,s5=1/3,s2=0/0,s6=0/66,s7=0/30"
echo "  clips: $(find "$ROOT/mnt/extsd" -name '*.avi' | wc -l) files; listings in $ROOT/tmp/filelist_[aem].txt"

echo "-- setting, card-format, clock and service pages"
echo "1048576 bytes (1.0 MB, 1.0 MiB) copied, 0.31 s, 3.4 MB/s" > "$ROOT/mnt/extsd/sd_test.dat"
host 28:7:23:1 17:8:37:1 3:1 3:2 3:3 6:0 6:1 6:2 6:3 6:4 "7,s1=0/5,s2=0/3,s3=0/2" "22,s1=0/8,s2=0/1,s3=0/1" \
  25:0 25:3 "30,s1=0/2024,s2=0/3,s3=0/7" "31:2,s1=0/1,s2=0/0,s3=0/5" "32:1,s1=0/28,s2=0/1" 37 38:1 39
host --gps A,0,0,12.35 29:0 "29:1" "29:2"
printf '  %s\n' "$(ls "$PAGES" | grep -E '^(03|06|07|17|22|25|28|29|30|31|32|37|38|39)-' | tr '\n' ' ')"

echo "-- Start page: overlay only (no canvas, no PNG)"
head -c 614400 /dev/zero | tr '\0' '\377' > "$ROOT/dev/fb0"
host 1
if cmp -s -n 614400 "$ROOT/dev/fb0" /dev/zero; then
  echo "  /dev/fb0 cleared to transparent; layer set-up in /dev/disp: $(cat "$ROOT/dev/disp")"
else
  echo "  /dev/fb0 was not cleared"; exit 1
fi

echo "-- pages painted into $PAGES:"
ls "$PAGES" | sed 's/^/  /'
echo "pages: $PAGES ($(ls "$PAGES" | wc -l) PNG files)"

if [ ! -x "$BIN/touch_gui" ] || [ ! -x "$BIN/lcd_order" ]; then echo "touch_gui or lcd_order not built: skipped"; exit 0; fi
echo "-- touch_gui 3 on the touch FIFO: lcd_order orders, then the audio-setting and clip-list taps"
place_programs "$ROOT/system/bin" "$BIN/touch_gui" "$BIN/lcd_order"
mkdir -p "$ROOT/run"
rm -f "$ROOT/run/touch-events"
mkfifo "$ROOT/run/touch-events"
# The clip player is only recorded: the GUI's "killall" is never carried
# out, so a player started here would outlive the flow. The settings save
# also writes the card layout file /data/plix.cfg, without the card margin
# that only the controller knows (it measures the card): the controller's
# file is put back for the flows after this one.
PLAYER_ASIDE=
if [ -e "$ROOT/system/bin/clip_player" ]; then
  PLAYER_ASIDE=$ROOT/tmp/clip_player.aside
  mv "$ROOT/system/bin/clip_player" "$PLAYER_ASIDE"
fi
LAYOUT_BEFORE=$ROOT/tmp/plix.cfg.before
rm -f "$LAYOUT_BEFORE"
[ ! -e "$ROOT/data/plix.cfg" ] || cp -p "$ROOT/data/plix.cfg" "$LAYOUT_BEFORE"
put_back() {
  [ -z "$PLAYER_ASIDE" ] || mv "$PLAYER_ASIDE" "$ROOT/system/bin/clip_player"
  if [ -e "$LAYOUT_BEFORE" ]; then mv "$LAYOUT_BEFORE" "$ROOT/data/plix.cfg"; else rm -f "$ROOT/data/plix.cfg"; fi
  end_programs 30 || exit 1
}
trap put_back EXIT
: > "$ROOT/.runner/journal"
flow_script "$HERE/scripts/ipc-isolated" bash -s "$ROOT" "$BIN" "$HERE/scripts/flows/lib/programs.sh" <<'INNER'
set -eu
ROOT=$1
BIN=$2
. "$3"
LOG=$ROOT/tmp/touch_gui.log
# pkt_cfg holds the model's configuration, as the controller leaves it.
"$BIN/gui_host" 14 >> "$ROOT/tmp/gui_host.log" 2>&1
touch "$ROOT/tmp/touch_gui.stamp"
"$BIN/touch_gui" 3 > "$LOG" 2>&1 &
TG=$!
flow_started $TG
trap 'stop_job 10 $TG' EXIT
sleep 1
# One tap: two raw samples 10 ms apart, then 300 ms for the release.
tap() {
  local rx ry
  kill -0 $TG 2>/dev/null || { echo "   touch_gui ended early:"; tail -n 20 "$LOG"; exit 1; }
  rx=$(awk -v s="$1" 'BEGIN { printf "%d", 240 + (s - 240) / 1.27 + 2 }')
  ry=$(awk -v s="$2" 'BEGIN { printf "%d", 160 + (s - 160) / 1.701 + 6 }')
  echo "$rx $ry 500" > "$ROOT/run/touch-events"
  sleep 0.01
  echo "$rx $ry 500" > "$ROOT/run/touch-events"
  sleep 0.3
  printf '   tap (%d, %d) raw (%d, %d)  %s\n' "$1" "$2" "$rx" "$ry" "$3"
}
# Waits up to 5 s for a line of touch_gui's log.
wait_log() {
  for _ in $(seq 50); do grep -q -- "$1" "$LOG" && return 0; sleep 0.1; done
  echo "   no \"$1\" in $LOG"; exit 1
}
for order in "26" "30" "13 0 30 25"; do
  # shellcheck disable=SC2086
  "$BIN/lcd_order" $order
  echo "   lcd_order $order"
  sleep 0.5
done
# A popup's timer shows its page again when it runs out, whatever page is
# on screen by then: each one is let run out before the next page.
wait_log "POPUP_clear p_new=14 p_old=14 popup_no=25"
echo "   popup 25 ran out: the preview, step 0"
tap 240 160 "preview body: step 4"
tap 50 50 "home icon: HomeMenu step 9, popup 14 (recording stopped)"
wait_log "POPUP_clear p_new=4 p_old=4 popup_no=14"
echo "   popup 14 ran out: HomeMenu step 0"
tap 256 200 "SetupMain"
tap 240 130 "SetupAudio"
lines=$(wc -l < "$ROOT/.runner/journal")
tap 188 145 "upper icon of column 2: speaker level + 1"
# The mixer lines of that touch, before the save applies the level again.
for _ in $(seq 30); do
  tail -n +$((lines + 1)) "$ROOT/.runner/journal" | grep '^amixer' > "$ROOT/tmp/touch_gui.mixer" || true
  grep -qx "amixer -q cset numid=2 26" "$ROOT/tmp/touch_gui.mixer" && break
  sleep 0.1
done
tap 50 40 "Home: HomeMenu step 5 saves, popup 25"
wait_log "POPUP_clear p_new=4 p_old=4 popup_no=25"
echo "   popup 25 ran out: HomeMenu step 0"
tap 256 70 "clip-list zone: PlayList"
tap 200 90 "row 1: the player"
for _ in $(seq 30); do grep -q "^/system/bin/clip_player " "$ROOT/.runner/journal" && break; sleep 0.1; done
sleep 0.5
kill $TG
wait_pid 10 $TG || true
trap - EXIT
echo "   touch_gui ($TG) ended"
INNER
JOURNAL=$ROOT/.runner/journal
grep -E "start_info|\[gps_daemon\] Start|V_PLAY_STATE_RUN" "$ROOT/tmp/touch_gui.log" | sed -e 's/\r//g' -e 's/^/  /'
echo "  touch_gui painter runs: $(grep -c 'page_painter' "$JOURNAL" || true); mixer and clip_player lines:"
grep -E "amixer|clip_player" "$JOURNAL" | sed 's/^/    /' || echo "    (none)"
echo "  pages touch_gui painted (log: $ROOT/tmp/touch_gui.log):"
find "$PAGES" -name '*.png' -newer "$ROOT/tmp/touch_gui.stamp" -printf '    %f\n' | sort
failed=0
# The factory speaker level 2 of model 3 becomes 3: its mixer lines right
# after the touch, its level in the saved record (aud_output_vol, byte 384).
if printf 'amixer -q cset numid=17 1\namixer -q cset numid=2 26\n' | cmp -s - "$ROOT/tmp/touch_gui.mixer"; then
  echo "  the speaker icon applied level 3: $(tr '\n' ';' < "$ROOT/tmp/touch_gui.mixer")"
else
  echo "  missing: the mixer lines of speaker level 3 after the icon (got: $(tr '\n' ';' < "$ROOT/tmp/touch_gui.mixer"))"
  failed=1
fi
saved=
[ "$ROOT/data/runs/config.bin" -nt "$ROOT/tmp/touch_gui.stamp" ] &&
  saved=$(od -An -t d4 -j 384 -N 4 "$ROOT/data/runs/config.bin" | tr -d ' ')
if [ "$saved" = 3 ]; then
  echo "  /data/runs/config.bin saved with aud_output_vol=3"
else
  echo "  missing: /data/runs/config.bin saved with aud_output_vol=3 (${saved:-not saved})"; failed=1
fi
# Row 1 of the driving list, which opens newest first, is the last clip of
# the listing touch_gui wrote; a two-picture clip ("_D") lists its front
# and then its rear picture, so there row 1 plays the rear ("270 1").
last=$(awk 'length >= 26' "$ROOT/tmp/filelist_a.txt" 2>/dev/null | tail -n 1)
if [[ $last =~ ^alwa_[0-9]{8}_[0-9]{6}_([DFR])\.(avi|mp4)$ ]]; then
  rear=1
  [ "${BASH_REMATCH[1]}" = F ] && rear=0
  player="/system/bin/clip_player /mnt/extsd/AlwaysMovie/$last 270 $rear &"
  if grep -qxF -- "$player" "$JOURNAL"; then
    echo "  row 1 started: $player"
  else
    echo "  missing: $player"; failed=1
  fi
else
  echo "  missing: a recorder's clip as the newest name in /mnt/extsd/AlwaysMovie (${last:-none listed})"; failed=1
fi
rm -f "$ROOT/tmp/touch_gui.stamp" "$ROOT/tmp/touch_gui.mixer" "$ROOT/run/touch-events"
exit $failed
