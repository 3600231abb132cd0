/*
 * Parses a path, a read size and a loop count, opens devroot::path of the path read-only, then
 * times loops of one random seek and one read each. Offsets are drawn with rand(), seeded from the
 * wall-clock seconds, and stay below file size minus read size. Each loop prints its offset in
 * decimal and hex, with the seek and read times in microseconds from the monotonic clock.
 */
#include "fuse_readtest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "devroot.h"

namespace fuse_readtest {

namespace {

long long nowUs() {
  timespec t{};
  clk::gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int run(int argc, char** argv) {
  // The usage line prints on every run, before the arguments are checked.
  printf("USAGE: %s <fuse mounted file path> <read size> <read loop#>\n", argv[0]);
  fflush(stdout);
  if (argc < 4) return 1;
  timespec wall{};
  clk::gettime(CLOCK_REALTIME, &wall);
  srand(static_cast<unsigned>(wall.tv_sec));
  // strtol has no end check, so text that isn't a number parses as 0 and the check below rejects
  // it.
  int loops = static_cast<int>(strtol(argv[3], nullptr, 10));
  if (loops <= 0) {
    fprintf(stderr, "invalid loop count: %d\n", loops);
    return 1;
  }
  int size = static_cast<int>(strtol(argv[2], nullptr, 10));
  if (size <= 0) {
    fprintf(stderr, "invalid read size: %d\n", size);
    return 1;
  }
  void* buffer = malloc(static_cast<size_t>(size));
  if (buffer == nullptr) {
    int e = errno;
    fprintf(stderr, "malloc(%d) error: %d(%s)\n", size, e, strerror(e));
    return 1;
  }
  int fd = open(devroot::path(argv[1]).c_str(), O_RDONLY);
  if (fd < 0) {
    int e = errno;
    fprintf(stderr, "file open error: %d(%s)\n", e, strerror(e));
    free(buffer);
    return 1;
  }
  // Zeroed first: a failed fstat reads as an empty file.
  struct stat st;
  memset(&st, 0, sizeof st);
  fstat(fd, &st);
  // For example, a 10000-byte file with a read size of 4096 gives a span of 5904, so offsets run
  // from 0 to 5903 and each read ends inside the file.
  long long span = static_cast<long long>(st.st_size) - size;
  if (span <= 0) {
    // No offset can be drawn below it.
    fprintf(stderr, "file too small: %lld bytes, read size %d\n", static_cast<long long>(st.st_size), size);
    close(fd);
    free(buffer);
    return 1;
  }
  printf("\"%s\" file size %lld bytes\n", argv[1], static_cast<long long>(st.st_size));
  printf("reading %d bytes, %d times...\n", size, loops);
  for (int n = 0; n < loops; ++n) {
    long long offset = static_cast<long long>(rand()) % span;
    long long t0 = nowUs();
    lseek(fd, offset, SEEK_SET);
    // t1 and t2 are taken back to back, so the seek time is t1-t0 and the read time is t3-t2.
    long long t1 = nowUs();
    long long t2 = nowUs();
    ssize_t got = read(fd, buffer, static_cast<size_t>(size));
    (void)got;  // a short read counts the same
    long long t3 = nowUs();
    printf("[%d] offset %12lld(0x%12llx) seek %3lld, read %8lld usec\n", n, offset,
           static_cast<unsigned long long>(offset), t1 - t0, t3 - t2);
  }
  fflush(stdout);
  close(fd);
  free(buffer);
  return 0;
}

}  // namespace fuse_readtest
