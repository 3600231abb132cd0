#include "board_node.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "devnode.h"
#include "devroot.h"

namespace board {

namespace {

// True when the existing path, links followed, lies inside the device root.
bool resolves_inside_root(const std::string& mapped) {
  char node[PATH_MAX], root[PATH_MAX];
  if (::realpath(mapped.c_str(), node) == nullptr || ::realpath(devroot::root().c_str(), root) == nullptr)
    return false;
  const std::string n = node, r = root;
  return r == "/" || (n.size() > r.size() && n.compare(0, r.size(), r) == 0 && n[r.size()] == '/');
}

}  // namespace

int open_node(const std::string& device_path, int flags) {
  if (devroot::active()) {
    // Opening alone can start a device (a watchdog), so look first; and the
    // stand-ins write into their file, which must be the tree's own.
    struct stat st{};
    const std::string p = devroot::path(device_path);
    if (::stat(p.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !resolves_inside_root(p))) {
      errno = EPERM;
      return -1;
    }
  }
  int fd = devnode::open(device_path, flags);
  if (fd < 0 || !devroot::active()) return fd;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int append_line(int fd, const std::string& line) {
  if (::lseek(fd, 0, SEEK_END) < 0) return -1;
  ssize_t w = ::write(fd, line.data(), line.size());
  if (w != static_cast<ssize_t>(line.size())) {
    if (w >= 0) errno = EIO;
    return -1;
  }
  return 0;
}

bool FailSet::failing(const std::string& op) const {
  auto it = fail_.find(op);
  if (it == fail_.end()) return false;
  errno = it->second;
  return true;
}

}  // namespace board
