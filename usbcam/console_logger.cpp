/*
 * Keeps one process-wide copy of a ConsoleLogger and a global maximum severity, and writes each
 * record as a single line under the stream's lock. A record passes two filters: the global
 * maximum, then the logger's own level filter. Severities rise in number from Error to Trace, so a
 * filter accepts levels up to its value, while each prefix (time, level, target, location) appears
 * only at or above its threshold, that is, on the more verbose records. install_logger must run
 * before anything is logged; reset_logger_for_tests undoes it and bumps an epoch that
 * RateLimitedWarn checks.
 */
#include "console_logger.h"

#include <cerrno>
#include <ctime>

#include "clock.h"

namespace lensport {

namespace {

// The installed logger; null until installation. Set once, read by every
// thread.
std::atomic<const ConsoleLogger*> g_logger{nullptr};
// 0 is below Error (1), so nothing passes until a logger is installed.
std::atomic<uint8_t> g_max_level{0};
ConsoleLogger g_storage;
// Counts the tests' logger resets; a RateLimitedWarn from before a reset
// starts afresh.
std::atomic<uint64_t> g_reset_epoch{0};

// An unset threshold never adds the prefix. With the threshold at Debug (4), Debug and Trace
// records get it and Info (3) does not.
bool reached(const std::optional<Severity>& from, Severity s) {
  return from.has_value() && static_cast<uint8_t>(s) >= static_cast<uint8_t>(*from);
}

}  // namespace

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::Error: return "ERROR";
    case Severity::Warn: return "WARN";
    case Severity::Info: return "INFO";
    case Severity::Debug: return "DEBUG";
    case Severity::Trace: return "TRACE";
  }
  return "?";
}

bool ConsoleLogger::accepts(Severity s) const {
  // An unset filter rejects every record; a filter of Info (3) accepts Error, Warn and Info.
  return level_filter.has_value() && static_cast<uint8_t>(s) <= static_cast<uint8_t>(*level_filter);
}

std::string ConsoleLogger::format_line(const LogRecord& r) const {
  std::string line;
  if (reached(time_from, r.severity)) {
    struct timespec ts{};
    struct tm tm{};
    // If the clock or the local-time conversion fails, the time prefix is left out and the line is
    // still written.
    if (clk::gettime(CLOCK_REALTIME, &ts) == 0 && clk::local(ts.tv_sec, &tm)) {
      line += fmt::format("{:02}:{:02}:{:02} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
  }
  if (reached(level_from, r.severity)) line += fmt::format("[{}] ", severity_name(r.severity));
  if (reached(target_from, r.severity)) line += fmt::format("{}: ", r.target);
  if (reached(location_from, r.severity)) line += fmt::format("[{}:{}] ", r.file, r.line);
  line += r.message;
  line += '\n';
  return line;
}

void ConsoleLogger::write_line(const LogRecord& r) const {
  if (!accepts(r.severity)) return;
  FILE* stream = r.severity == Severity::Error ? stderr : stdout;
  // Flushes every line; a write failure is ignored.
  write_locked(stream, format_line(r), true);
}

bool write_locked(FILE* stream, std::string_view text, bool flush) {
  flockfile(stream);
  bool ok = true;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Cleared so that only this call's EINTR allows a retry, not a stale errno.
    errno = 0;
    const size_t n = fwrite_unlocked(p, 1, left, stream);
    p += n;
    left -= n;
    // A short write advances past the bytes written and tries the rest again.
    if (left == 0) break;
    const bool interrupted = errno == EINTR;
    // Clears the stream's error flag, which would otherwise stay set for the next attempt.
    clearerr_unlocked(stream);
    if (!interrupted) {
      ok = false;
      break;
    }
  }
  // Flushing is retried only while it fails with EINTR.
  while (ok && flush) {
    errno = 0;
    if (fflush_unlocked(stream) == 0) break;
    const bool interrupted = errno == EINTR;
    clearerr_unlocked(stream);
    if (!interrupted) ok = false;
  }
  funlockfile(stream);
  return ok;
}

Status install_logger(const ConsoleLogger& logger, Severity max_level) {
  const ConsoleLogger* none = nullptr;
  static std::mutex install_mu;  // guards g_storage while it is filled
  std::lock_guard<std::mutex> lock(install_mu);
  if (g_logger.load() != nullptr) return fail_text("a logger is already installed");
  // g_storage is filled and the maximum stored before g_logger publishes the address, so a reader
  // that sees the pointer through its acquire load sees the filled logger.
  g_storage = logger;
  g_max_level.store(static_cast<uint8_t>(max_level));
  if (!g_logger.compare_exchange_strong(none, &g_storage)) {
    return fail_text("a logger is already installed");
  }
  return {};
}

bool log_enabled(Severity s) {
  const ConsoleLogger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && static_cast<uint8_t>(s) <= g_max_level.load(std::memory_order_relaxed) &&
         logger->accepts(s);
}

void log_record(Severity s, std::string_view target, std::string_view file, uint32_t line,
                std::string_view message) {
  const ConsoleLogger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || static_cast<uint8_t>(s) > g_max_level.load(std::memory_order_relaxed)) return;
  logger->write_line(LogRecord{s, target, file, line, message});
}

void reset_logger_for_tests() {
  // g_storage keeps its old contents until the next installation overwrites them.
  g_logger.store(nullptr);
  g_max_level.store(0);
  g_reset_epoch.fetch_add(1);
}

bool RateLimitedWarn::admit(uint64_t* left_out) {
  struct timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic time in microseconds: 3 s and 250000000 ns gives 3250000.
  const uint64_t now_us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  const uint64_t epoch = g_reset_epoch.load();
  std::lock_guard<std::mutex> lock(mu_);
  // The logger was reset since the last pass, so this occurrence counts as the first.
  if (epoch_ != epoch) {
    epoch_ = epoch;
    logged_once_ = false;
    left_out_ = 0;
  }
  // With a 10 s period, last logged at 5 s and now at 12 s, the occurrence is held back and
  // counted.
  if (logged_once_ && now_us - last_us_ < period_us_) {
    ++left_out_;
    return false;
  }
  logged_once_ = true;
  last_us_ = now_us;
  *left_out = left_out_;
  left_out_ = 0;
  return true;
}

}  // namespace lensport
