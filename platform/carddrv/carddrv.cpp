/*
 * Implements the card calls on a mapped device path. A character device gets the driver's own
 * ioctls, while an image file or block device is served with positional reads and writes of
 * 512-byte sectors. Every served transfer first passes through admit(), which, under the Controls
 * mutex, traces the call, applies injected faults and reports latency; transfer() can also
 * serialise writes to log their data. Controls is a lazily built singleton: it is filled from
 * CARDDRV_CONTROL on first use and changed by the in-process setters or reset().
 */
#include "carddrv.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "devroot.h"

namespace carddrv {

namespace {

struct ActiveFault {
  Fault fault;
  int seen = 0;
};

struct Controls {
  std::mutex mu;
  bool loaded = false;
  std::vector<ActiveFault> faults;
  uint32_t latency_us = 0;
  bool force_ro = false;
  bool fail_roget = false;
  bool direct = false;
  bool keep_trace = false;
  std::string trace_file;
  std::vector<TraceEntry> trace;
  bool write_log = false;
  std::vector<WriteRecord> writes;
};

// Held across a logged write and its log entry, so that the log's order is
// the order in which the card took the writes.
std::mutex write_log_mutex;

Controls& controls() {
  static Controls c;
  return c;
}

bool parseFault(const std::string& text, Fault* f) {
  // <r|w|rw>:<first>-<last>:<errno>[:after=<n>][:short]
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop bound lets a trailing ':' yield an empty last part. "w:100-199:28:after=2" gives a
  // write-only fault on sectors 100 to 199 that returns errno 28 from the third overlapping call
  // on.
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() < 3) return false;
  // A mode with neither letter sets both flags false, so the fault matches no call.
  f->reads = parts[0].find('r') != std::string::npos;
  f->writes = parts[0].find('w') != std::string::npos;
  unsigned long first = 0, last = 0;
  if (sscanf(parts[1].c_str(), "%lu-%lu", &first, &last) != 2) return false;
  f->first = static_cast<uint32_t>(first);
  f->last = static_cast<uint32_t>(last);
  f->error = atoi(parts[2].c_str());
  for (size_t i = 3; i < parts.size(); ++i) {
    if (parts[i].rfind("after=", 0) == 0) f->after = atoi(parts[i].c_str() + 6);
    if (parts[i] == "short") f->partial = true;
  }
  return true;
}

// Reads CARDDRV_CONTROL once; the caller holds the mutex.
void load(Controls& c) {
  if (c.loaded) return;
  c.loaded = true;
  // A daemon serves the card for days: only test runs keep the trace in memory.
  c.keep_trace = getenv("DASHCAM_TEST") != nullptr;
  const char* env = getenv("CARDDRV_CONTROL");
  if (env == nullptr) return;
  std::string text = env;
  size_t start = 0;
  // Empty or unknown items are skipped, as is a fail= item that does not parse.
  while (start < text.size()) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) semi = text.size();
    std::string item = text.substr(start, semi - start);
    start = semi + 1;
    if (item.rfind("fail=", 0) == 0) {
      Fault f;
      if (parseFault(item.substr(5), &f)) c.faults.push_back({f, 0});
    } else if (item.rfind("latency=", 0) == 0) {
      c.latency_us = static_cast<uint32_t>(strtoul(item.c_str() + 8, nullptr, 10));
    } else if (item.rfind("trace=", 0) == 0) {
      c.trace_file = item.substr(6);
    } else if (item == "ro=1") {
      c.force_ro = true;
    } else if (item == "roget=fail") {
      c.fail_roget = true;
    } else if (item == "direct=1") {
      c.direct = true;
    }
  }
}

// Records the call and decides whether it fails. Returns the number of
// sectors to transfer before failing (count when it does not fail) and sets
// *error.
uint32_t admit(char op, uint32_t first, uint32_t count, int* error, uint32_t* latency) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  load(c);
  // Every call is traced, even one later rejected on bounds or a read-only descriptor, since admit
  // runs first.
  if (c.keep_trace) c.trace.push_back({op, first, count});
  if (!c.trace_file.empty()) {
    // Opened per call; a file that cannot be opened drops the line silently.
    if (FILE* fp = fopen(c.trace_file.c_str(), "a")) {
      fprintf(fp, "%c %u %u\n", op, first, count);
      fclose(fp);
    }
  }
  *latency = c.latency_us;
  *error = 0;
  // Latency is handed back, not slept, so the sleep happens after the mutex is released. end is
  // 64-bit so first plus count cannot wrap.
  uint64_t end = static_cast<uint64_t>(first) + count;  // one past the last
  for (ActiveFault& af : c.faults) {
    const Fault& f = af.fault;
    if ((op == 'R' && !f.reads) || (op == 'W' && !f.writes)) continue;
    if (count == 0 || end <= f.first || first > f.last) continue;
    // seen counts only calls that overlap the range, and a zero-sector call never faults. The
    // first fault that overlaps and is past its after count decides.
    if (af.seen++ < f.after) continue;
    *error = f.error;
    // With partial, a request for sectors 90 to 109 against a fault starting at 100 transfers 10
    // sectors, then fails; a request starting at or inside the range transfers none.
    if (f.partial && f.first > first) return f.first - first;
    return 0;
  }
  return count;
}

bool isCharDevice(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

int sectorCount(int fd, uint64_t* count) {
  uint64_t bytes = 0;
  // Bytes past the last full sector are not counted: a 1000-byte image holds 1 sector.
  if (sizeBytes(fd, &bytes) != 0) return -1;
  *count = bytes / kSectorSize;
  return 0;
}

constexpr size_t kDirectAlign = 4096;
constexpr size_t kBounceSize = 1u << 20;

// Positional read or write; `fl` holds the descriptor's status flags. With
// O_DIRECT a caller buffer that is not page-aligned goes through an aligned
// per-thread buffer; a file system that refuses direct I/O at this offset
// turns O_DIRECT off for the descriptor.
ssize_t positional(int fd, int fl, bool write, char* buf, size_t len, off_t off) {
  auto io = [&](char* p, size_t n) { return write ? pwrite(fd, p, n, off) : pread(fd, p, n, off); };
  if (fl < 0 || (fl & O_DIRECT) == 0) return io(buf, len);
  ssize_t r;
  if (reinterpret_cast<uintptr_t>(buf) % kDirectAlign == 0) {
    r = io(buf, len);
  } else {
    struct Bounce {
      void* p = nullptr;
      ~Bounce() { free(p); }
    };
    // One aligned buffer per thread, allocated on first use and freed at thread exit, so threads
    // never share it.
    thread_local Bounce bounce;
    if (bounce.p == nullptr && posix_memalign(&bounce.p, kDirectAlign, kBounceSize) != 0) {
      bounce.p = nullptr;
      errno = ENOMEM;
      return -1;
    }
    auto* b = static_cast<char*>(bounce.p);
    // At most 1 MiB passes through the bounce buffer per call; transferOnce's loop issues the rest
    // after the short count.
    size_t n = len < kBounceSize ? len : kBounceSize;
    if (write) memcpy(b, buf, n);
    r = io(b, n);
    if (r > 0 && !write) memcpy(buf, b, static_cast<size_t>(r));
  }
  // The retry uses the caller's buffer with O_DIRECT already cleared on the descriptor, so later
  // transfers read the new flags and take the plain path.
  if (r < 0 && errno == EINVAL && fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0) return io(buf, len);
  return r;
}

int transferOnce(int fd, bool write, SectorRequest* req);

bool writeLogOn() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.write_log;
}

int transfer(int fd, bool write, SectorRequest* req) {
  if (!write || !writeLogOn()) return transferOnce(fd, write, req);
  std::lock_guard<std::mutex> serial(write_log_mutex);
  int done = transferOnce(fd, write, req);
  // Only sectors actually written are recorded, so a partial write logs partial data and a failed
  // one logs nothing.
  if (done > 0) {
    const auto* p = static_cast<const uint8_t*>(req->buffer);
    WriteRecord rec{req->sector, std::vector<uint8_t>(p, p + static_cast<size_t>(done) * kSectorSize)};
    Controls& c = controls();
    std::lock_guard<std::mutex> lock(c.mu);
    // Rechecked under c.mu because the log may have been switched off while the write ran.
    if (c.write_log) c.writes.push_back(std::move(rec));
  }
  return done;
}

int transferOnce(int fd, bool write, SectorRequest* req) {
  uint32_t latency = 0;
  int error = 0;
  uint32_t allowed = admit(write ? 'W' : 'R', req->sector, req->count, &error, &latency);
  if (latency != 0) std::this_thread::sleep_for(std::chrono::microseconds(latency));
  const int fl = fcntl(fd, F_GETFL);
  if (write) {
    // A descriptor opened read-only takes no writes; if fcntl failed this check is skipped.
    if (fl >= 0 && (fl & O_ACCMODE) == O_RDONLY) {
      errno = EROFS;
      return -1;
    }
  }
  uint64_t total = 0;
  if (sectorCount(fd, &total) != 0) return -1;
  uint32_t n = allowed;
  // On a 1000-sector image, 20 sectors at 990 transfer 10 and return 10 with errno EIO; any
  // request at 1000 or beyond returns -1 with EIO.
  if (static_cast<uint64_t>(req->sector) >= total) {
    n = 0;
    if (error == 0) error = EIO;
  } else if (static_cast<uint64_t>(req->sector) + n > total) {
    n = static_cast<uint32_t>(total - req->sector);
    if (error == 0) error = EIO;
  }
  uint32_t done = 0;
  auto* buf = static_cast<char*>(req->buffer);
  while (done < n) {
    size_t len = static_cast<size_t>(n - done) * kSectorSize;
    off_t off = (static_cast<off_t>(req->sector) + done) * kSectorSize;
    ssize_t r = positional(fd, fl, write, buf + static_cast<size_t>(done) * kSectorSize, len, off);
    if (r < 0) {
      // A signal interrupt retries the chunk. Any other error before the first sector returns -1
      // with that errno, and after some sectors reports the partial count.
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      error = errno;
      break;
    }
    if (r == 0) {
      if (error == 0) error = EIO;
      break;
    }
    done += static_cast<uint32_t>(r / kSectorSize);
    // A byte count that is not whole sectors keeps only the whole ones and ends with EIO.
    if (r % kSectorSize != 0) {
      if (error == 0) error = EIO;
      break;
    }
  }
  if (done < req->count && error == 0) error = EIO;
  if (error != 0) {
    errno = error;
    // A partial transfer returns its count with errno set; only a transfer of nothing returns -1.
    return done == 0 ? -1 : static_cast<int>(done);
  }
  return static_cast<int>(done);
}

}  // namespace

int open(const std::string& device_path, int flags) {
  bool direct = false;
  {
    Controls& c = controls();
    std::lock_guard<std::mutex> lock(c.mu);
    load(c);
    direct = c.direct;
  }
  std::string path = devroot::path(device_path);
  if (direct) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_DIRECT);
    // EINVAL means the file system refused O_DIRECT, so the open is retried without it; any other
    // result is returned as is.
    if (fd >= 0 || errno != EINVAL) return fd;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC);
}

int close(int fd) { return ::close(fd); }

int ioctl(int fd, unsigned long request, void* arg) {
  if (isCharDevice(fd)) return ::ioctl(fd, request, arg);
  switch (request) {
    case kWriteSectors:
      return transfer(fd, true, static_cast<SectorRequest*>(arg));
    case kReadSectors:
      return transfer(fd, false, static_cast<SectorRequest*>(arg));
    case kGetSectors: {
      uint64_t count = 0;
      if (sectorCount(fd, &count) != 0) return -1;
      // Sector numbers are 32-bit: a larger card shows its first 2^32 - 1.
      *static_cast<uint32_t*>(arg) = count > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(count);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

int readOnly(const std::string& device_path, int fd, int* ro) {
  {
    Controls& c = controls();
    std::lock_guard<std::mutex> lock(c.mu);
    load(c);
    // fail_roget is checked first, so with both set the query fails.
    if (c.fail_roget) {
      errno = EIO;
      return -1;
    }
    if (c.force_ro) {
      *ro = 1;
      return 0;
    }
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) return -1;
  // Off block devices, a mapped path that cannot be accessed for writing, for any reason, counts
  // as read-only.
  if (S_ISBLK(st.st_mode)) return ::ioctl(fd, BLKROGET, ro);
  *ro = access(devroot::path(device_path).c_str(), W_OK) == 0 ? 0 : 1;
  return 0;
}

int sizeBytes(int fd, uint64_t* bytes) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISBLK(st.st_mode)) return ::ioctl(fd, BLKGETSIZE64, bytes);
  *bytes = static_cast<uint64_t>(st.st_size);
  return 0;
}

void addFault(const Fault& fault) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  // Loading first puts faults from CARDDRV_CONTROL ahead of this one, and admit applies the first
  // overlapping fault.
  load(c);
  c.faults.push_back({fault, 0});
}

void setLatencyUs(uint32_t usec) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  // Loading first keeps a later first load from overwriting this setting with the CARDDRV_CONTROL
  // value.
  load(c);
  c.latency_us = usec;
}

void setForceReadOnly(bool on) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  load(c);
  c.force_ro = on;
}

void setFailReadOnlyQuery(bool on) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  load(c);
  c.fail_roget = on;
}

std::vector<TraceEntry> trace() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.trace;
}

void clearTrace() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.trace.clear();
}

void setWriteLog(bool on) {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.write_log = on;
  if (on) c.writes.clear();
}

std::vector<WriteRecord> writeLog() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.writes;
}

size_t writeLogSize() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.writes.size();
}

void reset() {
  Controls& c = controls();
  std::lock_guard<std::mutex> lock(c.mu);
  c.write_log = false;
  c.writes.clear();
  c.faults.clear();
  c.latency_us = 0;
  c.force_ro = false;
  c.fail_roget = false;
  c.direct = false;
  c.trace_file.clear();
  c.trace.clear();
  // Clearing loaded makes load re-read the environment, including whether DASHCAM_TEST keeps the
  // in-memory trace.
  c.loaded = false;
  load(c);
}

}  // namespace carddrv
