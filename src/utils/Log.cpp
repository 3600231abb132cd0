/*
 * Formats log lines and sends them to one process-wide sink, corvaLog. The sink writes to standard
 * output until redirect opens a file for appending. Each line is built in a heap buffer sized from
 * the message plus 256 bytes: a monotonic time prefix, an ANSI colour chosen from the level bits,
 * an optional tag/function/location part, the message, and a colour reset. write then flushes the
 * line. Assertion helpers only print and return to their caller. A terminate handler installed
 * during static initialisation reports the pending exception once, and printBacktrace resolves
 * frames with addr2line when that tool is found.
 */
#include "Log.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "clock.h"
#include "devroot.h"
#include "runner.h"

CorvaLog corvaLog;

namespace {

// Bits are tested in this order, so a level with both 0x10 and 0x08 is red. A level with none of
// the four bits is white.
const char* colourOf(uint32_t level) {
  if (level & 0x10) return "\033[31m";
  if (level & 0x08) return "\033[32m";
  if (level & 0x04) return "\033[33m";
  if (level & 0x80) return "\033[36m";
  return "\033[37m";
}

// "[sec.usec] " from the monotonic clock.
int timePrefix(char* buf, size_t size) {
  timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds divided by 1000 give microseconds, padded to six digits: 3 s and 5000 ns print
  // "[3.000005] ".
  return snprintf(buf, size, "[%lu.%06lu] ", static_cast<unsigned long>(ts.tv_sec),
                  static_cast<unsigned long>(ts.tv_nsec / 1000));
}

// Appends formatted text at *pos, keeping *pos inside the buffer.
void appendv(char* buf, size_t size, size_t* pos, const char* fmt, va_list ap) {
  // vsnprintf returns the untruncated length, so *pos is clamped to the last byte, which holds the
  // terminator. Once it is there, later appends do nothing. For example, with size 10, pos 5 and a
  // 12-character text, 4 characters are written and pos becomes 9.
  if (*pos >= size - 1) return;
  int n = vsnprintf(buf + *pos, size - *pos, fmt, ap);
  if (n < 0) return;
  *pos += static_cast<size_t>(n);
  if (*pos > size - 1) *pos = size - 1;
}

void append(char* buf, size_t size, size_t* pos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  appendv(buf, size, pos, fmt, ap);
  va_end(ap);
}

// Formats into a copy so that ap stays usable for the real output. A format error counts as length
// 0.
size_t measure(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

// Builds a located or plain line around the caller's message and writes it.
void emit(const char* colour, const char* location_fmt, const char* tag, const char* function,
          const char* file, int line, bool with_line, const char* fmt, va_list ap) {
  // The extra 256 bytes hold the prefix, colour codes and location. Anything beyond them is cut
  // off by appendv's clamping rather than written past the buffer.
  size_t size = measure(fmt, ap) + 256;
  char* buf = static_cast<char*>(malloc(size));
  if (buf == nullptr) return;
  size_t pos = 0;
  buf[0] = '\0';
  char prefix[64];
  timePrefix(prefix, sizeof prefix);
  append(buf, size, &pos, "%s%s", prefix, colour);
  // location_fmt takes four arguments or two, so with_line must match the format the caller chose.
  if (location_fmt != nullptr) {
    if (with_line)
      append(buf, size, &pos, location_fmt, tag, function, file, line);
    else
      append(buf, size, &pos, location_fmt, tag, function);
  }
  appendv(buf, size, &pos, fmt, ap);
  append(buf, size, &pos, "\033[39m");
  corvaLog.write(buf);
  free(buf);
}

std::atomic<int> terminateCalls{0};

// Only the first call prints, because of the counter. Rethrowing the current exception lets the
// catch clauses reach what() for standard exceptions.
void corvaTerminate() {
  if (terminateCalls.fetch_add(1) > 0) return;
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    std::cerr << "corva_terminate" << " caught unhandled exception. what(): " << e.what()
              << std::endl;
  } catch (...) {
    std::cerr << "corva_terminate" << " caught unknown/unhandled exception." << std::endl;
  }
}

// A static object in this file's anonymous namespace, so the handler is installed during static
// initialisation, before main runs.
struct TerminateInstaller {
  TerminateInstaller() { std::set_terminate(corvaTerminate); }
} terminateInstaller;

// Set by setWorkingDirectory. joinedPath is a static scratch buffer reused by each printBacktrace
// frame.
char workingDirectory[4096];
char joinedPath[512];

}  // namespace

CorvaLog::CorvaLog() : fp_(stdout), owned_(false) { path_[0] = '\0'; }

// Closes only a stream that redirect opened, never standard output.
CorvaLog::~CorvaLog() {
  if (owned_ && fp_ != nullptr) fclose(fp_);
  fp_ = stdout;
  owned_ = false;
}

void CorvaLog::write(const char* line) {
  // Lines logged before this object is constructed go to standard output.
  FILE* fp = fp_ != nullptr ? fp_ : stdout;
  fputs(line, fp);
  fflush(fp);
}

// The old file is closed before the new one is opened, so on failure lines go to standard output
// and -1 is returned. path_ changes only on success. The path != path_ test lets a caller pass
// path_ itself to reopen the same file.
int CorvaLog::redirect(const char* path) {
  if (owned_ && fp_ != nullptr) fclose(fp_);
  fp_ = stdout;
  owned_ = false;
  FILE* fp = fopen(path, "a+");
  if (fp == nullptr) {
    __tassert("fp_ != nullptr", "", "redirect", "Log", __LINE__);
    return -1;
  }
  fp_ = fp;
  owned_ = true;
  if (path != path_) snprintf(path_, sizeof path_, "%s", path);
  return 0;
}

void __tlog(uint32_t level, const char* tag, const char* function, const char* file, int line,
            const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // kLogNoLocation drops the file and line number but keeps the tag and function.
  if (level & kLogNoLocation)
    emit(colourOf(level), "[%s] %s(): ", tag, function, file, line, false, fmt, ap);
  else
    emit(colourOf(level), "[%s] %s()@%s:%d: ", tag, function, file, line, true, fmt, ap);
  va_end(ap);
}

// The tag is ignored: the line carries only the time prefix, colour and message.
void __tlog0(uint32_t level, const char* /*tag*/, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(colourOf(level), nullptr, nullptr, nullptr, nullptr, 0, false, fmt, ap);
  va_end(ap);
}

void __ttrace(const char* tag, const char* function, const char* file, int line, const char* fmt,
              ...) {
  va_list ap;
  va_start(ap, fmt);
  emit("\033[37m", "[%s] %s()@%s:%d: ", tag, function, file, line, true, fmt, ap);
  va_end(ap);
}

void __tassert(const char* expr, const char* tag, const char* function, const char* file, int line) {
  // A fixed 1024-byte buffer: longer text is cut off. The line is always red and ends with "\r\n".
  char buf[1024];
  size_t pos = 0;
  buf[0] = '\0';
  char prefix[64];
  timePrefix(prefix, sizeof prefix);
  append(buf, sizeof buf, &pos, "%s\033[31m%s: ASSERT %s@%d %s: %s\033[39m\r\n", prefix, tag, file,
         line, function, expr);
  corvaLog.write(buf);
}

void __tassertf(const char* expr, const char* tag, const char* function, const char* file, int line,
                const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Sized like emit. If allocation fails, nothing is printed and the caller continues.
  size_t size = measure(fmt, ap) + 256;
  char* buf = static_cast<char*>(malloc(size));
  if (buf != nullptr) {
    size_t pos = 0;
    buf[0] = '\0';
    char prefix[64];
    timePrefix(prefix, sizeof prefix);
    append(buf, size, &pos, "%s\033[31m%s: ASSERT %s@%d %s: %s ", prefix, tag, file, line,
           function, expr);
    appendv(buf, size, &pos, fmt, ap);
    append(buf, size, &pos, "\033[39m");
    corvaLog.write(buf);
    free(buf);
  }
  va_end(ap);
}

void setWorkingDirectory(const char* dir) {
  // A null or nonexistent directory leaves the previous value in place. Longer text is cut to fit
  // 4096 bytes.
  if (dir == nullptr || access(dir, F_OK) != 0) return;
  snprintf(workingDirectory, sizeof workingDirectory, "%s", dir);
}

// frames is clamped to 256, and zero or less prints nothing. Each symbol goes to standard error.
// The module is the text before "(", and the address is the hex text after "[", with any "0x"
// skipped.
void printBacktrace(int frames) {
  void* addrs[256];
  if (frames > 256) frames = 256;
  if (frames <= 0) return;
  int n = backtrace(addrs, frames);
  char** symbols = n > 0 ? backtrace_symbols(addrs, n) : nullptr;
  if (symbols == nullptr) return;
  for (int i = 0; i < n; ++i) {
    fprintf(stderr, " %s: ", symbols[i]);
    std::string sym = symbols[i];
    std::string module = sym.substr(0, sym.find('('));
    unsigned long long addr = 0;
    size_t lb = sym.find('[');
    if (lb != std::string::npos) {
      const char* p = sym.c_str() + lb + 1;
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
      addr = strtoull(p, nullptr, 16);
    }
    // A "./" module is joined with the remembered directory, but only when the result fits in
    // joinedPath.
    if (module.size() > 2 && module.compare(0, 2, "./") == 0 && workingDirectory[0] != '\0') {
      int len = snprintf(joinedPath, sizeof joinedPath, "%s/%s", workingDirectory,
                         module.c_str() + 2);
      if (len > 0 && static_cast<size_t>(len) < sizeof joinedPath) module = joinedPath;
    }
    // The tool is searched for under the devroot mapping for every frame. Without it, only a
    // newline is written, to standard output.
    const char* tool = nullptr;
    if (access(devroot::path("/bin/addr2line").c_str(), F_OK) == 0)
      tool = "/bin/addr2line";
    else if (access(devroot::path("/data/addr2line").c_str(), F_OK) == 0)
      tool = "/data/addr2line";
    if (tool == nullptr) {
      fputs("\n", stdout);
      fflush(stdout);
      continue;
    }
    if (module.size() > 256) module.resize(256);
    char addr_text[32];
    snprintf(addr_text, sizeof addr_text, "%p", reinterpret_cast<void*>(addr));
    // An argument vector: the module path never reaches a shell.
    runner::exec({tool, "-f", "-p", "-e", module, addr_text});
  }
  free(symbols);
}
