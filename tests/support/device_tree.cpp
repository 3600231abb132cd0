/*
 * Gives each test a private temporary root and points DEVICE_ROOT at it, then restores the
 * previous value and deletes the folder at the end. The runner is reset on both sides of a tree's
 * life. The fixture creates the tree before it fakes the clock, and in TearDown it restores the
 * real clock before the tree goes.
 */
#include "device_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "devroot.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace testsupport {

DeviceTree::DeviceTree() {
  // The previous value, set or unset, is restored by the destructor.
  const char* old = std::getenv("DEVICE_ROOT");
  had_root_ = old != nullptr;
  if (had_root_) saved_root_ = old;
  std::string tmpl = (fs::temp_directory_path() / "devtree-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // root_ stays empty, so the destructor deletes nothing.
    return;
  }
  root_ = made;
  setenv("DEVICE_ROOT", root_.c_str(), 1);
  for (const char* d : {"/data/runs", "/data/etc", "/tmp", "/mnt/extsd", "/system/bin", "/system/app", "/dev", "/proc", "/sys"})
    fs::create_directories(root_ + d);
  runner::reset();
}

DeviceTree::~DeviceTree() {
  runner::reset();
  if (had_root_) setenv("DEVICE_ROOT", saved_root_.c_str(), 1);
  else unsetenv("DEVICE_ROOT");
  std::error_code ec;
  // Skipped when keep() was called or the tree was never made.
  if (!root_.empty() && !keep_) fs::remove_all(root_, ec);
}

std::string DeviceTree::path(const std::string& device_path) const { return root_ + device_path; }

void DeviceTree::write(const std::string& device_path, const std::string& data) const {
  fs::path p = path(device_path);
  // Makes the parent folders, so a write to a path whose folders are missing still succeeds.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::string DeviceTree::read(const std::string& device_path) const {
  std::ifstream in(path(device_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool DeviceTree::exists(const std::string& device_path) const { return fs::exists(path(device_path)); }

void DeviceTree::script(const std::string& device_path, const std::string& body) const {
  write(device_path, "#!/bin/sh\n" + body);
  ::chmod(path(device_path).c_str(), 0755);
}

void DeviceTreeTest::SetUp() {
  tree_ = std::make_unique<DeviceTree>();
  struct tm t{};
  // tm counts years from 1900 and months from 0; tm_isdst of -1 leaves daylight saving to mktime.
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 8;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  clk::fake({mktime(&t), 42517000}, {1000, 0});
}

void DeviceTreeTest::TearDown() {
  clk::real();
  tree_.reset();
}

}  // namespace testsupport
