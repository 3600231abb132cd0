// The volume probe over a card whose bytes are the input: the whole
// disk's first bytes (2-byte length first), then the first partition's.
// Every probe of the watcher runs on both nodes; a detected volume ends
// the probe quietly.
#include <cstdint>

#include "fuzz_parts.h"
#include "fuzz_tree.h"
#include "volume_probe.h"

namespace {

constexpr const char* kDisk = "/dev/mmcblk0";
constexpr const char* kPartition = "/dev/mmcblk0p1";

int quiet(void*, int kind, const char*, const char*) { return kind == VolumeDetected ? 2 : 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::write("/proc/mounts", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  auto p = fuzztree::parts(data, size, 2);
  fuzztree::write(kDisk, p[0].value_or(""));
  fuzztree::write(kPartition, p[1].value_or(""));
  for (const char* node : {kDisk, kPartition}) {
    FsInfo info{};
    volume_fs_info(node, &info);
    volume_is_blank(node);
    volume_partition_count(node);
    volume_probe_type(node);
  }
  disk_inserted(kDisk, quiet, nullptr);
  partition_inserted(kPartition, quiet, nullptr);
  partition_changed(kPartition, quiet, nullptr);
  return 0;
}
