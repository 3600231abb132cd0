# Sourced by the card benchmarks: a device tree with a card image, its
# formats and a plix.fuse mount that is always unmounted again.
#   card_tree_new PARENT        -> ROOT, IMG, MNT (removed by card_tree_cleanup)
#   card_partition SIZE_SPEC    sparse image with one FAT32 partition at 8192
#   card_fat FAT_OPTIONS...     mkfs.fat on that partition
#   card_config [MB [F1 F2 F3 [MB2 MB3]]]  the layout configuration
#   card_plix SECTION           mkfs.plix of that partition (config card_config)
#   card_mount [plix.fuse options]   foreground daemon, waits for the mount
#   card_unmount                unmounts and waits (up to 3 min) for the daemon to end
# Needs BIN (the folder with plix.fuse and mkfs.plix).
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/flows/lib/programs.sh"

card_tree_new() {
  ROOT=$(mktemp -d -p "$1")
  IMG=$ROOT/card.img
  MNT=$ROOT/mnt/extsd
  CARD_PID=
  mkdir -p "$ROOT"/{dev,proc,tmp,data,mnt/extsd}
  ln -s /proc/mounts "$ROOT/proc/mounts"
  ln -s /proc/meminfo "$ROOT/proc/meminfo"
  ln -s ../card.img "$ROOT/dev/plix"
  ln -s ../card.img "$ROOT/dev/mmcblk0"
  : > "$ROOT/dev/mmcblk0p1"
}

card_tree_cleanup() {
  [ -n "${ROOT:-}" ] || return 0
  card_unmount || true
  rm -rf "$ROOT"
  ROOT=
}

# Sectors of the partition for an image of $1 bytes.
card_part_sectors() { echo $(( $1 / 512 - 8192 )); }

card_partition() {
  rm -f "$IMG"
  truncate -s "$1" "$IMG"
  local bytes sectors le
  bytes=$(stat -c %s "$IMG")
  sectors=$(card_part_sectors "$bytes")
  le=$(printf '%08x' "$sectors")
  # Entry 1: type 0x0c, first sector 8192, sector count (little endian).
  printf "\\000\\000\\000\\000\\014\\000\\000\\000\\000\\040\\000\\000\\x${le:6:2}\\x${le:4:2}\\x${le:2:2}\\x${le:0:2}" |
    dd of="$IMG" bs=1 seek=446 conv=notrunc status=none
  printf '\125\252' | dd of="$IMG" bs=1 seek=510 conv=notrunc status=none
}

# Formats the partition with mkfs.fat; extra options before the image.
card_fat() {
  local sectors
  sectors=$(card_part_sectors "$(stat -c %s "$IMG")")
  mkfs.fat -F 32 "$@" --offset 8192 "$IMG" $((sectors / 2)) >/dev/null
}

# Layout configuration: "driving" with three reserved folders taking
# 50/20/10 % of the card:
#   card_config [FILE_MB [FOLDER1 FOLDER2 FOLDER3 [FILE_MB2 FILE_MB3]]]
# by default Normal, Event and Parking, all of FILE_MB files (default 64).
card_config() {
  local mb=${1:-64} f1=${2:-Normal} f2=${3:-Event} f3=${4:-Parking}
  local mb2=${5:-${1:-64}} mb3=${6:-${1:-64}}
  cat > "$ROOT/data/plix.cfg" <<EOF
[general]
label=
keep_root_files=0
[driving]
folders=3
mode=driving
signature=CARSIG
folder1=$f1
folder1_size=$mb
folder1_percent=50
folder2=$f2
folder2_size=$mb2
folder2_percent=20
folder3=$f3
folder3_size=$mb3
folder3_percent=10
EOF
}

# The formatter and the checker take the card from any daemon that the
# mount table shows: they see only this tree's mounts, never another
# daemon of the shared machine.
card_mounts_private() {
  rm -f "$ROOT/proc/mounts"
  grep " $ROOT/" /proc/mounts > "$ROOT/proc/mounts" || true
}
card_mounts_live() {
  rm -f "$ROOT/proc/mounts"
  ln -s /proc/mounts "$ROOT/proc/mounts"
}

card_plix() {
  [ -f "$ROOT/data/plix.cfg" ] || card_config
  card_mounts_private
  DEVICE_ROOT=$ROOT "$BIN/mkfs.plix" /dev/mmcblk0p1 /data/plix.cfg "${1:-driving}" > "$ROOT/tmp/mkfs.log" 2>&1 || {
    card_mounts_live
    cat "$ROOT/tmp/mkfs.log" >&2
    return 1
  }
  card_mounts_live
}

card_mounted() { grep -q " $MNT " /proc/mounts; }

card_mount() {
  DEVICE_ROOT=$ROOT "$BIN/plix.fuse" -f "$@" /mnt/extsd > "$ROOT/tmp/fuse.log" 2>&1 &
  CARD_PID=$!
  local i
  for i in $(seq 100); do
    card_mounted && return 0
    kill -0 "$CARD_PID" 2>/dev/null || break
    sleep 0.05
  done
  cat "$ROOT/tmp/fuse.log" >&2
  card_unmount
  return 1
}

card_unmount() {
  if card_mounted; then fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null || true; fi
  if [ -n "${CARD_PID:-}" ]; then
    wait_pid 180 "$CARD_PID" || true
    CARD_PID=
  fi
}

# Runs COMMAND... and prints its wall time in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
