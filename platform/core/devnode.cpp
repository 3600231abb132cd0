/*
 * Gatekeeper for opening device nodes: refuses any test run without a device root, maps the path
 * into the root, rejects results outside it, and opens with close-on-exec.
 */
#include "devnode.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "devroot.h"

namespace devnode {

// An empty DASHCAM_TEST counts as unset.
bool refused() {
  const char* t = std::getenv("DASHCAM_TEST");
  return t != nullptr && *t != '\0' && !devroot::active();
}

int open(const std::string& device_path, int flags, int mode) {
  if (refused()) {
    errno = EPERM;
    return -1;
  }
  std::string p = devroot::path(device_path);
  if (!devroot::inside(p)) {
    errno = EPERM;
    return -1;
  }
  return ::open(p.c_str(), flags | O_CLOEXEC, mode);
}

void guard_or_exit(const char* program) {
  if (refused()) {
    fprintf(stderr, "%s: refusing to run under test without DEVICE_ROOT\n", program);
    std::exit(2);
  }
}

}  // namespace devnode
