// The first I2C bus behind one device class. Programs go through
// board::i2c(); the default device opens the node through the device root
// and, with a root set, never touches a character device (host SMBus
// adapters must not see our transfers). Tests install FakeI2cBus.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board {

class I2cBus {
 public:
  virtual ~I2cBus() = default;
  // Descriptor, or -1 with errno.
  virtual int open(const std::string& device_path) = 0;
  // Selects the slave of the following reads and writes (I2C_SLAVE).
  virtual int set_slave(int fd, int addr) = 0;
  // One transfer each; the count, or -1 with errno.
  virtual ssize_t write(int fd, const uint8_t* buf, size_t len) = 0;
  virtual ssize_t read(int fd, uint8_t* buf, size_t len) = 0;
  // Zero-length combined transfer to addr (I2C_RDWR); 0 when it answers.
  virtual int probe(int fd, int addr) = 0;
  virtual int close(int fd) = 0;
};

I2cBus& i2c();
// Installs bus (nullptr: back to the node device). Not owned.
void set_i2c(I2cBus* bus);

// Fake bus: devices are 256-byte register files by address. A write sets
// the register pointer from its first byte and stores the rest from there;
// a read returns bytes from the pointer on. Every transfer is logged with
// its bytes, and any operation can be made to fail.
class FakeI2cBus : public I2cBus {
 public:
  struct Transfer {
    std::string op;  // "open", "slave", "write", "read", "probe", "close"
    int addr = -1;
    std::vector<uint8_t> bytes;
  };

  void add_device(int addr) { devices_[addr]; }
  std::array<uint8_t, 256>& regs(int addr) { return devices_[addr]; }
  // op as in Transfer.
  void fail(const std::string& op, int err) { fail_[op] = err; }

  int open(const std::string& device_path) override;
  int set_slave(int fd, int addr) override;
  ssize_t write(int fd, const uint8_t* buf, size_t len) override;
  ssize_t read(int fd, uint8_t* buf, size_t len) override;
  int probe(int fd, int addr) override;
  int close(int fd) override;

  std::vector<Transfer> log;
  std::string opened_path;
  int open_count = 0;
  int close_count = 0;

 private:
  bool failing(const std::string& op);
  std::map<int, std::array<uint8_t, 256>> devices_;
  std::map<int, uint8_t> pointer_;
  std::map<std::string, int> fail_;
  int slave_ = -1;
};

}  // namespace board
