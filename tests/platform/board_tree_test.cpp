// The board's node set per model, the levels it starts at, and how its
// nodes behave when programs and tests write them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board_tree.h"
#include "model_table.h"
#include "node_table.h"
#include "runner.h"
#include "util_files.h"
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::BoardTree;
using testsupport::DeviceTree;

namespace {

constexpr const char* kAbsent = nullptr;

std::string gpio(int line) { return board::gpio_value_path(line); }

TEST(BoardTree, ModelsHaveTheirNodesAtIdleLevels) {
  struct Case {
    int model;
    std::string node;
    const char* text;  // kAbsent: no such node
  };
  const Case cases[] = {
      // Keys released (active low) on the model's lines.
      {1, gpio(34), "1"}, {1, gpio(35), "1"}, {1, gpio(36), "1"},
      {2, gpio(36), "1"}, {2, gpio(34), "1"},
      {3, gpio(201), "1"}, {8, gpio(201), "1"}, {8, gpio(35), kAbsent}, {8, gpio(36), kAbsent},
      // Lamps and brake off (active low); model 8 has none.
      {1, gpio(96), "1"}, {1, gpio(98), "1"}, {3, gpio(196), "1"}, {7, gpio(44), "1"},
      {3, gpio(96), kAbsent}, {8, gpio(96), kAbsent}, {8, gpio(44), kAbsent},
      // Ignition on (low), power present, switch in position 1.
      {1, gpio(71), "0"}, {8, gpio(71), "0"}, {3, gpio(72), "1"}, {2, gpio(130), "0"}, {2, gpio(131), "1"},
      // Rear camera plugged only where the model has one.
      {1, gpio(70), "1"}, {3, gpio(70), "1"}, {2, gpio(70), "0"}, {6, gpio(70), "0"},
      // Outputs off.
      {1, gpio(45), "0"}, {3, gpio(68), "0"}, {5, gpio(205), "0"}, {1, gpio(37), "0"}, {1, gpio(152), "0"},
      // ADC and G-sensor: display boards on iio:device2 and input3.
      {3, "/sys/bus/iio/devices/iio:device2/in_voltage1_raw", "1500"},
      {3, "/sys/bus/iio/devices/iio:device2/in_voltage0_raw", "3400"},
      {3, "/sys/bus/iio/devices/iio:device2/events/in_voltage1_adc_en", "0"},
      {3, "/sys/bus/iio/devices/iio:device1/in_voltage1_raw", kAbsent},
      {1, "/sys/bus/iio/devices/iio:device1/in_voltage1_raw", "1500"},
      {1, "/sys/bus/iio/devices/iio:device1/events/in_voltage0_adc_en", "0"},
      {3, "/sys/class/input/input3/value", "0 0 1024"}, {1, "/sys/class/input/input2/value", "0 0 1024"},
      {1, "/sys/class/input/input2/delay", "0"}, {1, "/sys/class/input/input3/enable", kAbsent},
      // Display, radio, rear-camera decoder, network counters.
      {3, "/sys/class/backlight/lcd0/brightness", "0"}, {1, "/sys/class/backlight/lcd0/brightness", kAbsent},
      {1, "/sys/class/rfkill/rfkill1/state", "1"},
      {3, "/sys/devices/tp2825/cvstd", "720p30"}, {1, "/proc/tp2825_videoloss", "0"},
      {2, "/sys/devices/tp2825/cvstd", kAbsent},
      // Card present; the USB Wi-Fi module only on Wi-Fi models.
      {1, "/dev/mmcblk0", ""}, {1, "/dev/mmcblk0p1", ""}, {3, "/dev/mmcblk0p1", ""},
      {1, "/dev/usbdev1.2", ""}, {5, "/dev/usbdev1.2", ""}, {3, "/dev/usbdev1.2", kAbsent},
      // Stand-ins of the device nodes.
      {8, "/dev/watchdog", ""}, {3, "/dev/i2c-0", ""}, {3, "/dev/rtc0", ""},
  };
  for (const Case& c : cases) {
    BoardTree tree(c.model);
    SCOPED_TRACE("model " + std::to_string(c.model) + " " + c.node);
    if (c.text == kAbsent) {
      EXPECT_FALSE(tree.exists(c.node));
    } else {
      ASSERT_TRUE(tree.exists(c.node));
      EXPECT_EQ(tree.read(c.node), c.text);
    }
  }
}

TEST(BoardTree, NetworkCountersHaveAWlan0LineOnWifiModelsOnly) {
  BoardTree wifi(1), none(3);
  EXPECT_NE(wifi.read("/proc/net/dev").find("\n wlan0: 0 0"), std::string::npos);
  EXPECT_NE(none.read("/proc/net/dev").find("    lo: "), std::string::npos);
  EXPECT_EQ(none.read("/proc/net/dev").find("wlan0"), std::string::npos);
}

TEST(BoardTree, LedNodesFollowTheBoardVariant) {
  struct Case {
    int model;
    std::vector<std::string> leds;
  };
  const Case cases[] = {
      {1, {"adas_blue", "adas_red", "front_blue", "front_red", "gps_blue", "gps_red", "wifi_blue", "wifi_red"}},
      {2, {"adas_blue", "adas_red", "front_blue", "front_red", "gps_blue", "gps_red", "wifi_blue", "wifi_red"}},
      {12, {"adas_blue", "adas_red", "front_blue", "front_red", "gps_blue", "gps_red", "wifi_blue", "wifi_red"}},
      {3, {"front_blue", "front_red", "rec_blue", "rec_red"}},
      {11, {"front_blue", "front_red", "rec_blue", "rec_red"}},
      {6, {"front_blue", "front_red"}},
      {7, {"front_blue", "front_red"}},
      {8, {}},
  };
  for (const Case& c : cases) {
    BoardTree tree(c.model);
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tree.path("/sys/class/leds"), ec)) {
      EXPECT_EQ(tree.read("/sys/class/leds/" + e.path().filename().string() + "/brightness"), "0");
      found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.leds) << "model " << c.model;
  }
}

TEST(BoardTree, BoardVariantsAgreeWithTheModelTable) {
  for (int model = 0; model <= 12; ++model) {
    Set_Use_Model_Type_Define(model);
    EXPECT_EQ(board::has_display(model), Use_LCD_Disp == 1) << model;
    EXPECT_EQ(board::has_rear_camera(model), Set_Rear_2Ch == 1) << model;
    EXPECT_EQ(board::has_usb_wifi(model), Set_Wifi_USB == 1) << model;
  }
}

TEST(BoardTree, NodesKeepTheDeviceSemantics) {
  BoardTree tree(1);
  const std::string led = "/sys/class/leds/gps_red/brightness";
  // A program's write neither creates nor truncates: "0" over "255".
  tree.set(led, "255");
  EXPECT_EQ(sysfs_write(led.c_str(), "0", 1), 1);
  EXPECT_EQ(tree.read(led), "055");
  EXPECT_LT(sysfs_write("/sys/class/leds/rec_red/brightness", "255", 3), 0);
  EXPECT_FALSE(tree.exists("/sys/class/leds/rec_red/brightness"));
  // board_set replaces the node whole.
  tree.set(led, "0");
  EXPECT_EQ(tree.read(led), "0");
  // A GPIO that is not there gives no '1': it reads 0 (active for a key).
  tree.remove(gpio(35));
  EXPECT_NE(sysfs_getchar(gpio(35).c_str()), '1');
  tree.set(gpio(35), "1\n");
  EXPECT_EQ(sysfs_getchar(gpio(35).c_str()), '1');
  // The card goes with both of its nodes.
  tree.remove_card();
  EXPECT_FALSE(tree.exists("/dev/mmcblk0"));
  EXPECT_FALSE(tree.exists("/dev/mmcblk0p1"));
}

TEST(BoardTree, InstallsTheDeviceFakesWithTheBoardRegisters) {
  {
    BoardTree tree(3);
    EXPECT_EQ(&board::watchdog(), &tree.watchdog);
    EXPECT_EQ(&board::i2c(), &tree.i2c);
    EXPECT_EQ(&board::rtc(), &tree.rtc);
    // PMIC 35.0 degrees: (0x70 x 16 + 0x05) - 1447 = 350 tenths.
    EXPECT_EQ(tree.i2c.regs(board::kPmicAddr)[0x5E] * 16 + tree.i2c.regs(board::kPmicAddr)[0x5F] - 1447, 350);
    EXPECT_EQ(tree.i2c.regs(board::kPmicAddr)[0x01], 0x01);
    // G-sensor 25.0 degrees: 4 x 5 + 230 = 250 tenths.
    EXPECT_EQ(static_cast<int8_t>(tree.i2c.regs(board::kGsensorAddr)[0x08]) * 5 + 230, 250);
  }
  // Gone with the tree: the node devices are back.
  EXPECT_EQ(dynamic_cast<board::FakeWatchdog*>(&board::watchdog()), nullptr);
  EXPECT_EQ(dynamic_cast<board::FakeRtc*>(&board::rtc()), nullptr);
}

TEST(BoardTree, SetNeedsADeviceRootAndLayOutNeverTheHostRoot) {
  const char* saved = getenv("DEVICE_ROOT");
  unsetenv("DEVICE_ROOT");
  errno = 0;
  EXPECT_EQ(board::board_set("/sys/class/gpio/gpio71/value", "1"), -1);
  EXPECT_EQ(errno, EPERM);
  if (saved != nullptr) setenv("DEVICE_ROOT", saved, 1);
  EXPECT_EQ(board::lay_out(1, "/"), -1);
  EXPECT_EQ(board::lay_out(1, "/tmp/.."), -1);
  EXPECT_EQ(board::lay_out(1, ""), -1);
}

TEST(BoardTree, LayOutKeepsALinkThatStandsInForANode) {
  DeviceTree tree;
  tree.write("/card.img", "image");
  ASSERT_EQ(symlink("../card.img", tree.path("/dev/mmcblk0").c_str()), 0);
  ASSERT_EQ(board::lay_out(3, tree.root()), 0);
  EXPECT_EQ(tree.read("/dev/mmcblk0"), "image");
  EXPECT_EQ(tree.read("/dev/mmcblk0p1"), "");
  // And laying out again brings every input back to idle.
  ASSERT_EQ(board::board_set(gpio(71), "1"), 0);
  ASSERT_EQ(board::lay_out(3, tree.root()), 0);
  EXPECT_EQ(tree.read(gpio(71)), "0");
}

// The program the flows call, run from the tree as any program is.
TEST(BoardTree, ProgramLaysOutAModelAndSetsANode) {
  DeviceTree tree;
  fs::copy_file(BOARD_TREE_PROGRAM, tree.path("/system/bin/board_tree"));
  std::string out;
  ASSERT_EQ(runner::exec({"/system/bin/board_tree", "3", tree.root()}, false, &out), 0);
  EXPECT_NE(out.find("model 3"), std::string::npos);
  EXPECT_EQ(tree.read(gpio(201)), "1");
  EXPECT_TRUE(tree.exists("/sys/class/leds/rec_red/brightness"));
  ASSERT_EQ(runner::exec({"/system/bin/board_tree", "set", gpio(201), "0"}), 0);
  EXPECT_EQ(tree.read(gpio(201)), "0");
  EXPECT_NE(runner::exec({"/system/bin/board_tree", "x", tree.root()}), 0);
  EXPECT_NE(runner::exec({"/system/bin/board_tree", "3", tree.path("/missing")}), 0);
}

}  // namespace
