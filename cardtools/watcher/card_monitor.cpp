/*
 * Reacts to block-device events for the card at /dev/mmcblk0: volume_watcher_main probes a card
 * that is already present, then polls the disk monitor and hands each event to on_disk_event. That
 * callback passes card additions, partition changes and every removal to the probe functions, with
 * on_volume as their callback. on_volume then accepts or formats a detected volume, mounts it on
 * request, or unmounts it on removal. One CardState, passed through every callback as void*, holds
 * the mode, the mounted device and the mount point.
 */
#include "card_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "devroot.h"
#include "disk_monitor.h"
#include "runner.h"
#include "volume_control.h"
#include "volume_probe.h"

namespace {

constexpr const char* kCardDisk = "/dev/mmcblk0";
constexpr const char* kCardPartition = "/dev/mmcblk0p1";

// True when the node exists under the device root.
bool exists(const char* device_path) { return ::access(devroot::path(device_path).c_str(), F_OK) == 0; }

int on_detected(CardState& s, const char* device, const char* type) {
  printf("Detected %s volume from %s.\n", type, device);
  // Returns 0 to accept the volume: "plix" in either mode, "fat32" only in FAT32 mode. Anything
  // else, such as "ext4", or "fat32" in PLIX mode, is formatted with the mode's type.
  if (std::strcmp(type, "plix") == 0 || (!s.plix_mode && std::strcmp(type, "fat32") == 0)) return 0;

  printf("Formatting '%s' as new %s volume\n", device, mode_word(s));
  fflush(stdout);
  int rc = s.plix_mode ? volume_format(device, "plix", "/system/etc/plix.cfg driving")
                       : volume_format(device, "vfat", nullptr);
  if (rc != 0) {
    fprintf(stderr, "Format failed\n");
  } else {
    printf("Format success!\n");
    fflush(stdout);
    // The kernel re-reads the partition table; the new partition's events
    // then probe and mount the card.
    if (s.plix_mode) runner::system("hdparm -z /dev/mmcblk0");
  }
  // Never mount in the pass that formatted.
  return 1;
}

int on_mount_request(CardState& s, const char* device) {
  // In PLIX mode the mounted check asks about "plix.fuse" rather than the device node. If the
  // volume is already mounted, the state is updated without a new mount.
  if (volume_is_mounted(s.plix_mode ? "plix.fuse" : device) == 1) {
    printf("%s volume is already mounted\n", mode_word(s));
    s.device = device;
    s.mounted = true;
    return 0;
  }
  printf("Mounting %s volume `%s`...\n", mode_word(s), device);
  fflush(stdout);
  int rc = s.plix_mode ? volume_mount(device, s.mount_point.c_str(), "plix", nullptr)
                       : volume_mount(device, s.mount_point.c_str(), "vfat", "relatime,utf8,gid=100,umask=002");
  // A failed mount returns 0 and leaves the state as it was.
  if (rc != 0) {
    fprintf(stderr, "Failed to mount volume `%s`\n", device);
    return 0;
  }
  printf("Successfully mounted %s volume `%s` on `%s`\n", mode_word(s), device, s.mount_point.c_str());
  // The state records the mount before fs info is read, so a failing info query returns -1 with
  // the volume still counted as mounted.
  s.device = device;
  s.mounted = true;
  FsInfo info{};
  if (volume_fs_info(device, &info) != 0) {
    printf("Failed to get fs info\n");
    return -1;
  }
  printf(" fs type 0x%02X\n", info.kind);
  return 0;
}

}  // namespace

const char* mode_word(const CardState& state) { return state.plix_mode ? "PLIX" : "FAT32"; }

int on_disk_event(void* state, unsigned code, const char* devnode, void*) {
  // Events without state or without a node are dropped.
  if (state == nullptr || devnode == nullptr) return 0;
  CardState& s = *static_cast<CardState*>(state);
  const std::string node = devnode;  // the event's text lives only during the call
  const char* dev = node.c_str();
  // Removals go to the probe for any node, additions and changes only for the card's nodes; a disk
  // change is only logged.
  switch (code) {
    case DiskRemoved:
      printf("disk '%s' removed\n", dev);
      disk_removed(dev, on_volume, state);
      break;
    case DiskAdded:
      printf("disk '%s' inserted\n", dev);
      // Only the card's disk: any other disk without a partition table
      // (a USB stick, a loop device) would otherwise be formatted.
      if (node == kCardDisk) disk_inserted(dev, on_volume, state);
      break;
    case DiskChanged:
      printf("disk '%s' changed\n", dev);
      break;
    case PartitionRemoved:
      printf("partition '%s' removed\n", dev);
      partition_removed(dev, on_volume, state);
      break;
    case PartitionAdded:
      printf("partition '%s' inserted while %u\n", dev, s.mounted ? 1u : 0u);
      if (node == kCardPartition) partition_inserted(dev, on_volume, state);
      break;
    case PartitionChanged:
      printf("partition '%s' changed while %d\n", dev, s.mounted ? 1 : 0);
      if (node == kCardPartition) partition_changed(dev, on_volume, state);
      break;
    default:
      fprintf(stderr, "Unknown disk event %d\n", static_cast<int>(code));
      break;
  }
  fflush(stdout);
  return 0;
}

int on_volume(void* state, int kind, const char* device, const char* type) {
  if (state == nullptr) return 0;
  CardState& s = *static_cast<CardState*>(state);
  switch (kind) {
    case VolumeDetected:
      // A detection without a type is ignored and returns 0.
      return type != nullptr ? on_detected(s, device, type) : 0;
    case VolumeMountRequest:
      return on_mount_request(s, device);
    case VolumeRemoved:
      // Only the device recorded last is unmounted; the removal of any other node leaves the state
      // alone.
      if (device != nullptr && s.device == device) {
        volume_unmount(device, s.mount_point.c_str());
        s.mounted = false;
        s.device.clear();
      }
      return 0;
    default:
      return 0;
  }
}

int volume_watcher_main(int argc, char** argv) {
  // Line by line, so the messages interleave with those of started programs.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CardState state;
  // PLIX mode unless argv[1] is exactly "fat32".
  state.plix_mode = !(argc > 1 && std::strcmp(argv[1], "fat32") == 0);
  printf("Using %s.\n", mode_word(state));

  DiskMonitor* monitor = disk_monitor_new();
  if (monitor == nullptr) {
    fprintf(stderr, "failed to create disk monitor\n");
    return -1;
  }
  int fd = disk_monitor_fd(monitor);
  printf("fd = %d\n", fd);

  // At start a present partition is probed as if just inserted; if only the bare disk exists, it
  // goes through the disk path instead.
  if (exists(kCardPartition)) partition_inserted(kCardPartition, on_volume, &state);
  else if (exists(kCardDisk)) disk_inserted(kCardDisk, on_volume, &state);

  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, -1);
    // Events are dispatched only when revents is exactly POLLIN; POLLIN together with POLLERR or
    // POLLHUP falls through to the error branch.
    if (n > 0 && p.revents == POLLIN) {
      disk_monitor_dispatch(monitor, on_disk_event, &state);
    } else if (n == 0) {
      fprintf(stderr, "Why did you wake me up?");
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A failed poll, or an error or hang-up on the descriptor.
      fprintf(stderr, "poll error");
      break;
    }
  }
  // Reached only after a poll error; the monitor is freed and the program still returns 0.
  disk_monitor_free(monitor);
  return 0;
}
