// Log facility of the card file system and its tools: levelled, coloured,
// time-stamped lines with the caller's tag and location, assertion lines
// that print and carry on, one sink per process, a terminate handler and a
// backtrace printer.
#pragma once
#include <cstdint>
#include <cstdio>

// Level bits (the rest are accepted and ignored).
enum : uint32_t {
  kLogError = 0x10,
  kLogWarn = 0x08,
  kLogNotice = 0x04,
  kLogCyan = 0x80,
  kLogNoLocation = 0x10000000,
};

class CorvaLog {
 public:
  CorvaLog();
  ~CorvaLog();
  CorvaLog(const CorvaLog&) = delete;
  CorvaLog& operator=(const CorvaLog&) = delete;

  // Writes one finished line and flushes the stream.
  void write(const char* line);
  // Sends all further lines to the file (appended); 0, or -1 when it cannot
  // be opened (lines then go to standard output).
  int redirect(const char* path);

 private:
  char path_[4096];
  FILE* fp_;
  bool owned_;
};

// The process-wide sink.
extern CorvaLog corvaLog;

void __tlog(uint32_t level, const char* tag, const char* function, const char* file, int line,
            const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void __tlog0(uint32_t level, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void __tassert(const char* expr, const char* tag, const char* function, const char* file, int line);
void __tassertf(const char* expr, const char* tag, const char* function, const char* file, int line,
                const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void __ttrace(const char* tag, const char* function, const char* file, int line, const char* fmt,
              ...) __attribute__((format(printf, 5, 6)));

// Remembers the working directory used to resolve "./" module paths of
// backtraces.
void setWorkingDirectory(const char* dir);
// Prints up to `frames` return addresses of the calling thread to standard
// error, each resolved by the address-to-line tool when one is present.
void printBacktrace(int frames);

// Call-site helpers: a source file defines LOG_TAG and LOG_FILE before using
// them. LOG_FILE is the source name the log lines show: the base name without
// extension, or the path from the project root for the file object and the
// FUSE daemon, whose lines have always carried it ("src/fs/plix_file").
#define TLOG(level, ...) __tlog((level), LOG_TAG, __func__, LOG_FILE, __LINE__, __VA_ARGS__)
#define TLOG0(level, ...) __tlog0((level), LOG_TAG, __VA_ARGS__)
#define TASSERT(cond)                                                 \
  do {                                                                \
    if (!(cond)) __tassert(#cond, LOG_TAG, __func__, LOG_FILE, __LINE__); \
  } while (0)
#define TASSERTF(cond, ...)                                                        \
  do {                                                                             \
    if (!(cond)) __tassertf(#cond, LOG_TAG, __func__, LOG_FILE, __LINE__, __VA_ARGS__); \
  } while (0)
// An assertion line for a check the caller already made.
#define TASSERT_FAILED(text) __tassert((text), LOG_TAG, __func__, LOG_FILE, __LINE__)
#define TASSERTF_FAILED(text, ...) __tassertf((text), LOG_TAG, __func__, LOG_FILE, __LINE__, __VA_ARGS__)
