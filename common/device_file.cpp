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

namespace {

constexpr char kTempSuffix[] = ".new";
// A text number's file is a few bytes; more than this is not one.
constexpr int kTextNumberRead = 31;

bool write_all(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void Sync_Folder_of(const std::string& host_path) {
  const size_t slash = host_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.ok()) ::fsync(d.get());
}

int Replace_Device_File(const char* device_path, const void* data, size_t length) {
  const std::string target = devroot::path(device_path);
  const std::string temp = target + kTempSuffix;
  bool whole;
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok()) return -1;
    whole = write_all(fd.get(), data, length) && ::fsync(fd.get()) == 0;
  }
  if (!whole || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return -2;
  }
  Sync_Folder_of(target);
  return 0;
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
  while (got < kTextNumberRead) {
    const ssize_t r = ::read(fd.get(), buf + got, static_cast<size_t>(kTextNumberRead - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  buf[got] = '\0';
  char* end = nullptr;
  const char* line_end = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(got)));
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
