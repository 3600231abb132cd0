// A test tool's body run in a child process on a device tree: standard
// input is a pty slave (keys come from its master), standard output and
// error go to files of the tree, and the media platform stand-in in the
// child keeps its journal and control file in the tree.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "device_tree.h"

namespace tooltest {

struct ToolResult {
  int code = -1;  // exit code, or -1 when the child did not exit
  std::string out;
  std::string err;
  std::vector<std::string> journal;
};

class ToolProcess {
 public:
  explicit ToolProcess(testsupport::DeviceTree& tree);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Runs `body` in the child after the control lines were applied there.
  // `menu` is the text the tool prints before each key read.
  void start(const std::function<int()>& body, const std::vector<std::string>& controls = {},
             const std::string& menu = "[Menu]");
  // Sends one key byte once the tool waits for it: its menu printed once
  // more than keys sent so far, and the terminal in raw mode (raw mode
  // flushes what came before). False when it never waited.
  bool key(char c);
  // Waits until the standard output holds `text` at least `count` times.
  bool waitOut(const std::string& text, size_t count = 1);
  bool waitJournal(const std::string& text, size_t count = 1);
  // A line appended to the stand-in's control file (tailed every 20 ms).
  void control(const std::string& line);
  void signal(int sig);
  // Waits for the exit (the child has a guard alarm) and collects.
  ToolResult finish();

  std::string out() const;
  std::vector<std::string> journal() const;

 private:
  bool waitFor(const std::function<bool()>& done);

  testsupport::DeviceTree& tree_;
  pid_t pid_ = -1;
  int master_ = -1;
  size_t keys_ = 0;
  std::string menu_;
};

size_t countOf(const std::string& text, const std::string& what);
size_t countOf(const std::vector<std::string>& lines, const std::string& what);
// Index of the first line holding `text` from `from` on, or -1.
int lineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0);
bool has(const std::vector<std::string>& lines, const std::string& text);

}  // namespace tooltest
