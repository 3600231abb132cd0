/*
 * Drives the hardware watchdog and bus-0 I2C transfers through board wrappers, and sets power-chip
 * rails by running the board's i2c tool. The watchdog functions share Wdt_Fd, which
 * WatchDog_Open_fd fills and WatchDog_termination closes after writing the magic close byte; the
 * SIGINT handler installed by WatchDog_signal_start reaches that path. The I2C helpers share
 * i2cFd: the OpenFd_and_... pair opens bus 0, runs i2c_read or i2c_write and closes it, while
 * i2c_scan and i2c_exist use whatever descriptor i2cFd holds at the time. Rail setters check the
 * millivolts against a per-rail table, compute a register value and log the request either way.
 */
#include "util_devices.h"

#include <linux/watchdog.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "i2c_bus.h"
#include "log_line.h"
#include "runner.h"
#include "watchdog_dev.h"

int Wdt_Fd = -1;
int i2cFd = -1;

namespace {

// Sizes the frame in i2c_write: one register byte followed by up to ten data bytes.
constexpr int kMaxI2cData = 10;
constexpr int kPmicAddr = 0x34;

// Flushes after each message so it appears at once even when stdout is buffered.
void say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

}  // namespace

int WatchDog_Open_fd() {
  Wdt_Fd = board::watchdog().open("/dev/watchdog");
  if (Wdt_Fd < 0) say("Watchdog device not enabled.\n");
  return Wdt_Fd;
}

// Works on the fd argument, not Wdt_Fd. Only ops that fill line print; 'a' and unknown ops print
// nothing.
int WatchDog_Set_Value(char op, int value, int fd) {
  board::WatchdogDevice& wd = board::watchdog();
  char line[160];
  line[0] = '\0';
  int arg = 0;
  switch (op) {
    case 'a':
      wd.request(fd, board::WdtReq::KeepAlive, &arg);
      break;
    case 'b':
      // A nonzero boot status from the driver is reported as a watchdog reset.
      if (wd.request(fd, board::WdtReq::GetBootStatus, &arg) == 0)
        snprintf(line, sizeof line, "Last boot is caused by: %s.\n", arg != 0 ? "Watchdog" : "Power-On-Reset");
      else
        snprintf(line, sizeof line, "WDIOC_GETBOOTSTATUS errno '%s'\n", strerror(errno));
      break;
    case 'd':
      // WDIOS_DISABLECARD and WDIOS_ENABLECARD are option flags of the Linux watchdog set-options
      // request.
      arg = WDIOS_DISABLECARD;
      if (wd.request(fd, board::WdtReq::SetOptions, &arg) == 0)
        snprintf(line, sizeof line, "Watchdog card disabled.\n");
      else
        snprintf(line, sizeof line, "WDIOS_DISABLECARD errno '%s'\n", strerror(errno));
      break;
    case 'e':
      arg = WDIOS_ENABLECARD;
      if (wd.request(fd, board::WdtReq::SetOptions, &arg) == 0)
        snprintf(line, sizeof line, "Watchdog card enabled.\n");
      else
        snprintf(line, sizeof line, "WDIOS_ENABLECARD errno '%s'\n", strerror(errno));
      break;
    case 't':
      arg = value;
      if (wd.request(fd, board::WdtReq::SetTimeout, &arg) == 0)
        snprintf(line, sizeof line, "Watchdog timeout set to %u seconds.\n", static_cast<unsigned>(arg));
      else
        snprintf(line, sizeof line, "WDIOC_SETTIMEOUT errno '%s'\n", strerror(errno));
      break;
    default:
      break;
  }
  if (line[0] != '\0') say(line);
  return 0;
}

int WatchDog_keep_alive(int fd) {
  int dummy = 0;
  return board::watchdog().request(fd, board::WdtReq::KeepAlive, &dummy);
}

void WatchDog_termination(int /*signal*/) {
  board::WatchdogDevice& wd = board::watchdog();
  // "V" is the Linux watchdog magic-close character; errno is saved before close so the reported
  // code belongs to the write.
  ssize_t w = wd.write(Wdt_Fd, "V", 1);
  int err = errno;
  wd.close(Wdt_Fd);
  if (w != 1) {
    char line[80];
    snprintf(line, sizeof line, "\nStopping watchdog ticks failed (%d)...\n", err);
    say(line);
  } else {
    say("\nStopping watchdog ticks...\n");
  }
  // Ends the program with status 0 whether or not the magic close succeeded.
  std::exit(0);
}

// Replaces any earlier SIGINT handler; the argument is ignored.
void WatchDog_signal_start(int) { std::signal(SIGINT, WatchDog_termination); }

int i2c_read(int addr, unsigned char reg, unsigned char* buf, int size) {
  board::I2cBus& bus = board::i2c();
  // The slave address is set before each transfer, and a negative size fails before the bus is
  // touched.
  if (size < 0 || bus.set_slave(i2cFd, addr) < 0) return -1;
  // Writes the register pointer first, then reads size bytes from it, so buf must hold size bytes.
  if (bus.write(i2cFd, &reg, 1) != 1) return -1;
  if (bus.read(i2cFd, buf, static_cast<size_t>(size)) != size) return -1;
  return 1;
}

int i2c_write(int addr, unsigned char reg, const unsigned char* data, int len) {
  // Counts are checked before the bus is touched, since out holds at most kMaxI2cData data bytes.
  if (len < 0 || len > kMaxI2cData) return -1;
  board::I2cBus& bus = board::i2c();
  if (bus.set_slave(i2cFd, addr) < 0) return -1;
  unsigned char out[kMaxI2cData + 1];
  out[0] = reg;
  if (len > 0) memcpy(out + 1, data, static_cast<size_t>(len));
  // Succeeds only when the whole frame, register plus data, goes out in one write.
  return bus.write(i2cFd, out, static_cast<size_t>(len) + 1) == len + 1 ? 1 : -1;
}

int I2c_0_OpenFd_and_Read_Data_Close(int addr, unsigned char reg, unsigned char* buf, int size) {
  board::I2cBus& bus = board::i2c();
  i2cFd = bus.open("/dev/i2c-0");
  if (i2cFd < 0) return -1;
  int r = i2c_read(addr, reg, buf, size);
  bus.close(i2cFd);
  return r;
}

int I2c_0_OpenFd_and_Write_Data_Close(int addr, unsigned char reg, unsigned char* data, int /*len*/) {
  board::I2cBus& bus = board::i2c();
  i2cFd = bus.open("/dev/i2c-0");
  if (i2cFd < 0) return -1;
  int r = i2c_write(addr, reg, data, 1);
  bus.close(i2cFd);
  return r;
}

int i2c_scan() {
  board::I2cBus& bus = board::i2c();
  printf("fd = %x\n", static_cast<unsigned>(i2cFd));
  int found = 0;
  // Probes the full 7-bit address range 0..127 and counts each responding address.
  for (int addr = 0; addr < 128; ++addr) {
    if (bus.probe(i2cFd, addr) == 0) {
      printf("Find Device I2C Addr = 0x%x\n", static_cast<unsigned>(addr));
      ++found;
    }
  }
  printf("Found %d I2C Device(s)\n", found);
  fflush(stdout);
  return found;
}

int i2c_exist(int addr) {
  if (board::i2c().probe(i2cFd, addr) == 0) {
    say("Find Device!!\n");
    return 1;
  }
  say("Can't find devices!!\n");
  return -1;
}

namespace {

// Runs the board tool for one rail when mV is in its table, then logs.
int set_rail(int reg, int mV, int value, bool known, const char* log_fmt) {
  // An mV outside the rail's table skips the tool call but still logs and returns 0.
  if (known) {
    runner::systemf("/system/bin/i2c 0 write 0x%02X 0x%02X 0x%02X", kPmicAddr, reg, value);
  }
  Log_Line(log_fmt, mV);
  return 0;
}

bool in(int mV, std::initializer_list<int> table) {
  for (int v : table)
    if (v == mV) return true;
  return false;
}

}  // namespace

int Set_PMIC_Voltage__dcdc2_core_1v2(int mV) {
  bool known = in(mV, {1150, 1200, 1250, 1275, 1300, 1325, 1350});
  // Example: 1250 mV gives (1250 - 700) / 25 = 22, written as 0x16.
  return set_rail(0x23, mV, (mV - 700) / 25, known, "[v3start] voltage dcdc2 = %dmV \r\n");
}

int Set_PMIC_Voltage__dcdc3_sys_3v3(int mV) {
  bool known = in(mV, {2800, 2900, 3000, 3100, 3200, 3300});
  // Example: 3300 mV gives (3300 - 700) / 25 = 104, written as 0x68.
  return set_rail(0x27, mV, (mV - 700) / 25, known, "[v3start] voltage dcdc3 = %dmV \r\n");
}

int Set_PMIC_Voltage__ldo3_cam_2v8(int mV) {
  bool known = in(mV, {2800, 2900, 3000, 3100, 3200, 3300});
  return set_rail(0x29, mV, (mV - 700) / 25, known, "[v3start] voltage ldo3  = %dmV \r\n");
}

int Set_PMIC_Voltage__ldo4_cam_1v8(int mV) {
  // This rail uses fixed codes instead of the formula; any other mV yields 0, which marks it
  // unknown so nothing is written.
  int value = mV == 1600 ? 0xC4 : mV == 1700 ? 0xC5 : mV == 1800 ? 0xC6 : 0;
  return set_rail(0x28, mV, value, value != 0, "[v3start] voltage ldo4  = %dmV \r\n");
}

// Each call logs its rail, including any that is skipped.
void Set_PMIC_Voltage__Ldo_DcDc_V3() {
  Set_PMIC_Voltage__dcdc2_core_1v2(1250);
  Set_PMIC_Voltage__dcdc3_sys_3v3(3300);
  Set_PMIC_Voltage__ldo3_cam_2v8(3000);
  Set_PMIC_Voltage__ldo4_cam_1v8(1800);
}

void Set_PMIC_Voltage__Ldo_DcDc_Y8() {
  Set_PMIC_Voltage__dcdc2_core_1v2(1300);
  Set_PMIC_Voltage__dcdc3_sys_3v3(3300);
  Set_PMIC_Voltage__ldo3_cam_2v8(3000);
  Set_PMIC_Voltage__ldo4_cam_1v8(1800);
}
