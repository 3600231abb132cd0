/*
 * Reads and writes the raw config.bin record in three places: flash, card and a tmp area. Readers
 * return the number of bytes read, and callers compare it with the record size. Writers replace
 * the file whole through Replace_Device_File, and card writes are refused while SdCard_In_State is
 * not positive. Check_config_bin__fw_version__Change restamps a record's firmware half of cfg_ver.
 */
#include "config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "controller_globals.h"
#include "device_file.h"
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

ssize_t read_all(int fd, unsigned char* buf, size_t len) { return transfer_all(::read, fd, buf, len); }

void log_write_result(const char* path, ssize_t written, unsigned length, const char* func) {
  if (written == static_cast<ssize_t>(length)) Log_Line("[ZV_WriteFile_Config] fd=%s write Now.\r\n", path);
  else Log_Error("v3_config", func, __LINE__, "[ZV_WriteFile_Config] fd=%s write fail. \r\n", path);
}

// Replaces the file whole: a reader sees the old record or the new one,
// never a torn or over-long file.
int write_replace(const char* path, const unsigned char* data, unsigned length, const char* func) {
  clk::sleep_ms(20);
  // -1 means the open failed and 0 means success; any other result is logged as a write failure
  // and returned as -1.
  const int r = Replace_Device_File(path, data, length);
  if (r == -1) {
    Log_Error("v3_config", func, __LINE__, "[ZV_WriteFile_Config] fd=%s open fail \r\n", path);
    return -1;
  }
  log_write_result(path, r == 0 ? static_cast<ssize_t>(length) : -1, length, func);
  clk::sleep_ms(20);
  return r == 0 ? static_cast<int>(length) : -1;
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
  // Returns -1 for a null record, 0 for a missing file, otherwise the bytes read, which can be
  // fewer than one record.
  if (record == nullptr) return -1;
  // Zeroing first means a short read leaves the rest of the record zero rather than stale.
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
  // Up to 2048 bytes are read. The record is filled only when at least one record's worth arrived;
  // otherwise it keeps its old contents, unlike load_record.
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
    // Without a card nothing is written and 0 is returned, not -1.
    LOG_ERROR("v3_config", "[ZV_WriteFile_Config] SdCard_In_State=%d sdcard no exist fail \r\n", SdCard_In_State.load());
    return 0;
  }
  return write_replace(kCardPath, data, length, __func__);
}

int Check_config_bin__fw_version__Change(_CONFIG_DATA* record) {
  FW_Version_Info_Define_Function(Cfg_Model_Number);
  const uint32_t fwv = (Cfg_V07_VerSet_.fw_version_num * 10u) & 0xFFFFu;
  // Only the high 16 bits are compared. Example: cfg_ver 0x00780503 with fwv 0x82 becomes
  // 0x00820503 and returns 1, keeping the date bytes.
  if ((record->cfg_ver >> 16) == fwv) return 0;
  record->cfg_ver = (record->cfg_ver & 0xFFFFu) | fwv << 16;
  return 1;
}
