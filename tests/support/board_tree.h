// A device tree with a model's board: the node set of board::idle_nodes at
// idle levels, and the in-process fakes of the watchdog, the first I2C bus
// (PMIC and G-sensor registers filled) and the real-time clock installed for
// the tree's lifetime.
#pragma once
#include <string>

#include "device_tree.h"
#include "i2c_bus.h"
#include "rtc_dev.h"
#include "watchdog_dev.h"

namespace testsupport {

class BoardTree : public DeviceTree {
 public:
  explicit BoardTree(int model);
  ~BoardTree();

  int model() const { return model_; }
  // Replaces a node whole (board::board_set): how tests drive inputs.
  void set(const std::string& device_path, const std::string& text) const;
  void remove(const std::string& device_path) const;
  // Takes the card out: both card nodes go.
  void remove_card() const;

  board::FakeWatchdog watchdog;
  board::FakeI2cBus i2c;
  board::FakeRtc rtc;

 private:
  int model_;
};

}  // namespace testsupport
