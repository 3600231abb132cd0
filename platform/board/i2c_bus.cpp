#include "i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "devnode.h"
#include "devroot.h"

namespace board {

namespace {

class NodeI2cBus : public I2cBus {
 public:
  int open(const std::string& device_path) override {
    int fd = devnode::open(device_path, O_RDWR);
    if (fd < 0 || !devroot::active()) return fd;
    // Inside a device root only a plain stand-in file may be opened; its
    // ioctls fail, so the bus has no devices.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EPERM;
      return -1;
    }
    return fd;
  }
  int set_slave(int fd, int addr) override { return ::ioctl(fd, I2C_SLAVE, addr); }
  ssize_t write(int fd, const uint8_t* buf, size_t len) override {
    if (devroot::active()) return no_device();
    return ::write(fd, buf, len);
  }
  ssize_t read(int fd, uint8_t* buf, size_t len) override {
    if (devroot::active()) return no_device();
    return ::read(fd, buf, len);
  }
  int probe(int fd, int addr) override {
    struct i2c_msg msg{};
    msg.addr = static_cast<__u16>(addr);
    msg.flags = 0;
    msg.len = 0;
    msg.buf = nullptr;
    struct i2c_rdwr_ioctl_data data{};
    data.msgs = &msg;
    data.nmsgs = 1;
    return ::ioctl(fd, I2C_RDWR, &data) < 0 ? -1 : 0;
  }
  int close(int fd) override { return ::close(fd); }

 private:
  static ssize_t no_device() {
    errno = ENXIO;
    return -1;
  }
};

NodeI2cBus node_bus;
// Shared by every caller of i2c(); set_i2c changes it for the whole process.
I2cBus* current = &node_bus;

// The only descriptor the fake hands out. Its other calls refuse any other number with EBADF, and
// that check comes before any failure the fake was told to produce.
constexpr int kFakeFd = 1019;

}  // namespace

I2cBus& i2c() { return *current; }
void set_i2c(I2cBus* bus) { current = bus != nullptr ? bus : &node_bus; }

bool FakeI2cBus::failing(const std::string& op) {
  auto it = fail_.find(op);
  if (it == fail_.end()) return false;
  errno = it->second;
  return true;
}

int FakeI2cBus::open(const std::string& device_path) {
  log.push_back({"open", -1, {}});
  opened_path = device_path;
  if (failing("open")) return -1;
  ++open_count;
  return kFakeFd;
}

int FakeI2cBus::set_slave(int fd, int addr) {
  log.push_back({"slave", addr, {}});
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (failing("slave")) return -1;
  slave_ = addr;
  return 0;
}

ssize_t FakeI2cBus::write(int fd, const uint8_t* buf, size_t len) {
  // Logged before any check, so failed and rejected writes appear too, under the current slave (-1
  // before set_slave).
  log.push_back({"write", slave_, std::vector<uint8_t>(buf, buf + len)});
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (failing("write")) return -1;
  auto dev = devices_.find(slave_);
  if (dev == devices_.end()) return errno = ENXIO, -1;
  if (len == 0) return 0;
  uint8_t reg = buf[0];
  // Register indexes wrap at 256: writing {0xFE, 1, 2, 3} stores 1 at 0xFE, 2 at 0xFF and 3 at
  // 0x00, and leaves the pointer at 0xFE.
  for (size_t i = 1; i < len; ++i) dev->second[static_cast<uint8_t>(reg + i - 1)] = buf[i];
  pointer_[slave_] = reg;
  return static_cast<ssize_t>(len);
}

ssize_t FakeI2cBus::read(int fd, uint8_t* buf, size_t len) {
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (failing("read")) {
    log.push_back({"read", slave_, {}});
    return -1;
  }
  auto dev = devices_.find(slave_);
  if (dev == devices_.end()) {
    log.push_back({"read", slave_, {}});
    return errno = ENXIO, -1;
  }
  // The pointer is never advanced, so two reads in a row return the same bytes; an address that
  // was never written reads from register 0.
  uint8_t reg = pointer_[slave_];
  for (size_t i = 0; i < len; ++i) buf[i] = dev->second[static_cast<uint8_t>(reg + i)];
  log.push_back({"read", slave_, std::vector<uint8_t>(buf, buf + len)});
  return static_cast<ssize_t>(len);
}

int FakeI2cBus::probe(int fd, int addr) {
  log.push_back({"probe", addr, {}});
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (failing("probe")) return -1;
  return devices_.count(addr) != 0 ? 0 : (errno = ENXIO, -1);
}

int FakeI2cBus::close(int fd) {
  log.push_back({"close", -1, {}});
  // Counted even when the descriptor is wrong or close was told to fail.
  ++close_count;
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (failing("close")) return -1;
  return 0;
}

}  // namespace board
