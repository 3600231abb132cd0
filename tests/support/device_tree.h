// A fresh device tree for each test: DEVICE_ROOT points into a temporary
// folder, the runner's journal and answers are reset, and the clock is a
// fake one that tests can set.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class DeviceTree {
 public:
  DeviceTree();
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  const std::string& root() const { return root_; }
  // Mapped path of a device path.
  std::string path(const std::string& device_path) const;
  // Writes a file at a device path, making its folders.
  void write(const std::string& device_path, const std::string& data) const;
  // Reads a file at a device path ("" when missing).
  std::string read(const std::string& device_path) const;
  bool exists(const std::string& device_path) const;
  // Puts an executable shell script at a device path.
  void script(const std::string& device_path, const std::string& body) const;
  // Leaves the tree on disk when the object goes (for a look after a
  // failure).
  void keep() { keep_ = true; }

 private:
  std::string root_;
  std::string saved_root_;
  bool had_root_ = false;
  bool keep_ = false;
};

// Fixture wrapper for tests that want the tree and a fake clock at
// 2024-03-07 08:05:09.042517 local time (monotonic 1000 s).
class DeviceTreeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  DeviceTree* tree() { return tree_.get(); }

 private:
  std::unique_ptr<DeviceTree> tree_;
};

}  // namespace testsupport
