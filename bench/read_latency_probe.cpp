// Read latency of a mounted file system, as percentiles in microseconds.
//   read_latency_probe open DIR ROUNDS     open + first byte of every file of DIR
//   read_latency_probe random FILE COUNT   4 KiB reads at random 4 KiB offsets
// Reads use O_DIRECT where the file system takes it, so that every read
// reaches the file system instead of the page cache; the offsets come from a
// fixed seed, the same for every file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// O_DIRECT when taken, plain reads otherwise; says which.
int openForReading(const std::string& path, bool* direct) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
  *direct = fd >= 0;
  if (fd < 0) fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0 && !*direct) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return fd;
}

void report(const char* what, std::vector<double>& us, bool direct) {
  if (us.empty()) {
    printf("%s: no samples\n", what);
    return;
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
  printf("%s: n=%zu p50=%.1f us p99=%.1f us max=%.1f us%s\n", what, us.size(), at(0.50), at(0.99), us.back(),
         direct ? "" : " (page cache, O_DIRECT refused)");
}

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

std::unique_ptr<char, FreeDeleter> alignedBuffer() {
  void* p = nullptr;
  if (posix_memalign(&p, 4096, 4096) != 0) return nullptr;
  return std::unique_ptr<char, FreeDeleter>(static_cast<char*>(p));
}

int openLatency(const std::string& dir, int rounds) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* de = readdir(d))
      if (de->d_name[0] != '.') names.push_back(dir + "/" + de->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  auto buf = alignedBuffer();
  std::vector<double> us;
  bool direct = true;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& name : names) {
      bool d = false;
      auto t0 = Clock::now();
      UniqueFd fd(openForReading(name, &d));
      if (fd.get() < 0 || pread(fd.get(), buf.get(), 4096, 0) < 1) {
        perror(name.c_str());
        return 1;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      direct = direct && d;
    }
  }
  report("open+first byte", us, direct);
  return 0;
}

int randomLatency(const std::string& path, int count) {
  bool direct = false;
  UniqueFd fd(openForReading(path, &direct));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_size < 4096) {
    perror(path.c_str());
    return 1;
  }
  auto buf = alignedBuffer();
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int64_t> page(0, st.st_size / 4096 - 1);
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    off_t off = static_cast<off_t>(page(rng) * 4096);
    auto t0 = Clock::now();
    if (pread(fd.get(), buf.get(), 4096, off) != 4096) {
      perror("pread");
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report("random 4 KiB read", us, direct);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || atoi(argv[3]) <= 0) {
    fprintf(stderr, "usage: read_latency_probe open DIR ROUNDS | random FILE COUNT\n");
    return 2;
  }
  if (strcmp(argv[1], "open") == 0) return openLatency(argv[2], atoi(argv[3]));
  if (strcmp(argv[1], "random") == 0) return randomLatency(argv[2], atoi(argv[3]));
  fprintf(stderr, "read_latency_probe: unknown mode \"%s\"\n", argv[1]);
  return 2;
}
