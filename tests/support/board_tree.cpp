/*
 * Builds a model's board in a fresh device tree and hands the watchdog, I2C and RTC fakes to the
 * board layer while the tree lives; the destructor takes the hooks back so that later code never
 * reaches destroyed fakes.
 */
#include "board_tree.h"

#include <unistd.h>

#include "node_table.h"

namespace testsupport {

BoardTree::BoardTree(int model) : model_(model) {
  // A failed layout is only reported, so construction goes on and the fakes are still installed.
  if (board::lay_out(model, root()) != 0) ADD_FAILURE() << "board nodes not laid out under " << root();
  board::fill_idle_registers(i2c);
  board::set_watchdog(&watchdog);
  board::set_i2c(&i2c);
  board::set_rtc(&rtc);
}

BoardTree::~BoardTree() {
  board::set_watchdog(nullptr);
  board::set_i2c(nullptr);
  board::set_rtc(nullptr);
}

void BoardTree::set(const std::string& device_path, const std::string& text) const {
  if (board::board_set(device_path, text) != 0) ADD_FAILURE() << "cannot set " << device_path;
}

void BoardTree::remove(const std::string& device_path) const { ::unlink(path(device_path).c_str()); }

void BoardTree::remove_card() const {
  remove("/dev/mmcblk0p1");
  remove("/dev/mmcblk0");
}

}  // namespace testsupport
