// Block-device events as the card monitor receives them in a device tree
// (lines "action devtype devnode" in place of udev's), classified and
// handed to the card policy, which probes, mounts or unmounts through the
// runner inside the tree. The card's nodes hold a blank card.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "card_monitor.h"
#include "disk_monitor.h"
#include "fuzz_tree.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::write("/dev/mmcblk0", std::string(65536, '\0'));
  fuzztree::write("/dev/mmcblk0p1", std::string(65536, '\0'));
  fuzztree::write("/proc/mounts", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  int fd = memfd_create("events", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) abort();
  DiskMonitor* monitor = disk_monitor_from_source(line_event_source(fd));
  if (monitor == nullptr) abort();
  CardState state;
  disk_monitor_dispatch(monitor, on_disk_event, &state);
  disk_monitor_free(monitor);
  return 0;
}
