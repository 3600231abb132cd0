// The serial ports as PTY pairs: a program opens the tree's node, sets it up
// as its UART and talks to the test at the far end.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "devnode.h"
#include "pty_port.h"
#include <gtest/gtest.h>

using testsupport::DeviceTree;
using testsupport::PtyPort;

namespace {

// As the GPS and external-link modules open their port: raw, 8 bits, no
// parity check, non-blocking.
int open_uart(const std::string& node, speed_t speed) {
  int fd = devnode::open(node, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct termios t{};
  if (tcgetattr(fd, &t) != 0) return close(fd), -1;
  cfmakeraw(&t);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag = IGNPAR;
  t.c_cc[VTIME] = 1;
  t.c_cc[VMIN] = 1;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 || tcflush(fd, TCIFLUSH) != 0 ||
      tcsetattr(fd, TCSANOW, &t) != 0)
    return close(fd), -1;
  return fd;
}

std::string read_some(int fd, size_t n) {
  std::string out;
  for (int i = 0; i < 200 && out.size() < n; ++i) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

TEST(SerialPort, BytesCrossBothWaysUnchanged) {
  struct Case {
    const char* node;
    speed_t speed;
  };
  for (const Case& c : {Case{"/dev/ttyS2", B9600}, Case{"/dev/ttyS2", B115200}, Case{"/dev/ttyS0", B115200}}) {
    SCOPED_TRACE(c.node);
    DeviceTree tree;
    PtyPort port(tree, c.node);
    ASSERT_TRUE(port.ok());
    int fd = open_uart(c.node, c.speed);
    ASSERT_GE(fd, 0);
    // NMEA with its line ends, then a UBX packet with bytes a terminal would
    // take for control characters (XOFF, CR, NUL).
    const std::string nmea = "$GPRMC,164623.00,A,3733.12345,N,12701.54321,E,0.0,,190421,,,A*6B\r\n";
    const std::string nav_pvt("\xB5\x62\x01\x07\x5C\x00\x13\x0D\x00\x11\x03\x7F", 12);
    ASSERT_TRUE(port.send(nmea + nav_pvt));
    EXPECT_EQ(read_some(fd, nmea.size() + nav_pvt.size()), nmea + nav_pvt);
    // What the module sends: the MON-VER poll.
    const std::string mon_ver("\xB5\x62\x0A\x04\x00\x00\x0E\x34", 8);
    ASSERT_EQ(write(fd, mon_ver.data(), mon_ver.size()), static_cast<ssize_t>(mon_ver.size()));
    EXPECT_EQ(port.receive(mon_ver.size()), mon_ver);
    close(fd);
  }
}

TEST(SerialPort, PortOpensAgainAfterAClose) {
  DeviceTree tree;
  PtyPort port(tree, "/dev/ttyS2");
  for (int round = 0; round < 2; ++round) {
    int fd = open_uart("/dev/ttyS2", B9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(port.send("$GNGGA\n"));
    EXPECT_EQ(read_some(fd, 7), "$GNGGA\n");
    close(fd);
  }
}

TEST(SerialPort, MissingPortDoesNotOpen) {
  DeviceTree tree;
  EXPECT_LT(devnode::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
}

}  // namespace
