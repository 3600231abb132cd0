/*
 * Replaces files whole. replace writes the data into a sibling temporary with write_all, fsyncs it
 * and closes it. It then renames the temporary over the target, and sync_folder_of fsyncs the
 * parent folder so the rename itself lasts.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace wholefile {
namespace {

constexpr char kTempSuffix[] = ".new";

}  // namespace

bool write_all(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that returns zero bytes would make the loop spin forever, so it fails with EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void sync_folder_of(const std::string& host_path) {
  const size_t slash = host_path.find_last_of('/');
  // For example, "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.ok()) ::fsync(d.get());
}

int replace(const std::string& host_path, const void* data, size_t length) {
  const std::string temp = host_path + kTempSuffix;
  bool whole;
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok()) return -1;
    whole = write_all(fd.get(), data, length) && ::fsync(fd.get()) == 0;
  }
  if (!whole || ::rename(temp.c_str(), host_path.c_str()) != 0) {
    // errno is saved first because unlink may overwrite the cause that is being reported.
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return -2;
  }
  sync_folder_of(host_path);
  return 0;
}

}  // namespace wholefile
