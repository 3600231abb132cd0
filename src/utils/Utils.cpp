/*
 * General helpers for the file system and its tools: printf-style formatting into std::string,
 * path splitting, and reads of /proc files (meminfo, mounts, per-process comm, pagemap) through
 * devroot's path mapping. They also cover process lookup and termination, thread scheduling, time
 * formatting and a hex dump. readMounts is the shared mount-table reader: it splits each line into
 * fields and decodes octal escapes, and getPLIXMountedPoint and the volume code search its
 * entries. pidOf returns a malloc'd list ending in -1, which the caller frees, as killProcess
 * does.
 */
#include "Utils.h"

#include <cxxabi.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "clock.h"
#include "devroot.h"
#include "runner.h"

#define LOG_TAG ""
#define LOG_FILE "Utils"

namespace corva {

// Measures on a copy of ap, formats into a buffer one byte longer to hold vsnprintf's terminator,
// then drops that byte. Empty output or a format error gives an empty string.
std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

// Splits at the last '/' or '\\': "a/b/c" gives "a/b", while "/x" and "x" both give "".
std::string dirName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

// "a/b.c" gives "b.c". A trailing separator gives "", and a name with no separator is returned
// whole.
std::string baseName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Takes the text after the last dot anywhere in the string, so "dir.d/file" gives "d/file" and
// "file" gives "".
std::string fileExtension(const std::string& name) {
  size_t p = name.rfind('.');
  return p == std::string::npos ? std::string() : name.substr(p + 1);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position without advancing, so it is refused. Moving pos
  // past the inserted text keeps replacements from being rescanned: "a" to "aa" on "aa" gives
  // "aaaa".
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Returns null on any failure. Otherwise the shared pointer frees the demangled text with free.
std::shared_ptr<char> demangle(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (text == nullptr || status != 0) {
    free(text);
    return nullptr;
  }
  return std::shared_ptr<char>(text, free);
}

// Sums MemFree, Buffers and Cached (in kB) and multiplies by 1024. A missing field counts as 0,
// and an unreadable file returns 0.
uint64_t getFreeMemorySize() {
  FILE* fp = fopen(devroot::path("/proc/meminfo").c_str(), "r");
  if (fp == nullptr) return 0;
  uint32_t mem_free = 0, buffers = 0, cached = 0;
  char line[128];
  // Returns true whenever the label is present, even if no number parses. So the first line
  // containing "Cached:" always stops the loop.
  auto value = [](const char* line, const char* label, uint32_t* out) {
    const char* p = strstr(line, label);
    if (p == nullptr) return false;
    unsigned v = 0;
    if (sscanf(p + strlen(label), " %u kB", &v) == 1) *out = v;
    return true;
  };
  while (fgets(line, sizeof line, fp) != nullptr) {
    value(line, "MemFree:", &mem_free);
    value(line, "Buffers:", &buffers);
    if (value(line, "Cached:", &cached)) break;
  }
  fclose(fp);
  uint32_t sum = mem_free + buffers + cached;
  return static_cast<uint64_t>(sum) * 1024;
}

// Climbs to the nearest existing ancestor: for "/data/new/f" with only /data present, /data is
// checked, and a path with no existing ancestor checks "/". Returns 0 when f_bsize times f_bfree
// covers bytes, and -1 otherwise. A statvfs failure also returns 0.
int hasEnoughDiskSpace(const char* path, uint32_t bytes) {
  std::string p = path != nullptr ? path : "";
  while (!p.empty() && access(p.c_str(), F_OK) != 0) p = dirName(p);
  if (p.empty()) p = "/";
  struct statvfs st{};
  if (statvfs(p.c_str(), &st) != 0) {
    TLOG(kLogError, "statvfs error: %d(%s)\n", errno, strerror(errno));
    return 0;
  }
  uint64_t free_bytes = static_cast<uint64_t>(st.f_bsize) * st.f_bfree;
  return free_bytes >= bytes ? 0 : -1;
}

// True for any non-null name without '/', including the empty name.
bool isPlainName(const char* name) { return name != nullptr && strchr(name, '/') == nullptr; }

// Local time as "YYYY/MM/DD HH:MM:SS". Returns an empty string when conversion fails.
std::string timeToString(time_t t) {
  struct tm tm{};
  if (!clk::local(t, &tm)) return std::string();
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Always switches the thread to SCHED_FIFO, whatever its current policy. The current parameters
// only seed the struct, and the get call's result is not checked.
int setThreadPriority(const char* name, pthread_t thread, int priority) {
  int policy = 0;
  sched_param param{};
  pthread_getschedparam(thread, &policy, &param);
  param.sched_priority = priority;
  int err = pthread_setschedparam(thread, SCHED_FIFO, &param);
  if (err != 0) {
    TLOG(kLogError, "%s failed to setschedparam() error %d(%s)\n", name, err, strerror(err));
    return -1;
  }
  return 0;
}

// The mount table writes some characters as a backslash plus three octal digits, with the first
// digit limited to 0-3 so the value fits in a byte: "\040" becomes a space. A backslash without
// such digits is copied as is.
std::string decodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

namespace {

// Splits a mounts line into blank-separated fields.
std::vector<std::string> fields(const char* line) {
  std::vector<std::string> out;
  const char* p = line;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    // A newline ends the scan, so the last field never carries the line's "\n".
    if (*p == '\0' || *p == '\n') break;
    const char* s = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    out.emplace_back(s, p);
  }
  return out;
}

}  // namespace

bool readMounts(std::vector<MountEntry>* out) {
  out->clear();
  FILE* fp = fopen(devroot::path("/proc/mounts").c_str(), "r");
  if (fp == nullptr) return false;
  char line[1024];
  while (fgets(line, sizeof line, fp) != nullptr) {
    std::vector<std::string> f = fields(line);
    // Lines with fewer than two fields are skipped. The third field (the type) is left empty when
    // absent.
    if (f.size() < 2) continue;
    out->push_back({decodeMountField(f[0]), decodeMountField(f[1]),
                    f.size() > 2 ? decodeMountField(f[2]) : std::string()});
  }
  fclose(fp);
  return true;
}

// Picks the first entry whose device contains "plix.fuse" anywhere, which is looser than
// findMountedPoint's whole-string match. Copies its directory into buf, cut to size. Returns null
// when nothing matches, the table is unreadable, or size is 0.
char* getPLIXMountedPoint(char* buf, size_t size) {
  std::vector<MountEntry> mounts;
  if (!readMounts(&mounts)) {
    __tassert("fp", LOG_TAG, "getPLIXMountedPoint", LOG_FILE, __LINE__);
    return nullptr;
  }
  for (const MountEntry& m : mounts) {
    if (m.device.find("plix.fuse") == std::string::npos) continue;
    if (size == 0) return nullptr;
    snprintf(buf, size, "%s", m.dir.c_str());
    TLOG(6, "\"%s\" mounted at \"%s\"\n", "plix.fuse", m.dir.c_str());
    return buf;
  }
  return nullptr;
}

// An empty string counts as numeric.
int isNumeric(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

// Scans numeric /proc entries and compares the first word of each comm file with name exactly. The
// list grows in blocks of 32 and always keeps one slot free for the -1 terminator, so the 32nd
// match (used 31) grows it to 64. Returns null on failure.
pid_t* pidOf(const char* name) {
  std::string proc = devroot::path("/proc/");
  DIR* dir = opendir(proc.c_str());
  if (dir == nullptr) {
    TLOG(kLogError, "failed to open dir(\"/proc/\").\n");
    return nullptr;
  }
  size_t blocks = 1;
  size_t used = 0;
  pid_t* list = static_cast<pid_t*>(malloc(32 * sizeof(pid_t)));
  if (list == nullptr) {
    TLOG(kLogError, "failed to malloc pidlist.\n");
    closedir(dir);
    return nullptr;
  }
  while (dirent* de = readdir(dir)) {
    if (!isNumeric(de->d_name)) continue;
    FILE* fp = fopen((proc + de->d_name + "/comm").c_str(), "r");
    if (fp == nullptr) continue;
    char comm[64] = "";
    int got = fscanf(fp, "%63s", comm);
    fclose(fp);
    if (got != 1 || strcmp(comm, name) != 0) continue;
    // Keep one slot free for the closing -1.
    if (used + 1 >= blocks * 32) {
      pid_t* grown = static_cast<pid_t*>(realloc(list, (blocks + 1) * 32 * sizeof(pid_t)));
      if (grown == nullptr) {
        TLOG(kLogError, "failed to realloc(count=%d) pidlist.\n", static_cast<int>(blocks + 1));
        free(list);
        closedir(dir);
        return nullptr;
      }
      list = grown;
      ++blocks;
    }
    list[used++] = static_cast<pid_t>(atoi(de->d_name));
  }
  closedir(dir);
  list[used] = -1;
  return list;
}

// Sends SIGTERM to each match in list order. Under a device root, a "kill -15" command goes
// through runner instead.
void killProcess(const std::string& name) {
  pid_t* list = pidOf(name.c_str());
  if (list == nullptr) return;
  for (int i = 0; list[i] != -1; ++i) {
    TLOG(kLogNotice, "%s[%d]: kill process(%d)\n", name.c_str(), i, static_cast<int>(list[i]));
    // Under a device root the process list is the tree's own: record only.
    if (devroot::active())
      runner::exec({"kill", "-15", std::to_string(list[i])});
    else
      ::kill(list[i], SIGTERM);
  }
  free(list);
}

// pagemap holds one 8-byte entry per virtual page, with the frame number in bits 0-54. With
// 4096-byte pages, address 0x12345 has offset 0x345, and its entry is read at byte 0x12*8. If
// pagemap cannot be read, only the offset is returned.
uint32_t virtualToPhysical(uint32_t address) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  uint32_t offset = address % static_cast<uint32_t>(page);
  FILE* fp = fopen(devroot::path("/proc/self/pagemap").c_str(), "rb");
  if (fp == nullptr) return offset;
  uint64_t entry = 0;
  bool ok = fseeko(fp, static_cast<off_t>(address / static_cast<uint32_t>(page)) * 8, SEEK_SET) == 0 &&
            fread(&entry, 8, 1, fp) == 1;
  fclose(fp);
  if (!ok) return offset;
  uint64_t frame = entry & ((1ULL << 55) - 1);
  return (static_cast<uint32_t>(frame) << 12) + offset;
}

uint64_t getMonotonicTimeUsec() {
  timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace corva

namespace corva {

// Prints 16 bytes per row: the hex offset, the byte values padded to 60 columns so a short last
// row still lines up, then printable ASCII from 0x20 to 0x7E, with '.' for anything else.
void hexDump(const char* title, const void* data, int size) {
  if (title != nullptr)
    printf("%s, __data=%p, __size=%d:\n", title, data, size);
  else
    printf("__data=%p, __size=%d:\n", data, size);
  const auto* p = static_cast<const uint8_t*>(data);
  for (int off = 0; off < size; off += 16) {
    char field[61];
    int n = snprintf(field, sizeof field, "%08x  ", off);
    int len = size - off < 16 ? size - off : 16;
    for (int i = 0; i < len; ++i) n += snprintf(field + n, sizeof field - n, "%02x ", p[off + i]);
    printf("   %-60s", field);
    for (int i = 0; i < len; ++i) {
      uint8_t c = p[off + i];
      putchar(c >= 0x20 && c <= 0x7E ? c : '.');
    }
    putchar('\n');
  }
  fflush(stdout);
}

}  // namespace corva
