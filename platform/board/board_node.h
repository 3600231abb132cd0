// Helpers shared by the board device classes and their fakes.
#pragma once
#include <map>
#include <string>

namespace board {

// open(2) of a board node through the device root. Inside a root only a
// plain stand-in file may be opened: anything else (a character device, or
// a link to one) is refused with EPERM before it is opened, so no host node
// is ever driven by a test.
int open_node(const std::string& device_path, int flags);

// Appends a line to a stand-in file through its descriptor (the in-tree
// stand-ins log their requests this way). 0, or -1 with errno.
int append_line(int fd, const std::string& line);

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
