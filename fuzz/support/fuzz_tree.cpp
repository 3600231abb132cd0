/*
 * Keeps one temporary tree per process, its root held in tree_root; init builds it once, and every
 * device path is mapped by putting that root in front of it. write and remove act only under the
 * mapped path. The board's fakes are file-scope objects, so the pointers handed to
 * board::set_watchdog, set_i2c and set_rtc stay valid for the whole run.
 */
#include "fuzz_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "clock.h"
#include "i2c_bus.h"
#include "node_table.h"
#include "rtc_dev.h"
#include "runner.h"
#include "watchdog_dev.h"

namespace fs = std::filesystem;

namespace fuzztree {
namespace {

std::string tree_root;
board::FakeWatchdog watchdog;
board::FakeI2cBus i2c;
board::FakeRtc rtc;

void remove_tree() {
  std::error_code ec;
  if (!tree_root.empty()) fs::remove_all(tree_root, ec);
}

}  // namespace

void init() {
  // A non-empty root marks the set-up as done, so every later call returns here.
  if (!tree_root.empty()) return;
  setenv("DASHCAM_TEST", "1", 1);
  setenv("TZ", "UTC", 1);
  tzset();
  std::string tmpl = (fs::temp_directory_path() / "fuzz-tree-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so tmpl must be a writable buffer; if it fails, the run
  // aborts.
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("fuzz tree");
    abort();
  }
  tree_root = tmpl;
  setenv("DEVICE_ROOT", tree_root.c_str(), 1);
  atexit(remove_tree);
  for (const char* d : {"/data/runs", "/data/etc", "/tmp", "/run", "/mnt/extsd", "/system/bin", "/system/app",
                        "/dev", "/proc", "/sys"})
    fs::create_directories(tree_root + d);
  board::lay_out(3, tree_root);
  board::fill_idle_registers(i2c);
  board::set_watchdog(&watchdog);
  board::set_i2c(&i2c);
  board::set_rtc(&rtc);
  runner::reset();
  struct timespec wall{1709798709, 0};  // 2024-03-07 08:05:09 UTC
  clk::fake(wall, {1000, 0});
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    // Flushing before dup2 sends any text still buffered to the old output instead of losing it
    // once stdout points at /dev/null.
    fflush(stdout);
    dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

void next_input() { runner::clear_journal(); }

const std::string& root() { return tree_root; }

std::string path(std::string_view device_path) { return tree_root + std::string(device_path); }

void write(std::string_view device_path, std::string_view bytes) {
  fs::path p = path(device_path);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write(std::string_view device_path, const uint8_t* data, size_t size) {
  write(device_path, std::string_view(reinterpret_cast<const char*>(data), size));
}

void remove(std::string_view device_path) {
  std::error_code ec;
  fs::remove_all(path(device_path), ec);
}

}  // namespace fuzztree
