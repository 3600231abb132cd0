#include "board_node.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "devnode.h"
#include "devroot.h"

namespace board {

int open_node(const std::string& device_path, int flags) {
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

bool FailSet::failing(const std::string& op) const {
  auto it = fail_.find(op);
  if (it == fail_.end()) return false;
  errno = it->second;
  return true;
}

}  // namespace board
