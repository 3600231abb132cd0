// Volume probe: reads the partition table and the boot sector of a device
// node and tells a card-layout volume, a plain FAT32 volume and anything
// else apart. Reads only. Device nodes are device paths (mapped into the
// device root when one is set).
#pragma once
#include <cstdint>

enum VolumeEvent : int {
  VolumeRemoved = 0,
  VolumeMountRequest = 1,
  VolumeDetected = 2,
};

// (context, VolumeEvent, device node, type text or null). On VolumeDetected
// 0 asks for a mount request, 2 ends the probe quietly, anything else ends
// it with -1.
using VolumeCallback = int (*)(void* context, int kind, const char* device, const char* type);

struct FsInfo {
  uint8_t kind;  // 'N', 'P' or ' '
  uint8_t fs_ver_major;
  uint8_t fs_ver_minor;
  uint32_t volume_id;
};

int partition_inserted(const char* device, VolumeCallback callback, void* context);
int partition_changed(const char* device, VolumeCallback callback, void* context);
// Whole disk: a disk with a typed partition entry is left to its partitions'
// events (0, nothing called); otherwise the disk itself is probed.
int disk_inserted(const char* device, VolumeCallback callback, void* context);
int disk_inserted_alias(const char* device, VolumeCallback callback, void* context);
int disk_removed(const char* device, VolumeCallback callback, void* context);
int partition_removed(const char* device, VolumeCallback callback, void* context);

int volume_fs_info(const char* device, FsInfo* out);
// 1 when the first 4096 bytes are all 0x00 or all 0xFF, 0 otherwise, -1 on error.
int volume_is_blank(const char* device);
// Number of typed partition-table entries, or -1.
int volume_partition_count(const char* device);
// Through libblkid: the first partition's type when there is a partition
// table, else 0 after printing the detected type; -1 on failure.
int volume_probe_type(const char* device);
