// The board's kernel nodes as plain files in a device tree: which nodes a
// model has and their idle levels (a powered car with the ignition on, keys
// released, lamps off), and the one way tests and flows drive an input.
// Programs read and write these nodes as on the board; only the stand-in
// tools and the test kit use this module.
#pragma once
#include <string>
#include <vector>

#include "i2c_bus.h"

namespace board {

struct Node {
  std::string path;  // device path
  std::string text;  // content at idle
  // A symbolic link to `text` (relative to the node's folder) instead of a file.
  bool link = false;
};

// Board variants of the model numbers (unknown numbers behave as model 1).
bool has_display(int model);
bool has_rear_camera(int model);
bool has_usb_wifi(int model);

// Sysfs value node of a GPIO line.
std::string gpio_value_path(int line);

// Every node of the model, in a fixed order.
std::vector<Node> idle_nodes(int model);

// Writes idle_nodes(model) under root (an existing folder other than "/").
// An existing symbolic link at a node's place is left alone: the card image
// and the serial-port stand-ins are links. 0, or -1 with errno.
int lay_out(int model, const std::string& root);

// Replaces the node at a device path whole (made when missing), so a program
// reading it at the same moment sees the old or the new text, never a mix.
// Needs a device root: the host's own nodes are never written. 0, or -1
// with errno.
int board_set(const std::string& device_path, const std::string& text);

// I2C devices of the board and their registers at idle.
constexpr int kPmicAddr = 0x34;
constexpr int kPmicRegWorkMode = 0x01;
constexpr int kPmicRegTempHigh = 0x5E;
constexpr int kPmicRegTempLow = 0x5F;
constexpr int kGsensorAddr = 0x19;
constexpr int kGsensorRegTemp = 0x08;
// Fills the PMIC (35.0 degrees) and the G-sensor (25.0 degrees).
void fill_idle_registers(FakeI2cBus& bus);

}  // namespace board
