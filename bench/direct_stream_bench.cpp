// Two recording streams through the daemon's direct path against raw
// positional writes of the same bytes to the same card image, in one run.
// Run by bench/direct_stream_bench.sh (DEVICE_ROOT names the tree whose
// /mnt/extsd is mounted by plix.fuse).
//   bench_direct_streams IMAGE MIB_PER_STREAM RECORD_SECONDS
// Replay mode (bench/plixperf_bench.sh): 1 MiB positional writes into the
// image at the byte offsets of a file (hexadecimal, one a line), synced;
// O_DIRECT with DIRECT=1.
//   bench_direct_streams replay IMAGE OFFSETS
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devroot.h"
#include "direct_client.h"
#include "plix_ioctl.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Queued bytes of both request lists, sampled through the mount.
class QueueProbe {
 public:
  explicit QueueProbe(const std::string& mount) { fd_ = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY); }
  ~QueueProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint64_t queued() {
    plix::PLIXQueueStatus s = status(false);
    return static_cast<uint64_t>(s.normal_bytes) + s.event_bytes;
  }
  // With `restart` a new statistics window begins after the reading.
  plix::PLIXQueueStatus status(bool restart) {
    plix::PLIXQueueStatus s{};
    s.reset = restart ? 1 : 0;
    if (fd_ >= 0) ioctl(fd_, plix::PLIX_IOCTL_GET_DIRECT_QSTATUS, &s);
    return s;
  }

 private:
  int fd_ = -1;
};

// Waits until every request sent before has run: a size query of a file
// that is not open is answered with op 4 once the queue reaches it.
bool drain(directclient::Client* client) {
  if (!client->realSize(999999)) return false;
  directclient::Response r;
  return client->receive(&r, 600000);
}

int replay(const std::string& image, const std::string& list, bool direct_io) {
  std::vector<off_t> offsets;
  if (FILE* fp = fopen(list.c_str(), "r")) {
    unsigned long long v;
    while (fscanf(fp, "%llx", &v) == 1) offsets.push_back(static_cast<off_t>(v));
    fclose(fp);
  }
  void* mem = nullptr;
  if (offsets.empty() || posix_memalign(&mem, 4096, 1 << 20) != 0) {
    fprintf(stderr, "no offsets in %s\n", list.c_str());
    return 1;
  }
  std::unique_ptr<char, decltype(&free)> owner(static_cast<char*>(mem), &free);
  memset(mem, 0x5A, 1 << 20);
  int img = ::open(image.c_str(), O_RDWR | (direct_io ? O_DIRECT : 0));
  if (img < 0) {
    perror(image.c_str());
    return 1;
  }
  auto t0 = Clock::now();
  for (off_t o : offsets)
    if (pwrite(img, mem, 1 << 20, o) != (1 << 20)) {
      perror("pwrite");
      ::close(img);
      return 1;
    }
  fdatasync(img);
  auto t1 = Clock::now();
  ::close(img);
  double s = seconds(t0, t1);
  printf("replay: %zu writes of 1 MiB%s in %.3f s: %.1f MB/s\n", offsets.size(), direct_io ? " (O_DIRECT)" : "", s,
         offsets.size() * 1.048576 / s);
  return 0;
}

bool directIo() {
  const char* direct_env = getenv("DIRECT");
  return direct_env != nullptr && strcmp(direct_env, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "replay") == 0) return replay(argv[2], argv[3], directIo());
  if (argc != 4) {
    fprintf(stderr, "usage: bench_direct_streams IMAGE MIB_PER_STREAM RECORD_SECONDS\n"
                    "       bench_direct_streams replay IMAGE OFFSETS\n");
    return 2;
  }
  const std::string image = argv[1];
  const uint64_t mib = strtoull(argv[2], nullptr, 10);
  const int record_s = atoi(argv[3]);
  const std::string mount = devroot::path("/mnt/extsd");
  // DIRECT=1: the raw writes bypass the page cache, as the daemon's card
  // driver stand-in does with CARDDRV_CONTROL=direct=1.
  const bool direct_io = directIo();
  void* frame_mem = nullptr;
  if (posix_memalign(&frame_mem, 4096, 1 << 20) != 0) return 1;
  std::unique_ptr<char, decltype(&free)> frame_owner(static_cast<char*>(frame_mem), &free);
  struct {
    char* p;
    char* data() const { return p; }
    char& operator[](size_t i) const { return p[i]; }
    size_t size() const { return 1 << 20; }
  } frame{static_cast<char*>(frame_mem)};
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 131 + 7);

  directclient::Client client;
  if (!client.connect()) {
    fprintf(stderr, "no direct path\n");
    return 1;
  }
  QueueProbe probe(mount);

  // Recording rates: 30 frames a second, front 4 MB/s and rear 2 MB/s.
  int32_t front = client.createFile("/mnt/extsd/front_rec.mp4", 0);
  int32_t rear = client.createFile("/mnt/extsd/rear_rec.mp4", 0);
  if (front < 3 || rear < 3) {
    fprintf(stderr, "create failed: %d %d\n", front, rear);
    return 1;
  }
  const size_t kFront = 4000000 / 30, kRear = 2000000 / 30;
  int64_t front_off = 0, rear_off = 0;
  uint64_t first_second_max = 0, last_second_max = 0, record_max = 0;
  auto t0 = Clock::now();
  for (int tick = 0; tick < record_s * 30; ++tick) {
    client.write(front, front_off, frame.data(), kFront);
    client.write(rear, rear_off, frame.data(), kRear);
    front_off += kFront;
    rear_off += kRear;
    uint64_t q = probe.queued();
    record_max = std::max(record_max, q);
    if (tick < 30) first_second_max = std::max(first_second_max, q);
    if (tick >= (record_s - 1) * 30) last_second_max = std::max(last_second_max, q);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds((tick + 1) * 33333));
  }
  client.close(front);
  client.close(rear);
  drain(&client);
  printf("recording rates (front 4 MB/s, rear 2 MB/s, %d s): queue max %.1f KiB, first second %.1f KiB, "
         "last second %.1f KiB\n",
         record_s, record_max / 1024.0, first_second_max / 1024.0, last_second_max / 1024.0);

  // Full speed: 128 KiB writes, two front writes for each rear one.
  const size_t kChunk = 128 * 1024;
  const uint64_t front_bytes = mib << 20, rear_bytes = front_bytes / 2;
  front = client.createFile("/mnt/extsd/front_full.mp4", 0);
  rear = client.createFile("/mnt/extsd/rear_full.mp4", 0);
  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> full_max{0};
  std::thread sampler([&] {
    QueueProbe p(mount);
    while (sampling.load()) {
      uint64_t q = p.queued();
      if (q > full_max.load()) full_max = q;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  probe.status(true);
  auto d0 = Clock::now();
  front_off = rear_off = 0;
  while (static_cast<uint64_t>(front_off) < front_bytes) {
    for (int k = 0; k < 2; ++k) {
      client.write(front, front_off, frame.data(), kChunk);
      front_off += kChunk;
    }
    if (static_cast<uint64_t>(rear_off) < rear_bytes) {
      client.write(rear, rear_off, frame.data(), kChunk);
      rear_off += kChunk;
    }
  }
  client.close(front);
  client.close(rear);
  drain(&client);
  int img = ::open(image.c_str(), O_RDWR | (direct_io ? O_DIRECT : 0));
  if (img < 0) {
    perror(image.c_str());
    return 1;
  }
  fdatasync(img);
  auto d1 = Clock::now();
  plix::PLIXQueueStatus daemon = probe.status(false);
  sampling = false;
  sampler.join();
  const double total = static_cast<double>(front_bytes + rear_bytes);
  double direct = total / 1e6 / seconds(d0, d1);

  // The same bytes, the same write sizes, as positional writes to the end
  // of the image (free clusters), then synced.
  off_t end = lseek(img, 0, SEEK_END);
  off_t raw_front = end - static_cast<off_t>(front_bytes + rear_bytes) - (64 << 20);
  off_t raw_rear = raw_front + static_cast<off_t>(front_bytes);
  auto r0 = Clock::now();
  uint64_t f = 0, r = 0;
  while (f < front_bytes) {
    for (int k = 0; k < 2; ++k, f += kChunk)
      if (pwrite(img, frame.data(), kChunk, raw_front + static_cast<off_t>(f)) != static_cast<ssize_t>(kChunk))
        return 1;
    if (r < rear_bytes) {
      if (pwrite(img, frame.data(), kChunk, raw_rear + static_cast<off_t>(r)) != static_cast<ssize_t>(kChunk))
        return 1;
      r += kChunk;
    }
  }
  fdatasync(img);
  auto r1 = Clock::now();
  ::close(img);
  double raw = total / 1e6 / seconds(r0, r1);
  if (direct_io) printf("O_DIRECT on both sides (raw writes and the daemon's card driver stand-in)\n");
  printf("full speed, %.0f MiB (front %llu MiB, rear %llu MiB, 128 KiB writes): direct path %.1f MB/s, "
         "raw image %.1f MB/s, ratio %.2f, queue max %.1f MiB\n",
         total / 1048576.0, static_cast<unsigned long long>(mib), static_cast<unsigned long long>(mib / 2), direct,
         raw, direct / raw, full_max.load() / 1048576.0);
  // Words 8 and 9: bytes the worker wrote into files and the time it spent.
  printf("daemon side: %.1f MB/s inside the file writes (%u MiB in %u ms of %.0f ms)\n",
         daemon.wr_ms > 0 ? daemon.wr_bytes / 1e3 / daemon.wr_ms : 0.0, daemon.wr_bytes >> 20, daemon.wr_ms,
         seconds(d0, d1) * 1e3);
  return 0;
}
