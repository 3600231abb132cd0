// The gadget's logging facility: one process-wide ConsoleLogger installed
// once, records filtered by a global maximum, one line per record on
// standard output (standard error for errors).
#pragma once
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lensport_error.h"

namespace lensport {

enum class Severity : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* severity_name(Severity s);

struct LogRecord {
  Severity severity;
  std::string_view target;
  std::string_view file;
  uint32_t line;
  std::string_view message;
};

struct ConsoleLogger {
  std::optional<Severity> level_filter;
  std::optional<Severity> time_from;
  std::optional<Severity> level_from;
  std::optional<Severity> target_from;
  std::optional<Severity> location_from;

  bool accepts(Severity s) const;
  // The whole line under the stream's lock; failures are dropped.
  void write_line(const LogRecord& record) const;
  // The line as write_line writes it, without writing it.
  std::string format_line(const LogRecord& record) const;
};

// Installs the process-wide logger and the global maximum; a second
// installation is refused.
Status install_logger(const ConsoleLogger& logger, Severity max_level);
// True when a record of this severity would be written.
bool log_enabled(Severity s);
void log_record(Severity s, std::string_view target, std::string_view file, uint32_t line,
                std::string_view message);
// Tests only: forget the installed logger and what every RateLimitedWarn
// let through.
void reset_logger_for_tests();

// Writes text to a stream with its lock held, repeating interrupted writes,
// then flushes when asked; false when a write or the flush failed.
bool write_locked(FILE* stream, std::string_view text, bool flush);

// Lets the first occurrence through, then at most one every period of the
// monotonic clock; tells how many were left out in between.
class RateLimitedWarn {
 public:
  static constexpr uint64_t kDefaultPeriodUs = 10'000'000;
  explicit RateLimitedWarn(uint64_t period_us = kDefaultPeriodUs) : period_us_(period_us) {}
  // True when this occurrence is to be logged; *left_out then holds the
  // number of occurrences skipped since the last logged one.
  bool admit(uint64_t* left_out);

 private:
  const uint64_t period_us_;
  std::mutex mu_;  // guards the fields below
  uint64_t epoch_ = 0;  // the logger's reset count when it last logged
  bool logged_once_ = false;
  uint64_t last_us_ = 0;
  uint64_t left_out_ = 0;
};

}  // namespace lensport

#ifndef LENSPORT_LOG_TARGET
#define LENSPORT_LOG_TARGET "lensport"
#endif

#define LP_LOG(sev, ...)                                                                   \
  do {                                                                                     \
    if (::lensport::log_enabled(sev))                                                      \
      ::lensport::log_record(sev, LENSPORT_LOG_TARGET, __FILE__, __LINE__,                 \
                             ::fmt::format(__VA_ARGS__));                                  \
  } while (0)
#define LP_ERROR(...) LP_LOG(::lensport::Severity::Error, __VA_ARGS__)
#define LP_WARN(...) LP_LOG(::lensport::Severity::Warn, __VA_ARGS__)
#define LP_INFO(...) LP_LOG(::lensport::Severity::Info, __VA_ARGS__)
#define LP_DEBUG(...) LP_LOG(::lensport::Severity::Debug, __VA_ARGS__)
#define LP_TRACE(...) LP_LOG(::lensport::Severity::Trace, __VA_ARGS__)

// A Warn through a RateLimitedWarn; skipped occurrences are counted in the
// next line that gets through.
#define LP_WARN_LIMITED(limiter, ...)                                                      \
  do {                                                                                     \
    uint64_t lp_left_out_ = 0;                                                             \
    if (::lensport::log_enabled(::lensport::Severity::Warn) && (limiter).admit(&lp_left_out_)) { \
      std::string lp_msg_ = ::fmt::format(__VA_ARGS__);                                    \
      if (lp_left_out_ != 0) lp_msg_ += ::fmt::format(" ({} more left out)", lp_left_out_); \
      ::lensport::log_record(::lensport::Severity::Warn, LENSPORT_LOG_TARGET, __FILE__, __LINE__, \
                             lp_msg_);                                                     \
    }                                                                                      \
  } while (0)
