#include "config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "controller_globals.h"
#include "devroot.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "unique_fd.h"

namespace {

const char kNandPath[] = "/data/runs/config.bin";
const char kCardPath[] = "/mnt/extsd/config.bin";
const char kTmpPath[] = "/tmp/runs/config.bin";

// Repeats read or write until len bytes moved or the file ends; the count
// moved, or -1 when nothing moved before an error.
template <typename Byte, typename Io>
ssize_t transfer_all(Io io, int fd, Byte* p, size_t len) {
  size_t off = 0;
  while (off < len) {
    const ssize_t n = io(fd, p + off, len - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return off > 0 ? static_cast<ssize_t>(off) : -1;
    }
    if (n == 0) break;
    off += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(off);
}

ssize_t write_all(int fd, const unsigned char* data, size_t len) { return transfer_all(::write, fd, data, len); }

ssize_t read_all(int fd, unsigned char* buf, size_t len) { return transfer_all(::read, fd, buf, len); }

void fsync_dir(const std::string& file) {
  const std::string dir = file.substr(0, file.find_last_of('/'));
  UniqueFd d(open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) fsync(d.get());
}

void log_write_result(const char* path, ssize_t written, unsigned length, const char* func) {
  if (written == static_cast<ssize_t>(length)) Log_Line("[ZV_WriteFile_Config] fd=%s write Now.\r\n", path);
  else Log_Error("v3_config", func, __LINE__, "[ZV_WriteFile_Config] fd=%s write fail. \r\n", path);
}

// Replaces the file whole: a reader sees the old record or the new one,
// never a torn or over-long file.
int write_replace(const char* path, const unsigned char* data, unsigned length, const char* func) {
  const std::string target = devroot::path(path);
  const std::string temp = target + ".new";
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    Log_Error("v3_config", func, __LINE__, "[ZV_WriteFile_Config] fd=%s open fail \r\n", path);
    return -1;
  }
  clk::sleep_ms(20);
  const ssize_t written = write_all(fd.get(), data, length);
  const bool whole = written == static_cast<ssize_t>(length) && fsync(fd.get()) == 0;
  close(fd.release());
  if (whole && rename(temp.c_str(), target.c_str()) == 0) {
    fsync_dir(target);
    log_write_result(path, written, length, func);
  } else {
    unlink(temp.c_str());
    log_write_result(path, -1, length, func);
  }
  clk::sleep_ms(20);
  return static_cast<int>(written);
}

}  // namespace

namespace {

// The log line of a config.bin that does not open; only the reader by path
// ends it.
void log_missing(const char* shown, bool line_end) {
  Log_Line("[load_config_data] no data from %s %s", shown, line_end ? "\n" : "");
}

// Zeroes the record and reads up to one record of path; shown names the
// file in the log lines.
int load_record(_CONFIG_DATA* record, const char* path, const char* shown, bool line_end) {
  if (record == nullptr) return -1;
  memset(record, 0, sizeof *record);
  UniqueFd fd(open(devroot::path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    log_missing(shown, line_end);
    return 0;
  }
  const ssize_t n = read_all(fd.get(), reinterpret_cast<unsigned char*>(record), sizeof *record);
  Log_Line("[load_config_data] read from %s = %d bytes\n", shown, static_cast<int>(n));
  return static_cast<int>(n);
}

}  // namespace

int Load_Config_Data_from_Path(_CONFIG_DATA* record, const char* path) {
  return load_record(record, path, path, true);
}

int Load_Config_Data_from_SDcard(_CONFIG_DATA* record) {
  return load_record(record, kCardPath, "sd_card", false);
}
int Load_Config_Data_from_Nand(_CONFIG_DATA* record) { return load_record(record, kNandPath, "nand", false); }

int Load_Config_Data_from_tmp(_CONFIG_DATA* record) {
  if (record == nullptr) return -1;
  UniqueFd fd(open(devroot::path(kTmpPath).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    log_missing("tmp", false);
    return 0;
  }
  unsigned char buf[2048];
  const ssize_t n = read_all(fd.get(), buf, sizeof buf);
  if (n >= static_cast<ssize_t>(sizeof *record)) memcpy(record, buf, sizeof *record);
  Log_Line("[load_config_data] read from %s = %d bytes\n", "tmp", static_cast<int>(n));
  return static_cast<int>(n);
}

int ZV_Write_Config_to_Nand(const unsigned char* data, unsigned length) {
  return write_replace(kNandPath, data, length, __func__);
}

int ZV_Write_Config_to_tmp(const unsigned char* data, unsigned length) {
  return write_replace(kTmpPath, data, length, __func__);
}

int ZV_Write_Config_to_Card(const unsigned char* data, unsigned length) {
  if (SdCard_In_State <= 0) {
    LOG_ERROR("v3_config", "[ZV_WriteFile_Config] SdCard_In_State=%d sdcard no exist fail \r\n", SdCard_In_State);
    return 0;
  }
  // Renames through the card daemon are not guaranteed: truncate in place.
  UniqueFd fd(open(devroot::path(kCardPath).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    LOG_ERROR("v3_config", "[ZV_WriteFile_Config] fd=%s open fail \r\n", kCardPath);
    return -1;
  }
  clk::sleep_ms(20);
  const ssize_t written = write_all(fd.get(), data, length);
  fsync(fd.get());
  log_write_result(kCardPath, written, length, __func__);
  close(fd.release());
  clk::sleep_ms(20);
  return static_cast<int>(written);
}

int Check_config_bin__fw_version__Change(_CONFIG_DATA* record) {
  FW_Version_Info_Define_Function(Cfg_Model_Number);
  const uint32_t fwv = (Cfg_V07_VerSet_.fw_version_num * 10u) & 0xFFFFu;
  if ((record->cfg_ver >> 16) == fwv) return 0;
  record->cfg_ver = (record->cfg_ver & 0xFFFFu) | fwv << 16;
  return 1;
}
