/*
 * Creates state folders, keeps small numbers in text files, and provides thin wrappers for raw
 * file, sysfs and GPIO access plus a verified file move. Device paths go through devroot::path and
 * sysfs nodes through devnode::open, with descriptors wrapped in UniqueFd. Numbers are written
 * with Save_Text_Number_File and read back with Load_Text_Number_File, or with read_text followed
 * by strtol or strtof. The mileage and format-time helpers add short sleeps after each access.
 * ZVDBG_Level is the shared debug level that Init_Value_Util resets to 1.
 */
#include "util_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "devnode.h"
#include "device_file.h"
#include "devroot.h"
#include "log_line.h"
#include "runner.h"
#include "unique_fd.h"
#include "whole_file.h"

std::atomic<int> ZVDBG_Level{1};

namespace {

constexpr int kRearCamPowerGpio = 132;
constexpr const char* kMileageFile = "/data/runs/mileage.txt";
constexpr const char* kFormatFile = "/data/runs/format.txt";

// The check runs on the devroot-mapped path.
bool exists(const char* device_path) { return ::access(devroot::path(device_path).c_str(), F_OK) == 0; }

// Does nothing when the folder already exists; otherwise runs mkdir through the shell and waits
// wait_ms.
void make_folder(const char* device_path, int wait_ms) {
  if (exists(device_path)) return;
  runner::systemf("mkdir %s", device_path);
  clk::sleep_ms(wait_ms);
}

// Reads at most want bytes of a file into a terminated buffer; the count,
// or -1 when it does not open.
int read_text(const char* device_path, char* buf, int want) {
  // buf is left empty when the open fails, and it must hold want + 1 bytes for the terminator.
  buf[0] = '\0';
  UniqueFd fd(::open(devroot::path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  int got = 0;
  // Loops because read may return fewer bytes than asked. It stops at end of file or on an error,
  // keeping what was already read.
  while (got < want) {
    ssize_t r = ::read(fd.get(), buf + got, static_cast<size_t>(want - got));
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  buf[got] = '\0';
  return got;
}

// 31 leaves room for the terminator in the 32-byte buffers; a negative max becomes 0, so nothing
// is read and the loaders return 0.
int clamp_max(int max) { return std::clamp(max, 0, 31); }

}  // namespace

void Init_Value_Util() {
  memset(timePrint, 0, sizeof timePrint);
  ZVDBG_Level = 1;
}

void Init_System_Util() {}

void Make_tmp_run_state() {
  make_folder("/tmp/runs", 1);
  make_folder("/tmp/html", 1);
}

void Make_data_run_state() {
  make_folder("/data/runs", 2);
  make_folder("/data/DrvInfo", 2);
  Log_Line("[v3_util] %s \r\n", __func__);
}

void Make_data_mileage_start() {
  Save_Text_Number_File(kMileageFile, 0);
  clk::sleep_ms(10);
  Log_Line("[v3_util] %s \r\n", __func__);
}

int Load_Gps_Mileage_from_Nand_m() {
  int metres = 0;
  // Returns 0 unless the loader stores a value into metres.
  Load_Text_Number_File(kMileageFile, 9, &metres);
  clk::sleep_ms(1);
  return metres;
}

int Save_Gps_Mileage_to_Nand_m(int metres) {
  Save_Text_Number_File(kMileageFile, metres);
  clk::sleep_ms(10);
  Log_Line("[v3_util] %s mile=%d\r\n", __func__, metres);
  return 0;
}

int Read_data_format_time() {
  int seconds = 0;
  Load_Text_Number_File(kFormatFile, 32, &seconds);
  clk::sleep_ms(1);
  return seconds;
}

int Save_data_format_time() {
  // The clock value is truncated to int before it is stored and returned.
  int now = static_cast<int>(clk::now());
  Save_Text_Number_File(kFormatFile, now);
  clk::sleep_ms(10);
  Log_Line("[v3_util] %s \r\n", __func__);
  return now;
}

int Check_first_format_time() {
  // A file cut while written counts as none: it would keep the periodic
  // format off until the next format.
  int seconds = 0;
  if (Load_Text_Number_File(kFormatFile, 32, &seconds) == 1) return 0;
  Log_Line("[v3_util] no format.txt file. Make it\r");
  Save_data_format_time();
  return 1;
}

int Load_Int_Value_From_Text_File(const char* path, int max) {
  char buf[32];
  int got = read_text(path, buf, clamp_max(max));
  // strtol skips leading blanks and stops at the first non-digit. Example: "  42\n" gives 42. A
  // missing or empty file gives 0.
  return got > 0 ? static_cast<int>(strtol(buf, nullptr, 10)) : 0;
}

int Save_Int_Value_From_Text_File(const char* path, int value) {
  Save_Text_Number_File(path, value);
  return 0;
}

float Load_float_Value__From_Text_File(const char* path, int max) {
  char buf[32];
  int got = read_text(path, buf, clamp_max(max));
  return got > 0 ? strtof(buf, nullptr) : 0.0f;
}

int tmp_write(const char* path, const unsigned char* data, int len) {
  // There is no O_TRUNC, so writing fewer bytes than the file holds leaves the old tail in place.
  // On an open failure the descriptor value itself is returned.
  UniqueFd fd(::open(devroot::path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.ok()) return fd.get();
  return static_cast<int>(::write(fd.get(), data, static_cast<size_t>(std::max(len, 0))));
}

int tmp_read(const char* path, unsigned char* buf, int len) {
  UniqueFd fd(::open(devroot::path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fd.get();
  return static_cast<int>(::read(fd.get(), buf, static_cast<size_t>(std::max(len, 0))));
}

int tmp_putchar(const char* path, int ch) {
  unsigned char b = static_cast<unsigned char>(ch);
  return tmp_write(path, &b, 1);
}

int tmp_getchar(const char* path) {
  unsigned char b = 0;
  int r = tmp_read(path, &b, 1);
  if (r < 0) return r;
  // An empty file reads 0 bytes and gives -1; otherwise the byte is returned as 0..255, so it
  // cannot be mistaken for an error.
  return r == 1 ? b : -1;
}

int tmp_read_1char(const char* path) { return tmp_getchar(path); }

// Both move a single byte: the byte given or one scratch byte. Longer
// counts would run past it.
int fd_open_write(int fd, char ch, int len) {
  if (fd < 0) return 0;
  // Any positive len moves exactly one byte; zero or a negative len issues a zero-length write.
  return static_cast<int>(::write(fd, &ch, len > 0 ? 1 : 0));
}

int fd_open_read(int fd, char ch, int len) {
  if (fd < 0) return 0;
  char scratch = ch;
  return static_cast<int>(::read(fd, &scratch, len > 0 ? 1 : 0));
}

int sysfs_write(const char* path, const char* data, unsigned len) {
  UniqueFd fd(devnode::open(path, O_WRONLY));
  if (!fd.ok()) return fd.get();
  return static_cast<int>(::write(fd.get(), data, len));
}

int sysfs_putchar(const char* path, int ch) {
  char b = static_cast<char>(ch);
  // Returns the character itself on success, or -1.
  return sysfs_write(path, &b, 1) == 1 ? ch : -1;
}

int sysfs_read(const char* path, char* buf, unsigned len) {
  UniqueFd fd(devnode::open(path, O_RDONLY));
  // A failed open gives -1 here, while sysfs_write and sysfs_getchar return the descriptor value.
  if (!fd.ok()) return -1;
  return static_cast<int>(::read(fd.get(), buf, len));
}

int sysfs_getchar(const char* path) {
  UniqueFd fd(devnode::open(path, O_RDONLY));
  if (!fd.ok()) return fd.get();
  unsigned char b = 0;
  ssize_t r = ::read(fd.get(), &b, 1);
  if (r < 0) return -1;
  return r == 1 ? b : -1;
}

int Set_GPIO_ON_OFF(int gpio, char value) {
  char path[64];
  // Example: gpio 132 gives "/sys/class/gpio/gpio132/value". That node exists only for an exported
  // GPIO.
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
  return sysfs_putchar(path, value);
}

int Set_RearCam__Power_Onn() { return Set_GPIO_ON_OFF(kRearCamPowerGpio, '1'); }
int Set_RearCam__Power_Off() { return Set_GPIO_ON_OFF(kRearCamPowerGpio, '0'); }

int Move_File_Verified(const char* src_path, const char* dst_path) {
  const std::string src = devroot::path(src_path);
  const std::string dst = devroot::path(dst_path);
  // The temporary file sits beside the target so the final rename stays on one filesystem and
  // replaces the target in a single step.
  const std::string tmp = dst + ".part";
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return -1;
  struct stat st{};
  // The size taken at open is compared after the copy, which catches a short read.
  if (::fstat(in.get(), &st) != 0) return -1;
  off_t copied = 0;
  {
    // The inner scope ends out before the rename.
    UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.ok()) return -1;
    char buf[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0) ok = false;
      if (n <= 0) break;
      // Inner loop repeats short writes until the whole chunk is written; any write of 0 or less
      // fails the copy.
      for (ssize_t done = 0; done < n && ok;) {
        const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
        if (w <= 0) ok = false;
        else done += w;
      }
      if (!ok) break;
      copied += n;
    }
    // fsync makes the data durable before the rename; a write error, a failed sync or a size
    // mismatch removes the temporary file.
    if (!ok || ::fsync(out.get()) != 0 || copied != st.st_size) {
      ::unlink(tmp.c_str());
      return -1;
    }
  }
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  // Syncing the folder makes the rename durable before the source is removed.
  wholefile::sync_folder_of(dst);
  ::unlink(src.c_str());
  return 0;
}
