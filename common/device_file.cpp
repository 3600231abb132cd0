/*
 * Writes device files whole through wholefile::replace on the devroot path, and reads a text
 * number back only once its line end has been read, so a file cut while being written is logged
 * and not used.
 */
#include "device_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devroot.h"
#include "log_line.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace {

// A text number's file is a few bytes; more than this is not one.
constexpr int kTextNumberRead = 31;

}  // namespace

int Replace_Device_File(const char* device_path, const void* data, size_t length) {
  return wholefile::replace(devroot::path(device_path), data, length);
}

int Save_Text_Number_File(const char* device_path, int value) {
  char text[16];
  const int n = snprintf(text, sizeof text, "%d\n", value);
  return Replace_Device_File(device_path, text, static_cast<size_t>(n));
}

int Load_Text_Number_File(const char* device_path, int max, int* value) {
  UniqueFd fd(::open(devroot::path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return 0;
  char buf[kTextNumberRead + 1];
  int got = 0;
  // Reads until 31 bytes or end of file and retries on EINTR, so a longer file is cut at 31 bytes.
  while (got < kTextNumberRead) {
    const ssize_t r = ::read(fd.get(), buf + got, static_cast<size_t>(kTextNumberRead - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  buf[got] = '\0';
  char* end = nullptr;
  const char* line_end = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(got)));
  // A line end inside the bytes read marks the file as whole. For example, "42\n" with max 8 gives
  // take 3 and value 42, while "42" without its newline falls through to the log line and returns
  // -1.
  if (line_end != nullptr) {
    const int take = max < 0 ? 0 : max < got ? max : got;
    char number[kTextNumberRead + 1];
    memcpy(number, buf, static_cast<size_t>(take));
    number[take] = '\0';
    const long v = strtol(number, &end, 10);
    if (end != number) {
      *value = static_cast<int>(v);
      return 1;
    }
  }
  Log_Line("[v3_util] %s incomplete (%d bytes), not used \r\n", device_path, got);
  return -1;
}
