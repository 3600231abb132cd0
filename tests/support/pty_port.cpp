/*
 * Opens a raw PTY pair, makes the tree's device path a symbolic link to the slave's name, and
 * keeps both ends open until destruction. send writes to the master until every byte is taken, and
 * receive polls the master in 10 ms steps.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

PtyPort::PtyPort(const DeviceTree& tree, const std::string& device_path) {
  // Raw from the start: no echo, no line editing before the program sets
  // its own modes.
  struct termios raw{};
  cfmakeraw(&raw);
  char name[128] = {};
  // On failure both descriptors become -1, so ok() is false and no link is made.
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    master_ = slave_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slave_name_ = name;
  link_ = tree.path(device_path);
  ::unlink(link_.c_str());
  if (::symlink(slave_name_.c_str(), link_.c_str()) != 0) ADD_FAILURE() << "cannot link " << link_;
}

PtyPort::~PtyPort() {
  if (!link_.empty()) ::unlink(link_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyPort::send(const std::string& bytes) const {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
    // EINTR retries the write; a write of zero bytes or an error returns false with some bytes
    // possibly already sent.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

std::string PtyPort::receive(size_t n, int wait_ms) const {
  std::string out;
  const int step_ms = 10;
  // The loop counts poll steps, not elapsed time: with wait_ms 2000 it polls at most 201 times for
  // 10 ms each. Reads are capped at the bytes still wanted, so at most n bytes come back.
  for (int waited = 0; out.size() < n && waited <= wait_ms; waited += step_ms) {
    struct pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, step_ms) <= 0 || (p.revents & POLLIN) == 0) continue;
    char buf[512];
    ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace testsupport
