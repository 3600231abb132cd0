// The touch panel's input: the four calibration files on the internal
// flash and the raw sample lines "x y pressure" of the panel's FIFO, as the
// touch thread reads and calibrates them. Input: the contents of tscal_x,
// tscal_y, tscal_dx and tscal_dy, each ended by a NUL (a missing part
// leaves its file out), then the FIFO's bytes. A calibrated position always
// lies on the screen.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_tree.h"
#include "gui_touch.h"
#include "touch_dev.h"

namespace {

constexpr const char* kCalFiles[] = {"/data/etc/tscal_x", "/data/etc/tscal_y", "/data/etc/tscal_dx",
                                     "/data/etc/tscal_dy"};
// Stays below the FIFO's buffer, so writing never blocks.
constexpr size_t kFifoBytesMax = 32768;
constexpr int kScreenLong = 480;

void check_position(const board::TouchSample& s) {
  std::lock_guard<std::mutex> g(TsPos_Lock);
  const _Touch_Get_Data& t = TsPos_Last;
  if (t.x < 0 || t.x > kScreenLong || t.y < 0 || t.y > kScreenLong) {
    fprintf(stderr, "sample %d %d %u calibrated off the screen: %d %d\n", s.x, s.y, s.pressure, t.x, t.y);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  std::string in = fuzztree::text(data, size);
  size_t at = 0;
  for (const char* file : kCalFiles) {
    size_t end = in.find('\0', at);
    if (end == std::string::npos) {
      fuzztree::remove(file);
      continue;
    }
    fuzztree::write(file, std::string_view(in).substr(at, end - at));
    at = end + 1;
  }
  std::string lines = in.substr(std::min(at, in.size()), kFifoBytesMax);
  lines += '\n';

  Init_Thread_Loop_Gui_Touch_Value();
  Gui_Touch_Load_Calibration();
  board::TouchDevice& dev = board::touch();
  if (!dev.open()) abort();
  int writer = ::open(fuzztree::path(board::kTouchFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0 || ::write(writer, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) abort();
  ::close(writer);
  const auto count = std::count(lines.begin(), lines.end(), '\n');
  for (long i = 0; i < count; ++i) {
    board::TouchSample s{};
    if (dev.read(&s) != 1) continue;
    Gui_Touch_Take_Sample(s.x, s.y, s.pressure);
    if (s.pressure > 200) check_position(s);
  }
  // Closing the last descriptor drops what the FIFO still holds.
  dev.close();
  return 0;
}
