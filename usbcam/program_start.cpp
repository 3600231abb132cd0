/*
 * Starts the gadget program from its arguments. It installs the console logger, then picks the
 * configuration path and reads that file as UTF-8 text. It parses the text, prints the
 * configuration line, replaces the file's formats with the built-in ones and hands the
 * configuration to the engine. Any failure, including the engine returning, prints an error and
 * gives exit status 1.
 */
#include "program_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utf8cpp/utf8.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "console_logger.h"
#include "devroot.h"
#include "unique_fd.h"

namespace lensport {

namespace {

constexpr const char* kConfigPaths[] = {"/data/lensport.conf", "/system/etc/lensport.conf"};
constexpr const char* kLastConfigPath = "/etc/lensport.conf";
constexpr size_t kReadChunk = 16384;

int fatal(const std::string& message) {
  write_locked(stderr, "Error: " + message + "\n", true);
  return 1;
}

UvcFormat builtin_format(uint8_t index, uint32_t pix_fmt) {
  UvcFormat f;
  f.index = index;
  // Frames are numbered from 1 in push order, so default frame 3 is the 1280x720 frame.
  f.default_frame = 3;
  f.pix_fmt = pix_fmt;
  push_frame(f, 640, 480);
  push_frame(f, 720, 480);
  push_frame(f, 1280, 720);
  push_frame(f, 1920, 1080);
  push_frame(f, 3264, 1836);
  push_frame(f, 3264, 2448);
  return f;
}

}  // namespace

std::vector<UvcFormat> builtin_formats() {
  return {builtin_format(1, kPixNV12), builtin_format(2, kPixMJPG)};
}

std::string choose_config_path(int argc, char** argv) {
  // An explicit argument is used as given, even when no such file exists.
  if (argc >= 2) return argv[1];
  for (const char* p : kConfigPaths) {
    struct stat st{};
    // Existence is tested on the devroot-mapped path, but the unmapped path is returned;
    // read_config_file maps it again.
    if (::stat(devroot::path(p).c_str(), &st) == 0) return p;
  }
  return kLastConfigPath;
}

Result<std::string> read_config_file(const std::string& device_path) {
  UniqueFd fd(::open(devroot::path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno(errno);
  std::string text;
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  // Invalid UTF-8 fails here, before the parser sees the text.
  if (!utf8::is_valid(text.begin(), text.end())) return fail_text("configuration file is not valid UTF-8");
  return text;
}

int program_start(int argc, char** argv, const EngineEntry& engine) {
  ConsoleLogger logger;
  logger.level_filter = Severity::Info;
  logger.time_from = Severity::Error;
  logger.level_from = Severity::Error;
  logger.target_from = Severity::Debug;
  logger.location_from = Severity::Trace;
  if (Status s = install_logger(logger, Severity::Info); !s) return fatal(s.error().message());
  // A closed pipe then shows as a write error instead of ending us.
  signal(SIGPIPE, SIG_IGN);

  const std::string path = choose_config_path(argc, argv);
  Result<std::string> text = read_config_file(path);
  if (!text) {
    const Error& e = text.error();
    // Only system errors get the path prefix, e.g. "/etc/lensport.conf: No such file or
    // directory".
    return fatal(e.errnum() != 0 ? path + ": " + e.message() : e.message());
  }
  Result<Config> config = parse_config(*text);
  if (!config) return fatal("Failed to parse config file");

  write_locked(stdout, "config " + display_form(*config), false);
  // The configuration line has already been printed, so it shows the file's formats and not these
  // built-in ones.
  config->uvc.formats = builtin_formats();
  const Error failure = engine(std::move(*config));
  return fatal(failure.message());
}

}  // namespace lensport
