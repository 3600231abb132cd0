/*
 * Tests the watchdog and I2C helpers through board seams. The fixtures install a FakeWatchdog or
 * FakeI2cBus with board::set_watchdog or board::set_i2c, and the helpers act on the globals Wdt_Fd
 * and i2cFd. Each test checks the printed console text, the fake's call log or register contents,
 * and the return codes. Teardown removes the fake and resets the global descriptor to -1, so no
 * open handle carries into the next test. The PMIC voltage setters are checked through the runner
 * journal of commands, not through the bus.
 */
#include "util_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_tree.h"
#include "i2c_bus.h"
#include "runner.h"
#include "watchdog_dev.h"

namespace {

using testsupport::DeviceTreeTest;
using Calls = std::vector<std::string>;

class Watchdog : public DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    // Install the fake before any helper runs, so WatchDog_Open_fd talks to it instead of the
    // default device.
    board::set_watchdog(&fake);
  }
  void TearDown() override {
    board::set_watchdog(nullptr);
    Wdt_Fd = -1;
    DeviceTreeTest::TearDown();
  }
  // Records each driver call as a string in calls, answers with timeout_reply and boot_status, and
  // can be set to fail one operation with a given errno.
  board::FakeWatchdog fake;
};

TEST_F(Watchdog, ControllerStartSequencePrintsTheDriverAnswers) {
  fake.timeout_reply = 8;  // the driver rounds the request
  testing::internal::CaptureStdout();
  int fd = WatchDog_Open_fd();
  EXPECT_EQ(Wdt_Fd, fd);
  // 'b' reads the boot status, 'd' disables, 't' sets the timeout from the second argument and 'e'
  // enables. 'z' matches none of these: it makes no driver call, prints nothing and still returns
  // 0.
  EXPECT_EQ(WatchDog_Set_Value('b', 0, fd), 0);
  EXPECT_EQ(WatchDog_Set_Value('d', 0, fd), 0);
  // The printed timeout is the driver's answer, 8, not the requested 10.
  EXPECT_EQ(WatchDog_Set_Value('t', 10, fd), 0);
  EXPECT_EQ(WatchDog_Set_Value('e', 0, fd), 0);
  EXPECT_EQ(WatchDog_keep_alive(fd), 0);
  EXPECT_EQ(WatchDog_Set_Value('z', 0, fd), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Last boot is caused by: Power-On-Reset.\n"
            "Watchdog card disabled.\n"
            "Watchdog timeout set to 8 seconds.\n"
            "Watchdog card enabled.\n");
  // The call log shows the order the driver saw, with the keep-alive as its own request after
  // enabling.
  EXPECT_EQ(fake.calls, (Calls{"open /dev/watchdog", "GetBootStatus", "SetOptions 1", "SetTimeout 10",
                               "SetOptions 2", "KeepAlive"}));
  // A different boot status from the fake changes only the cause line that is printed.
  fake.boot_status = 0x20;
  testing::internal::CaptureStdout();
  WatchDog_Set_Value('b', 0, fd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Last boot is caused by: Watchdog.\n");
}

// A failed request prints its request name and the strerror text of the errno, yet
// WatchDog_Set_Value still returns 0; only keep-alive reports failure, with -1.
TEST_F(Watchdog, FailedRequestsPrintTheirErrnoAndStillReturnZero) {
  struct Case {
    const char* op;
    char code;
    const char* want;
  } cases[] = {
      {"GetBootStatus", 'b', "WDIOC_GETBOOTSTATUS errno 'Input/output error'\n"},
      {"SetOptions", 'd', "WDIOS_DISABLECARD errno 'Input/output error'\n"},
      {"SetOptions", 'e', "WDIOS_ENABLECARD errno 'Input/output error'\n"},
      {"SetTimeout", 't', "WDIOC_SETTIMEOUT errno 'Input/output error'\n"},
  };
  int fd = WatchDog_Open_fd();
  for (const Case& c : cases) {
    // Reset the fake and reopen, so the failure set for one case does not carry into the next and
    // fd stays valid.
    fake = board::FakeWatchdog();
    fd = WatchDog_Open_fd();
    fake.fail(c.op, EIO);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WatchDog_Set_Value(c.code, 10, fd), 0) << c.code;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
  fake.fail("KeepAlive", EIO);
  EXPECT_EQ(WatchDog_keep_alive(fd), -1);
}

TEST_F(Watchdog, MissingDeviceIsReported) {
  // A failing open prints one notice, returns -1 and leaves Wdt_Fd at -1.
  fake.fail("open", ENOENT);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WatchDog_Open_fd(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Watchdog device not enabled.\n");
  EXPECT_EQ(Wdt_Fd, -1);
}

TEST_F(Watchdog, TerminationStopsTheTimerWithTheMagicClose) {
  // The block runs in a child process, which installs the fake again before opening. Only exit
  // code 0 is checked; the empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        board::set_watchdog(&fake);
        WatchDog_Open_fd();
        WatchDog_termination(2);
      },
      testing::ExitedWithCode(0), "");
}

// The default device, inside a device root: a plain stand-in file answers,
// a character device (a real node put into the tree) is never opened.
TEST_F(Watchdog, NodeDeviceRefusesCharacterDevicesUnderARoot) {
  // Back to the default device, which resolves the path inside the test's device tree.
  board::set_watchdog(nullptr);
  EXPECT_EQ(board::watchdog().open("/dev/watchdog"), -1);  // absent from the tree
  tree()->write("/dev/watchdog", "");
  int fd = board::watchdog().open("/dev/watchdog");
  ASSERT_GE(fd, 0);
  int status = 7;
  // The plain file answers a boot-status request with 0 and accepts a one-byte write.
  EXPECT_EQ(board::watchdog().request(fd, board::WdtReq::GetBootStatus, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(board::watchdog().write(fd, "V", 1), 1);
  board::watchdog().close(fd);
  // The stand-in file logs each request as a line.
  EXPECT_EQ(tree()->read("/dev/watchdog"), "GetBootStatus\nwrite V\n");

  unlink(tree()->path("/dev/watchdog").c_str());
  // Making a character node needs privileges the test may lack, so the test skips rather than
  // fails.
  if (mknod(tree()->path("/dev/watchdog").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  errno = 0;
  // The default watchdog refuses the node with EPERM, and the default I2C device refuses the same
  // path.
  EXPECT_EQ(board::watchdog().open("/dev/watchdog"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(board::i2c().open("/dev/watchdog"), -1);
}

class I2c : public DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    // Two fake devices; any other address has no device to answer.
    bus.add_device(0x34);
    bus.add_device(0x19);
    board::set_i2c(&bus);
  }
  void TearDown() override {
    board::set_i2c(nullptr);
    i2cFd = -1;
    DeviceTreeTest::TearDown();
  }
  // Returns the bytes of the first "write" in the bus log, or an empty vector when there was none.
  std::vector<uint8_t> writes() const {
    for (const auto& t : bus.log)
      if (t.op == "write") return t.bytes;
    return {};
  }
  board::FakeI2cBus bus;
};

TEST_F(I2c, WriteSendsRegisterAndDataInOneTransfer) {
  // i2c_write uses the global i2cFd, so the test opens the fake bus itself first.
  i2cFd = bus.open("/dev/i2c-0");
  const unsigned char data[] = {0xA1, 0xB2, 0xC3};
  EXPECT_EQ(i2c_write(0x34, 0x23, data, 3), 1);
  EXPECT_EQ(writes(), (std::vector<uint8_t>{0x23, 0xA1, 0xB2, 0xC3}));
  // The first byte is the register and the fake's register advances per data byte: 0x23, 0x24 and
  // 0x25 take 0xA1, 0xB2 and 0xC3.
  EXPECT_EQ(bus.regs(0x34)[0x25], 0xC3);
}

TEST_F(I2c, WriteRefusesMoreThanTenBytes) {
  i2cFd = bus.open("/dev/i2c-0");
  unsigned char data[12] = {};
  struct Case {
    int len;
    int want;
  } cases[] = {{10, 1}, {11, -1}, {12, -1}, {-1, -1}, {0, 1}};
  for (const Case& c : cases) {
    bus.log.clear();
    EXPECT_EQ(i2c_write(0x34, 0x10, data, c.len), c.want) << c.len;
    if (c.want < 0) {
      EXPECT_TRUE(bus.log.empty()) << "nothing may reach the bus for len " << c.len;
    }
  }
}

TEST_F(I2c, WriteFailsOnShortTransferOrMissingDevice) {
  i2cFd = bus.open("/dev/i2c-0");
  unsigned char d = 1;
  EXPECT_EQ(i2c_write(0x50, 0x00, &d, 1), -1);  // nobody at 0x50
  // A device-select step failing with EBUSY also makes the write return -1, even for a present
  // device.
  bus.fail("slave", EBUSY);
  EXPECT_EQ(i2c_write(0x34, 0x00, &d, 1), -1);
}

TEST_F(I2c, OpenReadCloseReadsRegisters) {
  bus.regs(0x34)[0x5E] = 0x12;
  bus.regs(0x34)[0x5F] = 0x34;
  unsigned char buf[2] = {};
  // The helper opens "/dev/i2c-0" itself, reads len bytes from consecutive registers, closes once
  // and returns 1. A missing device or a failed open gives -1.
  EXPECT_EQ(I2c_0_OpenFd_and_Read_Data_Close(0x34, 0x5E, buf, 2), 1);
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(buf[1], 0x34);
  EXPECT_EQ(bus.opened_path, "/dev/i2c-0");
  EXPECT_EQ(bus.close_count, 1);
  EXPECT_EQ(I2c_0_OpenFd_and_Read_Data_Close(0x50, 0x00, buf, 1), -1);
  bus.fail("open", ENOENT);
  EXPECT_EQ(I2c_0_OpenFd_and_Read_Data_Close(0x34, 0x5E, buf, 2), -1);
}

TEST_F(I2c, OpenWriteCloseSendsExactlyOneDataByte) {
  unsigned char data[4] = {0x77, 0x88, 0x99, 0xAA};
  // Only the first data byte follows the register, whatever len says: with 4 bytes given, 0x20 and
  // then 0x77 are sent.
  EXPECT_EQ(I2c_0_OpenFd_and_Write_Data_Close(0x19, 0x20, data, 4), 1);
  EXPECT_EQ(writes(), (std::vector<uint8_t>{0x20, 0x77}));
  EXPECT_EQ(bus.close_count, 1);
}

TEST_F(I2c, ScanAndExistProbeEveryAddress) {
  i2cFd = bus.open("/dev/i2c-0");
  testing::internal::CaptureStdout();
  // i2c_scan returns the device count and prints addresses in ascending order, 0x19 before 0x34,
  // whatever order they were added in. i2c_exist prints a line and returns 1 or -1.
  EXPECT_EQ(i2c_scan(), 2);
  EXPECT_EQ(i2c_exist(0x19), 1);
  EXPECT_EQ(i2c_exist(0x20), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "fd = 3fb\nFind Device I2C Addr = 0x19\nFind Device I2C Addr = 0x34\nFound 2 I2C Device(s)\n"
                 "Find Device!!\nCan't find devices!!\n");
}

TEST_F(I2c, PmicVoltagesRunTheBoardToolOnlyForKnownValues) {
  struct Case {
    int (*set)(int);
    int mV;
    const char* command;  // "" when nothing runs
    const char* log;
  } cases[] = {
      {Set_PMIC_Voltage__dcdc2_core_1v2, 1250, "/system/bin/i2c 0 write 0x34 0x23 0x16", "[v3start] voltage dcdc2 = 1250mV \r\n"},
      {Set_PMIC_Voltage__dcdc2_core_1v2, 1350, "/system/bin/i2c 0 write 0x34 0x23 0x1A", "[v3start] voltage dcdc2 = 1350mV \r\n"},
      {Set_PMIC_Voltage__dcdc2_core_1v2, 1100, "", "[v3start] voltage dcdc2 = 1100mV \r\n"},
      {Set_PMIC_Voltage__dcdc3_sys_3v3, 3300, "/system/bin/i2c 0 write 0x34 0x27 0x68", "[v3start] voltage dcdc3 = 3300mV \r\n"},
      {Set_PMIC_Voltage__dcdc3_sys_3v3, 2800, "/system/bin/i2c 0 write 0x34 0x27 0x54", "[v3start] voltage dcdc3 = 2800mV \r\n"},
      {Set_PMIC_Voltage__ldo3_cam_2v8, 3000, "/system/bin/i2c 0 write 0x34 0x29 0x5C", "[v3start] voltage ldo3  = 3000mV \r\n"},
      {Set_PMIC_Voltage__ldo3_cam_2v8, 2850, "", "[v3start] voltage ldo3  = 2850mV \r\n"},
      {Set_PMIC_Voltage__ldo4_cam_1v8, 1800, "/system/bin/i2c 0 write 0x34 0x28 0xC6", "[v3start] voltage ldo4  = 1800mV \r\n"},
      {Set_PMIC_Voltage__ldo4_cam_1v8, 1600, "/system/bin/i2c 0 write 0x34 0x28 0xC4", "[v3start] voltage ldo4  = 1600mV \r\n"},
      {Set_PMIC_Voltage__ldo4_cam_1v8, 1900, "", "[v3start] voltage ldo4  = 1900mV \r\n"},
  };
  for (const Case& c : cases) {
    runner::clear_journal();
    testing::internal::CaptureStdout();
    c.set(c.mV);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> j = runner::journal();
    // An empty command means the setter has no entry for that voltage: it still logs the value but
    // runs nothing.
    if (*c.command == '\0') {
      EXPECT_TRUE(j.empty()) << c.mV;
    } else {
      EXPECT_EQ(j, (std::vector<std::string>{c.command}));
    }
    // Drop the time prefix, up to and including the first blank, before comparing the log text.
    EXPECT_EQ(out.substr(out.find(' ') + 1), c.log);
  }
  EXPECT_TRUE(bus.log.empty());  // the rails never go through the bus seam
}

TEST_F(I2c, PmicSetsOfTheTwoBoards) {
  // The first board set runs the rails in the order dcdc2, dcdc3, ldo3, ldo4. The second is
  // checked only for its first command, whose dcdc2 value differs from the first set's.
  Set_PMIC_Voltage__Ldo_DcDc_V3();
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{
                                   "/system/bin/i2c 0 write 0x34 0x23 0x16", "/system/bin/i2c 0 write 0x34 0x27 0x68",
                                   "/system/bin/i2c 0 write 0x34 0x29 0x5C", "/system/bin/i2c 0 write 0x34 0x28 0xC6"}));
  runner::clear_journal();
  Set_PMIC_Voltage__Ldo_DcDc_Y8();
  EXPECT_EQ(runner::journal().front(), "/system/bin/i2c 0 write 0x34 0x23 0x18");
}

}  // namespace
