// Helpers shared by the board device classes and their fakes.
#pragma once
#include <map>
#include <string>

namespace board {

// open(2) of a board node through the device root. Inside a root only a
// plain stand-in file may be opened: a character device there is refused
// with EPERM, so no host node is ever driven by a test.
int open_node(const std::string& device_path, int flags);

// Operations of a fake that were told to fail, each with its errno.
class FailSet {
 public:
  void set(const std::string& op, int err) { fail_[op] = err; }
  // True (with errno set) when op was told to fail.
  bool failing(const std::string& op) const;

 private:
  std::map<std::string, int> fail_;
};

}  // namespace board
