// A serial port of the board ("/dev/ttyS2" GPS, "/dev/ttyS0" external link)
// as a PTY pair: the tree's node is a symbolic link to the slave, which a
// program opens through devnode::open and configures as it would the UART
// (termios calls succeed, the baud rate is ignored); the test holds the
// master and plays the far end.
#pragma once
#include <string>

#include "device_tree.h"

namespace testsupport {

class PtyPort {
 public:
  PtyPort(const DeviceTree& tree, const std::string& device_path);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }
  // Bytes for the program to receive; false when not all were written.
  bool send(const std::string& bytes) const;
  // What the program sent: waits up to wait_ms for n bytes and returns what
  // arrived by then.
  std::string receive(size_t n, int wait_ms = 2000) const;

 private:
  int master_ = -1;
  int slave_ = -1;  // held so the master never sees a hang-up between opens
  std::string slave_name_;
  std::string link_;
};

}  // namespace testsupport
