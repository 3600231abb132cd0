// Card driver node. The card file system reaches the card only through
// three calls on /dev/plix: write sectors, read sectors, sector count.
// When the mapped node is a character device the driver's ioctls are used;
// when it is an image file or a block device the calls are served here with
// positional reads and writes of 512-byte sectors.
//
// Test controls (in-process, or the environment string CARDDRV_CONTROL for
// subprocesses, items separated by ';'):
//   fail=<r|w|rw>:<first>-<last>:<errno>[:after=<n>][:short]
//   latency=<usec>      trace=<file>     ro=1     roget=fail
//   direct=1            open image files and block devices with O_DIRECT
// The in-memory trace is kept only in test runs (DASHCAM_TEST set). The
// write log (setWriteLog) keeps every write with its data, in the order the
// card took them, so a test can rebuild the card as it stood after any one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace carddrv {

constexpr unsigned long kWriteSectors = 0x400c6f03UL;
constexpr unsigned long kReadSectors = 0x800c6f04UL;
constexpr unsigned long kGetSectors = 0x80046f05UL;
constexpr uint32_t kSectorSize = 512;

// The driver's request record; 12 bytes on the 32-bit target.
struct SectorRequest {
  uint32_t sector;
  uint32_t count;
  void* buffer;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(SectorRequest) == 12, "driver record layout");
#endif

// Opens a device path (mapped through the device root). -1 and errno.
int open(const std::string& device_path, int flags);
int close(int fd);

// The three calls: kWriteSectors and kReadSectors take a SectorRequest and
// return the sectors transferred; kGetSectors stores the sector count into
// a uint32_t and returns 0. -1 and errno on failure.
int ioctl(int fd, unsigned long request, void* arg);

// Block-device queries that also work on image files: read-only state
// (BLKROGET, or whether the file can be opened for writing) and size in
// bytes (BLKGETSIZE64, or the file size). 0, or -1 and errno.
int readOnly(const std::string& device_path, int fd, int* ro);
int sizeBytes(int fd, uint64_t* bytes);

// ---- test controls ----
struct Fault {
  bool reads = true;
  bool writes = true;
  uint32_t first = 0;
  uint32_t last = 0xffffffffu;
  int error = 5;          // errno of the failure (EIO)
  int after = 0;          // this many matching calls succeed first
  bool partial = false;   // transfer the sectors before `first`, then fail
};
struct TraceEntry {
  char op;  // 'R' or 'W'
  uint32_t first;
  uint32_t count;
  bool operator==(const TraceEntry& o) const {
    return op == o.op && first == o.first && count == o.count;
  }
};

// One write as the card took it: its first sector and the sectors written.
struct WriteRecord {
  uint32_t first;
  std::vector<uint8_t> data;
};

void addFault(const Fault& fault);
void setLatencyUs(uint32_t usec);
void setForceReadOnly(bool on);
void setFailReadOnlyQuery(bool on);
// Traced calls since the last reset or clearTrace.
std::vector<TraceEntry> trace();
void clearTrace();
// While on, writes go to the card one at a time and each is logged with
// its data; switching it on starts an empty log.
void setWriteLog(bool on);
std::vector<WriteRecord> writeLog();
size_t writeLogSize();
// Drops every control and re-reads CARDDRV_CONTROL.
void reset();

}  // namespace carddrv
