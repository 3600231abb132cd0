/*
 * Guards access to the one-byte command file. openChecked opens the devroot-mapped path without
 * following links or blocking, then hands back the descriptor only for a regular file owned by the
 * effective user. getChar and putChar each open the file, use offset 0 and close it again, so no
 * descriptor is held between polls. refuse logs only once per run of refusals, and any successful
 * open clears refused_logged_.
 */
#include "command_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Log.h"
#include "devroot.h"
#include "unique_fd.h"

namespace record_test {

namespace {
constexpr uint32_t kLogApp = 0x80000;
constexpr mode_t kCommandFileMode = 0600;
}  // namespace

CommandFile::CommandFile(const char* device_path) : device_path_(device_path) {}

void CommandFile::refuse(const char* why) {
  if (refused_logged_) return;
  refused_logged_ = true;
  __tlog(kLogApp, "APP", __func__, "record_test", __LINE__, "%s refused: %s\r\n", device_path_, why);
}

int CommandFile::openChecked(int flags) {
  std::string path = devroot::path(device_path_);
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kCommandFileMode);
  if (fd < 0) {
    // A missing file is the normal idle state, so only other open errors are logged as a refusal.
    if (errno != ENOENT) refuse(strerror(errno));
    return -1;
  }
  // UniqueFd closes the descriptor on each refusal path below; release passes it to the caller
  // only after both checks hold.
  UniqueFd owner(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refuse("not a regular file");
    return -1;
  }
  if (st.st_uid != geteuid()) {
    refuse("owned by another user");
    return -1;
  }
  refused_logged_ = false;
  return owner.release();
}

int CommandFile::getChar() {
  UniqueFd fd(openChecked(O_RDONLY));
  if (!fd.ok()) return -1;
  unsigned char c = 0;
  ssize_t n = pread(fd.get(), &c, 1, 0);
  return n == 1 ? c : static_cast<int>(n);
}

bool CommandFile::putChar(char c) {
  UniqueFd fd(openChecked(O_WRONLY | O_CREAT));
  if (!fd.ok()) return false;
  return pwrite(fd.get(), &c, 1, 0) == 1;
}

}  // namespace record_test
