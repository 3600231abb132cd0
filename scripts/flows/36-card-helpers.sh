#!/usr/bin/env bash
# Card helper programs on a card image of their own (a blank sparse 4 GiB
# file the tree's card nodes point at while the flow runs; the nodes are put
# back as they were at the end): card_prepare 3 formats it with mkfs.plix by
# the /data/plix.cfg it writes, mounts it with plix.fuse and publishes the
# configuration; the card nodes are removed and put back, and the runner
# journal shows the "/sbin/reboot" that follows; card_prepare is stopped by
# its process id and the card unmounted; fsck.plix and plixverify -u check
# the image; config_loader 3 publishes from the card it mounts;
# card_speed_test 3 runs the flow's write test through the mount and paints
# the TestUtil_SD page before and after into gui-pages/; gps_daemon 3 runs a
# few seconds without a receiver and ends on debug_order 7 49. Runs in a
# private IPC namespace.
set -euo pipefail
ROOT=$1
BUILD=$2
BIN=$BUILD/bin
HERE=$(cd "$(dirname "$0")/../.." && pwd)

for p in card_prepare config_loader card_speed_test gps_daemon debug_order; do
  if [ ! -x "$BIN/$p" ]; then echo "$p not built: skipped"; exit 0; fi
done
if [ -z "${CARD_HELPERS_IPC:-}" ]; then
  CARD_HELPERS_IPC=1 exec "$HERE/scripts/ipc-isolated" bash "$0" "$@"
fi
export DEVICE_ROOT=$ROOT
. "$HERE/scripts/flows/lib/programs.sh"
MNT=$ROOT/mnt/extsd
IMG=$ROOT/card-helpers.img
JOURNAL=$ROOT/.runner/journal
mkdir -p "$ROOT"/{dev,data/runs,tmp/runs,tmp/html,mnt/extsd,system/bin,system/app/sd_test,system/share/html}
for p in card_prepare config_loader card_speed_test gps_daemon debug_order mkfs.plix fsck.plix plix.fuse; do
  if [ -x "$BIN/$p" ]; then place_programs "$ROOT/system/bin" "$BIN/$p"; fi
done
[ -e "$ROOT/system/share/html/index.html" ] || echo "<html><body>phone app</body></html>" > "$ROOT/system/share/html/index.html"

# Prints a log's lines without the time prefix, indented.
show() { sed -e 's/^[0-9:.]* //' -e 's/\r//g' -e '/^$/d' -e 's/^/    /' "$1"; }
# Waits up to $2 tenths of a second for a journal line matching $1.
wait_journal() {
  for _ in $(seq "$2"); do grep -q -- "$1" "$JOURNAL" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
mounted() { grep -q "^plix.fuse $MNT " /proc/mounts; }
# The helpers see no mount table here: one may mount over another's mount.
unmount_card() {
  while mounted; do fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" || break; done
  # The daemon writes its last sectors on the way out.
  wait_programs_gone 180 plix.fuse
}

CP=
GD=
NODES=$ROOT/tmp/card-nodes.saved
CARD_SET=0
cleanup() {
  for pid in $CP $GD; do stop_job 30 "$pid"; done
  if [ "$CARD_SET" = 1 ]; then
    unmount_card || true
    for n in plix mmcblk0 mmcblk0p1; do
      rm -f "$ROOT/dev/$n"
      if [ -e "$NODES/$n" ] || [ -L "$NODES/$n" ]; then cp -a "$NODES/$n" "$ROOT/dev/$n"; fi
    done
    rm -rf "$NODES"
  fi
  end_programs 60 || exit 1
}
trap cleanup EXIT

if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null || [ ! -x "$BIN/mkfs.plix" ] || [ ! -x "$BIN/plix.fuse" ]; then
  echo "FUSE cannot mount here (or the card tools are not built): card steps skipped"
else
  if mounted; then echo "/mnt/extsd is still mounted by an earlier step"; exit 1; fi
  rm -rf "$NODES"
  mkdir -p "$NODES"
  for n in plix mmcblk0 mmcblk0p1; do
    if [ -e "$ROOT/dev/$n" ] || [ -L "$ROOT/dev/$n" ]; then cp -a "$ROOT/dev/$n" "$NODES/$n"; fi
  done
  CARD_SET=1
  rm -f "$IMG" "$ROOT/dev/plix" "$ROOT/dev/mmcblk0" "$ROOT/dev/mmcblk0p1"
  truncate -s 4G "$IMG"
  ln -s ../card-helpers.img "$ROOT/dev/plix"
  ln -s ../card-helpers.img "$ROOT/dev/mmcblk0"
  : > "$ROOT/dev/mmcblk0p1"
  rm -f "$JOURNAL" "$ROOT/data/plix.cfg"

  echo "-- card_prepare 3 on a blank 4 GiB card image"
  "$ROOT/system/bin/card_prepare" 3 > "$ROOT/tmp/card_prepare.log" 2>&1 &
  CP=$!
  flow_started "$CP"
  wait_journal '^cp /system/share/html/\* /tmp/html/' 1200 || { show "$ROOT/tmp/card_prepare.log"; echo "card_prepare did not publish"; exit 1; }
  grep -E "start_info|PLIX|Format|Directory|\[gps_daemon\] Start|Save_to" "$ROOT/tmp/card_prepare.log" | sed -e 's/\r//g' -e 's/^/    /'
  echo "  card commands (runner journal):"
  grep -E "fsck.plix|mkfs.plix|plix.fuse|^cp " "$JOURNAL" | sed 's/^/    /'
  mounted && echo "  mounted: $(grep "^plix.fuse $MNT " /proc/mounts | cut -d' ' -f1-3)"
  echo "  published: /data/runs/config.bin $(stat -c %s "$ROOT/data/runs/config.bin") bytes," \
    "/tmp/runs/config.bin $(stat -c %s "$ROOT/tmp/runs/config.bin") bytes, web files: $(ls "$ROOT/tmp/html" | tr '\n' ' ')"
  echo "  card folders: $(ls "$MNT" | tr '\n' ' ')"
  echo "  /data/plix.cfg:"
  sed 's/^/    /' "$ROOT/data/plix.cfg"

  echo "-- the card taken out and put back"
  rm -f "$ROOT/dev/mmcblk0" "$ROOT/dev/mmcblk0p1"
  sleep 1.2
  ln -s ../card-helpers.img "$ROOT/dev/mmcblk0"
  : > "$ROOT/dev/mmcblk0p1"
  wait_journal '^/sbin/reboot$' 50 || { echo "no reboot after the card came back"; exit 1; }
  echo "  runner journal: $(grep -c '^/sbin/reboot$' "$JOURNAL") x /sbin/reboot (recorded, not run)"
  kill "$CP"
  wait_pid 30 "$CP" || true
  echo "  card_prepare ($CP) stopped"
  unmount_card
  echo "-- fsck.plix /dev/mmcblk0p1 and plixverify -u on the image"
  "$BIN/fsck.plix" /dev/mmcblk0p1 > "$ROOT/tmp/sdcheck.txt" 2>&1 || { cat "$ROOT/tmp/sdcheck.txt"; echo "fsck.plix failed"; exit 1; }
  grep -E '^(PLIX|AlwaysMovie|MotionMovie|EventMovie)' "$ROOT/tmp/sdcheck.txt" | sed 's/^/    /'
  if [ -x "$BIN/plixverify" ]; then "$BIN/plixverify" -u "$IMG" 2>&1 | tail -n 3 | sed 's/^/    /' || true; fi

  echo "-- config_loader 3"
  : > "$JOURNAL"
  "$ROOT/system/bin/config_loader" 3 > "$ROOT/tmp/config_loader.log" 2>&1
  grep -E "start_info|config_loader\]|PLIX|Directory" "$ROOT/tmp/config_loader.log" | sed -e 's/\r//g' -e 's/^/    /'
  echo "  card commands: $(grep -E "fsck.plix|plix.fuse|mount" "$JOURNAL" | tr '\n' ';')"
  mounted && echo "  the card stays mounted: $(grep "^plix.fuse $MNT " /proc/mounts | cut -d' ' -f1-3)"

  echo "-- card_speed_test 3"
  . "$HERE/scripts/flows/lib/gui_tree.sh"
  gui_tree_lay_out "$ROOT" "$BUILD"
  cat > "$ROOT/system/app/sd_test/wt3.sh" <<'WT'
#!/bin/sh
# The flow's card write test: 1 MiB through the card mount (the layout
# leaves little room beside its folders), then a summary line in dd's form
# whose tenth field is the speed in MB/s.
out=$DEVICE_ROOT/mnt/extsd/sd_test.bin
start=$(date +%s%N)
dd if=/dev/zero of="$out" bs=64k count=16 conv=fsync status=none
end=$(date +%s%N)
bytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
rm -f "$out"
awk -v b="$bytes" -v ns=$((end - start)) 'BEGIN {
  s = ns / 1e9; if (s <= 0) s = 0.001
  printf "%d bytes (%.1f MB, %.1f MiB) copied, %.3f s, %.1f MB/s\n", b, b / 1e6, b / 1048576, s, b / 1e6 / s
}' > "$DEVICE_ROOT/mnt/extsd/sd_test.dat"
WT
  chmod 755 "$ROOT/system/app/sd_test/wt3.sh"
  cp "$ROOT/system/app/sd_test/wt3.sh" "$ROOT/system/app/sd_test/wt4.sh"
  touch "$ROOT/tmp/speed.stamp"
  : > "$JOURNAL"
  "$ROOT/system/bin/card_speed_test" 3 > "$ROOT/tmp/card_speed_test.log" 2>&1
  grep -E "start_info|build_info|card_speed_test\]|PLIX|Directory" "$ROOT/tmp/card_speed_test.log" | sed -e 's/\r//g' -e 's/^/    /'
  echo "  commands: $(grep -E "page_painter|sd_test|plix" "$JOURNAL" | tr '\n' ';')"
  echo "  /mnt/extsd/sd_test.dat: $(cat "$MNT/sd_test.dat" 2>/dev/null || echo missing)"
  echo "  pages painted:"
  find "$PAGES" -name '*.png' -newer "$ROOT/tmp/speed.stamp" -printf '    %f\n' | sort
  rm -f "$ROOT/tmp/speed.stamp"
  unmount_card
  echo "  card unmounted; image: $IMG"
fi

echo "-- gps_daemon 3 without a receiver, ended by debug_order 7 49"
"$ROOT/system/bin/gps_daemon" 3 > "$ROOT/tmp/gps_daemon.log" 2>&1 &
GD=$!
flow_started "$GD"
sleep 3
rc=0
"$ROOT/system/bin/debug_order" 7 49 > "$ROOT/tmp/debug_order.log" 2>&1 || rc=$?
[ "$rc" = 49 ] || { echo "debug_order 7 49 exited with $rc"; exit 1; }
ended=0
wait_pid 3 "$GD" || ended=$?
[ "$ended" != 124 ] || { echo "gps_daemon still ran 3 s after the exit order"; exit 1; }
[ "$ended" = 0 ] || { echo "gps_daemon ended with a failure"; exit 1; }
show "$ROOT/tmp/debug_order.log"
echo "  debug_order exit status $rc; gps_daemon ($GD) ended; its lines:"
grep -E "start_info|\[gps_daemon\]|USAGE" "$ROOT/tmp/gps_daemon.log" | sed -e 's/\r//g' -e 's/^/    /'
echo "logs: $ROOT/tmp/{card_prepare,config_loader,card_speed_test,gps_daemon}.log; journal: $JOURNAL"
